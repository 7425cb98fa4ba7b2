/*
 * Builds bundle errors and puts them into words. A store error is wrapped whole under its own
 * kind, and describe starts with the kind's name and adds the detail that kind carries.
 */
#include "vexa/content/bundle_error.h"

namespace vexa::content {

BundleError BundleError::from_store(store::StoreError error) {
  BundleError e;
  e.kind = Kind::Store;
  // Kept whole rather than as text, so describe can hand it to store::describe later.
  e.store = std::move(error);
  return e;
}

const char* to_string(BundleError::Kind kind) {
  switch (kind) {
    case BundleError::Kind::Store: return "Store";
    case BundleError::Kind::ChecksumMismatch: return "ChecksumMismatch";
    case BundleError::Kind::Archive: return "Archive";
    case BundleError::Kind::MissingData: return "MissingData";
    case BundleError::Kind::WrongBundle: return "WrongBundle";
    case BundleError::Kind::Invalid: return "Invalid";
    case BundleError::Kind::Io: return "Io";
  }
  // Reached by a value that has no case above.
  return "Unknown";
}

std::string describe(const BundleError& error) {
  std::string out = to_string(error.kind);
  switch (error.kind) {
    case BundleError::Kind::Store:
      out += ": ";
      out += store::describe(error.store);
      break;
    case BundleError::Kind::WrongBundle:
      out += ": expected " + error.expected + ", found " + error.found;
      break;
    case BundleError::Kind::Archive:
    case BundleError::Kind::Invalid:
    case BundleError::Kind::Io:
      out += ": " + error.text;
      break;
    // No detail is added for these two, so the text is the bare name, such as "MissingData".
    case BundleError::Kind::ChecksumMismatch:
    case BundleError::Kind::MissingData:
      break;
  }
  return out;
}

}  // namespace vexa::content
