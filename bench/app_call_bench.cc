// app_call latency through the headless host: the real `vexa-headless` process driven over its
// JSON-lines pipes, exactly as a script drives it, over a bank of 20,000 questions.
//
// Setup: a generated bundle (20,000 questions, 4 subjects x 5 topics x 2 subtopics) imported
// with "test:import_bundle"; then 250 practice sessions of 200 items, each answered item by item
// and finished: 50,000 answered items in the synced study rows, and every answer is one timed
// sample of "/api/vexa/quiz/answer". Then 1,000 reads of "local/quiz" on a finished 200-item
// session and 200 starts ("/api/vexa/quiz/start", practice, random and mock in turn, 200 items
// each over that history). A baseline of 1,000 "local/first-run" reads shows what the host and
// the route layer cost around a store job.
// Each sample is one round trip: the request line written until its reply line is read.
//
// The host binary: $VEXA_HEADLESS, else "../src/headless/vexa-headless" beside this program's
// build folder (build it first: cmake --build <build> --target vexa-headless).
// Environment: VEXA_APP_CALL_BENCH_SESSIONS shrinks the answered history (profiling).
// Last line: quiz_read_p99_ms=<n> answer_p99_ms=<n> start_p99_ms=<n>
#include "latency.h"
#include "bundle_gen/bundle_gen.h"
#include "vexa/base/json.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexa;
using SteadyClock = std::chrono::steady_clock;

constexpr int kQuestions = 20'000;
constexpr int kItemsPerSession = 200;
const int kSessions = std::getenv("VEXA_APP_CALL_BENCH_SESSIONS") ? std::atoi(std::getenv("VEXA_APP_CALL_BENCH_SESSIONS")) : 250;
constexpr int kQuizReads = 1'000;
constexpr int kStarts = 200;
constexpr char kUser[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One vexa-headless process with its stdin and stdout as pipes.
class Host {
 public:
  Host(const fs::path& exe, const fs::path& data) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]); close(in[1]); close(out[0]); close(out[1]);
      execl(exe.c_str(), exe.c_str(), "--data-dir", data.c_str(), "--test-account", kUser, "--seed", "5",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Host() {
    if (to_) fclose(to_);
    int status = 0;
    if (from_) {
      char buf[4096];
      while (fgets(buf, sizeof buf, from_)) {}
      fclose(from_);
    }
    waitpid(pid_, &status, 0);
  }

  // The reply member of the answer to one command; throws on a refusal.
  json::value call(std::string_view cmd, json::value args) {
    json::object req;
    req["id"] = ++next_;
    req["cmd"] = cmd;
    req["args"] = std::move(args);
    std::string line = json::write_json(req);
    line += '\n';
    fputs(line.c_str(), to_);
    fflush(to_);
    for (;;) {
      std::string got = read_line();
      auto v = json::parse_json(got);
      if (!v || !v->is_object()) throw std::runtime_error("bad line: " + got);
      const json::object& o = v->get_object();
      const json::value* id = o.if_contains("id");
      if (id == nullptr || !id->is_int64() || id->get_int64() != next_) continue;
      if (const json::value* e = o.if_contains("error")) throw std::runtime_error(json::write_json(*e));
      return o.at("reply");
    }
  }

  // {"status", "body"} of one route; throws unless the status is 200.
  json::value route(std::string_view path, json::value body) {
    json::object args;
    args["path"] = path;
    args["body"] = std::move(body);
    json::value r = call("app_call", std::move(args));
    if (r.at("status").to_number<int>() != 200) throw std::runtime_error(std::string(path) + ": " + json::write_json(r));
    return r.at("body");
  }

 private:
  std::string read_line() {
    std::string s;
    char buf[65536];
    for (;;) {
      if (!fgets(buf, sizeof buf, from_)) throw std::runtime_error("host ended");
      s += buf;
      if (!s.empty() && s.back() == '\n') return s;
    }
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::int64_t next_ = 0;
};

using bench::ms_since;
using bench::Stats;
using bench::stats;

json::object practice_body(int k, bool replace) {
  json::object b;
  b["mode"] = "practice";
  b["examId"] = "exam-BENCH";
  b["subjectId"] = "s" + std::to_string((k % 20) / 5);
  b["topicId"] = "t" + std::to_string(k % 20);
  b["length"] = kItemsPerSession;
  b["replace"] = replace;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path exe = std::getenv("VEXA_HEADLESS") ? fs::path(std::getenv("VEXA_HEADLESS"))
                                              : fs::absolute(argv[0]).parent_path().parent_path() / "src/headless/vexa-headless";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "no headless host at %s (build the target vexa-headless, or set VEXA_HEADLESS)\n", exe.c_str());
    return 2;
  }
  (void)argc;
  char tmpl[] = "/tmp/vexa-app-call-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  int rc = 0;
  try {
    testing::BundleSpec spec;
    spec.code = "BENCH";
    spec.exam_id = "exam-BENCH";
    spec.subjects = 4;
    spec.topics_per_subject = 5;
    spec.subtopics_per_topic = 2;
    spec.questions = kQuestions;
    spec.handouts = 4;
    const fs::path zip = dir / "bench.zip";
    {
      std::ofstream out(zip, std::ios::binary);
      const std::string bytes = testing::generate_bundle(spec).zip();
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Host host(exe, dir / "data");
    auto t0 = SteadyClock::now();
    json::object import;
    import["path"] = zip.string();
    import["code"] = "BENCH";
    import["version"] = 1;
    host.call("test:import_bundle", import);
    std::printf("import of %d questions: %.0f ms\n", kQuestions, ms_since(t0));

    // History: every answer is a sample.
    std::vector<double> answers;
    answers.reserve(static_cast<std::size_t>(kSessions) * kItemsPerSession);
    std::string last_session;
    t0 = SteadyClock::now();
    for (int s = 0; s < kSessions; ++s) {
      const std::string sid(host.route("/api/vexa/quiz/start", practice_body(s, true)).at("id").as_string());
      json::object read;
      read["id"] = sid;
      const json::value view = host.route("local/quiz", read);
      const json::array& items = view.at("items").as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        const json::object& item = items[i].as_object();
        const json::array& options = item.at("options").as_array();
        const json::value& sel = item.at("selectCount");
        const std::size_t n = sel.is_int64() ? static_cast<std::size_t>(sel.get_int64()) : 1;
        json::array picks;
        for (std::size_t k = 0; k < n && k < options.size(); ++k) picks.push_back(options[(k + i) % options.size()].at("id"));
        json::object body;
        body["id"] = sid;
        body["index"] = static_cast<std::int64_t>(i);
        body["picks"] = std::move(picks);
        body["submit"] = true;
        body["current"] = static_cast<std::int64_t>(std::min(i + 1, items.size() - 1));
        auto a0 = SteadyClock::now();
        host.route("/api/vexa/quiz/answer", body);
        answers.push_back(ms_since(a0));
      }
      host.route("/api/vexa/quiz/finish", read);
      last_session = sid;
    }
    std::printf("history: %d sessions, %zu answered items in %.1f s\n", kSessions, answers.size(), ms_since(t0) / 1000);

    // Baseline: the smallest store-job route.
    std::vector<double> base;
    for (int i = 0; i < kQuizReads; ++i) {
      auto b0 = SteadyClock::now();
      host.route("local/first-run", json::object{});
      base.push_back(ms_since(b0));
    }

    // Quiz screen reads of a 200-item session with its answers.
    std::vector<double> reads;
    json::object read;
    read["id"] = last_session;
    for (int i = 0; i < kQuizReads; ++i) {
      auto r0 = SteadyClock::now();
      host.route("local/quiz", read);
      reads.push_back(ms_since(r0));
    }

    // Starts over the whole bank and its history, modes in turn.
    std::vector<double> starts;
    std::vector<double> by_mode[3];
    for (int i = 0; i < kStarts; ++i) {
      json::object body;
      if (i % 3 == 0) {
        body = practice_body(i, true);
      } else {
        body["mode"] = i % 3 == 1 ? "random" : "mock";
        body["examId"] = "exam-BENCH";
        body["subjectId"] = "s" + std::to_string(i % 4);
        body["length"] = kItemsPerSession;
        body["replace"] = true;
      }
      auto s0 = SteadyClock::now();
      host.route("/api/vexa/quiz/start", body);
      starts.push_back(ms_since(s0));
      by_mode[i % 3].push_back(starts.back());
    }

    const Stats a = stats(answers), q = stats(reads), s = stats(starts), b = stats(base);
    std::printf("first-run   n=%zu p50=%.3f ms p99=%.3f ms max=%.3f ms (baseline)\n", base.size(), b.p50, b.p99, b.max);
    std::printf("answer      n=%zu p50=%.3f ms p99=%.3f ms max=%.3f ms\n", answers.size(), a.p50, a.p99, a.max);
    std::printf("local/quiz  n=%zu p50=%.3f ms p99=%.3f ms max=%.3f ms\n", reads.size(), q.p50, q.p99, q.max);
    std::printf("quiz/start  n=%zu p50=%.3f ms p99=%.3f ms max=%.3f ms\n", starts.size(), s.p50, s.p99, s.max);
    const char* mode_names[3] = {"practice", "random", "mock"};
    for (int m = 0; m < 3; ++m) {
      const Stats ms = stats(by_mode[m]);
      std::printf("  start %-8s n=%zu p50=%.3f ms p99=%.3f ms\n", mode_names[m], by_mode[m].size(), ms.p50, ms.p99);
    }
    std::printf("quiz_read_p50_ms=%.3f answer_p50_ms=%.3f start_p50_ms=%.3f\n", q.p50, a.p50, s.p50);
    std::printf("quiz_read_p99_ms=%.3f answer_p99_ms=%.3f start_p99_ms=%.3f\n", q.p99, a.p99, s.p99);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app_call bench failed: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
