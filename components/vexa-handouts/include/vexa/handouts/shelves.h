// The handouts index ("local/handouts") and the handout book ("local/handouts/book"): reading
// states per handout, where to continue, chapters and places. Reads only; nothing is cached.
#pragma once

#include "vexa/handouts/handout_list.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::handouts {

// What the lists take from one handoutReading row.
struct ReadingFacts {
  std::optional<std::string> last_block_id;
  std::int64_t last_read_at = 0;
  bool completed = false;
};
using FactsMap = std::unordered_map<std::string, ReadingFacts>;

store::StoreResult<FactsMap> load_reading_facts(store::Connection& connection, const std::vector<std::string>& ids);

// "read", "inProgress" or "notStarted".
std::string_view reading_state(const ReadingFacts* facts);

json::object handout_stop_json(const HandoutListEntry& entry, const ReadingFacts* facts, bool next);
std::optional<json::object> continue_stop(const std::vector<HandoutListEntry>& entries, std::string_view id,
                                          const FactsMap& facts);
std::optional<std::string> latest_read_handout(const std::vector<HandoutListEntry>& entries, const FactsMap& facts);
// "Quick Reference", "Chapter <n>, <topic>", or none.
std::optional<std::string> reading_place(const std::vector<HandoutListEntry>& entries, std::string_view id);

// With notes set, the notes overview instead of the index.
store::StoreResult<json::object> build_handouts_index(store::Connection& connection,
                                                      const std::optional<std::string>& exam, bool notes);

// None when the subject does not exist or its exam is not installed.
store::StoreResult<std::optional<json::object>> build_handout_book(store::Connection& connection,
                                                                   std::string_view subject_id);

}  // namespace vexa::handouts
