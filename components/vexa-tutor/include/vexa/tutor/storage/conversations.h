// The tutor's reads of its synced rows.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexa::tutor::storage {

// The live conversation (its "deletedAt" not an integer) whose "questionRef" is `ref`: the most
// recently updated, then the smallest id.
store::StoreResult<std::optional<std::string>> conversation_of_question(store::Connection& connection,
                                                                         std::string_view ref);

}  // namespace vexa::tutor::storage
