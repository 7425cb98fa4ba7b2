// The JSON reader and writer: any text either reads or fails cleanly; whatever reads writes back
// as text that reads to the same value and writes identically (the writer is a fixed point).
#include "vexa/base/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool tolerant : {false, true}) {
    vexa::json::ParseOptions options;
    options.lone_surrogates_as_replacement = tolerant;
    options.reject_duplicate_keys = size % 2 == 1;
    auto value = vexa::json::parse_json(text, options);
    if (!value) continue;
    const std::string written = vexa::json::write_json(*value);
    auto again = vexa::json::parse_json(written);
    if (!again) std::abort();  // the writer wrote text its own reader refuses
    if (vexa::json::write_json(*again) != written) std::abort();
  }
  // Arbitrary bytes as a string: the writer always produces valid JSON text.
  std::string quoted;
  vexa::json::write_json_string(quoted, text);
  auto read = vexa::json::parse_json(quoted);
  if (!read || !read->is_string()) std::abort();
  return 0;
}
