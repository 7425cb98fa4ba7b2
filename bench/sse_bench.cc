// The server-sent-event reader over 10 MB of a tutor-like stream: short "delta" events of one
// or a few words, keep-alive comments, CR LF endings in part of the stream, and now and then a
// large event (a 48 KB tool result), delivered in chunks of 1 byte up to 64 KB. The reader must
// be linear: tiny chunks may cost per call, never per byte already held.
// Last line: sse_10mb_ms=<the slowest chunk size> sse_tiny_chunk_ratio=<1-byte / 64 KB>
#include "latency.h"
#include "vexa/net/event_stream.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa;

std::string make_stream(std::size_t target, std::size_t& events) {
  std::mt19937 rng(7);
  const char* words[] = {"the ", "nurse ", "checks ", "airway, ", "breathing ", "and ", "circulation ", "first. ",
                         "Σ ", "“quoted” ", "\\n", "dose "};
  std::string big(48 * 1024, 'x');
  std::string out;
  out.reserve(target + 64 * 1024);
  events = 0;
  while (out.size() < target) {
    const unsigned roll = rng() % 1000;
    const bool crlf = (out.size() / (1 << 20)) % 2 == 1;  // every other megabyte ends lines in CR LF
    const char* nl = crlf ? "\r\n" : "\n";
    if (roll < 20) {
      out += ": keep-alive";
      out += nl;
      out += nl;
      continue;
    }
    std::string text;
    if (roll == 999) {
      text = big;
    } else {
      for (unsigned w = 0, n = 1 + rng() % 4; w < n; ++w) text += words[rng() % std::size(words)];
    }
    out += "event: delta";
    out += nl;
    out += "data: {\"text\":\"" + text + "\",\"seq\":" + std::to_string(events) + "}";
    out += nl;
    out += nl;
    ++events;
  }
  return out;
}

}  // namespace

int main() {
  std::size_t want = 0;
  const std::string stream = make_stream(10 * 1024 * 1024, want);
  const std::size_t sizes[] = {1, 7, 64, 1024, 16 * 1024, 64 * 1024};
  double slowest = 0, tiny = 0, large = 0;
  for (std::size_t size : sizes) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
      net::SseBuffer buffer;
      std::size_t got = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < stream.size(); at += size) {
        got += net::split_sse_events(buffer, std::string_view(stream).substr(at, size)).size();
      }
      best = std::min(best, bench::ms_since(t0));
      if (got != want) {
        std::fprintf(stderr, "chunks of %zu: %zu events, want %zu\n", size, got, want);
        return 1;
      }
    }
    std::printf("chunks of %6zu bytes: %8.1f ms (%zu events, %.1f MB)\n", size, best, want,
                static_cast<double>(stream.size()) / 1e6);
    slowest = std::max(slowest, best);
    if (size == 1) tiny = best;
    if (size == 64 * 1024) large = best;
  }
  std::printf("sse_10mb_ms=%.1f sse_tiny_chunk_ratio=%.2f\n", slowest, tiny / large);
  return 0;
}
