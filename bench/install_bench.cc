// Installs a generated exam bundle of about 100 MB (10,000 questions, 2,000 images stored
// uncompressed) the way a download does: the archive streams into a sealed spool in 64 KiB pieces,
// then the install job verifies it, extracts every member sealed into the version store and
// imports data.json into a fresh encrypted database. Then serves a 200 KB image 500 times
// through the asset read path (installed-version lookup as a store job, content key, sealed
// read).
//
// install_mb_s: archive megabytes (10^6 bytes) per second, spool through commit (the first line
// adds install_cpu_s, the CPU time of all threads over the same span). The files go under $TMPDIR.
// peak_rss_ratio: the process's peak resident memory during the install over the archive size
// (the bundle is generated in a child process, so its memory never counts).
//
// Last line: install_mb_s=<n> peak_rss_ratio=<n> asset_p99_ms=<n>
#include "latency.h"
#include "bundle_gen/bundle_gen.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/account/secret_store.h"
#include "vexa/content/content_store.h"
#include "vexa/content/install_job.h"
#include "vexa/content/stored_handout.h"
#include "vexa/store/store.h"
#include "vexa/vault/sealed_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vexa;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "install_bench: %s\n", what.c_str());
  std::exit(1);
}

// CPU seconds of every thread of this process so far: on a busy machine the wall time mostly
// measures the wait for a core, this does not.
double cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

void generate(const fs::path& zip) {
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    testing::BundleSpec spec;
    spec.code = "BENCH";
    spec.version = 1;
    spec.questions = 10'000;
    spec.images = 2'000;
    spec.image_bytes = 48'000;
    spec.handouts = 50;
    std::ofstream(zip, std::ios::binary) << testing::generate_bundle(spec).zip();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("generating the bundle failed");
}

}  // namespace

int main() {
  // Under $TMPDIR (a memory file system there takes the disk out of the figures).
  std::string pattern = (fs::temp_directory_path() / "vexa-install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  const fs::path dir = pattern;
  const fs::path zip = dir / "bundle.zip";
  generate(zip);
  const double archive_bytes = static_cast<double>(fs::file_size(zip));

  std::array<std::uint8_t, 32> master{};
  master.fill(3);
  auto secrets = std::make_shared<const account::SecretStore>(dir / "secrets", master);
  content::ContentStore contents(dir / "bundles", secrets);
  auto key = contents.content_key();
  if (!key) fail("content key");
  std::array<std::uint8_t, 32> db_key{};
  db_key.fill(9);
  store::StoreOptions options;
  options.extra_indexes = app_account::storage_statements();
  auto store = store::open_store(dir / "vexa.db", db_key, options);
  if (!store) fail("open store");

  // From here on the peak counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto start = Clock::now();
  const double cpu_start = cpu_s();
  auto made = content::BundleSpool::create(contents.root());
  if (!made) fail("spool: " + made.error());
  std::shared_ptr<content::BundleSpool> spool = std::move(*made);
  {
    std::ifstream in(zip, std::ios::binary);
    std::vector<char> piece(64 * 1024);
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (in.gcount() > 0 && !spool->append(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())))) {
        fail("spool write");
      }
    }
  }
  if (!spool->finish()) fail("spool finish");
  content::InstallInput input;
  input.code = "BENCH";
  input.version = 1;
  input.checksum = spool->checksum();
  input.archive = std::move(spool);
  input.bundles_dir = contents.root();
  input.key = key->copy();
  auto reply = content::run_install_job(*store, std::move(input));
  const double install_s = bench::ms_since(start) / 1000.0;
  const double install_cpu_s = cpu_s() - cpu_start;
  if (!reply || !reply->result) fail("install: " + (reply ? content::describe(reply->result.error()) : std::string("store")));
  const double peak_bytes = static_cast<double>(status_kb("VmHWM:")) * 1024.0;

  // A 200 KB image, served through the asset read path.
  std::string image(200 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) ^ (i >> 7));
  const fs::path image_path = contents.root() / "BENCH" / "v1" / "big.png";
  if (!vault::write_sealed(key->bytes(), image_path,
                           std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()))) {
    fail("write image");
  }
  std::vector<double> asset_ms;
  for (int i = 0; i < 500; ++i) {
    const auto t = Clock::now();
    auto version = store::run_store_job(*store, [](store::Connection& c) {
      return content::installed_bundle_version(c, "BENCH");
    });
    if (!version || !*version) fail("version lookup");
    auto k = contents.content_key();
    if (!k) fail("key");
    auto bytes = content::read_content_file(k->bytes(), contents.root() / "BENCH" / ("v" + std::to_string(**version)) / "big.png");
    if (!bytes || bytes->size() != image.size()) fail("asset read");
    asset_ms.push_back(bench::ms_since(t));
  }
  const bench::Stats asset = bench::stats(asset_ms);

  std::printf("archive_mb=%.1f install_s=%.2f install_cpu_s=%.2f questions=%zu images=%zu peak_rss_mb=%.1f "
              "asset_p50_ms=%.3f\n",
              archive_bytes / 1e6, install_s, install_cpu_s, reply->result->questions, reply->result->images, peak_bytes / 1e6,
              asset.p50);
  std::printf("install_mb_s=%.1f peak_rss_ratio=%.2f asset_p99_ms=%.3f\n", archive_bytes / 1e6 / install_s,
              peak_bytes / archive_bytes, asset.p99);
  fs::remove_all(dir);
  return 0;
}
