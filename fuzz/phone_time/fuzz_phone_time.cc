// The phone app's time texts and numbers: any text or JSON value reads as a time or as none,
// never a crash or undefined arithmetic.
#include "vexa/base/json.h"
#include "vexa/records/dart_time.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexa::records::parse_dart_time_text(text);
  if (auto value = vexa::json::parse_json(text)) {
    (void)vexa::records::parse_dart_time(*value);
    if (value->is_number()) (void)vexa::records::saturating_int64(*value);
  }
  if (size >= 8) {
    std::int64_t wall = 0;
    for (int i = 0; i < 8; ++i) wall = static_cast<std::int64_t>(static_cast<std::uint64_t>(wall) << 8 | data[i]);
    (void)vexa::records::local_wall_clock_to_utc_ms(wall);
  }
  return 0;
}
