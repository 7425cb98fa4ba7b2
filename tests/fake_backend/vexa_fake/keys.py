"""Keys the fake makes with the `openssl` command in its state folder: a test CA and a server
certificate for 127.0.0.1 and localhost (object storage and the download host speak HTTPS), and
the Ed25519 key that signs update packages.

Files are made once per state folder and reused while valid, so the demo keeps one CA and one
update key across runs and tests get fresh ones in their temporary folders. Private keys are
written with mode 0600 and never leave the state folder.
"""

import base64
import hashlib
import os
import secrets
import ssl
import subprocess
import tempfile

CA_SUBJECT = "/CN=VEXA fake backend test CA"
SERVER_EXT = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
"""
# DER prefix of an Ed25519 SubjectPublicKeyInfo; the raw 32-byte key follows it.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")


def openssl(*args, data=None):
    result = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace").strip()))
    return result.stdout


def _valid(cert):
    if not os.path.exists(cert):
        return False
    try:
        openssl("x509", "-in", cert, "-noout", "-checkend", "86400")
        return True
    except RuntimeError:
        return False


def _private(path):
    os.chmod(path, 0o600)


class TlsFiles:
    def __init__(self, state_dir):
        self.dir = state_dir
        self.ca_cert = os.path.join(state_dir, "ca.pem")
        self.ca_key = os.path.join(state_dir, "ca.key")
        self.cert = os.path.join(state_dir, "server.pem")
        self.key = os.path.join(state_dir, "server.key")

    def ensure(self):
        fresh_ca = False
        if not (_valid(self.ca_cert) and os.path.exists(self.ca_key)):
            tmp_key, tmp_cert = self.ca_key + ".vtmp", self.ca_cert + ".vtmp"
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", tmp_key, "-out", tmp_cert, "-days", "3650", "-subj", CA_SUBJECT,
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            _private(tmp_key)
            os.replace(tmp_key, self.ca_key)
            os.replace(tmp_cert, self.ca_cert)
            fresh_ca = True
        if fresh_ca or not (_valid(self.cert) and os.path.exists(self.key)):
            tmp_key, tmp_csr, tmp_cert = self.key + ".vtmp", self.cert + ".csr.vtmp", self.cert + ".vtmp"
            with tempfile.NamedTemporaryFile("w", dir=self.dir, suffix=".ext", delete=False) as ext:
                ext.write(SERVER_EXT)
            try:
                openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", tmp_key, "-out", tmp_csr, "-subj", "/CN=127.0.0.1")
                _private(tmp_key)
                openssl("x509", "-req", "-in", tmp_csr, "-CA", self.ca_cert, "-CAkey", self.ca_key,
                        "-set_serial", str(secrets.randbits(63)), "-days", "825", "-sha256",
                        "-extfile", ext.name, "-out", tmp_cert)
            finally:
                os.unlink(ext.name)
                if os.path.exists(tmp_csr):
                    os.unlink(tmp_csr)
            os.replace(tmp_key, self.key)
            os.replace(tmp_cert, self.cert)
        return self

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.cert, self.key)
        return ctx


class UpdateKey:
    """An Ed25519 key in minisign form, the signature scheme of the shell's updater.

    The public key text is base64 of the two-line minisign public key file (152 characters);
    a package signature is base64 of the minisign signature file, prehashed with BLAKE2b-512
    (algorithm "ED"), whose trusted comment is signed together with the signature.
    """

    def __init__(self, state_dir):
        self.pem = os.path.join(state_dir, "update-key.pem")
        self.id_file = os.path.join(state_dir, "update-key.id")

    def ensure(self):
        if not (os.path.exists(self.pem) and os.path.exists(self.id_file)):
            tmp = self.pem + ".vtmp"
            openssl("genpkey", "-algorithm", "ed25519", "-out", tmp)
            _private(tmp)
            with open(self.id_file + ".vtmp", "w") as f:
                f.write(secrets.token_bytes(8).hex())
            os.replace(tmp, self.pem)
            os.replace(self.id_file + ".vtmp", self.id_file)
        with open(self.id_file) as f:
            self.key_id = bytes.fromhex(f.read().strip())
        der = openssl("pkey", "-in", self.pem, "-pubout", "-outform", "DER")
        assert der.startswith(ED25519_SPKI_PREFIX) and len(der) == 44
        self.raw_public = der[len(ED25519_SPKI_PREFIX):]
        return self

    def key_id_hex(self):
        # minisign prints the little-endian 64-bit key id as upper-case hex
        return int.from_bytes(self.key_id, "little").to_bytes(8, "big").hex().upper()

    def public_key_text(self):
        text = "untrusted comment: minisign public key: %s\n%s\n" % (
            self.key_id_hex(), base64.b64encode(b"Ed" + self.key_id + self.raw_public).decode())
        return base64.b64encode(text.encode()).decode()

    def _sign_raw(self, message):
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(message)
        try:
            return openssl("pkeyutl", "-sign", "-rawin", "-inkey", self.pem, "-in", f.name)
        finally:
            os.unlink(f.name)

    def sign(self, data, file_name, timestamp, version=None):
        """The trusted comment names the release's version, so the signature binds the package to it."""
        digest = hashlib.blake2b(data, digest_size=64).digest()
        signature = self._sign_raw(digest)
        trusted = "timestamp:%d\tfile:%s" % (timestamp, file_name)
        if version is not None:
            trusted += "\tversion:%s" % version
        global_signature = self._sign_raw(signature + trusted.encode())
        text = ("untrusted comment: signature from vexa fake backend secret key\n%s\ntrusted comment: %s\n%s\n" % (
            base64.b64encode(b"ED" + self.key_id + signature).decode(), trusted,
            base64.b64encode(global_signature).decode()))
        return base64.b64encode(text.encode()).decode()


def verify_ed25519(raw_public, message, signature):
    """Checks an Ed25519 signature with openssl (used by the self-test)."""
    with tempfile.TemporaryDirectory() as d:
        pub = os.path.join(d, "pub.der")
        msg = os.path.join(d, "msg")
        sig = os.path.join(d, "sig")
        with open(pub, "wb") as f:
            f.write(ED25519_SPKI_PREFIX + raw_public)
        with open(msg, "wb") as f:
            f.write(message)
        with open(sig, "wb") as f:
            f.write(signature)
        r = subprocess.run(["openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-keyform", "DER",
                            "-inkey", pub, "-in", msg, "-sigfile", sig], capture_output=True)
        return r.returncode == 0
