// The library routes' request bodies: pure readers that build the card engine's typed requests.
// Nothing means the body is refused as a whole (400 invalid_body).
#pragma once

#include "vexa/base/json.h"
#include "vexa/cards/library_ops.h"
#include "vexa/cards/own_test_attempts.h"

#include <optional>

namespace vexa::routes {

// "/api/vexa/library/op": {op, ...the members of that operation}.
std::optional<cards::LibraryOpRequest> parse_library_op(const json::value& body);

// "/api/vexa/library/test-finish": {id, version (32 hex digits), picks: at most 300 entries, each
// null or at most 10 option positions 0 to 9}.
std::optional<cards::TestFinishRequest> parse_test_finish(const json::value& body);

}  // namespace vexa::routes
