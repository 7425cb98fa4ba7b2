"""The maker's download host: the signed release manifest "/desktop/latest.json" and the update
packages it names.

The manifest has the shell updater's form: {"version", "notes", "pub_date", "platforms":
{"<os>-<arch>": {"signature", "url"}}}; "signature" is the package's minisign signature made
with the update key (keys.UpdateKey), which the app verifies against the public key it was built
with (the ready line and GET /__test/update/key give it). With no release set the manifest
answers 204 No Content: no update.
"""

import datetime
import io
import tarfile
import time
import urllib.parse

from .core import HttpError, Reply

PLATFORMS = ("linux-x86_64", "windows-x86_64")


def default_package(version):
    """A small gzip tarball standing in for an installer of the given version."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        text = ("VEXA Desktop %s (fake backend test package)\n" % version).encode()
        info = tarfile.TarInfo("vexa-%s/README" % version)
        info.size = len(text)
        info.mtime = 0
        tar.addfile(info, io.BytesIO(text))
    return buf.getvalue()


class Update:
    def __init__(self, world, key):
        self.world = world
        self.key = key

    def register(self, app):
        app.route("GET", "/desktop/latest.json", self.manifest)
        app.route("GET", "/desktop/packages/{name}", self.package)

    def set_release(self, version, notes=None, package=None, pub_date=None, tamper=False):
        """Signs and offers a release; `tamper` offers a signature that does not match the package."""
        data = package if package is not None else default_package(version)
        name = "vexa-%s-linux-x86_64.tar.gz" % version
        signature = self.key.sign(data + (b"x" if tamper else b""), name, int(time.time()), version)
        pub_date = pub_date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        with self.world.lock:
            self.world.release = {"version": version, "notes": notes, "pub_date": pub_date, "name": name,
                                  "signature": signature, "size": len(data), "package": data}

    def manifest(self, req):
        with self.world.lock:
            release = self.world.release
            base = self.world.storage_base
        if release is None:
            return Reply(204)
        url = "%s/desktop/packages/%s" % (base, urllib.parse.quote(release["name"]))
        body = {"version": release["version"], "notes": release["notes"], "pub_date": release["pub_date"],
                "platforms": {p: {"signature": release["signature"], "url": url} for p in PLATFORMS}}
        return Reply.json(200, body)

    def package(self, req):
        with self.world.lock:
            release = self.world.release
        if release is None or req.match["name"] != release["name"]:
            raise HttpError(404, {"error": "not_found"})
        return Reply.data(200, release["package"], "application/gzip")


def register(ctx):
    update = Update(ctx.world, ctx.update_key)
    update.register(ctx.app)
    return update
