// The canonical text of synced records: for every value the reader accepts (from JSON text or a
// text field read with the tolerant reader), the canonical text reads back, canonicalises to the
// same bytes and so hashes the same; the phone app's plain text never fails.
#include "vexa/records/canonical.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vexa::records::parse_json_text(text);
  if (!value) return 0;
  const std::string canonical = vexa::records::write_canonical_json(*value);
  auto again = vexa::json::parse_json(canonical);
  if (!again) std::abort();
  if (vexa::records::write_canonical_json(*again) != canonical) std::abort();
  if (vexa::records::wire_hash(*value) != vexa::records::wire_hash(*again)) std::abort();
  if (value->is_object() && vexa::records::canonical_size(value->get_object()) != canonical.size()) std::abort();
  (void)vexa::records::dart_to_string(*value);
  if (value->is_array() && value->get_array().size() >= 2 && value->get_array()[0].is_string() &&
      value->get_array()[1].is_string()) {
    const auto& a = value->get_array()[0].get_string();
    const auto& b = value->get_array()[1].get_string();
    const int ab = vexa::records::dart_compare(a, b);
    const int ba = vexa::records::dart_compare(b, a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();  // an order, both ways round
  }
  return 0;
}
