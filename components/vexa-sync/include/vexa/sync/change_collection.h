// Change collection: turns the rows a push phase must look at into the exact objects that travel.
//
// A candidate row becomes a `Change` when the wire hash of its outgoing data differs from the
// hash the backend last confirmed. On the way out, top-level strings above 65,536 bytes become
// Text blobs (referred to by a BlobRef), zero bytes are dropped from top-level strings, the
// picture and attachment files a row names go under "_files" as BlobRefs (at most 256 distinct
// shas per row), and a userSettings avatar sha becomes a BlobRef. A row whose canonical data is
// above 262,144 bytes is refused "too_large" instead.
//
// Pure functions apart from `load_row_texts_for_keys`, which runs inside a store job.
#pragma once

#include "vexa/base/json.h"
#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/storage/push_tables.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vexa::sync {

inline constexpr std::size_t kRowLoadChunk = 200;
inline constexpr std::size_t kInlineStringLimit = 65'536;
inline constexpr std::uint64_t kMaxRowBytes = 262'144;
inline constexpr std::size_t kMaxBlobsPerRow = 256;

// A long top-level string moved out of a row.
struct TextBlob {
  std::string sha;
  std::string body;
};
// A picture or attachment a row refers to, read from the picture store when it is uploaded.
struct FileBlob {
  std::string path;
  std::string sha;
  std::uint64_t size = 0;
  records::FileStore store = records::FileStore::Deck;
};
// A blob that must be on the backend before its row is pushed.
using ChangeBlob = std::variant<TextBlob, FileBlob>;
const std::string& blob_sha(const ChangeBlob& blob);

// One outgoing row.
struct Change {
  std::string kind;
  std::string id;
  json::object data;               // exactly as it will be sent (unused when data_text is set)
  std::string data_text;           // or the data as its stored JSON text, sent as it is
  std::vector<ChangeBlob> blobs;   // distinct shas, in the order found
  std::string hash;                // wire hash of data
  std::optional<std::string> base; // the last confirmed hash of a handoutInk row
  std::uint64_t size = 0;          // canonical size of data
};

// The distinct shas of one row, in the order found.
struct ShaSet {
  std::vector<std::string> shas;
  bool contains(std::string_view sha) const;
  bool add(std::string sha);  // false when already there
  std::size_t size() const { return shas.size(); }
};

// The top-level members of `in` with zero bytes removed from strings and strings above 65,536
// bytes replaced by their BlobRef (a Text blob added for each new sha). None when nothing changed.
std::optional<json::object> externalise_strings(const json::object& in, std::vector<ChangeBlob>& blobs,
                                                ShaSet& shas);

struct BuiltChange {
  enum class Outcome : std::uint8_t { skip, unchanged, too_large, change };
  Outcome outcome = Outcome::skip;
  Change change;  // kind and id always; the rest only for `change`
};
// Takes the row over: its data becomes the Change's data when nothing on it changes.
BuiltChange build_change(store::StoredRow row, const FileRefMap& files);

// build_change of the row that the text form holds, without reading its data into a value
// where nothing on it can change (a kind without files or settings rules, no string long
// enough to leave): the hash and size come from the text's canonical form and the text itself
// is the Change's data_text. Any other row is read and built as build_change builds it. Json
// when the data text is not JSON (as reading the row would fail).
store::StoreResult<BuiltChange> build_change_from_text(store::StoredRowText row, const FileRefMap& files);

// Keys of unknown kinds dropped; the rest stably sorted by their kind's place in KNOWN_KINDS.
std::vector<records::RowKey> order_change_keys(std::vector<records::RowKey> keys);

// The rows of `keys` in order, each with its data as its stored text; a key without a row is
// skipped. Inside a store job.
store::StoreResult<std::vector<store::StoredRowText>> load_row_texts_for_keys(store::Connection& c,
                                                                              std::span<const records::RowKey> keys);

}  // namespace vexa::sync
