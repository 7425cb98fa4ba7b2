// shell_bench: the desktop window's cold start and IPC round trip, measured on the real
// program (vexa) on the current display (run under scripts/with-test-session).
//
//  - first paint: from spawning the program to the first frame painted with the UI's content
//    (the page's clock when its root had content and one frame later had been presented),
//    for the embedded UI and, in the same run, for an empty page in the same shell;
//    the median of VEXA_BENCH_RUNS launches each (default 5), alternating;
//  - invoke: 2,000 sequential `app_call` round trips from the page through the bridge.
//
// The program is found in the build tree (src/vexa), or at $VEXA_SHELL_BIN.
// Last line: first_paint_ms=<n> empty_page_paint_ms=<n> invoke_p99_ms=<n>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. run_once copies the list to build each child's
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Wall-clock time, because it is subtracted from a time stamp taken in another process, the page.
// A steady clock's starting point would mean nothing there.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, so a launch that exits cleanly without a
// report shows up later as one with no figures.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr const char* kEmptyPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>empty</title></head><body></body></html>\n";

// The script path must match the file name main writes beside this page.
constexpr const char* kInvokePage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>invoke</title></head>"
    "<body><p>invoke bench</p><script src=\"/bench.js\"></script></body></html>\n";

// Each command gets 100 untimed calls, then 2,000 timed ones, each awaited before the next. With n
// = 2000, q(0.99) reads times[1980] of the sorted list. The core command is measured first but
// reported second, and main parses the text with a fixed format, so labels and order must change
// in both places together. The report is awaited before the quit, since the program ends there.
constexpr const char* kInvokeScript = R"JS((async function () {
  const s = window.__VEXA_SHELL__;
  const n = 2000;
  // performance.now() is coarsened to whole milliseconds in WebKit: per-call figures are
  // quantised, the mean (over the whole batch) is not.
  async function measure(cmd, args) {
    for (let i = 0; i < 100; i++) await s.invoke(cmd, args);
    const times = [];
    const start = performance.now();
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await s.invoke(cmd, args);
      times.push(performance.now() - t0);
    }
    const mean = (performance.now() - start) / n;
    times.sort((a, b) => a - b);
    const q = (p) => times[Math.min(n - 1, Math.floor(p * n))];
    return 'p50=' + q(0.5).toFixed(3) + ' p99=' + q(0.99).toFixed(3) + ' max=' + times[n - 1].toFixed(3) +
      ' mean=' + mean.toFixed(4);
  }
  const core = await measure('plugin:app|version', {});
  const call = await measure('app_call', { path: 'local/bench', body: {} });
  await s.invoke('test:report', { text: 'invoke ' + call + ' core ' + core });
  await s.invoke('test:quit');
})();
)JS";

// Variables set here win over inherited ones of the same name.
struct Launch {
  std::map<std::string, std::string> env;
};

// Runs the program once and returns the lines it reported, or nothing on a timeout/failure.
std::optional<std::string> run_once(const fs::path& shell, const fs::path& work, int n, Launch launch,
                                    double* started_ms) {
  // The launch number goes into the report name, the data folder and the application id, so no
  // launch finds what an earlier one left behind.
  fs::path report = work / ("report-" + std::to_string(n));
  fs::path data = work / ("data-" + std::to_string(n));
  fs::create_directories(data);
  launch.env["VEXA_TEST_HOOKS"] = "1";
  launch.env["VEXA_TEST_REPORT"] = report.string();
  launch.env["VEXA_TEST_APP_ID"] = "dev.brightfen.vexa.bench" + std::to_string(getpid()) + "n" + std::to_string(n);
  launch.env["XDG_DATA_HOME"] = data.string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // An inherited variable that is overridden is dropped here, so that no name appears twice in
    // the child's environment.
    if (!launch.env.contains(key)) env_text.push_back(kv);
  }
  for (const auto& [k, v] : launch.env) env_text.push_back(k + "=" + v);
  // The pointers refer to the strings inside env_text, so they are taken only once that list is
  // complete: a later push_back could move the strings and leave them dangling. The null entry
  // ends the list.
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = shell.string();
  char* argv[] = {prog.data(), nullptr};

  *started_ms = epoch_ms();
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno, so anything but 0 means that no
  // child was started.
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
  int status = 0;
  // The child has 60 seconds to end by itself. Polling every 5 ms delays only the notice of its
  // exit; the paint figure rests on the page's own time stamp.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits for the killed child as well, so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A crash or a non-zero exit discards the report, even if figures had already been written to
  // it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return read(report);
}

// Each report line is read as a stamp, which is ignored, a word, and the rest. The first "paint"
// line decides: with a start of 1000 and "7 paint 1250" the result is 250 ms. Lines need at least
// two words, because reading by word runs on across line ends. A paint line without a number ends
// the search with no result.
std::optional<double> paint_ms(const std::string& report, double started) {
  std::istringstream in(report);
  std::string stamp, word;
  double page_t = 0;
  while (in >> stamp >> word) {
    if (word == "paint" && (in >> page_t)) return page_t - started;
    std::string rest;
    std::getline(in, rest);
  }
  return std::nullopt;
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: 100, 110, 120, 130 yields 120.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "shell_bench needs a display: run it under scripts/with-test-session\n");
    return 1;
  }
  fs::path shell;
  if (const char* s = std::getenv("VEXA_SHELL_BIN")) {
    shell = s;
  } else {
    // Two steps up from this binary, so it must sit in a folder directly below the build root for
    // the default path to hold.
    fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    shell = build / "src" / "vexa";
  }
  if (!fs::exists(shell)) {
    std::fprintf(stderr, "%s: no program at %s (build target vexa or set VEXA_SHELL_BIN)\n", argv[0],
                 shell.c_str());
    return 1;
  }
  int runs = 5;
  // Text that is not a number reads as 0 and is raised to one run.
  if (const char* r = std::getenv("VEXA_BENCH_RUNS")) runs = std::max(1, std::atoi(r));

  char tmpl[] = "/tmp/vexa-shell-bench.XXXXXX";
  fs::path work = mkdtemp(tmpl);
  fs::create_directories(work / "empty");
  fs::create_directories(work / "invoke");
  write(work / "empty" / "index.html", kEmptyPage);
  write(work / "invoke" / "index.html", kInvokePage);
  write(work / "invoke" / "bench.js", kInvokeScript);

  std::vector<double> ui, empty;
  int n = 0;
  // One launch first to warm the file cache for both pages alike.
  for (int i = -1; i < runs; ++i) {
    // Taking the two pages in turn within each round spreads any drift of the machine over both.
    // By default that is six rounds and twelve launches, with five of each kind counted.
    for (bool is_ui : {true, false}) {
      Launch l;
      // run_once waits for the program to exit, so a paint launch has to quit by itself once it
      // has reported.
      l.env["VEXA_TEST_PAINT_PROBE"] = "quit";
      if (!is_ui) l.env["VEXA_TEST_UI_DIR"] = (work / "empty").string();
      double started = 0;
      auto report = run_once(shell, work, n++, l, &started);
      auto ms = report ? paint_ms(*report, started) : std::nullopt;
      // A failed launch is skipped and the medians rest on the others. n has already moved on, so
      // "launch 1" here is the one whose file is report-0.
      if (!ms) {
        std::fprintf(stderr, "launch %d (%s) reported no paint\n", n, is_ui ? "ui" : "empty page");
        continue;
      }
      // The warm-up round is printed like the rest but not kept.
      if (i >= 0) (is_ui ? ui : empty).push_back(*ms);
      std::printf("launch %-10s first_paint_ms=%.1f\n", is_ui ? "ui" : "empty", *ms);
    }
  }

  Launch l;
  // No paint probe this time: the page's script reports and quits by itself.
  l.env["VEXA_TEST_UI_DIR"] = (work / "invoke").string();
  double started = 0;
  auto report = run_once(shell, work, n++, l, &started);
  // -1 stands for not reported. sscanf fills the values from left to right and stops at the first
  // mismatch, so a p99 still below 0 means the figures were missing or cut short.
  double p50 = -1, p99 = -1, max = -1, mean = -1, c50 = -1, c99 = -1, cmax = -1, cmean = -1;
  if (report) {
    // Searched for rather than expected at the start, as other text may come before it in the
    // report.
    auto at = report->find("invoke p50=");
    if (at != std::string::npos) {
      std::sscanf(report->c_str() + at, "invoke p50=%lf p99=%lf max=%lf mean=%lf core p50=%lf p99=%lf max=%lf mean=%lf",
                  &p50, &p99, &max, &mean, &c50, &c99, &cmax, &cmean);
    }
  }
  if (p99 < 0) std::fprintf(stderr, "the invoke run reported nothing\n");
  std::printf("invoke app_call calls=2000 p50_ms=%.3f p99_ms=%.3f max_ms=%.3f mean_ms=%.4f\n", p50, p99, max, mean);
  std::printf("invoke plugin:app|version (no runtime hop) p50_ms=%.3f p99_ms=%.3f max_ms=%.3f mean_ms=%.4f\n", c50, c99,
              cmax, cmean);
  double ui_med = median(ui), empty_med = median(empty);
  std::printf("ui/empty first paint ratio=%.2f over %zu/%zu launches\n", empty_med > 0 ? ui_med / empty_med : 0.0,
              ui.size(), empty.size());
  fs::remove_all(work);
  std::printf("first_paint_ms=%.1f empty_page_paint_ms=%.1f invoke_p99_ms=%.3f\n", ui_med, empty_med, p99);
  // The last line is printed even when a part failed, with 0.0 for a missing paint figure and -1
  // for a missing invoke figure, so the exit status is what tells a usable run from a failed one.
  return ui.empty() || empty.empty() || p99 < 0 ? 1 : 0;
}
