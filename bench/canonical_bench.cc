// Canonical text + wire hash over 100k realistic synced rows, beside the raw SHA-256 speed of
// the same bytes, and merges per second of 100k row pairs.
// Last line: canonical_mb_s=<n> sha256_mb_s=<n> ratio=<n> merges_per_s=<n>
#include "vexa/records/canonical.h"
#include "vexa/records/merge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using vexa::json::array;
using vexa::json::object;
using vexa::json::value;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
// Gives 200 batches for the 100,000 rows. Only one batch is held in parsed form at a time.
constexpr int kBatch = 500;  // rows per pulled batch

// The kind stands beside the members because merge_row takes it as a separate argument.
struct Row {
  std::string kind;
  object data;
};

// Makes rows of mixed kinds from one seeded generator. Each value drawn advances the shared state,
// so adding, removing or reordering a draw changes the rows that follow, and figures from before
// and after such a change come from different data.
class Rows {
 public:
  explicit Rows(std::uint32_t seed) : rng_(seed) {}

  // A string in UUID layout: 32 random hex digits, with the dashes at positions 8, 13, 18 and 23
  // left from the initial fill.
  std::string id() {
    static const char* hex = "0123456789abcdef";
    std::string s(36, '-');
    for (int i = 0; i < 36; ++i) {
      if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = hex[rng_() % 16];
    }
    return s;
  }
  // Joins between min and max words, both ends included: words(8, 60) adds 0 to 52 to 8. A draw of
  // zero gives an empty string, which words(0, 12) can produce. min must not exceed max.
  std::string words(int min, int max) {
    // Quotes, line breaks and characters of two and three UTF-8 bytes are mixed in, so the JSON
    // writers meet escapes and non-ASCII text as well as plain letters.
    static const char* vocab[] = {"the", "patient", "nurse", "**priority**", "assessment", "of",
                                  "airway", "—", "café", "dose", "mg/kg", "\"stat\"", "ECG",
                                  "\n\n", "hypertension", "renal", "ñ", "日本", "![](d1/a.png)"};
    std::string s;
    const int n = min + static_cast<int>(rng_() % static_cast<unsigned>(max - min + 1));
    for (int i = 0; i < n; ++i) {
      if (i) s.push_back(' ');
      s += vocab[rng_() % std::size(vocab)];
    }
    return s;
  }
  // Millisecond times from 1,700,000,000,000 up to just under 1,800,000,000,000.
  std::int64_t ms() { return 1'700'000'000'000 + static_cast<std::int64_t>(rng_() % 100'000'000'000ULL); }
  double real(double scale) { return std::uniform_real_distribution<double>(0, scale)(rng_); }

  Row next() {
    // Two of the six values lead to flashcards, so they make up about a third of the rows and each
    // other kind about a sixth.
    switch (rng_() % 6) {
      case 0:
      case 1: {  // flashcard
        object o{{"id", id()}, {"deckId", id()}, {"front", words(8, 60)}, {"back", words(20, 120)},
                 {"fsrsCardId", static_cast<std::int64_t>(rng_() % 100000)}, {"due", ms()},
                 {"state", static_cast<std::int64_t>(rng_() % 4)}, {"step", 0},
                 {"stability", real(300)}, {"difficulty", real(10)}, {"lastReview", ms()},
                 {"firstReviewedAt", ms()}, {"updatedAt", ms()}, {"createdAt", ms()}};
        return {"flashcards", std::move(o)};
      }
      case 2: {  // session
        array ids;
        // Twenty ids of 36 characters put at least 720 bytes of array text into a session row.
        for (int i = 0; i < 20; ++i) ids.emplace_back(id());
        object o{{"id", id()}, {"examId", "nclex-rn"}, {"mode", "practice"},
                 {"startedAt", ms()}, {"finishedAt", ms()}, {"updatedAt", ms()},
                 {"correct", static_cast<std::int64_t>(rng_() % 20)}, {"total", 20},
                 {"durationMs", static_cast<std::int64_t>(rng_() % 3'600'000)},
                 {"scorePercent", real(100)}, {"questionIds", std::move(ids)}};
        return {"sessions", std::move(o)};
      }
      case 3: {  // answer
        object o{{"id", id()}, {"sessionId", id()}, {"questionId", id()},
                 {"picked", array{"a", "c"}}, {"correct", (rng_() & 1) == 1},
                 {"timeMs", static_cast<std::int64_t>(rng_() % 120000)},
                 {"answeredAt", ms()}, {"updatedAt", ms()}};
        return {"sessionAnswers", std::move(o)};
      }
      case 4: {  // bookmark
        object o{{"questionId", id()}, {"examId", "nclex-rn"}, {"on", true}, {"createdAt", ms()},
                 {"updatedAt", ms()}, {"note", words(0, 12)}};
        return {"bookmarks", std::move(o)};
      }
      default: {  // ledger
        object o{{"date", "2025-03-01"}, {"deviceId", id()}, {"epoch", 0},
                 {"questionCount", static_cast<std::int64_t>(rng_() % 200)},
                 {"correctCount", static_cast<std::int64_t>(rng_() % 200)},
                 {"sessionCount", static_cast<std::int64_t>(rng_() % 10)},
                 {"durationMs", static_cast<std::int64_t>(rng_() % 7'200'000)},
                 {"studyMs", static_cast<std::int64_t>(rng_() % 7'200'000)}};
        return {"dailyActivityLedger", std::move(o)};
      }
    }
  }

  // Another version of the same record: a later or equal edit of one member.
  object variant(const Row& row) {
    // Works on a copy, so the base row stays as it was and the identifying members match in both
    // versions.
    object o = row.data;
    // Ledger rows have no updatedAt, so they return before the code that may set one. Only
    // questionCount is redrawn.
    if (row.kind == "dailyActivityLedger") {
      o["questionCount"] = static_cast<std::int64_t>(rng_() % 200);
      return o;
    }
    // About one variant in three gets a newly drawn updatedAt, which can fall on either side of
    // the old one. The others keep the same time, so the merge also meets ties where the contents
    // differ.
    const int change = static_cast<int>(rng_() % 3);
    if (change == 0) o["updatedAt"] = ms();
    if (row.kind == "flashcards") {
      o["lastReview"] = ms();
      o["stability"] = real(300);
    } else if (row.kind == "bookmarks") {
      o["on"] = false;
    }
    return o;
  }

 private:
  std::mt19937_64 rng_;
};

// Runs body once and returns its wall time in seconds on a clock that is never set back.
template <typename F>
double seconds(F&& body) {
  const auto t0 = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  // The rows' stored JSON texts; every device holds and receives rows in this form.
  Rows gen(42);
  std::vector<std::string> kinds;
  std::vector<std::string> stored, incoming;
  kinds.reserve(kRows);
  stored.reserve(kRows);
  incoming.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Row row = gen.next();
    stored.push_back(vexa::json::write_json(value(row.data)));
    incoming.push_back(vexa::json::write_json(value(gen.variant(row))));
    // The kind is moved out last, because variant above still reads row.kind to choose what to
    // change.
    kinds.push_back(std::move(row.kind));
  }

  // Rows are hashed the way a pull applies them: a batch is read, then each row's wire hash
  // is computed. The SHA-256-only figure hashes the same canonical bytes of the same batch.
  std::size_t bytes = 0, sink = 0, failures = 0;
  // Totals over all batches, each adding only the fastest run of its batch.
  double canonical_s = 0, hash_s = 0, text_s = 0, merge_s = 0;
  std::vector<object> batch, other;
  std::vector<std::string> texts;
  std::string canonical_only;
  for (int first = 0; first < kRows; first += kBatch) {
    const int last = std::min(kRows, first + kBatch);
    batch.clear();
    other.clear();
    texts.clear();
    for (int i = first; i < last; ++i) {
      // Parsing happens before any clock starts, so its cost is in none of the figures. The result
      // is dereferenced directly because the text was written by write_json above.
      batch.push_back(vexa::json::parse_json(stored[i])->get_object());
      other.push_back(vexa::json::parse_json(incoming[i])->get_object());
      // Canonical texts are made ahead so that the SHA-256 timing covers hashing alone. Their
      // sizes also give the byte total that the MB/s figures share.
      texts.push_back(vexa::records::write_canonical_json(value(batch.back())));
      bytes += texts.back().size();
    }
    // The timings alternate, best of seven each, so a busy machine weighs on both alike.
    double c = 1e100, h = 1e100, t = 1e100, m = 1e100;
    // The starting values of 1e100 seconds are above any real time, so the first run always
    // replaces them.
    for (int run = 0; run < 7; ++run) {
      c = std::min(c, seconds([&] {
        // One character of each hash goes into sink, which is printed at the end, so the work has
        // a visible result and cannot be optimised away.
        for (const object& row : batch) sink += vexa::records::wire_hash(row)[0];
      }));
      h = std::min(h, seconds([&] {
        for (const std::string& text : texts) sink += vexa::records::sha256_hex(text)[0];
      }));
      t = std::min(t, seconds([&] {
        for (const object& row : batch) {
          // clear() empties the string but in practice keeps its buffer, so after the first rows
          // this measures writing text rather than allocating memory.
          canonical_only.clear();
          vexa::records::write_canonical_json(canonical_only, row);
          sink += canonical_only.size();
        }
      }));
    }
    for (int run = 0; run < 3; ++run) {
      m = std::min(m, seconds([&] {
        for (int i = first; i < last; ++i) {
          // kinds covers all rows and batch only the current ones: in the batch that starts at
          // 1,000, row 1,250 is kinds[1250] but batch[250].
          auto merged = vexa::records::merge_row(kinds[i], batch[i - first], other[i - first]);
          // Counted in each of the three runs, so a pair that always fails to merge adds 3.
          if (!merged) ++failures;
          sink += merged ? merged->size() : 0;
        }
      }));
    }
    canonical_s += c;
    hash_s += h;
    text_s += t;
    merge_s += m;
  }

  // Megabytes here are millions of bytes, not 1,048,576.
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("rows=%d batch=%d bytes=%zu avg_row_bytes=%.0f\n", kRows, kBatch, bytes,
              static_cast<double>(bytes) / kRows);
  std::printf("canonical text only: %.1f MB/s\n", mb / text_s);
  std::printf("merge failures=%zu (sink %zu)\n", failures, sink);
  // ratio divides times, not speeds: 1.5 means that wire hashes took one and a half times as long
  // as hashing the finished texts.
  std::printf("canonical_mb_s=%.1f sha256_mb_s=%.1f ratio=%.3f merges_per_s=%.0f\n", mb / canonical_s,
              mb / hash_s, canonical_s / hash_s, kRows / merge_s);
  // A failed merge makes the exit status 1, though the figures are still printed.
  return failures == 0 ? 0 : 1;
}
