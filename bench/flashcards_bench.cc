// Flashcard reads and writes over a large library on the real encrypted store.
//
// Library: 50,000 cards in 200 decks (250 each) under 20 deck folders, a few deleted decks and
// folders (so the dead sets are really computed), cards in every state with due times spread
// around now. `--scale N` (or VEXA_BENCH_SCALE) multiplies the decks by N (the folders stay).
// Measured through the store thread, as the routes run them:
//   - the review sitting of one deck ("local/flashcards/review" {"deck": id}), random decks;
//   - a grade of one card ("/api/vexa/flashcards/grade"), random cards, with fuzz;
//   - the review sitting of all decks ("local/flashcards/review" {}) and, for information, a cram
//     page of one folder.
// Last line: review_p99_ms=<n> grade_p99_ms=<n> due_all_p99_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/cards/cram.h"
#include "vexa/cards/grading.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/cards/card_scope.h"
#include "vexa/cards/storage/deck_figures.h"
#include "vexa/progress/study_day.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr int kDecks = 200;  // times the scale
// The library is filled in write jobs of this many decks, so one job writes at most 20 decks of
// 250 cards, 5,000 card rows, whatever the scale.
constexpr int kDecksPerSeedJob = 20;
constexpr int kCardsPerDeck = 250;
constexpr int kFolders = 20;
// The clock of the whole run, in milliseconds. Due times are spread around it and each request is
// given it, so the share of due cards doesn't depend on the day the bench runs.
constexpr std::int64_t kNow = 1780000000000;
constexpr std::int64_t kDay = 86400000;

using bench::Stats;
using bench::stats;

// The added bases keep the numbers at a fixed width, so ids sort as their numbers do (for decks,
// up to d = 8999). Deck 3 is "deck-1003" and its card 7 is "card-1003-10007". The measuring loops
// rebuild ids from indexes with these two functions, so they must match what was stored.
std::string deck_id(int d) { return "deck-" + std::to_string(1000 + d); }
std::string card_id(int d, int c) { return "card-" + std::to_string(1000 + d) + "-" + std::to_string(10000 + c); }

// For literals only: the text must be a valid JSON object, since the parse result is dereferenced
// without a check.
json::object parse(std::string_view text) { return json::parse_json(text)->get_object(); }

// Writes a tree of two levels: folders 0 to 9 are roots and folder f from 10 on lies in folder f -
// 10, so folder 12 is the child of folder 2. Parents are written before their children.
store::StoreResult<void> put_folders(store::Connection& db) {
  for (int f = 0; f < kFolders; ++f) {
    json::object folder = parse(R"({"kind": "deck", "createdAt": 1, "updatedAt": 1000})");
    const std::string id = "folder-" + std::to_string(f);
    folder["id"] = id;
    folder["name"] = "Folder " + std::to_string(f);
    folder["parentId"] = f >= 10 ? json::value("folder-" + std::to_string(f - 10)) : json::value(nullptr);
    if (f == 19) folder["deletedAt"] = 2000;  // a deleted folder with one deck inside
    if (auto r = store::put_row(db, "libraryFolders", id, folder); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

// Decks [first, first + count) with their cards, drawn from `rng` in deck order.
store::StoreResult<void> put_decks(store::Connection& db, int first, int count, std::mt19937_64& rng) {
  const std::string filler =
      "A sentence of study material that makes the card about as long as a real one, with a "
      "second clause for the back side of the card.";
  for (int d = first; d < first + count; ++d) {
    json::object deck = parse(R"({"subjectName": "General", "createdAt": 1, "updatedAt": 1000})");
    deck["id"] = deck_id(d);
    deck["title"] = "Deck " + std::to_string(d);
    // Decks go round the folders: deck 23 lands in folder 3. At scale 1 each folder holds ten
    // decks, folder 19 included.
    deck["folderId"] = "folder-" + std::to_string(d % kFolders);
    // Decks 7, 57, 107 and so on are deleted, four at scale 1. Their cards keep a null deletedAt,
    // so only the deck's own row tells that they are gone.
    deck["deletedAt"] = (d % 50 == 7) ? json::value(3000) : json::value(nullptr);
    if (auto r = store::put_row(db, "flashcardDecks", deck_id(d), deck); !r) return std::unexpected(r.error());
    for (int c = 0; c < kCardsPerDeck; ++c) {
      // The fields that are the same for every card; those that depend on the deck, the index or
      // the random draw are set below.
      json::object card = parse(
          R"({"cardType": null, "occlusionGroupId": null, "occlusionImagePath": null,
              "occlusionMaskJson": null, "targetMaskId": null, "createdAt": 1700000000000,
              "updatedAt": 1700000000000, "deletedAt": null})");
      card["id"] = card_id(d, c);
      card["deckId"] = deck_id(d);
      card["front"] = "Front " + std::to_string(c) + ": " + filler;
      card["back"] = "Back " + std::to_string(c) + ": " + filler;
      card["sortOrder"] = c;
      card["fsrsCardId"] = 1700000000000LL * 1000 + c;
      // One draw decides the kind: 0 to 2 (30%) a new card, 3 and 4 (20%) state 1 with a step, 5
      // to 8 (40%) state 2, 9 (10%) state 3. A new card uses one random number and the others
      // five, so adding or moving a draw changes every card after it.
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 3) {  // new
        // Well before kNow, so a new card's due time has already passed.
        card["due"] = 1700000000000;
        card["state"] = 1;
        card["step"] = 0;
        card["stability"] = nullptr;
        card["difficulty"] = nullptr;
        card["lastReview"] = nullptr;
        card["firstReviewedAt"] = nullptr;
      } else {
        // Some moment in the 60 days before kNow. kDay is 64-bit, which the product needs: 60 days
        // are 5,184,000,000 ms, more than a 32-bit int holds.
        const std::int64_t last = kNow - static_cast<std::int64_t>(rng() % (60 * kDay));
        card["state"] = kind < 5 ? 1 : (kind < 9 ? 2 : 3);
        card["step"] = kind < 5 ? json::value(1) : json::value(nullptr);
        // From 0.5 to 40.49 in steps of 0.01; the difficulty below runs from 1.0 to 9.99 in the
        // same steps.
        card["stability"] = 0.5 + static_cast<double>(rng() % 4000) / 100.0;
        card["difficulty"] = 1.0 + static_cast<double>(rng() % 900) / 100.0;
        // Cut to whole seconds: 1779999999999 becomes 1779999999000. The first review is put
        // exactly one day earlier.
        card["lastReview"] = last / 1000 * 1000;
        card["firstReviewedAt"] = last / 1000 * 1000 - kDay;
        // Evenly spread from 20 days before kNow to 20 days after, so about half of these cards
        // are due. It is drawn independently of the last review.
        card["due"] = kNow - 20 * kDay + static_cast<std::int64_t>(rng() % (40 * kDay));
      }
      if (auto r = store::put_row(db, "flashcards", card_id(d, c), card); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int scale = bench::scale_of(argc, argv);
  const int decks = kDecks * scale;
  setenv("TZ", "UTC", 1);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vexa-flashcards-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::array<std::uint8_t, 32> key{};
  // A fixed pattern, cut to a byte: for i = 20 the value 261 is stored as 5.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);

  int status = 0;
  {
    // The handle lives in this inner block, so it is destroyed before the directory is removed at
    // the end.
    auto handle = store::open_store(dir / "vexa.db", key, store::StoreOptions{.seed = 99, .extra_indexes = app_account::storage_statements()});
    if (!handle) {
      std::fprintf(stderr, "open failed: %s\n", store::describe(handle.error()).c_str());
      return 1;
    }
    const auto t0 = Clock::now();
    auto filled = store::run_write_job(*handle, [](store::Connection& db) { return put_folders(db); });
    // One generator serves all the jobs by reference, so each batch goes on where the last one
    // stopped and the cards don't depend on the batch size.
    std::mt19937_64 rng(12345);
    // The loop ends at the first failed job, and its error stays in `filled` for the check below.
    for (int first = 0; filled && first < decks; first += kDecksPerSeedJob) {
      filled = store::run_write_job(*handle, [&](store::Connection& db) {
        // Guards a last batch that is short; 200 decks times the scale always divides evenly by
        // 20.
        return put_decks(db, first, std::min(kDecksPerSeedJob, decks - first), rng);
      });
    }
    if (!filled) {
      std::fprintf(stderr, "populate failed: %s\n", store::describe(filled.error()).c_str());
      return 1;
    }
    std::printf("library (scale %d): %d cards in %d decks, built in %.0f ms\n", scale, decks * kCardsPerDeck, decks,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    // A generator of its own, so the picks don't shift when the filling draws more or fewer
    // numbers.
    std::mt19937_64 pick(7);
    // Runs one job on the store thread and returns its wall time in milliseconds, hand-over and
    // wait included. The job's result is dropped inside the store job and only success or error
    // comes back, so jobs of different result types fit. A failure sets the exit status, but its
    // time still counts as a sample and the run goes on.
    auto timed = [&](auto&& job) {
      const auto start = Clock::now();
      auto reply = store::run_store_job(*handle, [&](store::Connection& db) -> store::StoreResult<bool> {
        auto outcome = job(db);
        if (!outcome) return std::unexpected(outcome.error());
        return true;
      });
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!reply) {
        std::fprintf(stderr, "request failed\n");
        status = 1;
      }
      return ms;
    };
    const std::int64_t now = kNow;

    // FLASHCARDS_BENCH_PROFILE=1: the parts of a sitting, timed one by one, then exit.
    if (getenv("FLASHCARDS_BENCH_PROFILE")) {
      auto r = store::run_store_job(*handle, [&](store::Connection& db) -> store::StoreResult<int> {
        auto t = Clock::now();
        // Prints the time since the previous lap and restarts from the moment it read the clock,
        // so the printing itself counts towards the next step.
        auto lap = [&](const char* what) {
          auto n = Clock::now();
          std::printf("  %s: %.2f ms\n", what, std::chrono::duration<double, std::milli>(n - t).count());
          t = n;
        };
        // This runs before the warm-up below, so the first round also pays for cold pages; compare
        // it with the later two.
        for (int k = 0; k < 3; ++k) {
          auto dead = cards::load_dead_sets(db);
          lap("dead sets");
          auto idx = cards::load_deck_index(db, cards::CardScope::deck(deck_id(3)), *dead);
          lap("deck index");
          auto sums = cards::load_card_summaries(db, (*idx)->deck_ids);
          lap("summaries of one deck");
          // Reads the first 50 cards one by one by id; the deck must yield at least 50 summaries,
          // and each deck is filled with 250.
          for (int j = 0; j < 50; ++j) (void)cards::load_undeleted_card(db, (*sums)[j].id);
          lap("50 card reads");
          const progress::StudyDayWindow w = progress::study_day_window(now, std::nullopt);
          (void)cards::load_deck_figures(db, cards::DueBounds{w.now_ms, w.end_ms}, std::nullopt);
          lap("figures of all decks");
          (void)cards::build_review_sitting(db, cards::CardScope::deck(deck_id(3)), now);
          lap("sitting of one deck");
          (void)cards::build_review_sitting(db, cards::CardScope::all(), now);
          lap("sitting of all decks");
        }
        return 0;
      });
      (void)r;
      return 0;
    }
    // Warm the page cache once, as a running app has.
    timed([&](store::Connection& db) { return cards::build_review_sitting(db, cards::CardScope::all(), now); });

    std::vector<double> review_ms;
    for (int i = 0; i < 300; ++i) {
      const cards::CardScope scope = cards::CardScope::deck(deck_id(static_cast<int>(pick() % decks)));
      review_ms.push_back(timed([&](store::Connection& db) { return cards::build_review_sitting(db, scope, now); }));
    }
    std::vector<double> grade_ms;
    for (int i = 0; i < 500; ++i) {
      const int d = static_cast<int>(pick() % decks);
      const int c = static_cast<int>(pick() % kCardsPerDeck);
      const std::string id = card_id(d, c);
      // The client sends the lastReview it saw, as the review screen does (read untimed).
      cards::GradeRequest request;
      request.id = id;
      request.rating = static_cast<std::int64_t>(1 + pick() % 4);
      // Read through a plain store job, not `timed`, so it stays out of the sample. It is read
      // afresh for each grade because an earlier round may have graded the same card.
      auto seen = store::run_store_job(*handle, [&](store::Connection& db) -> store::StoreResult<json::value> {
        auto row = store::get_row(db, records::kFlashcardsKind, id);
        if (!row) return std::unexpected(row.error());
        return (*row)->data.get_object().at("lastReview");
      });
      // A card never reviewed has a null lastReview, and the request's field then stays as it was
      // constructed.
      if (seen && seen->is_int64()) request.last_review = seen->get_int64();
      grade_ms.push_back(timed([&](store::Connection& db) { return cards::grade_flashcard(db, request, now); }));
    }
    std::vector<double> all_ms;
    // These sittings and the cram pages come after the 500 grades, so they read the library as
    // those left it.
    for (int i = 0; i < 10; ++i) {
      all_ms.push_back(timed([&](store::Connection& db) { return cards::build_review_sitting(db, cards::CardScope::all(), now); }));
    }
    std::vector<double> cram_ms;
    for (int i = 0; i < 30; ++i) {
      // Only the root folders 0 to 9 are picked, each with one child: folder 4 brings folder 14.
      // The child of folder 9 is the deleted folder 19.
      const cards::CardScope scope = cards::CardScope::folder("folder-" + std::to_string(pick() % 10));
      const std::string seed = "bench" + std::to_string(i);
      cram_ms.push_back(timed([&](store::Connection& db) { return cards::build_cram_sitting(db, scope, seed, std::nullopt); }));
    }

    // FLASHCARDS_BENCH_SLOWEST=1: list the slow requests (checkpoints, cold pages).
    if (getenv("FLASHCARDS_BENCH_SLOWEST")) {
      // The index is the request's place in the run, so a slow one can be found again: picks and
      // seeds are fixed.
      for (std::size_t i = 0; i < review_ms.size(); ++i) if (review_ms[i] > 10) std::printf("review %zu: %.2f\n", i, review_ms[i]);
      for (std::size_t i = 0; i < grade_ms.size(); ++i) if (grade_ms[i] > 5) std::printf("grade %zu: %.2f\n", i, grade_ms[i]);
    }
    const Stats review = stats(review_ms), grade = stats(grade_ms), all = stats(all_ms), cram = stats(cram_ms);
    std::printf("review (one deck): p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu\n", review.p50, review.p99,
                review.max, review_ms.size());
    std::printf("grade: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu\n", grade.p50, grade.p99, grade.max,
                grade_ms.size());
    std::printf("review (all decks): p50 %.2f ms, p99 %.2f ms over %zu\n", all.p50, all.p99, all_ms.size());
    std::printf("cram page (folder with subfolder): p50 %.2f ms, p99 %.2f ms over %zu\n", cram.p50, cram.p99,
                cram_ms.size());
    std::printf("review_p99_ms=%.2f grade_p99_ms=%.2f due_all_p99_ms=%.2f\n", review.p99, grade.p99, all.p99);
  }
  std::error_code ec;
  // The form with an error code doesn't throw, so a failed removal leaves the exit status as it
  // is.
  std::filesystem::remove_all(dir, ec);
  // It is 1 if any timed request failed, even though the figures were printed.
  return status;
}
