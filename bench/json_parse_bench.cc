// parse_json over pulled-page replies: 100 bodies of 500 study rows of about 1 KB each (the
// rows the fake backend generates for a first pull, a few strings with escapes), each body
// {"rows":[{"kind","id","data":{...},"seq"}...],"next":...} of about 500 KB. Timed: this
// process's CPU (user + system) to parse all 100 and to destroy the values, best of five rounds.
// Last line: parse_mb_s=<n> parse_rows_per_s=<n> parse_cpu_s=<n>
#include "bench_support.h"
#include "vexa/base/json.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using bench::cpu_seconds;

// One round parses kBodies * kRowsPerBody = 50,000 rows; the rates at the end divide by the time
// of a single round, so kRounds does not enter them.
constexpr int kBodies = 100;
constexpr int kRowsPerBody = 500;
constexpr int kRounds = 5;

// Builds one page whose rows carry seq first_seq to first_seq + kRowsPerBody - 1. The text depends
// only on first_seq and the state of `rng`, so a fixed seed and a fixed call order give the same
// bytes in each run.
std::string reply_body(std::mt19937& rng, int first_seq) {
  json::array rows;
  const std::int64_t base_ms = 1'700'000'000'000;
  for (int i = 0; i < kRowsPerBody; ++i) {
    const int seq = first_seq + i;
    char id[40];
    // Four fixed dashes and 8 + 4 + 4 + 4 + 12 hex digits make 36 characters, which fit id[40]
    // with the terminator. The seq in the tail keeps ids distinct even if rng() repeats.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(rng()), seq);
    constexpr int n = 35;
    json::array questions;
    for (int q = 0; q < n; ++q) {
      char qid[16];
      std::snprintf(qid, sizeof qid, "q%06u", static_cast<unsigned>(rng() % 1'000'000));
      questions.emplace_back(qid);
    }
    std::string note;
    static constexpr char letters[] = "abcdefghij klmnop";
    // `sizeof letters - 1` leaves out the terminating NUL, so it can never be drawn into the note.
    for (int c = 0; c < 150; ++c) note.push_back(letters[rng() % (sizeof letters - 1)]);
    // One row in five gets a newline, quotes, a tab and a two-byte UTF-8 character, so the parser
    // also leaves its path for plain strings.
    if (i % 5 == 0) note += "\n\"caf\xc3\xa9\"\ttab";
    json::object data{{"id", id},
                      {"examId", "exam-1"},
                      {"mode", "practice"},
                      {"status", "finished"},
                      {"startedAt", base_ms + seq * 1000},
                      {"finishedAt", base_ms + seq * 1000 + 600'000},
                      {"updatedAt", base_ms + seq * 1000 + 600'000},
                      {"correct", static_cast<std::int64_t>(rng() % (n + 1))},
                      {"total", n},
                      {"score", static_cast<double>(rng() % 1000) / 7.0},
                      {"questionIds", std::move(questions)},
                      {"note", note}};
    rows.emplace_back(json::object{{"kind", "sessions"}, {"id", id}, {"data", std::move(data)}, {"seq", seq}});
  }
  // `next` is the first seq of the following page: first_seq 1 gives rows 1 to 500 and next 501,
  // which is where main starts the second body.
  return json::write_json(json::object{{"rows", std::move(rows)}, {"next", first_seq + kRowsPerBody}});
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  std::vector<std::string> bodies;
  std::size_t bytes = 0;
  for (int b = 0; b < kBodies; ++b) {
    bodies.push_back(reply_body(rng, 1 + b * kRowsPerBody));
    bytes += bodies.back().size();
  }
  // What is read is what was written.
  for (const std::string& body : bodies) {
    // Comparing text with text also requires that member order and the fractional scores survive
    // the round trip. It runs before the timed rounds and stays out of the figures.
    auto v = json::parse_json(body);
    if (!v || json::write_json(*v) != body) {
      std::fprintf(stderr, "a body does not read back as written\n");
      return 1;
    }
  }

  double best = 1e9;
  std::size_t members = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double cpu0 = cpu_seconds();
    for (const std::string& body : bodies) {
      // `v` dies at the end of each iteration, inside the timed span, which is how destruction
      // gets counted.
      auto v = json::parse_json(body);
      if (!v) return 1;
      members += v->get_object().size();
    }
    best = std::min(best, cpu_seconds() - cpu0);
  }
  // Each body has two top-level members, `rows` and `next`, so the total must be 2 * 100 * 5 =
  // 1000. The check also makes the parsed values used.
  if (members != static_cast<std::size_t>(2 * kBodies * kRounds)) return 1;

  const int rows = kBodies * kRowsPerBody;
  std::printf("parse_json: %d bodies, %.1f MB, %d rows: %.3f s CPU (best of %d)\n", kBodies,
              static_cast<double>(bytes) / 1e6, rows, best, kRounds);
  // `bytes` is the size of all bodies once and `best` the time of one round, so the two match.
  std::printf("parse_mb_s=%.1f parse_rows_per_s=%.0f parse_cpu_s=%.4f\n", static_cast<double>(bytes) / 1e6 / best,
              rows / best, best);
  return 0;
}
