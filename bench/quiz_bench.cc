// Quiz start and answer over a large question bank on the real encrypted store.
//
// Bank: one exam of 20,000 questions (2 subjects x 4 topics, 4 options each) imported from a
// generated bundle. Measured through the store thread, as the routes run them:
//   - "/api/vexa/quiz/start" with replace: practice on a topic (200 items), random over a subject
//     (200 items, with draw counts) and mock over a subject (250 items), in turn;
//   - "/api/vexa/quiz/answer" on a 250-item mock session: a pick on every item, then a flag on
//     every item (each answer saves what it changed of the session and rewrites its in-progress
//     mirror), with a user's pause whenever the log has grown long (bench_support.h), in which the
//     store checkpoints where no answer waits.
// Last line: start_p99_ms=<n> answer_p99_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "bundle_gen/bundle_gen.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/content/importer.h"
#include "vexa/store/store.h"
#include "vexa/base/clock.h"
#include "vexa/content/storage/content_tables.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/select.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vexa;
using SteadyClock = std::chrono::steady_clock;

using bench::stats;
using bench::ms_since;
using bench::Stats;

json::value parse(const std::string& text) { return *json::parse_json(text); }

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string, and
  // the path is copied from it only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-quiz-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  int status = 0;
  {
    // The bytes run from 17 to 48, the same on each run. The block opened here also bounds the
    // life of the store handle, which must be gone before the folder is removed at the end.
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(17 + i);
    auto store = store::open_store(dir / "vexa.db", key, store::StoreOptions{.extra_indexes = app_account::storage_statements()});
    if (!store) {
      std::fprintf(stderr, "open failed: %s\n", store::describe(store.error()).c_str());
      return 1;
    }
    // Two subjects of four topics make 8 topics, so an even spread gives 10,000 questions to a
    // subject and 2,500 to a topic, well above the 200 or 250 a quiz asks for. The exam id is
    // repeated in the start requests below and must stay the same there. With no images or
    // handouts, the import time is that of the questions.
    vexa::testing::BundleSpec spec;
    spec.code = "BENCH";
    spec.exam_id = "exam-BENCH";
    spec.questions = 20'000;
    spec.subjects = 2;
    spec.topics_per_subject = 4;
    spec.subtopics_per_topic = 2;
    spec.images = 0;
    spec.handouts = 0;
    const std::filesystem::path zip = dir / "bench.zip";
    {
      // The stream lives in its own block so that it is flushed and closed before the importer
      // opens the zip.
      std::ofstream out(zip, std::ios::binary);
      const std::string bytes = vexa::testing::generate_bundle(spec).zip();
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Started after the bundle is generated and written, so the figure covers the import alone.
    auto t0 = SteadyClock::now();
    auto imported = content::import_bundle_file(*store, zip, spec.code, spec.version);
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", content::describe(imported.error()).c_str());
      return 1;
    }
    std::printf("import: %zu questions in %.0f ms\n", imported->questions, ms_since(t0));

    {
      // The query by itself, without the rest of a start: 20 runs over one subject with no topic
      // given. Each time includes the hand-over to the store thread and back, as do the start and
      // answer times below.
      std::vector<double> cand;
      for (int i = 0; i < 20; ++i) {
        auto t = SteadyClock::now();
        auto c = store::run_store_job(*store, [](store::Connection& c) {
          return content::candidate_questions(c, "s0", std::nullopt);
        });
        cand.push_back(ms_since(t));
        if (!c) return 1;
      }
      Stats s = stats(cand);
      std::printf("candidates of a subject (10,000): p50=%.2f ms p99=%.2f ms\n", s.p50, s.p99);
    }
    // The requests the route layer makes of these bodies:
    //   {"mode":"practice","examId":"exam-BENCH","topicId":"t1","length":200,"replace":true}
    //   {"mode":"random","examId":"exam-BENCH","subjectId":"s0","length":200,"replace":true}
    //   {"mode":"mock","examId":"exam-BENCH","subjectId":"s1","length":250,"replace":true}
    auto request = [](std::string mode, std::optional<std::string> subject, std::optional<std::string> topic,
                      std::uint64_t length, std::optional<std::uint64_t> minutes) {
      // Each request asks to replace, because the starts follow one another with no session
      // finished in between and the loop below accepts only StartCreated.
      quiz::QuizStartRequest r;
      r.mode = std::move(mode);
      r.exam_id = "exam-BENCH";
      r.subject_id = std::move(subject);
      r.topic_id = std::move(topic);
      r.length = length;
      r.replace = true;
      // Only a mock carries a reveal rule and a duration. The timed mock passes no minutes and
      // gets 60; the one answered further down passes 360.
      if (r.mode == "mock") {
        r.reveal = "end";
        r.duration_min = minutes.value_or(60);
      }
      return r;
    };
    // The order matters: round % 3 picks the request and also the list its time goes to, and the
    // names printed at the end follow the same order.
    const std::array<quiz::QuizStartRequest, 3> starts = {request("practice", std::nullopt, "t1", 200, std::nullopt),
                                                          request("random", "s0", std::nullopt, 200, std::nullopt),
                                                          request("mock", "s1", std::nullopt, 250, std::nullopt)};
    // Runs as a write job, unlike the candidate query. The time and the random source are taken
    // inside the job, so the random source is the connection's own.
    auto start = [&](const quiz::QuizStartRequest& r) {
      return store::run_write_job(*store, [&](store::Connection& c) {
        return quiz::start_quiz(c, r, base::system_now_ms(), c.rng());
      });
    };
    std::array<std::vector<double>, 3> by_mode;
    std::vector<double> start_ms;
    // 123 rounds: the first three, one of each mode, are dropped, which leaves 40 times per mode
    // and 120 overall. Round 3 is the first one kept, a practice start.
    for (int round = 0; round < 3 * 40 + 3; ++round) {
      auto t = SteadyClock::now();
      auto outcome = start(starts[round % 3]);
      const double ms = ms_since(t);
      if (!outcome || !std::holds_alternative<quiz::StartCreated>(*outcome)) {
        std::fprintf(stderr, "start failed\n");
        return 1;
      }
      if (round < 3) continue;  // warm-up
      start_ms.push_back(ms);
      by_mode[round % 3].push_back(ms);
    }

    // A fresh mock for the answers, started outside the timing.
    auto mock = start(request("mock", "s0", std::nullopt, 250, 360));
    if (!mock || !std::holds_alternative<quiz::StartCreated>(*mock)) return 1;
    const std::string id = std::get<quiz::StartCreated>(*mock).id;
    // Loaded once, for the question ids and option order alone. The answers change the stored
    // session, not this copy.
    auto session = store::run_store_job(*store, [&](store::Connection& c) { return quiz::load_quiz_session(c, id); });
    // Two checks: the first is for a store error, the second for a session that was not found.
    if (!session || !*session) return 1;
    std::vector<double> answer_ms;
    // Log pages each answer appends (an answer whose commit checkpointed is not counted).
    std::int64_t logged_pages = 0, logged_answers = 0;
    // last_frames is the log length after the previous answer. It lets the loop notice a
    // checkpoint that ran between two answers, for instance during a pause.
    int pauses = 0, checkpoints = 0, longest_log = 0, last_frames = 0;
    // Two passes over 250 items give 500 answers: picks first, then flags.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < (*session)->question_ids.size(); ++i) {
        // {"id", "index", "picks": [first option], "current"}, then {"id", "index", "flagged": true}
        quiz::QuizAnswerRequest answer;
        answer.id = id;
        answer.index = i;
        if (pass == 0) {
          // The pick comes from the session's own option order, so it is an option of that
          // question. Whether it is correct plays no part here.
          answer.picks = std::vector<std::string>{(*session)->option_order[i][0]};
          answer.current = static_cast<std::int64_t>(i);
        } else {
          answer.flagged = true;
        }
        auto t = SteadyClock::now();
        // The log length is read inside the job, right before and after the answer, so that work
        // done between jobs is not counted as this answer's pages.
        int frames_before = 0, frames_after = 0;
        auto outcome = store::run_store_job(*store, [&](store::Connection& c) {
          frames_before = c.wal_frames();
          auto answered = quiz::answer_quiz(c, answer, base::system_now_ms());
          frames_after = c.wal_frames();
          return answered;
        });
        answer_ms.push_back(ms_since(t));
        // The log only gets shorter through a checkpoint. If the last answer left 900 frames and
        // this one begins at 0, it ran in between; if this one begins at 900 and ends at 4, it ran
        // during the answer. Either way the answer adds one at most.
        if (frames_before < last_frames || frames_after < frames_before) ++checkpoints;
        longest_log = std::max(longest_log, frames_after);
        last_frames = frames_after;
        // Called after the time has been stored, so a pause never counts as answer time.
        if (bench::pause_like_a_user(frames_after)) ++pauses;
        // An answer that takes the log from 120 to 127 frames adds 7 pages and one answer to the
        // average. One that ends with a shorter log has no usable difference and is left out.
        if (frames_after > frames_before) {
          logged_pages += frames_after - frames_before;
          ++logged_answers;
        }
        if (!outcome || !std::holds_alternative<quiz::Answered>(*outcome)) {
          std::fprintf(stderr, "answer failed\n");
          return 1;
        }
      }
    }

    // Setting the variable to anything, even nothing, turns this on. The numbers follow the order
    // of the answers: 0 to 249 are picks and 250 to 499 flags, so answer 260 is the flag on item
    // 10.
    if (std::getenv("QUIZ_BENCH_SPIKES")) {
      for (std::size_t i = 0; i < answer_ms.size(); ++i) {
        if (answer_ms[i] > 8) std::printf("answer %zu: %.2f ms\n", i, answer_ms[i]);
      }
    }
    const char* names[] = {"practice", "random", "mock"};
    for (int m = 0; m < 3; ++m) {
      Stats s = stats(by_mode[m]);
      std::printf("start %-8s p50=%.2f ms p99=%.2f ms max=%.2f ms (n=%zu)\n", names[m], s.p50, s.p99,
                  s.max, by_mode[m].size());
    }
    Stats st = stats(start_ms);
    Stats an = stats(answer_ms);
    std::printf("start  p50=%.2f ms p99=%.2f ms max=%.2f ms (n=%zu)\n", st.p50, st.p99, st.max, start_ms.size());
    std::printf("answer p50=%.2f ms p99=%.2f ms max=%.2f ms (n=%zu, 250-item mock)\n", an.p50, an.p99,
                an.max, answer_ms.size());
    // The average is taken over the answers that made the log grow, and is 0 if none did.
    std::printf("log pages per answer: %.1f\n",
                logged_answers ? static_cast<double>(logged_pages) / static_cast<double>(logged_answers) : 0.0);
    std::printf("checkpoints among the answers: %d (after %d pauses), longest log %d pages\n", checkpoints, pauses,
                longest_log);
    std::printf("start_p99_ms=%.2f answer_p99_ms=%.2f\n", st.p99, an.p99);
    status = 0;
  }
  std::error_code ec;
  // The store handle went with the block above. With an error code passed in, a failed removal
  // neither throws nor changes the exit status.
  std::filesystem::remove_all(dir, ec);
  return status;
}
