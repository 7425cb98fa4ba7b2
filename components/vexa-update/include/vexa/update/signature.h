// Package signatures in minisign's form, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
// The public key (a build setting) is base64 of minisign's two-line key file; its second line is
// base64 of "Ed" + an 8-byte key id + the 32-byte Ed25519 key. A signature is base64 of the
// four-line signature file: an untrusted comment, base64 of "ED" + key id + the 64-byte
// signature of the package's BLAKE2b-512 digest, "trusted comment: " + text, and base64 of the
// 64-byte signature of (package signature + trusted comment text).
//
// The trusted comment is signed too, and names the release's version ("version:<v>" among its
// tab-separated fields): a package is accepted only for the version it was signed as, so an
// older signed package cannot be offered again under a newer version number.
#pragma once

#include "vexa/update/update_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A config error when the text is not such a key.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_text);

struct PackageSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A signature error when the text is not a prehashed ("ED") minisign signature.
std::expected<PackageSignature, UpdateError> parse_signature(std::string_view base64_text);

// The value of "<name>:" among the trusted comment's tab-separated fields.
std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view name);

// Checks the package file against the key: key id, the package's signature, the trusted
// comment's signature and its version field (== `version`). Reads the file once.
std::expected<void, UpdateError> verify_package(const std::filesystem::path& package, std::string_view signature_text,
                                                const PublicKey& key, std::string_view version);

}  // namespace vexa::update
