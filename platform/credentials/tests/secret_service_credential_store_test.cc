// Runs against a real gnome-keyring-daemon: the session's (scripts/with-test-session) for the plain
// calls, and private buses started here for the failure cases (no Secret Service at all, and a
// keyring that gets locked), so that locking never disturbs tests running beside these.
#include "vexa/account/secret_store.h"
#include "vexa/account/testing/folder_snapshot.h"
#include "vexa/platform/secret_service_credential_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vexa::platform {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

using account::testing::slurp;
using account::testing::snapshot;

// The status stays -1 unless the shell ran and exited normally.
struct ShellRun {
  int status = -1;
  std::string output;
};

// Runs a shell script and returns its exit status and standard output (the bus daemons' chatter
// on standard error goes to the test log).
ShellRun run_shell(const std::string& script) {
  ShellRun run;
  FILE* pipe = ::popen(script.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
  const int raw = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A shell ended by a signal is reported as -1,
  // which no expected status matches.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Makes the text one literal shell word. A single quote inside closes the word, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'. The result can itself be quoted again for a nested
// shell.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs a session bus with gnome-keyring: run through scripts/with-test-session";
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Process id and test name make the service name and folder unique, so tests running in
    // parallel on the same session keyring do not meet.
    service_ = "dev.brightfen.vexa.test." + std::to_string(::getpid()) + "." + name;
    dir_ = fs::temp_directory_path() / ("vexa-credentials-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip. The empty name then shows that SetUp created nothing, and
    // there may be no bus to call.
    if (service_.empty()) return;
    // The list has to cover every entry name the tests store, or items stay behind in the
    // session's keyring. Deleting an absent entry succeeds, so tests need not have written them
    // all.
    for (const char* entry : {"master-key-v2", "master-key", "e", "other"}) (void)store_.keyring_delete(service_, entry);
    fs::remove_all(dir_);
  }

  std::string service_;
  fs::path dir_;
  SecretServiceCredentialStore store_;
};

TEST_F(SecretServiceTest, MissingThenStoredThenReplacedThenDeleted) {
  auto missing = store_.keyring_get(service_, "e");
  ASSERT_TRUE(missing) << account::to_string(missing.error());
  EXPECT_FALSE(*missing);

  // Zero bytes at the start and in the middle catch any handling as a C string, and 0xFF is not
  // valid UTF-8, so the value takes the binary path.
  const std::vector<std::uint8_t> binary = {0x00, 0xFF, 0x10, 0x00, 0x80};
  ASSERT_TRUE(store_.keyring_set(service_, "e", binary));
  auto read = store_.keyring_get(service_, "e");
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE(std::equal((*read)->begin(), (*read)->end(), binary.begin(), binary.end()));

  ASSERT_TRUE(store_.keyring_set(service_, "e", bytes("second")));
  read = store_.keyring_get(service_, "e");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "second");

  EXPECT_FALSE(*store_.keyring_get(service_ + ".elsewhere", "e"));  // other service
  EXPECT_FALSE(*store_.keyring_get(service_, "other"));              // other entry

  ASSERT_TRUE(store_.keyring_delete(service_, "e"));
  EXPECT_FALSE(*store_.keyring_get(service_, "e"));
  EXPECT_TRUE(store_.keyring_delete(service_, "e"));  // never written: success
}

TEST_F(SecretServiceTest, ItemsUseTheServiceAndEntryAttributes) {
  // The item is written by another tool with only the two attributes in common, then the reverse
  // direction is checked below. printf adds no newline, so the value can be compared exactly.
  ASSERT_EQ(run_shell("printf %s from-tool | secret-tool store --label=t service " + quote(service_) + " entry other")
                .status,
            0);
  auto read = store_.keyring_get(service_, "other");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "from-tool");

  ASSERT_TRUE(store_.keyring_set(service_, "e", bytes("from-vexa")));
  const ShellRun lookup = run_shell("secret-tool lookup service " + quote(service_) + " entry e");
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.output, "from-vexa");
}

TEST_F(SecretServiceTest, OlderMasterKeyEntryMigratesAndEarlierSecretsStillRead) {
  std::array<std::uint8_t, 32> key;
  // Distinct bytes from 0xA0 to 0xBF, so a swapped or shortened key would not compare equal.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string hex(account::hex_lower_32(key).c_str());
  {
    // Seals a known value under the key before the keyring holds any entry. The key is then
    // stored, as hex text, under the older entry name only, so opening has to find it there.
    const account::SecretStore before(dir_ / "secrets", key);
    ASSERT_TRUE(before.write_secret("db-key-a", std::vector<std::uint8_t>(32, 5)));
  }
  ASSERT_TRUE(store_.keyring_set(service_, "master-key", bytes(hex)));

  auto opened = account::open_secret_store(dir_, store_, service_);
  ASSERT_TRUE(opened) << account::to_string(opened.error());
  auto v2 = store_.keyring_get(service_, "master-key-v2");
  ASSERT_TRUE(v2 && *v2);
  EXPECT_EQ(std::string((*v2)->begin(), (*v2)->end()), hex);
  EXPECT_FALSE(*store_.keyring_get(service_, "master-key"));
  // A newly made key would also load without an error. created being false and the last byte being
  // 5 show that the file sealed above was read with the migrated key.
  auto loaded = opened->load_or_create_key("db-key-a");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->key.bytes()[31], 5);
}

// A private environment for one scenario: empty HOME and runtime folder, no display, no bus.
class PrivateSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("vexa-private-session-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "run");
    // A runtime folder must be accessible to its owner only, whatever the umask gave it.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(data() / "secrets");
    // Sealed files of an earlier run; they must survive every failure below.
    std::ofstream(data() / "secrets" / ".secrets_canary") << "an earlier canary";
    std::ofstream(data() / "secrets" / "db-key-x.sealed") << "an earlier database key";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data() const { return root_ / "data" / "dev.brightfen.vexa.desktop"; }
  // Builds a command prefix. env -i drops every inherited variable, the session's bus address and
  // display included, so the probe cannot reach the real keyring; only what is listed here gets
  // through.
  std::string env() const {
    const char* path = std::getenv("PATH");
    std::string out = "env -i PATH=" + quote(path ? path : "/usr/bin:/bin") + " HOME=" + quote(root_.string()) +
                      " XDG_DATA_HOME=" + quote((root_ / "data").string()) +
                      " XDG_RUNTIME_DIR=" + quote((root_ / "run").string());
    // A sanitizer build's probe keeps the run's sanitizer settings (its suppressions among them).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) out += std::string(" ") + name + "=" + quote(value);
    }
    return out;
  }
  std::string probe() const { return quote(VEXA_CREDENTIALS_PROBE); }

  fs::path root_;
};

TEST_F(PrivateSessionTest, NoSecretServiceOnTheBusIsAnErrorAndDeletesNothing) {
  // The configuration names no service folders, so the bus cannot start a Secret Service on demand
  // even where one is installed.
  const fs::path config = root_ / "bus.conf";
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  const auto before = snapshot(data());
  const ShellRun bare = run_shell(env() + " dbus-run-session --config-file=" + quote(config.string()) + " -- " + probe() +
                             " open " + quote(data().string()) + " dev.brightfen.vexa.desktop");
  EXPECT_EQ(bare.status, 1) << bare.output;
  // rfind with position 0 is a starts-with test. The text after the prefix comes from the bus
  // libraries and is left open.
  EXPECT_EQ(bare.output.rfind("error: keychain unavailable: ", 0), 0u) << bare.output;
  EXPECT_EQ(snapshot(data()), before);

  // Here the bus itself is missing, as the address names a socket that does not exist. The outcome
  // must be the same as for a bus without the service.
  const ShellRun no_bus = run_shell(env() + " DBUS_SESSION_BUS_ADDRESS=unix:path=" + quote((root_ / "no-bus").string()) +
                               " " + probe() + " open " + quote(data().string()) + " dev.brightfen.vexa.desktop");
  EXPECT_EQ(no_bus.status, 1) << no_bus.output;
  EXPECT_EQ(no_bus.output.rfind("error: keychain unavailable: ", 0), 0u) << no_bus.output;
  EXPECT_EQ(snapshot(data()), before);
}

TEST_F(PrivateSessionTest, LockedKeyringIsAnErrorNeverAMissingEntry) {
  // Its own keyring daemon: locking the session's keyring would disturb other tests.
  fs::remove_all(data() / "secrets");
  const std::string p = probe();
  const std::string d = quote(data().string());
  // The daemon is unlocked with an empty password, and the first open sets up the store while the
  // keyring is usable. A junk sealed file is then planted and the keyring locked, so each later
  // line shows one operation against the locked state.
  const std::string script =
      "eval \"$(echo | gnome-keyring-daemon --unlock --components=secrets)\"; "
      "export GNOME_KEYRING_CONTROL; "
      "echo \"first $(" + p + " open " + d + " svc)\"; "
      "echo junk > " + d + "/secrets/db-key-x.sealed; "
      "echo \"$(" + p + " lock)\"; "
      "echo \"reopen $(" + p + " open " + d + " svc)\"; "
      "echo \"get $(" + p + " get svc master-key-v2)\"; "
      "echo \"get-missing $(" + p + " get svc never-written)\"; "
      "echo \"set $(" + p + " set svc other value)\"; "
      "echo \"delete $(" + p + " delete svc master-key-v2)\"";
  // The whole script is quoted once more as a single argument of sh -c; the quotes already around
  // the probe and folder survive because quote escapes them.
  const ShellRun run = run_shell(env() + " dbus-run-session -- sh -c " + quote(script));
  const std::string& out = run.output;
  EXPECT_NE(out.find("first ok\n"), std::string::npos) << out;
  // Only the word is matched, since the number of collections after it depends on the daemon.
  EXPECT_NE(out.find("locked "), std::string::npos) << out;
  EXPECT_NE(out.find("reopen error: keychain unavailable: the keyring is locked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("get error: keychain unavailable: the keyring is locked\n"), std::string::npos) << out;
  // An entry that was never written must report the lock as well, because its absence cannot be
  // known while a collection is locked.
  EXPECT_NE(out.find("get-missing error: keychain unavailable: the keyring is locked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("set error: keychain unavailable: the keyring is locked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("delete error: keychain unavailable: the keyring is locked\n"), std::string::npos) << out;
  // The planted file, with the newline echo added, is still there, so the failed reopen did not
  // wipe the folder. The canary was written by the first open, as the one from SetUp was removed
  // at the start.
  EXPECT_EQ(slurp(data() / "secrets" / "db-key-x.sealed"), "junk\n");
  EXPECT_TRUE(fs::exists(data() / "secrets" / ".secrets_canary"));
}

}  // namespace
}  // namespace vexa::platform
