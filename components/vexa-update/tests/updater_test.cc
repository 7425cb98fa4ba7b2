// The updater against the fake backend's update host: the manifest check, the version rule,
// signatures (a tampered package, an older package offered under a newer version), unsafe
// packages, the switch of "current", and the download's progress with and without a
// Content-Length.
#include "vexa/base/base64.h"
#include "vexa/testing/fake_backend.h"
#include "vexa/update/package.h"
#include "vexa/update/updater.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

namespace vexa::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Dereferences without a check, so it is only for literals known to be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

// A tar member: name, content, mode, type ('0' file, '5' folder, '2' link).
struct Member {
  std::string name;
  std::string data;
  unsigned mode = 0644;
  char type = '0';
  std::string link;
};

// Writes size - 1 zero-padded octal digits and a terminating NUL: 0644 in a field of 8 becomes
// "0000644".
void octal(char* field, std::size_t size, std::uint64_t v) {
  std::snprintf(field, size, "%0*llo", static_cast<int>(size - 1), static_cast<unsigned long long>(v));
}

// A gzip-compressed tar archive of the members (ustar headers).
std::string tar_gz(const std::vector<Member>& members) {
  std::string tar;
  for (const Member& m : members) {
    char h[512] = {};
    // A name may fill all 100 bytes without a terminator; a shorter one ends at the zeros the
    // header starts with.
    std::memcpy(h, m.name.data(), std::min<std::size_t>(m.name.size(), 100));
    octal(h + 100, 8, m.mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, m.data.size());
    octal(h + 136, 12, 0);
    h[156] = m.type;
    std::memcpy(h + 157, m.link.data(), std::min<std::size_t>(m.link.size(), 100));
    // The literal is split so that the NUL escape does not swallow the following "00" as further
    // octal digits. The eight bytes are the magic with its NUL, then the version "00".
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The checksum counts its own field as eight spaces, so they must be in place before the sum
    // and every other field must already be set.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL take seven bytes; the eighth keeps its space, which is the layout tar
    // expects.
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar += m.data;
    // Pads the data to whole 512-byte blocks: 10 bytes get 502 zeros, while 0 or 512 bytes get
    // none thanks to the outer modulo.
    tar.append((512 - m.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  // The bound is for zlib's own wrapper; the extra 64 bytes leave room for the larger gzip header
  // and trailer, so that a single deflate call can finish.
  uLongf size = compressBound(tar.size()) + 64;
  std::string out(size, '\0');
  z_stream z{};
  // Adding 16 to the window bits selects a gzip wrapper instead of a zlib one.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer down to the bytes produced; total_out must be read before deflateEnd.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The smallest package that installs: its "bin/vexa" matches the entry set in updater() and
// carries execute bits.
std::string program_package(std::string_view version) {
  return tar_gz({{"bin/", "", 0755, '5'},
                 {"bin/vexa", "#!/bin/sh\necho " + std::string(version) + "\n", 0755},
                 {"share/readme.txt", "VEXA " + std::string(version) + "\n"}});
}

// Every path below a folder (relative), to compare before and after.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // fs::relative resolves links, so a "current" with an existing target is entered under the
    // target's path and merges with it in the set. That is why the tests check "current"
    // separately with read_symlink.
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// Gives each test its own install root, fake backend, client and blocking pool. Tests publish a
// release with offer(), then drive the updater's coroutines to their end with run().
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test runs on one machine out of each other's folders.
    root_ = fs::temp_directory_path() / ("vexa-update-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    net::ClientOptions o;
    o.user_agent = "VEXA-Desktop/0.1.7";
    o.ca_file = fake_.ca_file();
    http_ = *net::HttpClient::create(o);
  }
  void TearDown() override {
    // Waits for the pool's remaining work first, so no task is still using files in the root while
    // it is deleted.
    blocking_.join();
    fs::remove_all(root_);
  }

  // Every updater here runs as 0.1.7, the version that offers in the tests are measured against.
  // An empty endpoint stands for the fake backend's manifest.
  std::shared_ptr<const Updater> updater(std::string endpoint = {}) {
    UpdaterSettings s;
    s.endpoint = endpoint.empty() ? fake_.text("update_manifest_url") : endpoint;
    s.public_key = fake_.text("update_public_key");
    s.running_version = "0.1.7";
    s.install_root = root_;
    s.entry = "bin/vexa";
    auto made = Updater::create(s, http_, blocking_);
    EXPECT_TRUE(made) << (made ? "" : to_string(made.error()));
    return *made;
  }

  // Publishes a release on the fake backend. The package travels as base64 because JSON strings
  // cannot carry raw bytes; tamper yields a package whose signature does not match.
  void offer(std::string_view version, const std::string& package, bool tamper = false) {
    json::object body;
    body["version"] = version;
    body["notes"] = "Fixes";
    body["package_b64"] = base::base64_encode(package);
    body["tamper"] = tamper;
    fake_.post("update", body);
  }

  // Blocks until the coroutine has finished and returns its result; an exception inside it is
  // thrown again by get().
  template <typename T>
  T run(asio::awaitable<T> task) {
    // A loop that has run out of work stays stopped, and without the restart the second run() in a
    // test would return at once and get() would wait forever.
    io_.restart();
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.run();
    return done.get();
  }

  // The lock covers appends from the progress callback; tests read calls only after install() has
  // returned.
  struct Progress {
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  };
  std::expected<fs::path, UpdateError> install(const Updater& u, Release r, Progress* p = nullptr) {
    return run(u.install(std::move(r), [p](std::uint64_t n, std::optional<std::uint64_t> total) {
      if (p == nullptr) return;
      std::lock_guard lock(p->mu);
      p->calls.emplace_back(n, total);
    }));
  }

  // One loop for every call, declared first so that it is destroyed last: a network or pool
  // thread that posts a call's completion may still be signalling the loop when the call returns.
  asio::io_context io_;
  vexa::testing::FakeBackend fake_;
  fs::path root_;
  std::shared_ptr<net::HttpClient> http_;
  asio::thread_pool blocking_{2};
};

TEST(UpdateVersions, OnlyAHigherVersionIsNewer) {
  EXPECT_TRUE(is_newer("0.2.0", "0.1.7"));
  // Parts compare as numbers; as text "10" would sort before "9".
  EXPECT_TRUE(is_newer("0.1.10", "0.1.9"));
  // Fewer parts are allowed, and the first part already decides.
  EXPECT_TRUE(is_newer("1", "0.9.9"));
  EXPECT_FALSE(is_newer("0.1.7", "0.1.7"));
  EXPECT_FALSE(is_newer("0.1.5", "0.1.7"));
  // Four parts, or a part that is no number as below, make the text no version at all, so it is
  // never newer.
  EXPECT_FALSE(is_newer("0.2.0.1", "0.1.7"));
  EXPECT_FALSE(is_newer("0.x", "0.1.7"));
  // Surrounding spaces and the suffix do not stop the comparison of 0.2.0 with 0.1.7.
  EXPECT_TRUE(is_newer(" 0.2.0-beta+7 ", "0.1.7"));
}

TEST_F(UpdaterTest, ChecksFindNewerReleasesOnly) {
  auto u = updater();
  // Nothing has been offered yet, so the backend answers 204, which is a success without a
  // release.
  auto none = run(u->check());
  ASSERT_TRUE(none) << to_string(none.error());
  EXPECT_FALSE(*none) << "204: no release";

  offer("0.2.0", program_package("0.2.0"));
  auto found = run(u->check());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->notes, std::optional<std::string>("Fixes"));
  EXPECT_TRUE((*found)->url.starts_with("https://"));

  offer("0.1.7", program_package("0.1.7"));
  EXPECT_FALSE(*run(u->check())) << "the running version is no update";
  offer("0.1.5", program_package("0.1.5"));
  EXPECT_FALSE(*run(u->check())) << "never a downgrade";

  // Nothing is expected to listen on port 1, so the connection fails before any HTTP status. The
  // temporary updater lives until run() has returned, which the coroutine needs.
  auto closed = run(updater("https://127.0.0.1:1/desktop/latest.json")->check());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is(UpdateError::Kind::offline));
  // Valid JSON with a newer version but no package URL or signature, so the failure comes from
  // parse_manifest and not from the JSON parser.
  fake_.post("scripts", parse(R"({"path": "/desktop/latest.json", "json": {"version": "0.3.0"}})"));
  auto broken = run(u->check());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(UpdateError::Kind::manifest));
}

TEST_F(UpdaterTest, AGoodPackageBecomesCurrent) {
  const std::string package = program_package("0.2.0");
  offer("0.2.0", package);
  auto u = updater();
  auto release = run(u->check());
  ASSERT_TRUE(release && *release);
  Progress p;
  auto program = install(*u, **release, &p);
  ASSERT_TRUE(program) << to_string(program.error());
  EXPECT_EQ(*program, root_ / "current" / "bin/vexa");
  // The link text must be exactly this relative form, since installed_newer_program refuses
  // others.
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.2.0"));
  struct stat st {};
  ASSERT_EQ(::stat(program->c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & 0100) << "the program stays executable";
  // An exact comparison, so a leftover ".download-" or ".unpack-" entry would fail the test.
  EXPECT_EQ(tree(root_ / "versions"), (std::set<std::string>{"0.2.0", "0.2.0/bin", "0.2.0/bin/vexa", "0.2.0/share",
                                                               "0.2.0/share/readme.txt"}))
      << "no download or unpack leftovers";
  ASSERT_FALSE(p.calls.empty());
  // The last call must report the full size, and below, every call must already carry the total
  // from Content-Length.
  EXPECT_EQ(p.calls.back().first, package.size());
  for (auto& [n, total] : p.calls) EXPECT_EQ(total, std::optional<std::uint64_t>(package.size()));
}

TEST_F(UpdaterTest, AVersionAlreadyCurrentIsInstalled) {
  // An earlier run installed 0.2.0 but this older program went on running (it did not hand over):
  // installing the same release again is no failure, and leaves the version as it is.
  offer("0.2.0", program_package("0.2.0"));
  auto u = updater();
  auto release = run(u->check());
  ASSERT_TRUE(release && *release);
  ASSERT_TRUE(install(*u, **release));
  // Taken after the first install, so the comparison at the end shows that the second one removed
  // its own staging folder and download.
  const auto before = tree(root_);
  auto again = install(*u, **release);
  ASSERT_TRUE(again) << to_string(again.error());
  EXPECT_EQ(*again, root_ / "current" / "bin/vexa");
  EXPECT_EQ(tree(root_), before);
}

TEST_F(UpdaterTest, AtStartTheNewerInstalledVersionIsTheOneToRun) {
  UpdaterSettings s = updater()->settings();
  // Builds an installed version by hand, without package or signature, because
  // installed_newer_program looks only at the link, the version and the program file.
  auto version = [&](const std::string& v, unsigned mode = 0755) {
    fs::create_directories(root_ / "versions" / v / "bin");
    const fs::path program = root_ / "versions" / v / "bin/vexa";
    std::FILE* f = std::fopen(program.c_str(), "w");
    std::fputs("#!/bin/sh\n", f);
    std::fclose(f);
    fs::permissions(program, static_cast<fs::perms>(mode));
  };
  // Replaces the link; removing one that does not exist yet is no error.
  auto point = [&](const fs::path& target) {
    fs::remove(root_ / "current");
    fs::create_symlink(target, root_ / "current");
  };
  EXPECT_EQ(installed_newer_program(s), std::nullopt) << "nothing installed";
  version("0.2.0");
  point("versions/0.2.0");
  // The result goes through the version's own folder, whereas install() returns a path through
  // "current".
  EXPECT_EQ(installed_newer_program(s), root_ / "versions/0.2.0/bin/vexa");
  // The cases run in order on one root. The 0.2.0 program stays in place, so the two link cases
  // point at something runnable and are refused only for the form of the link. "Not a link" comes
  // last because it leaves a non-empty folder at "current", which point() could not remove.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } refused[] = {
      {"the running version itself", [&] { version("0.1.7"); point("versions/0.1.7"); }},
      {"an older version", [&] { version("0.1.5"); point("versions/0.1.5"); }},
      {"a program that cannot run", [&] { version("0.3.0", 0644); point("versions/0.3.0"); }},
      {"a version without its program", [&] { fs::create_directories(root_ / "versions/0.4.0"); point("versions/0.4.0"); }},
      {"a link out of the versions", [&] { point(root_ / "versions/0.2.0"); }},
      {"a link up and out", [&] { point("versions/../versions/0.2.0"); }},
      {"not a link", [&] { fs::remove(root_ / "current"); fs::create_directories(root_ / "current/bin"); }},
  };
  for (const Case& c : refused) {
    c.arrange();
    EXPECT_EQ(installed_newer_program(s), std::nullopt) << c.what;
  }
}

TEST_F(UpdaterTest, LeftoversOfAnInterruptedInstallAreSweptAtStart) {
  UpdaterSettings s = updater()->settings();
  fs::create_directories(root_ / "versions/0.1.7/bin");
  // Has content, so the sweep must remove whole trees and not just empty folders.
  fs::create_directories(root_ / "versions/.unpack-1-2-3.vtmp/bin");
  std::FILE* f = std::fopen((root_ / "versions/.download-1-2-3.vtmp").c_str(), "w");
  std::fclose(f);
  fs::create_symlink("versions/0.1.7", root_ / "current");
  // A dangling link, as left by an install stopped between making the link and renaming it.
  fs::create_symlink("versions/0.2.0", root_ / ".current-1-2-3.vtmp");
  fs::create_directories(root_ / "accounts/x.vtmp");  // not the updater's
  sweep_stale_install_files(s);
  // "current" is missing from the set only because tree() lists it as "versions/0.1.7"; the next
  // check shows that it survived.
  EXPECT_EQ(tree(root_), (std::set<std::string>{"accounts", "accounts/x.vtmp", "versions", "versions/0.1.7",
                                                "versions/0.1.7/bin"}));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.7"));
  // symlink_status looks at the link itself; a plain exists() would report false for a dangling
  // link even if it were still there.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root_ / ".current-1-2-3.vtmp")));
  sweep_stale_install_files(UpdaterSettings{});  // no install root: nothing to do
}

TEST_F(UpdaterTest, ADownloadWithoutLengthHasNoTotal) {
  const std::string package = program_package("0.2.0");
  offer("0.2.0", package);
  auto u = updater();
  auto release = run(u->check());
  ASSERT_TRUE(release && *release);
  json::object s;
  // Scripts the reply for the package's own path with the same bytes, so the signature still
  // matches and only the Content-Length is absent.
  s["path"] = "/desktop/packages/vexa-0.2.0-linux-x86_64.tar.gz";
  s["b64"] = base::base64_encode(package);
  s["no_content_length"] = true;
  fake_.post("scripts", s);
  Progress p;
  ASSERT_TRUE(install(*u, **release, &p));
  ASSERT_FALSE(p.calls.empty());
  // A missing length must arrive as an empty optional and not as zero, while the running count
  // still reaches the full size.
  for (auto& [n, total] : p.calls) EXPECT_FALSE(total.has_value());
  EXPECT_EQ(p.calls.back().first, package.size());
}

TEST_F(UpdaterTest, RefusedPackagesChangeNothingOnDisk) {
  // The running version's layout, as an earlier install left it.
  fs::create_directories(root_ / "versions/0.1.7/bin");
  fs::create_symlink("versions/0.1.7", root_ / "current");
  const auto before = tree(root_);
  auto u = updater();
  // Each release is a function so that its offer is made just before its install; built up front,
  // later offers would replace earlier ones.
  struct Case {
    const char* what;
    std::function<Release()> release;
    UpdateError::Kind kind;
  } cases[] = {
      {"a signature that does not match",
       [&] {
         // The manifest is sound and the version newer, so check() succeeds and the refusal has to
         // come from install().
         offer("0.2.0", program_package("0.2.0"), true);
         return **run(u->check());
       },
       UpdateError::Kind::signature},
      {"an older package offered as a newer version",
       [&] {
         offer("0.1.5", program_package("0.1.5"));
         // The signed 0.1.5 manifest, replayed with a higher version number.
         auto r = run(http_->send(net::Request{"GET", fake_.text("update_manifest_url")}));
         json::value manifest = *json::parse_json(r->body);
         // Only the version changes while the signature stays that of 0.1.5. It passes the
         // newer-version test as 0.3.0 and fails in verify_package, which is given the claimed
         // version.
         manifest.as_object()["version"] = "0.3.0";
         json::object s;
         s["path"] = "/desktop/latest.json";
         s["json"] = manifest;
         fake_.post("scripts", s);
         return **run(u->check());
       },
       UpdateError::Kind::signature},
      {"a package holding ../x",
       [&] {
         // The good program comes first, so the refusal must also undo what was already unpacked.
         offer("0.2.0", tar_gz({{"bin/vexa", "#!/bin/sh\n", 0755}, {"../x", "escaped"}}));
         return **run(u->check());
       },
       UpdateError::Kind::package},
      {"a package with an absolute path",
       [&] {
         offer("0.2.0", tar_gz({{"/tmp/vexa-update-absolute", "escaped"}}));
         return **run(u->check());
       },
       UpdateError::Kind::package},
      {"a package with a link",
       [&] {
         offer("0.2.0", tar_gz({{"bin/vexa", "", 0777, '2', "/bin/sh"}}));
         return **run(u->check());
       },
       UpdateError::Kind::package},
      {"a package without the program",
       [&] {
         // Unpacks without error and is refused afterwards, by the check for the program in the
         // staging folder.
         offer("0.2.0", tar_gz({{"share/readme.txt", "no program"}}));
         return **run(u->check());
       },
       UpdateError::Kind::package},
      {"not an archive",
       [&] {
         // The signature matches these bytes, so the failure comes from unpacking, not from
         // verification.
         offer("0.2.0", "just bytes");
         return **run(u->check());
       },
       UpdateError::Kind::package},
  };
  for (const Case& c : cases) {
    Release r = c.release();
    auto installed = install(*u, r);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().is(c.kind)) << c.what << ": " << to_string(installed.error());
    // The tree must be the same after every case, so a leftover is reported under the case that
    // made it.
    EXPECT_EQ(tree(root_), before) << c.what;
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.7")) << c.what;
  }
  // Lies outside root_, where the comparison of trees cannot see it.
  EXPECT_FALSE(fs::exists("/tmp/vexa-update-absolute"));
  // Where "../x" would land when resolved from a staging folder inside versions; the next line
  // covers one level further up.
  EXPECT_FALSE(fs::exists(root_ / "versions/x"));
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST(UpdateSignatures, TrustedCommentFieldsAreReadByName) {
  // Fields are separated by tabs, and the value is what follows the first colon.
  EXPECT_EQ(trusted_field("timestamp:1\tfile:a.tar.gz\tversion:0.2.0", "version"), std::optional<std::string>("0.2.0"));
  // "version:" here sits inside the value of file, so it does not count as a field.
  EXPECT_EQ(trusted_field("timestamp:1\tfile:version:9", "version"), std::nullopt);
  // A field that is present but empty gives an empty string, distinct from nullopt for a missing
  // one.
  EXPECT_EQ(trusted_field("version:", "version"), std::optional<std::string>(""));
  // The whole name must match; "version" is only the beginning of "versions".
  EXPECT_EQ(trusted_field("versions:1", "version"), std::nullopt);
  EXPECT_FALSE(parse_public_key("not base64!"));
  // The outer base64 and the four lines are in order, but each "AAAA" decodes to just three bytes.
  EXPECT_FALSE(parse_signature(base::base64_encode("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")));
}

}  // namespace
}  // namespace vexa::update
