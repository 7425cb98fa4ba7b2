// Finishing a long quiz on an account with a long history, on the real encrypted store.
//
// History: 2,000 finished 20-question sessions over 400 days (five a day), each finished through
// the real finishing sequence, so the quiz_sessions table, the sessions/sessionAnswers rows
// (40,000) and the daily ledger are what a heavy user's account holds. Measured: the finish of a
// 250-item session (200 answered) as one store job through the store thread, as the
// "/api/vexa/quiz/finish" route runs it: scoring, the synced rows, the ledger of the day with its
// streak, and the quiz view. One such finish a day follows the history; a last line of
// information measures ten more on one day, whose ledger then re-reads every long quiz of it.
// Before each finish the user pauses whenever the log has grown long (bench_support.h): the store
// checkpoints then, inside the sample window but where no finish waits, as it does between a
// user's actions. VEXA_BENCH_NO_AUTOCHECKPOINT=1 turns the log hook off (no checkpoint at all), to
// see the finish's own cost.
// VEXA_BENCH_SAMPLES=1 prints every sample.
// Last line: finish_p99_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/store/store.h"
#include "vexa/quiz/storage/answer_tallies.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/projection.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/quiz/session.h"
#include "vexa/progress/study_day.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSubjects = 5;
constexpr int kQuestionsPerSubject = 100;
constexpr int kHistory = 2000;
constexpr int kHistoryItems = 20;
constexpr int kItems = 250;
constexpr int kAnswered = 200;
constexpr int kRuns = 60;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kStart = 1750000000000;

std::string qid(int n) { return "q-" + std::to_string(100000 + n); }
std::string oid(int n, int o) { return qid(n) + "-o" + std::to_string(o); }

store::StoreResult<void> install(store::Connection& db) {
  std::ostringstream q;
  q << "INSERT INTO exams(id, code, name) VALUES ('exam-b', 'BENCH', 'Bench exam');"
       "INSERT INTO bundles_imported(exam_code, version) VALUES ('BENCH', 7);";
  for (int s = 0; s < kSubjects; ++s) {
    q << "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s" << s << "', 'exam-b', 'S"
      << s << "', " << s << ");INSERT INTO topics(id, subject_id, name) VALUES ('t" << s << "', 's" << s
      << "', 'T" << s << "');";
    for (int k = 0; k < kQuestionsPerSubject; ++k) {
      const int n = s * kQuestionsPerSubject + k;
      q << "INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('" << qid(n) << "', 't" << s
        << "', 'A question stem of ordinary length, asking about one point of the syllabus " << n
        << "?', 'An explanation of a few sentences that says why the keyed option is right and the "
           "others are not.');";
      for (int o = 0; o < 4; ++o) {
        q << "INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) "
             "VALUES ('"
          << oid(n, o) << "', '" << qid(n) << "', 'Option text " << o << "', " << (o == 0 ? 1 : 0) << ", "
          << o << ");";
      }
    }
  }
  return db.exec(q.str());
}

quiz::Session make_session(const std::string& id, int items, int answered, std::int64_t started,
                            std::mt19937_64& rng) {
  quiz::Session s;
  s.id = id;
  s.exam_id = "exam-b";
  s.mode = "mock";
  s.scope_id = "exam-b:all";
  s.reveal = "end";
  s.timer_seconds = 3600;
  s.deadline_at = started + 3'600'000;
  s.content_version = 7;
  s.status = "active";
  s.started_at = started;
  for (int i = 0; i < items; ++i) {
    const int n = static_cast<int>(rng() % (kSubjects * kQuestionsPerSubject));
    s.question_ids.push_back(qid(n));
    s.option_order.push_back({oid(n, 2), oid(n, 0), oid(n, 3), oid(n, 1)});
    quiz::AnswerState a;
    if (i < answered) {
      a.picks = std::vector<std::string>{oid(n, static_cast<int>(rng() % 4))};
      a.answered_at = started + 20'000 * (i + 1);
      a.time_ms = 20'000;
    }
    s.answers.push_back(std::move(a));
  }
  return s;
}

using bench::percentile;

}  // namespace

int main() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-finish-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  int rc = 0;
  {
    auto store = store::open_store(dir / "vexa.db", key, store::StoreOptions{.seed = 5, .extra_indexes = app_account::storage_statements()});
    if (!store) {
      std::fprintf(stderr, "open failed: %s\n", store::describe(store.error()).c_str());
      return 1;
    }
    std::mt19937_64 rng(77);
    const auto built = SteadyClock::now();
    auto installed = store::run_write_job(*store, [](store::Connection& c) { return install(c); });
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", store::describe(installed.error()).c_str());
      return 1;
    }
    // The answers' tallies are kept from here on, as on a store whose screens have been read.
    if (!store::run_store_job(*store, [](store::Connection& c) { return quiz::refresh_answer_tallies(c, 0); })) {
      std::fprintf(stderr, "the answer tallies were not built\n");
      return 1;
    }
    // Five sessions a day for 400 days, each finished for real.
    for (int i = 0; i < kHistory; ++i) {
      const std::int64_t now = kStart + (i / 5) * kDay + (i % 5) * 3'600'000;
      quiz::Session s = make_session("hist-" + std::to_string(i), kHistoryItems, kHistoryItems - 3,
                                      now - 900'000, rng);
      auto done = store::run_store_job(*store, [&](store::Connection& c) -> store::StoreResult<bool> {
        if (auto saved = store::run_in_write_frame(c, [&](store::Connection& w) {
              return quiz::save_session(w, s, s.started_at);
            });
            !saved) {
          return std::unexpected(saved.error());
        }
        auto f = quiz::finish_quiz(c, s.id, progress::local_date_text(now), now);
        if (!f) return std::unexpected(f.error());
        return f->view.has_value();
      });
      if (!done || !*done) {
        std::fprintf(stderr, "history finish %d failed\n", i);
        return 1;
      }
    }
    std::printf("history: %d finished sessions of %d items, built in %.0f ms\n", kHistory, kHistoryItems,
                std::chrono::duration<double, std::milli>(SteadyClock::now() - built).count());

    if (std::getenv("VEXA_BENCH_NO_AUTOCHECKPOINT")) {
      (void)store::run_store_job(*store, [](store::Connection& c) { return c.exec("PRAGMA wal_autocheckpoint = 0"); });
    }
    const std::int64_t today = kStart + 400 * kDay + 10 * 3'600'000;
    std::vector<double> ms;
    auto log_frames = [&] {
      return store::run_store_job(*store, [](store::Connection& c) { return store::StoreResult<int>(c.wal_frames()); })
          .value_or(0);
    };
    int pauses = 0, checkpoints = 0, last_frames = log_frames();
    for (int run = 0; run < kRuns; ++run) {
      // One long mock a day after the history (the ledger recomputes the finishing day only).
      const std::int64_t now = today + run * kDay;
      const std::string id = "long-" + std::to_string(run);
      quiz::Session s = make_session(id, kItems, kAnswered, now - 3'000'000, rng);
      auto saved = store::run_write_job(*store, [&](store::Connection& c) {
        return quiz::save_session(c, s, s.started_at);
      });
      if (!saved) return 1;
      if (bench::pause_like_a_user(log_frames())) ++pauses;
      const auto t0 = SteadyClock::now();
      int frames_before = 0, frames_after = 0;
      auto f = store::run_store_job(*store, [&](store::Connection& c) {
        frames_before = c.wal_frames();
        auto finished = quiz::finish_quiz(c, id, progress::local_date_text(now), now);
        frames_after = c.wal_frames();
        return finished;
      });
      const auto t1 = SteadyClock::now();
      if (frames_before < last_frames || frames_after < frames_before) ++checkpoints;
      last_frames = frames_after;
      if (!f || !f->view) {
        std::fprintf(stderr, "finish failed\n");
        rc = 1;
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Where the time goes: the steps of one more finish, inside a transaction rolled back.
    if (rc == 0) {
      const std::int64_t now = today + (kRuns - 1) * kDay + 60'000;
      quiz::Session s = make_session("diag", kItems, kAnswered, now - 3'000'000, rng);
      auto steps = store::run_store_job(*store, [&](store::Connection& c) -> store::StoreResult<std::string> {
        std::string out;
        auto t = SteadyClock::now();
        auto lap = [&](const char* what) {
          const auto n = SteadyClock::now();
          char buf[96];
          std::snprintf(buf, sizeof buf, "  %s %.2f ms\n", what, std::chrono::duration<double, std::milli>(n - t).count());
          out += buf;
          t = n;
        };
        if (auto b = c.exec("BEGIN IMMEDIATE"); !b) return std::unexpected(b.error());
        auto saved = quiz::save_session(c, s, now);
        lap("save_session");
        auto questions = content::load_questions(c, s.question_ids);
        lap("load_questions");
        auto settings = progress::load_user_settings(c);
        s.score = quiz::session_score(s, *questions, now, std::nullopt);
        s.status = "finished";
        s.finished_at = now;
        s.local_date = progress::local_date_text(now);
        s.ledger_epoch = 0;
        lap("score");
        auto rows = quiz::write_session_rows(c, s, "BENCH", now);
        lap("write_session_rows");
        auto ledger = quiz::update_daily_ledger(c, *s.local_date, 0, now);
        lap("update_daily_ledger (again)");
        auto exams = content::load_installed_exams(c);
        auto view = quiz::build_quiz_view(c, s, exams->front(), now);
        lap("build_quiz_view");
        (void)c.exec("ROLLBACK");
        if (!saved || !questions || !settings || !rows || !ledger || !view) return std::string("step failed\n");
        return out;
      });
      if (steps) std::printf("steps of one finish:\n%s", steps->c_str());
    }
    std::vector<double> same_day;
    for (int run = 0; rc == 0 && run < 10; ++run) {
      const std::int64_t now = today + (kRuns - 1) * kDay + (run + 2) * 60'000;
      const std::string id = "same-day-" + std::to_string(run);
      quiz::Session s = make_session(id, kItems, kAnswered, now - 3'000'000, rng);
      if (!store::run_write_job(*store, [&](store::Connection& c) { return quiz::save_session(c, s, s.started_at); })) {
        return 1;
      }
      const auto t0 = SteadyClock::now();
      auto f = store::run_store_job(*store, [&](store::Connection& c) {
        return quiz::finish_quiz(c, id, progress::local_date_text(now), now);
      });
      if (!f || !f->view) rc = 1;
      same_day.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    }
    if (rc == 0) {
      std::printf("finish of %d items (%d answered): p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d\n", kItems,
                  kAnswered, percentile(ms, 0.5), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                  kRuns);
      std::printf("checkpoints among the finishes: %d (after %d pauses)\n", checkpoints, pauses);
      std::printf("the 2nd to 11th long finish of one day: p50 %.2f ms, max %.2f ms\n", percentile(same_day, 0.5),
                  *std::max_element(same_day.begin(), same_day.end()));
      if (std::getenv("VEXA_BENCH_SAMPLES")) {
        for (double m : ms) std::printf("%.1f ", m);
        std::printf("\n");
      }
      std::printf("finish_p99_ms=%.2f\n", percentile(ms, 0.99));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
