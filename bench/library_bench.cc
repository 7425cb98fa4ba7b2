// The library over a large account on the real encrypted store, measured through the store
// thread as the routes run it.
//
// Library: 50,000 cards in 500 decks (one deck of 5,000 cards, the rest about 90 each), 200
// folders (deck folders of 100 decks each, test folders, nested folders), 300 own tests with
// ten questions each, a few deleted items so the dead sets are really computed. `--scale N` (or
// VEXA_BENCH_SCALE) multiplies the decks, the other cards and the tests by N (the five deck
// folders then hold 100 N decks each; the big deck and the folders stay).
//   - the library screen ("local/library", no selection), repeated;
//   - the deck detail of the 5,000-card deck, repeated;
//   - deleting a folder of 100 decks ("/api/vexa/library/op" folder.delete), once per such folder.
// Last line: library_screen_p99_ms=<n> deck_detail_p99_ms=<n> folder_delete_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "vexa/cards/library_details.h"
#include "vexa/cards/library_ops.h"
#include "vexa/progress/study_day.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

// populate spreads the decks over kDeckFoldersOf100 folders by remainder, so 500 / 5 gives the 100
// decks per folder; changing one of the two changes what a folder delete measures.
constexpr int kDecks = 500;      // times the scale
constexpr int kCards = 50'000;   // times the scale, the big deck's included once
constexpr int kBigDeckCards = 5'000;
constexpr int kFolders = 200;
constexpr int kDeckFoldersOf100 = 5;
constexpr int kTests = 300;      // times the scale
constexpr int kCardsPerSeedJob = 50'000;

// Row counts after scaling. populate and put_cards take them from here, while kFolders and
// kBigDeckCards are read directly because they do not scale.
struct Sizes {
  int decks, cards, tests;
};
// A fixed "now" in milliseconds, used for the card dates and passed to the requests, so the share
// of due cards does not drift with the day of the run.
constexpr std::int64_t kNow = 1780000000000;
constexpr std::int64_t kDay = 86400000;

// Starting at 1000 keeps the ids four digits wide up to index 8999, so text order equals numeric
// order in that range.
std::string deck_id(int d) { return "deck-" + std::to_string(1000 + d); }
std::string folder_id(int f) { return "folder-" + std::to_string(1000 + f); }
// For the literals in this file only: the result is dereferenced without a check, so the text must
// be a valid JSON object.
json::object parse(std::string_view text) { return json::parse_json(text)->get_object(); }

// Stores the row under its own "id" member, which must be set before the call, and passes on only
// the error.
store::StoreResult<void> put(store::Connection& db, std::string_view kind, const json::object& data) {
  auto r = store::put_row(db, kind, data.at("id").as_string(), data);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Folders, decks and tests; the cards are written by put_cards.
store::StoreResult<void> populate(store::Connection& db, const Sizes& n) {
  for (int f = 0; f < kFolders; ++f) {
    json::object folder = parse(R"({"createdAt": 1000, "updatedAt": 1000, "deletedAt": null})");
    folder["id"] = folder_id(f);
    folder["name"] = "Folder " + std::to_string(f);
    // Folders 0-4 hold 100 decks each; 5-99 are deck folders nested under them; the rest hold tests.
    folder["kind"] = f < 100 ? "deck" : "test";
    // Folder 7 goes under folder 2, for example; each of the five top folders gets 19 nested ones.
    // Test folders have no parent.
    folder["parentId"] = f >= 5 && f < 100 ? json::value(folder_id(f % 5)) : json::value(nullptr);
    // Folder 150 is a test folder, and at scale 1 test 150 is the one test filed in it: a live row
    // inside a deleted folder.
    if (f == 150) folder["deletedAt"] = 2000;
    if (auto r = put(db, "libraryFolders", folder); !r) return r;
  }
  for (int d = 0; d < n.decks; ++d) {
    json::object deck = parse(R"({"subjectName": "General", "topicName": "General", "isNew": false,
                                  "createdAt": 1000, "updatedAt": 1000, "examCode": null})");
    deck["id"] = deck_id(d);
    deck["title"] = "Deck " + std::to_string(d);
    deck["createdAt"] = 1000 + d;
    deck["folderId"] = folder_id(d % kDeckFoldersOf100);
    // At scale 1 this deletes six decks: 13, 110, 207, 304, 401 and 498. Their cards keep a null
    // deletedAt, so they are dead only through their deck. Deck 0, the big one, never matches.
    deck["deletedAt"] = d % 97 == 13 ? json::value(3000) : json::value(nullptr);
    if (auto r = put(db, "flashcardDecks", deck); !r) return r;
  }
  json::array items;
  for (int q = 0; q < 10; ++q) {
    items.push_back(parse(R"({"stem": "Which of these is right?", "explanation": "Because.", "options": [
        {"text": "one", "is_correct": true}, {"text": "two", "is_correct": false},
        {"text": "three", "is_correct": false}, {"text": "four", "is_correct": false}], "label_style": "letter"})"));
  }
  // Serialized once and shared, since the row holds its questions as JSON text rather than as an
  // array.
  const std::string questions = json::write_json(json::value(items));
  for (int t = 0; t < n.tests; ++t) {
    json::object test = parse(R"({"subjectName": "Pharma", "createdAt": 1000, "updatedAt": 1000, "deletedAt": null,
                                  "questionCount": 10, "testType": "quiz", "attemptCount": 2, "bestCorrect": 7})");
    test["id"] = "test-" + std::to_string(1000 + t);
    test["title"] = "Test " + std::to_string(t);
    test["createdAt"] = 1000 + t;
    // Every third test is filed, so test 3 goes into folder 103; the others have no folder.
    test["folderId"] = t % 3 == 0 ? json::value(folder_id(100 + t % 100)) : json::value(nullptr);
    test["questionsJson"] = questions;
    if (auto r = put(db, "aiQuizzes", test); !r) return r;
  }
  return {};
}

// Cards [first, first + count), drawn from `rng` in card order.
store::StoreResult<void> put_cards(store::Connection& db, const Sizes& n, int first, int count, std::mt19937_64& rng) {
  const std::string filler = "A sentence of study material that makes the card about as long as a real one.";
  for (int c = first; c < first + count; ++c) {
    // The first 5,000 cards fill deck 0; the rest go round decks 1 to n.decks - 1. With 500 decks,
    // card 5000 gives 1 + 5000 % 499 = 11. There must be at least two decks, or the remainder
    // divides by zero.
    const int d = c < kBigDeckCards ? 0 : 1 + c % (n.decks - 1);
    json::object card = parse(
        R"({"cardType": null, "occlusionGroupId": null, "occlusionImagePath": null, "occlusionMaskJson": null,
            "targetMaskId": null, "createdAt": 1700000000000, "updatedAt": 1700000000000, "deletedAt": null})");
    card["id"] = deck_id(d) + "-c" + std::to_string(c);
    card["deckId"] = deck_id(d);
    card["front"] = "Front " + std::to_string(c) + ": " + filler;
    card["back"] = "Back " + std::to_string(c) + ": " + filler;
    card["sortOrder"] = c;
    // Of ten kinds, 0-2 are cards never reviewed and 3-9 reviewed ones: two in state 1, four in
    // state 2, one in state 3. A reviewed card draws from `rng` three times and a new one once, so
    // the data depends on writing the cards in order.
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 3) {
      card["due"] = 1700000000000;
      card["state"] = 1;
      card["firstReviewedAt"] = nullptr;
    } else {
      card["state"] = kind < 5 ? 1 : (kind < 9 ? 2 : 3);
      card["stability"] = 0.5 + static_cast<double>(rng() % 4000) / 100.0;
      card["difficulty"] = 5.0;
      card["lastReview"] = kNow - kDay;
      card["firstReviewedAt"] = kNow - 2 * kDay;
      // Spreads due dates from 20 days before kNow to just under 20 days after, so about half of
      // the reviewed cards are already due.
      card["due"] = kNow - 20 * kDay + static_cast<std::int64_t>(rng() % (40 * kDay));
    }
    if (auto r = put(db, "flashcards", card); !r) return r;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that local-time calculations, such as study day bounds, do not depend on the
  // machine's zone.
  setenv("TZ", "UTC", 1);
  const bench::LocalAccount account("library", bench::program_store_options(99));
  const bench::StoreSeeder seed(account, bench::scale_of(argc, argv));
  const int scale = seed.scale();
  const Sizes sizes{seed.scaled(kDecks), seed.scaled(kCards), seed.scaled(kTests)};
  const store::StoreHandle& handle = account.store();

  // A failed request sets this and the run goes on, so the last line is printed even then; the
  // exit code tells whether its figures count.
  int status = 0;
  double screen_p99 = 0, detail_p99 = 0, delete_ms = 0;
  {
    const auto t0 = Clock::now();
    seed.write([&](store::Connection& db) { return populate(db, sizes); });
    // Lives outside the jobs and is captured by reference, so each job continues the sequence
    // where the previous one stopped.
    std::mt19937_64 rng(12345);
    seed.write_in_jobs(sizes.cards, kCardsPerSeedJob, [&](store::Connection& db, int first, int count) {
      return put_cards(db, sizes, first, count, rng);
    });
    std::printf("library (scale %d): %d cards in %d decks, %d folders, %d tests, built in %.0f ms\n", scale,
                sizes.cards, sizes.decks, kFolders, sizes.tests, bench::ms_since(t0));

    // Times a job from the caller's side, including the wait for the store thread. The built
    // result is dropped inside the job, so its destruction is timed too, and replacing it with a
    // bool lets one wrapper serve jobs with different result types.
    auto timed = [&](auto&& job) {
      const auto start = Clock::now();
      auto reply = store::run_store_job(handle, [&](store::Connection& db) -> store::StoreResult<bool> {
        auto outcome = job(db);
        if (!outcome) return std::unexpected(outcome.error());
        return true;
      });
      if (!reply) {
        std::fprintf(stderr, "request failed: %s\n", store::describe(reply.error()).c_str());
        status = 1;
      }
      return bench::ms_since(start);
    };
    auto screen = [&](store::Connection& db) {
      return cards::build_library_screen(db, cards::LibraryShelf::Tests, std::nullopt, kNow);
    };
    auto detail = [&](store::Connection& db) { return cards::build_deck_detail(db, deck_id(0), kNow); };
    timed(screen);  // a running app has its page cache warm
    timed(detail);
    // Optional breakdown of the same work, run after the warm-up and before the samples, so it
    // adds nothing to the reported figures.
    if (getenv("LIBRARY_BENCH_PROFILE")) {
      (void)store::run_store_job(handle, [&](store::Connection& db) -> store::StoreResult<int> {
        auto t = Clock::now();
        // Prints the time since the previous lap and restarts the clock after printing, so output
        // is not charged to the next step.
        auto lap = [&](const char* what) {
          std::printf("  %s: %.2f ms\n", what, bench::ms_since(t));
          t = Clock::now();
        };
        auto dead = cards::load_dead_sets(db);
        lap("dead sets");
        auto folders = cards::load_folder_tree(db, *dead);
        lap("folder tree");
        // The folder kinds and the day window have no lap of their own; their time falls under
        // "deck counts".
        const cards::FolderKinds kinds = cards::folder_kinds(*folders);
        const progress::StudyDayWindow w = progress::study_day_window(kNow, std::nullopt);
        auto counts = cards::load_deck_study_counts(db, w.now_ms, w.end_ms, *dead);
        lap("deck counts");
        auto decks = cards::load_live_library_rows(db, "flashcardDecks", *dead);
        lap("decks");
        for (const auto& [id, data] : *decks) (void)cards::deck_listing_item(id, data, kinds, cards::DeckStudyCounts{});
        lap("deck items");
        (void)cards::load_library_exams(db);
        lap("exams");
        (void)cards::build_library_screen(db, cards::LibraryShelf::Tests, std::nullopt, kNow);
        lap("whole screen");
        (void)cards::load_deck_cards(db, deck_id(0));
        lap("deck cards");
        (void)cards::load_deck_study_counts(db, w.now_ms, w.end_ms, *dead, deck_id(0));
        lap("one deck counts");
        return 0;
      });
    }
    std::vector<double> screen_ms, detail_ms;
    // With 40 samples, rank 0.99 * 40 = 39.6 truncates to index 39, the last one, so the p99
    // reported here is the maximum.
    for (int i = 0; i < 40; ++i) screen_ms.push_back(timed(screen));
    for (int i = 0; i < 40; ++i) detail_ms.push_back(timed(detail));
    const bench::Stats s = bench::stats(screen_ms), d = bench::stats(detail_ms);
    std::printf("library screen: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", s.p50, s.p99, s.max);
    std::printf("deck detail (5,000 cards): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", d.p50, d.p99, d.max);
    screen_p99 = s.p99;
    detail_p99 = d.p99;

    std::vector<double> deletes;
    // Runs after the read timings because it changes the library they measure. Each folder can be
    // deleted only once, so there are just five samples, and folder 0 is the one holding the
    // 5,000-card deck.
    for (int f = 0; f < kDeckFoldersOf100; ++f) {
      const cards::LibraryOpRequest request = cards::DeleteFolder{folder_id(f)};
      const auto start = Clock::now();
      auto outcome = store::run_write_job(handle, [&](store::Connection& db) {
        return cards::apply_library_op(db, request, kNow, db.rng());
      });
      deletes.push_back(bench::ms_since(start));
      // Three things can go wrong: the job fails, the operation returns another alternative than
      // LibraryOpDone, or it reports nothing deleted. The first two leave `done` null.
      const auto* done = outcome ? std::get_if<cards::LibraryOpDone>(&*outcome) : nullptr;
      if (done == nullptr || !done->deleted) {
        std::fprintf(stderr, "folder.delete failed\n");
        status = 1;
      } else {
        std::printf("folder.delete %s: %.1f ms, deleted %s\n", folder_id(f).c_str(), deletes.back(),
                    json::write_json(json::value(*done->deleted)).c_str());
      }
    }
    // The median of five: rank 0.5 * 5 = 2.5 truncates to index 2, so one slow delete does not
    // move the figure.
    delete_ms = bench::stats(deletes).p50;
  }
  std::printf("library_screen_p99_ms=%.1f deck_detail_p99_ms=%.1f folder_delete_ms=%.1f\n", screen_p99, detail_p99,
              delete_ms);
  return status;
}
