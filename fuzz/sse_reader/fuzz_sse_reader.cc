// The server-sent-event reader: any bytes, cut into chunks anywhere, read the same as when they
// arrive whole (events, and whether an event passed the limit), the buffer never holds much more
// than one event's limit, and every event read has data that writes as JSON which reads back.
//
// Input: byte 0 picks the per-event limit (small, so the fuzzer reaches it), byte 1 the chunk
// size; the rest is the stream's body.
#include "vexa/net/event_stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;

struct Read {
  Seen events;
  bool overflowed = false;
};

Read read(std::string_view body, std::size_t limit, std::size_t step) {
  vexa::net::SseBuffer buffer(limit);
  Read r;
  for (std::size_t at = 0; at < body.size(); at += step) {
    for (auto& e : vexa::net::split_sse_events(buffer, body.substr(at, step))) {
      std::string data = vexa::json::write_json(e.data);
      if (!vexa::json::parse_json(data)) std::abort();  // an event's data always writes as JSON
      r.events.emplace_back(std::move(e.event), std::move(data));
    }
    if (buffer.pending() > limit + 2) std::abort();  // more than one event held
  }
  r.overflowed = buffer.overflowed();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = 8 + static_cast<std::size_t>(data[0]) * 4;
  const std::size_t step = 1 + data[1] % 32;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Read whole = read(body, limit, body.size() + 1);
  const Read cut = read(body, limit, step);
  if (whole.events != cut.events || whole.overflowed != cut.overflowed) std::abort();
  if (whole.overflowed == false && body.size() <= limit) {
    // Small enough for any limit: the default buffer reads it the same.
    const Read plain = read(body, vexa::net::kMaxSseEventBytes, step);
    if (plain.events != whole.events || plain.overflowed) std::abort();
  }
  return 0;
}
