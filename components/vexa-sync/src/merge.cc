/*
 * Settles a merge by returning a copy of `incoming`; the other two arguments have no effect.
 */
#include "vexa/sync/merge.h"

namespace vexa::sync {

std::expected<vexa::json::object, std::string> merge_row(std::string_view,
                                                         const vexa::json::object&,
                                                         const vexa::json::object& incoming) {
  return incoming;
}

}  // namespace vexa::sync
