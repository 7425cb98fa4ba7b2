// Merging a stored synced row with an incoming one.
#pragma once

#include "vexa/sync/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace vexa::sync {

std::expected<vexa::json::object, std::string> merge_row(std::string_view kind,
                                                         const vexa::json::object& stored,
                                                         const vexa::json::object& incoming);

}  // namespace vexa::sync
