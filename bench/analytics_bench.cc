// The statistics reads over a large account on the real encrypted store.
//
// Account: one exam of 20,000 questions; 2,500 finished sessions of 20 answered items each over
// 120 days (50,000 answer rows carrying a question snapshot of about 2 KB, as the quiz engine
// writes them); 50,000 flashcards in 200 decks. `--scale N` (or VEXA_BENCH_SCALE) multiplies the
// sessions and the decks by N (the question bank and the 120 days stay). Measured through the
// store thread, as the routes run them:
//   - the analytics screen ("local/analytics");
//   - the home dashboard ("local/home"), with the due count over every deck;
//   - a mistakes start over the whole exam ("/api/vexa/quiz/start" {"mode":"mistakes"});
//   - the review sitting over all decks ("local/flashcards/review" {}).
// Last line: analytics_p99_ms=<n> home_p99_ms=<n> mistakes_start_p99_ms=<n> due_all_p99_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "vexa/analytics/testing/full_scan.h"
#include "vexa/analytics/overview.h"
#include "vexa/analytics/activity.h"
#include "vexa/analytics/counted_answers.h"
#include "vexa/analytics/statistics.h"
#include "vexa/quiz/storage/answer_tallies.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/base/clock.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/quiz/quiz.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using SteadyClock = std::chrono::steady_clock;
using bench::ms_since;
using bench::stats;

// Question ids are drawn as "q0" to "q19999", so this must match the bank that main imports, or
// answers would name questions the exam lacks.
constexpr int kQuestions = 20'000;
constexpr int kSessions = 2'500;  // times the scale
constexpr int kItems = 20;
constexpr int kDecks = 200;  // times the scale
constexpr int kCardsPerDeck = 250;
// Sessions and decks written per transaction while seeding, so the log stays small.
constexpr int kSessionsPerSeedJob = 500;
// 20 decks of 250 cards make 5,000 card rows in one transaction; a session job writes 500 times
// 20, or 10,000 answer rows.
constexpr int kDecksPerSeedJob = 20;
// One day in milliseconds, held in 64 bits: 120 * kDay is 10,368,000,000, which a 32-bit int could
// not hold.
constexpr std::int64_t kDay = 86'400'000;

// For literals known to hold a valid object: neither the parse result nor its kind is checked
// before it is used.
json::object parse(std::string_view text) { return json::parse_json(text)->get_object(); }

// Sessions [first, first + count), drawn from `rng` in session order.
store::StoreResult<void> put_study_rows(store::Connection& db, std::int64_t now, int first, int count,
                                        std::mt19937_64& rng) {
  // Grown a whole sentence at a time until it reaches at least 1,500 bytes. With the 300-byte
  // explanation cut from it and the options, it makes up most of an answer row.
  std::string snapshot_text;
  while (snapshot_text.size() < 1'500) snapshot_text += "A realistic stem and its options, as long as a real question. ";
  const char* modes[] = {"practice", "random", "mock", "mistakes"};
  for (int s = first; s < first + count; ++s) {
    const std::string sid = "session-" + std::to_string(s);
    // The remainder lies from 0 to just under 120 days, so a session starts at `now` at the latest
    // and less than 120 days before it.
    const std::int64_t started = now - static_cast<std::int64_t>(rng() % (120 * kDay));
    json::object session = parse(R"({"examId":"exam-BENCH","finished":true,"scoreTotal":20})");
    session["id"] = sid;
    // Mode and subject follow the session number, not the generator. Session 6 gets modes[2],
    // "mock", and subject "s0"; a quarter of each full group of four sessions is mocks, and those
    // fall on "s0" since their numbers are even.
    session["mode"] = modes[s % 4];
    session["subjectId"] = "s" + std::to_string(s % 2);
    session["startedAt"] = started;
    session["endedAt"] = started + 600'000;
    // A score from 0 to 20, drawn apart from the answers below, so it need not equal the number of
    // rows marked correct.
    session["scoreCorrect"] = static_cast<std::int64_t>(rng() % 21);
    if (auto r = store::put_row(db, "sessions", sid, session); !r) return std::unexpected(r.error());
    for (int i = 0; i < kItems; ++i) {
      // Drawn with replacement: a question can come up again in later sessions, which gives the
      // latest-answer reads older answers to pass over.
      const int q = static_cast<int>(rng() % kQuestions);
      // Remainders 1 and 2 count as correct, so about two answers in three are right. The picked
      // option and the points below follow from this flag.
      const bool ok = rng() % 3 != 0;
      json::object a;
      a["id"] = sid + "-" + std::to_string(i);
      a["sessionId"] = sid;
      a["questionId"] = "q" + std::to_string(q);
      a["orderIndex"] = i;
      a["selectedOptionId"] = "q" + std::to_string(q) + "-o" + std::to_string(ok ? 0 : 1);
      a["isCorrect"] = ok;
      a["pointsEarned"] = ok ? 1 : 0;
      a["pointsPossible"] = 1;
      // Answers are 20 seconds apart: the twentieth comes 380 seconds after the start, inside the
      // session's 600 seconds.
      a["answeredAt"] = started + i * 20'000;
      a["snapshotQuestionType"] = "single";
      a["snapshotStem"] = snapshot_text;
      a["snapshotExplanation"] = snapshot_text.substr(0, 300);
      a["snapshotOptions"] = R"([{"id":"o0","text":"first","is_correct":true},{"id":"o1","text":"second","is_correct":false}])";
      if (auto r = store::put_row(db, "sessionAnswers", std::string(a["id"].as_string()), a); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

// Decks [first, first + count) with their cards, drawn from `rng` in deck order.
store::StoreResult<void> put_cards(store::Connection& db, std::int64_t now, int first, int count,
                                   std::mt19937_64& rng) {
  const std::string filler = "A sentence of study material that makes the card about as long as a real one.";
  for (int d = first; d < first + count; ++d) {
    // Starting at 1000 keeps the ids the same width, "deck-1000" to "deck-1199" at scale 1, so
    // their text order is also their number order up to 9,000 decks, which is scale 45.
    const std::string deck_id = "deck-" + std::to_string(1000 + d);
    json::object deck = parse(R"({"subjectName":"General","createdAt":1,"updatedAt":1000,"deletedAt":null})");
    deck["id"] = deck_id;
    deck["title"] = "Deck " + std::to_string(d);
    if (auto r = store::put_row(db, "flashcardDecks", deck_id, deck); !r) return std::unexpected(r.error());
    for (int c = 0; c < kCardsPerDeck; ++c) {
      const std::string id = deck_id + "-card-" + std::to_string(c);
      json::object card = parse(R"({"createdAt":1700000000000,"updatedAt":1700000000000,"deletedAt":null})");
      card["id"] = id;
      card["deckId"] = deck_id;
      card["front"] = "Front " + std::to_string(c) + ": " + filler;
      card["back"] = "Back " + std::to_string(c) + ": " + filler;
      card["sortOrder"] = c;
      // One draw from 0 to 9 settles the card's kind: 0 to 2 are never reviewed (30%), 3 and 4 are
      // reviewed in state 1 (20%), 5 to 8 in state 2 (40%), and 9 in state 3 (10%).
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 3) {
        card["state"] = 1;
        card["due"] = 1700000000000;
        // State 1 occurs in both branches, so this null is what marks a card as never reviewed.
        card["firstReviewedAt"] = nullptr;
      } else {
        card["state"] = kind < 5 ? 1 : (kind < 9 ? 2 : 3);
        card["firstReviewedAt"] = now - 30 * kDay;
        // At most 20 days back, so the last review never comes before the first one, set 30 days
        // back.
        card["lastReview"] = now - static_cast<std::int64_t>(rng() % (20 * kDay));
        card["stability"] = 3.5;
        card["difficulty"] = 5.0;
        // Spread evenly from 20 days before `now` to just under 20 days after it, so about half of
        // the reviewed cards are due and a due count has to tell them apart.
        card["due"] = now - 20 * kDay + static_cast<std::int64_t>(rng() % (40 * kDay));
      }
      if (auto r = store::put_row(db, "flashcards", id, card); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

// Elapsed and CPU milliseconds of each round (the CPU time is steadier on a busy machine).
struct Measured {
  bench::Stats wall, cpu;
};

// Calls `once` rounds + 2 times and keeps the last `rounds` samples: measure(30, ...) makes 32
// calls. `once` returns whether its read succeeded, and one failure ends the program, so a quick
// error never passes for a fast sample.
template <class F>
Measured measure(int rounds, F&& once) {
  std::vector<double> ms, cpu_ms;
  for (int i = 0; i < rounds + 2; ++i) {
    auto t = SteadyClock::now();
    const double cpu = bench::cpu_seconds();
    if (!once()) {
      std::fprintf(stderr, "a measured read failed\n");
      std::exit(1);
    }
    if (i >= 2) {  // two warm-up rounds
      ms.push_back(ms_since(t));
      cpu_ms.push_back((bench::cpu_seconds() - cpu) * 1000);
    }
  }
  // The order must follow the members of Measured, wall then cpu: both have the same type, so a
  // swap would still compile.
  return {stats(ms), stats(cpu_ms)};
}

}  // namespace

// Seeds the account, builds the tallies, prints a breakdown by part, then takes the measured
// rounds. The tallies come before the timings so that their one-time build does not land in a
// sample, and the mistakes start, which writes to the store, runs after the analytics and home
// reads.
int main(int argc, char** argv) {
  const bench::LocalAccount account("analytics");
  const bench::StoreSeeder seed(account, bench::scale_of(argc, argv));
  const int scale = seed.scale();
  const int sessions = seed.scaled(kSessions), decks = seed.scaled(kDecks);
  const store::StoreHandle& handle = account.store();
  seed.import_exam(bench::question_bank_spec());
  // Taken once and shared by the seeded times and the reads, so the same cards are due in every
  // round however long the run takes.
  const std::int64_t now = base::system_now_ms();
  auto t0 = SteadyClock::now();
  // Fixed seeds repeat the same draws in each run. The cards have their own generator, so the
  // number of sessions does not change them, and both are captured by reference so that the draws
  // carry on from job to job.
  std::mt19937_64 session_rng(99), card_rng(12345);
  seed.write_in_jobs(sessions, kSessionsPerSeedJob, [&](store::Connection& c, int first, int count) {
    return put_study_rows(c, now, first, count, session_rng);
  });
  seed.write_in_jobs(decks, kDecksPerSeedJob, [&](store::Connection& c, int first, int count) {
    return put_cards(c, now, first, count, card_rng);
  });
  std::printf("account (scale %d): %d questions, %d answers, %d cards in %d decks, seeded in %.0f ms\n", scale,
              kQuestions, sessions * kItems, decks * kCardsPerDeck, decks, ms_since(t0));

  // The tallies are built by the first read after an import (as after an update that adds them).
  {
    auto t = SteadyClock::now();
    auto built = store::run_store_job(handle, [&](store::Connection& c) { return quiz::refresh_answer_tallies(c, 0); });
    std::printf("answer tallies built in %.0f ms%s\n", ms_since(t), built ? "" : " (failed)");
  }
  // Where the time of one analytics read and one home read goes.
  auto part = [&](const char* name, auto&& fn) {
    // Generic because the reads return different result types; only success is looked at. A
    // failure is marked on its line and the breakdown goes on, unlike in `measure`.
    auto t = SteadyClock::now();
    auto ok = store::run_store_job(handle, [&](store::Connection& c) { return fn(c); });
    std::printf("  %s: %.2f ms%s\n", name, ms_since(t), ok ? "" : " (failed)");
  };
  // Each part is printed twice, so a cost paid only on the first run shows up against the repeat.
  for (int round = 0; round < 2; ++round) {
    auto count_answers = [&](store::Connection& c, bool scan) {
      std::int64_t n = 0;
      // The callback does no more than count, so the time shown is that of the read itself,
      // whichever of the two ways is used.
      auto count = [&](const analytics::CountedAnswer&) { ++n; };
      auto read = scan ? analytics::testing::for_each_counted_answer_scan(c, "exam-BENCH", 0, count)
                       : analytics::for_each_counted_answer(c, "exam-BENCH", 0, count);
      return read ? store::StoreResult<std::int64_t>(n) : std::unexpected(read.error());
    };
    part("counted answers", [&](store::Connection& c) { return count_answers(c, false); });
    part("counted answers (scan)", [&](store::Connection& c) { return count_answers(c, true); });
    part("latest answers", [&](store::Connection& c) { return analytics::latest_answers(c, "exam-BENCH", 0); });
    part("quiz latest answers", [&](store::Connection& c) { return quiz::latest_answers(c, "exam-BENCH", 0); });
    part("evidence", [&](store::Connection& c) { return analytics::evidence_summary(c, "exam-BENCH", 0, now); });
    part("mock sessions", [&](store::Connection& c) { return analytics::mock_sessions(c, "exam-BENCH", 0); });
    part("due count", [&](store::Connection& c) { return cards::count_due_cards(c, now); });
    part("question counts", [&](store::Connection& c) { return content::question_counts(c, "exam-BENCH"); });
    part("catalogue", [&](store::Connection& c) { return analytics::exam_topic_catalogue(c, "exam-BENCH"); });
    part("reading", [&](store::Connection& c) { return analytics::reading_progress(c, "exam-BENCH", now); });
    part("streaks", [&](store::Connection& c) { return analytics::streaks(c, 0, "2024-06-10", json::object{}); });
  }
  const Measured analytics = measure(30, [&] {
    return store::run_store_job(handle, [&](store::Connection& c) { return analytics::progress_overview(c, std::nullopt, now); })
        .has_value();
  });
  const Measured home = measure(30, [&] {
    return store::run_store_job(handle, [&](store::Connection& c) { return analytics::home_view(c, std::nullopt, now); })
        .has_value();
  });
  quiz::QuizStartRequest mistakes;
  mistakes.mode = "mistakes";
  mistakes.exam_id = "exam-BENCH";
  mistakes.length = 50;
  mistakes.replace = true;
  // Every round really creates a quiz, so this goes through a write job and takes the current time
  // instead of the shared `now`.
  const Measured start = measure(30, [&] {
    auto outcome = store::run_write_job(handle, [&](store::Connection& c) {
      return quiz::start_quiz(c, mistakes, base::system_now_ms(), c.rng());
    });
    // The job can succeed without creating a quiz, so the alternative is checked too; any other
    // outcome ends the benchmark.
    return outcome && std::holds_alternative<quiz::StartCreated>(*outcome);
  });
  const Measured due = measure(30, [&] {
    auto sitting = store::run_store_job(handle, [&](store::Connection& c) {
      return cards::build_review_sitting(c, cards::CardScope::all(), now);
    });
    // Two layers must hold a value: the store job's result and the sitting inside it. The seeded
    // due cards are there to be found, so an empty sitting counts as a failure.
    return sitting && sitting->has_value();
  });
  auto line = [](const char* name, const Measured& m) {
    std::printf("%s: p50 %.2f ms, p99 %.2f ms (CPU p50 %.2f ms, p99 %.2f ms)\n", name, m.wall.p50, m.wall.p99, m.cpu.p50,
                m.cpu.p99);
  };
  line("analytics", analytics);
  line("home", home);
  line("mistakes start", start);
  line("review sitting of all decks", due);
  // Only wall-clock p99 figures go into this line; the CPU figures appear in the lines above it.
  std::printf("analytics_p99_ms=%.2f home_p99_ms=%.2f mistakes_start_p99_ms=%.2f due_all_p99_ms=%.2f\n",
              analytics.wall.p99, home.wall.p99, start.wall.p99, due.wall.p99);
  return 0;
}
