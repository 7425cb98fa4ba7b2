#include "vexa/sync/canonical.h"

namespace vexa::sync {

int dart_compare(std::string_view a, std::string_view b) { return a.compare(b); }
std::string write_canonical_json(const vexa::json::value& v) { return vexa::json::write_json(v); }
std::string wire_hash(const vexa::json::value&) { return {}; }
std::string dart_to_string(double) { return {}; }

}  // namespace vexa::sync
