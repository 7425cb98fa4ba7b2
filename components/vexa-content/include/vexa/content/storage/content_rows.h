// Reads and writes of the content tables behind the content store, the install job and the
// downloads: where a handout's content lives, the handouts downloaded on demand, an exam's id by
// code, and the installed bundle versions of `bundles_imported`.
//
// Each runs inside the caller's store job (and transaction where it writes). A NULL or a value of
// another class where a text or an integer is required ends the read with the store's error.
#pragma once

#include "vexa/content/stored_handout.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::content {

// Installed bundles: exam code -> version, for the rows with version > 0, ordered by code.
using InstalledMap = std::map<std::string, std::int64_t>;

// The active handout whose id is `id`, else the first whose subtopic is `id`, of an exam with an
// installed bundle; none when no row matches.
store::StoreResult<std::optional<HandoutLocation>> find_handout_doc(store::Connection& connection,
                                                                   std::string_view id);

// The exam's active handouts whose document is downloaded (empty doc_path), by id.
store::StoreResult<std::vector<HandoutLocation>> list_downloadable_handouts(store::Connection& connection,
                                                                           std::string_view exam_code);

// The id of the exam with this code, or none.
store::StoreResult<std::optional<std::string>> exam_id_for_code(store::Connection& connection,
                                                               std::string_view exam_code);

// The installed version (> 0) of the exam's bundle, or none.
store::StoreResult<std::optional<std::int64_t>> installed_bundle_version(store::Connection& connection,
                                                                        std::string_view exam_code);

// Every installed bundle (version > 0), by code.
store::StoreResult<InstalledMap> installed_bundles(store::Connection& connection);

// Sets the bundle of each code back to version 0 (not installed); inside the caller's transaction.
store::StoreResult<void> mark_bundles_for_reimport(store::Connection& connection,
                                                   const std::vector<std::string>& exam_codes);

}  // namespace vexa::content
