// BundleError: the one error value of a failed bundle read or import.
//
// Each failed install carries exactly one of these. The texts of Archive, Invalid and Io are
// what the zip reader, the JSON reader or this component said; Invalid texts for broken content
// rules are the fixed forms "exam missing", "<key> missing", "<record>.<field>" and
// "question <id> has no topic". A Store error keeps the store's own error value unchanged.
#pragma once

#include "vexa/store/store_error.h"

#include <expected>
#include <string>

namespace vexa::content {

struct BundleError {
  enum class Kind {
    Store,             // a statement failed (store carries the SQL error)
    ChecksumMismatch,  // the downloaded file's digest differs from the expected one
    Archive,           // unreadable archive or damaged member, "entry too large", "bundle too large"
    MissingData,       // the archive has no "data.json"
    WrongBundle,       // data.json names another exam or version (expected / found)
    Invalid,           // a content rule is broken, or data.json is not JSON
    Io,                // reading a member failed, or a file operation failed
  };

  Kind kind = Kind::Invalid;
  std::string text;      // Archive, Invalid, Io: the message
  std::string expected;  // WrongBundle: "<code> v<version>" of the request
  std::string found;     // WrongBundle: "<exam_code> v<version>" of the file
  store::StoreError store;  // Store: the store's error

  static BundleError from_store(store::StoreError error);
  static BundleError checksum_mismatch() { return {Kind::ChecksumMismatch, {}, {}, {}, {}}; }
  static BundleError archive(std::string text) { return {Kind::Archive, std::move(text), {}, {}, {}}; }
  static BundleError missing_data() { return {Kind::MissingData, {}, {}, {}, {}}; }
  static BundleError wrong_bundle(std::string expected, std::string found) {
    return {Kind::WrongBundle, {}, std::move(expected), std::move(found), {}};
  }
  static BundleError invalid(std::string text) { return {Kind::Invalid, std::move(text), {}, {}, {}}; }
  static BundleError io(std::string text) { return {Kind::Io, std::move(text), {}, {}, {}}; }

  bool operator==(const BundleError&) const = default;
};

template <class T>
using BundleResult = std::expected<T, BundleError>;

// "Store", "ChecksumMismatch", "Archive", "MissingData", "WrongBundle", "Invalid", "Io".
const char* to_string(BundleError::Kind kind);

// One line for logs and test failures, e.g. "Invalid: question q7 has no topic",
// "WrongBundle: expected ABC v3, found ABC v-1", "Store: Sql 19/2067 UNIQUE constraint failed".
std::string describe(const BundleError& error);

}  // namespace vexa::content
