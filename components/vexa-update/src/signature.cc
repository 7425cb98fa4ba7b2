/*
 * Decodes minisign keys and signatures and checks a package file against them. verify_package
 * drives the work: it parses the signature text, compares key ids, hashes the file with
 * blake2b_of, and then has ed25519_verify check first the digest and then the trusted comment. The
 * comment's version field is consulted only after both signatures hold, since until then its text
 * is unproven. Unusable key text is a config error, an unreadable package a disk error, and the
 * rest are signature errors.
 */
#include "vexa/update/signature.h"

#include "vexa/base/base64.h"
#include "vexa/base/try.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace vexa::update {

namespace {

std::unexpected<UpdateError> fail(UpdateError::Kind kind, std::string text) {
  return std::unexpected(UpdateError{kind, std::move(text)});
}

// The lines of a text without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line: "a\nb\n" gives two lines. The views point into the
  // caller's text, which has to outlive them.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  // Copies N bytes without a check of its own; `from` has to hold at least that many, which the
  // callers ensure by testing decoded sizes first.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* message, std::size_t size,
                    const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so OpenSSL wants no digest named here and takes the whole
  // message in one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also answer a negative number for an error, which would
  // count as true if used directly.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) == 1;
}

// BLAKE2b-512 of the file, read in pieces.
std::optional<std::array<std::uint8_t, 64>> blake2b_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!in || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last piece is usually shorter than the buffer, and that read already puts the stream in
    // a failed state. Its bytes are still counted by gcount, so they are hashed before the loop
    // tests the stream again.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      return std::nullopt;
    }
  }
  // Reaching the end also ends the loop; only bad() tells a real read error from it, which would
  // otherwise yield the digest of a partial file.
  if (in.bad()) return std::nullopt;
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace

std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_text) {
  auto file = base::base64_decode(base64_text);
  if (!file) return fail(UpdateError::Kind::config, "public key is not base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(UpdateError::Kind::config, "not a minisign public key");
  auto raw = base::base64_decode(lines[1]);
  // 2 + 8 + 32 = 42 bytes: mark, key id, key. The offsets 2 and 10 below follow from this, and the
  // size test keeps them in range.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return fail(UpdateError::Kind::config, "not an Ed25519 public key");
  PublicKey key;
  copy_bytes(std::string_view(*raw).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*raw).substr(10, 32), key.key);
  return key;
}

std::expected<PackageSignature, UpdateError> parse_signature(std::string_view base64_text) {
  auto file = base::base64_decode(base64_text);
  if (!file) return fail(UpdateError::Kind::signature, "signature is not base64");
  auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail(UpdateError::Kind::signature, "not a minisign signature");
  auto sig = base::base64_decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes: mark, key id, signature.
  if (!sig || sig->size() != 74) return fail(UpdateError::Kind::signature, "malformed signature line");
  // Case matters: "Ed" would mark a signature over the package itself, while verify_package only
  // checks one over its digest.
  if (!sig->starts_with("ED")) return fail(UpdateError::Kind::signature, "signature is not of a prehashed package");
  auto global = base::base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail(UpdateError::Kind::signature, "malformed trusted comment signature");
  PackageSignature s;
  copy_bytes(std::string_view(*sig).substr(2, 8), s.key_id);
  copy_bytes(std::string_view(*sig).substr(10, 64), s.signature);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(std::string_view(*global), s.global_signature);
  return s;
}

std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view name) {
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // The longer size guarantees that field[name.size()] exists, and the colon test keeps
    // "versions:2" from matching "version". With "timestamp:1\tversion:1.4.0" the second field
    // matches and gives "1.4.0"; the first match wins.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, UpdateError> verify_package(const std::filesystem::path& package, std::string_view signature_text,
                                                const PublicKey& key, std::string_view version) {
  VEXA_TRY_ASSIGN(auto sig, parse_signature(signature_text));
  // Compared before the file is hashed, so a signature by another key costs no read of the
  // package.
  if (sig.key_id != key.key_id) return fail(UpdateError::Kind::signature, "signed with another key");
  auto digest = blake2b_of(package);
  if (!digest) return fail(UpdateError::Kind::disk, "cannot read the package");
  if (!ed25519_verify(key, digest->data(), digest->size(), sig.signature)) {
    return fail(UpdateError::Kind::signature, "the package signature does not verify");
  }
  // The signed message is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix. This ties the comment to this one package signature, so it cannot be moved
  // to another.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(signed_comment.data()), signed_comment.size(),
                      sig.global_signature)) {
    return fail(UpdateError::Kind::signature, "the trusted comment signature does not verify");
  }
  // Compared as text and not as numbers: a package signed as "1.4" does not pass for "1.4.0". A
  // comment without the field gives no value, which equals no string, so it is refused too.
  if (trusted_field(sig.trusted_comment, "version") != std::string(version)) {
    return fail(UpdateError::Kind::signature, "the package was signed for another version");
  }
  return {};
}

}  // namespace vexa::update
