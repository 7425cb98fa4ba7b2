#include "vexa/account/secret_store.h"
#include "vexa/account/testing/folder_snapshot.h"
#include "vexa/account/testing/memory_credential_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vexa::account {
namespace {
namespace fs = std::filesystem;
using testing::MemoryCredentialStore;
using testing::slurp;
using testing::snapshot;

constexpr std::string_view kService = "dev.brightfen.vexa.desktop";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const vault::SecretBytes& b) { return {b.begin(), b.end()}; }


class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("vexa-secrets-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(data_); }

  SecretStore open() {
    auto store = open_secret_store(data_, keyring_, kService);
    EXPECT_TRUE(store) << (store ? "" : to_string(store.error()));
    return std::move(*store);
  }
  fs::path secrets() const { return data_ / "secrets"; }

  fs::path data_;
  MemoryCredentialStore keyring_;
};

TEST_F(SecretStoreTest, LoadOrCreateKeyCreatesOnceThenReturnsTheSameKey) {
  SecretStore store = open();
  auto missing = store.read_secret("db-key-abc");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto first = store.load_or_create_key("db-key-abc");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);
  EXPECT_EQ(fs::file_size(secrets() / "db-key-abc.sealed"), 67u);

  auto second = store.load_or_create_key("db-key-abc");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(second->key == first->key);

  ASSERT_TRUE(store.write_secret("session", bytes("{\"user\":1}")));
  EXPECT_EQ(text(**store.read_secret("session")), "{\"user\":1}");
  ASSERT_TRUE(store.delete_secret("session"));
  EXPECT_FALSE(fs::exists(secrets() / "session.sealed"));
  EXPECT_TRUE(store.delete_secret("session"));  // already gone: success
}

TEST_F(SecretStoreTest, BadNamesFailEveryOperationBeforeTouchingAFile) {
  SecretStore store = open();
  const auto before = snapshot(secrets());
  const std::string names[] = {"", std::string(129, 'a'), ".", "..", ".secrets_canary", "../x", "a/b",
                               "a b", "a\\b", "caf\xc3\xa9", std::string("a\0b", 3)};
  for (const auto& name : names) {
    const SecretError expected = SecretError::malformed("secret name");
    EXPECT_EQ(store.secret_path(name).error(), expected) << name;
    EXPECT_EQ(store.read_secret(name).error(), expected) << name;
    EXPECT_EQ(store.write_secret(name, bytes("x")).error(), expected) << name;
    EXPECT_EQ(store.delete_secret(name).error(), expected) << name;
    EXPECT_EQ(store.load_or_create_key(name).error(), expected) << name;
  }
  EXPECT_EQ(snapshot(secrets()), before);
  EXPECT_EQ(to_string(SecretError::malformed("secret name")), "stored secret is malformed: secret name");

  for (const std::string& name : {std::string(128, 'a'), std::string("db-key-0f8fad5b-d9cb-469f-a165-70867728950e"),
                                 std::string("a.b_C-9"), std::string("x.")}) {
    EXPECT_EQ(store.secret_path(name), secrets() / (name + ".sealed")) << name;
  }
}

TEST_F(SecretStoreTest, StoredKeyOfWrongLengthIsMalformedAndStays) {
  SecretStore store = open();
  for (std::size_t length : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(store.write_secret("db-key-x", std::vector<std::uint8_t>(length, 7)));
    const std::string sealed = slurp(secrets() / "db-key-x.sealed");
    auto loaded = store.load_or_create_key("db-key-x");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(to_string(loaded.error()), "stored secret is malformed: key length");
    EXPECT_EQ(slurp(secrets() / "db-key-x.sealed"), sealed);
  }
}

// A secret sealed under another master key is an error, never a missing secret: a database key
// that reads as missing would be replaced by a new one, and the database lost with it.
TEST_F(SecretStoreTest, SecretOfAnotherMasterKeyIsAVaultErrorAndStays) {
  SecretStore store = open();
  ASSERT_TRUE(store.load_or_create_key("db-key-abc"));
  const std::string sealed = slurp(secrets() / "db-key-abc.sealed");
  std::array<std::uint8_t, 32> other_key;
  other_key.fill(0x42);
  const SecretStore other(secrets(), other_key);

  const SecretError wrong_key = SecretError::from_vault(vault::VaultError::wrong_key());
  EXPECT_EQ(other.read_secret("db-key-abc").error(), wrong_key);
  EXPECT_EQ(other.load_or_create_key("db-key-abc").error(), wrong_key);
  EXPECT_EQ(to_string(wrong_key), "vault: sealed data does not open with this key (wrong key or tampered)");
  EXPECT_EQ(slurp(secrets() / "db-key-abc.sealed"), sealed);
}

// A new key whose file cannot be written is never handed out: a database keyed with it could
// not be opened again.
TEST_F(SecretStoreTest, KeyThatCannotBeStoredIsAnError) {
  SecretStore store = open();
  fs::remove_all(secrets());
  std::ofstream(secrets()) << "in the way";  // the folder cannot be made, so no file is written
  auto loaded = store.load_or_create_key("db-key-abc");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, SecretError::Kind::Vault);
  EXPECT_EQ(loaded.error().vault.kind, vault::VaultError::Kind::Io);
  EXPECT_EQ(slurp(secrets()), "in the way");
}

TEST_F(SecretStoreTest, HexAndMasterKeyText) {
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xFF);
  EXPECT_EQ(std::string(hex_lower_32(ff).c_str()), std::string(64, 'f'));
  std::array<std::uint8_t, 32> seq;
  for (int i = 0; i < 32; ++i) seq[i] = static_cast<std::uint8_t>(i * 8 + 1);
  const std::string hex(hex_lower_32(seq).c_str());
  EXPECT_EQ(hex.substr(0, 8), "01091119");

  struct Case {
    std::string text;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {hex, nullptr},
      {"  " + hex + "\n", nullptr},
      {"\xc2\xa0" + hex + "\r\n\t", nullptr},  // U+00A0 is white space too
      {std::string(hex.begin(), hex.end()).substr(0, 32) + "0A" + hex.substr(34), nullptr},
      {hex.substr(1), "master key"},
      {hex + "0", "master key"},
      {hex.substr(0, 63) + "g", "master key"},
      {hex.substr(0, 32) + " " + hex.substr(32), "master key"},
      {"", "master key"},
      {hex.substr(0, 63) + "\xff", "master key encoding"},
      {"\xed\xa0\x80" + hex, "master key encoding"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    auto key = decode_master_key(bytes(c.text));
    if (c.reason == nullptr) {
      ASSERT_TRUE(key) << c.text;
    } else {
      ASSERT_FALSE(key) << c.text;
      EXPECT_EQ(key.error(), SecretError::malformed(c.reason)) << c.text;
    }
  }
  const auto decoded = decode_master_key(bytes(hex));
  EXPECT_TRUE(std::equal(decoded->bytes().begin(), decoded->bytes().end(), seq.begin()));
}

TEST_F(SecretStoreTest, FirstOpenStoresAFreshKeyAndCanaryAndReopenKeepsIt) {
  fs::create_directories(secrets());
  std::ofstream(secrets() / "leftover.sealed") << "plain";  // no canary: nothing is wiped

  SecretStore store = open();
  const auto v2 = keyring_.peek(kService, "master-key-v2");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->size(), 64u);
  EXPECT_EQ(v2->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fs::file_size(secrets() / ".secrets_canary"), 12u + 35u);
  EXPECT_TRUE(fs::exists(secrets() / "leftover.sealed"));
  ASSERT_TRUE(store.write_secret("session", bytes("kept")));

  SecretStore again = open();
  EXPECT_EQ(keyring_.peek(kService, "master-key-v2"), v2);
  EXPECT_EQ(text(**again.read_secret("session")), "kept");
}

TEST_F(SecretStoreTest, OlderEntryMigratesAndEarlierSecretsStillRead) {
  { ASSERT_TRUE(open().write_secret("db-key-a", std::vector<std::uint8_t>(32, 9))); }
  const std::string old_text = "  " + *keyring_.peek(kService, "master-key-v2") + "\n";
  keyring_.put(kService, "master-key", old_text);
  ASSERT_TRUE(keyring_.keyring_delete(kService, "master-key-v2"));

  SecretStore store = open();
  EXPECT_EQ(keyring_.peek(kService, "master-key-v2"), old_text);
  EXPECT_FALSE(keyring_.peek(kService, "master-key"));
  auto key = store.load_or_create_key("db-key-a");
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->created);
  EXPECT_EQ(key->key.bytes()[0], 9);
}

TEST_F(SecretStoreTest, FailedMigrationKeepsTheOlderEntryAndStillOpens) {
  { ASSERT_TRUE(open().write_secret("session", bytes("s"))); }
  keyring_.put(kService, "master-key", *keyring_.peek(kService, "master-key-v2"));
  ASSERT_TRUE(keyring_.keyring_delete(kService, "master-key-v2"));
  keyring_.fail_writes(true);

  SecretStore store = open();
  EXPECT_TRUE(keyring_.peek(kService, "master-key"));
  EXPECT_FALSE(keyring_.peek(kService, "master-key-v2"));
  EXPECT_EQ(text(**store.read_secret("session")), "s");

  // A copy that does not read back the same leaves the older entry in place.
  keyring_.fail_writes(false);
  keyring_.garble_writes(true);
  SecretStore garbled = open();
  EXPECT_TRUE(keyring_.peek(kService, "master-key"));
  EXPECT_EQ(text(**garbled.read_secret("session")), "s");
}

// The folders set aside beside "secrets", by name.
std::vector<std::string> set_aside(const fs::path& data) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("secrets.unreadable-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A canary of another key starts an empty folder, but the old one is only moved aside: a keyring
// that answered wrongly once must not cost every account its database key.
TEST_F(SecretStoreTest, CanaryOfAnotherKeyMovesTheStaleSecretsAside) {
  { ASSERT_TRUE(open().write_secret("session", bytes("old"))); }
  const std::string first_key = *keyring_.peek(kService, "master-key-v2");
  fs::create_directories(secrets() / "sub");
  const auto before = snapshot(secrets());
  std::array<std::uint8_t, 32> other;
  other.fill(0x42);
  keyring_.put(kService, "master-key-v2", hex_lower_32(other).c_str());

  SecretStore store = open();
  EXPECT_FALSE(fs::exists(secrets() / "session.sealed"));
  EXPECT_FALSE(fs::exists(secrets() / "sub"));
  auto canary = vault::read_sealed(other, secrets() / ".secrets_canary");
  ASSERT_TRUE(canary);  // the fresh canary is sealed under the current key
  EXPECT_EQ(fs::directory_iterator(secrets())->path().filename(), ".secrets_canary");
  EXPECT_EQ(fs::status(secrets()).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto aside = set_aside(data_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(snapshot(data_ / aside[0]), before);  // every file as it was

  // The keyring's answer comes back before anything was written under the other key: the
  // second folder, holding only its canary, is emptied in place, and the folder set aside keeps
  // its secrets, which still open under the key they were sealed with.
  keyring_.put(kService, "master-key-v2", first_key);
  open();
  EXPECT_EQ(set_aside(data_), aside);
  auto old = decode_master_key(bytes(first_key));
  ASSERT_TRUE(old);
  EXPECT_EQ(text(*vault::read_sealed(old->bytes(), data_ / aside[0] / "session.sealed")), "old");
}

// A keyring that keeps answering with other keys does not pile folders up: each mismatch over a
// folder that holds secrets sets it aside and keeps only that newest one.
TEST_F(SecretStoreTest, OnlyTheNewestFolderSetAsideIsKept) {
  std::vector<std::string> kept;
  for (std::uint8_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    { ASSERT_TRUE(open().write_secret("session", bytes("round " + std::to_string(round)))); }
    std::array<std::uint8_t, 32> other;
    other.fill(round);
    keyring_.put(kService, "master-key-v2", hex_lower_32(other).c_str());
    open();
    kept = set_aside(data_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::exists(data_ / kept[0] / "session.sealed"));
  }
  std::array<std::uint8_t, 32> sealed_with;
  sealed_with.fill(2);  // the second round's key sealed the third round's secret
  EXPECT_EQ(text(*vault::read_sealed(sealed_with, data_ / kept[0] / "session.sealed")), "round 3");
}

TEST_F(SecretStoreTest, LostKeyWithOldCanaryStartsOverAfterTheNewKeyIsStored) {
  { ASSERT_TRUE(open().write_secret("session", bytes("old"))); }
  ASSERT_TRUE(keyring_.keyring_delete(kService, "master-key-v2"));

  SecretStore store = open();
  EXPECT_FALSE(fs::exists(secrets() / "session.sealed"));
  EXPECT_TRUE(keyring_.peek(kService, "master-key-v2"));
  EXPECT_TRUE(fs::exists(secrets() / ".secrets_canary"));
  EXPECT_TRUE(store.write_secret("session", bytes("new")));
  const auto aside = set_aside(data_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(data_ / aside[0] / "session.sealed"));
}

TEST_F(SecretStoreTest, UnusableCredentialStoreFailsAndDeletesNothing) {
  { ASSERT_TRUE(open().write_secret("db-key-a", std::vector<std::uint8_t>(32, 1))); }
  const auto before = snapshot(secrets());

  keyring_.set_unavailable("the keyring is locked");
  auto locked = open_secret_store(data_, keyring_, kService);
  ASSERT_FALSE(locked);
  EXPECT_EQ(to_string(locked.error()), "keychain unavailable: the keyring is locked");
  EXPECT_EQ(snapshot(secrets()), before);

  // Key gone and the store refuses writes: the stale files must survive until a key is stored.
  keyring_.set_unavailable(std::nullopt);
  ASSERT_TRUE(keyring_.keyring_delete(kService, "master-key-v2"));
  keyring_.fail_writes(true);
  auto refused = open_secret_store(data_, keyring_, kService);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SecretError::Kind::Keychain);
  EXPECT_EQ(snapshot(secrets()), before);
}

TEST_F(SecretStoreTest, MalformedMasterKeyOrUnreadableCanaryFailWithoutWiping) {
  { ASSERT_TRUE(open().write_secret("session", bytes("s"))); }
  const std::string good = *keyring_.peek(kService, "master-key-v2");
  const auto before = snapshot(secrets());

  keyring_.put(kService, "master-key-v2", good.substr(0, 63));
  auto short_key = open_secret_store(data_, keyring_, kService);
  ASSERT_FALSE(short_key);
  EXPECT_EQ(to_string(short_key.error()), "stored secret is malformed: master key");
  EXPECT_EQ(snapshot(secrets()), before);

  // A canary that cannot be read at all is no proof of another key.
  keyring_.put(kService, "master-key-v2", good);
  const fs::path canary = secrets() / ".secrets_canary";
  fs::rename(canary, secrets() / "canary.bak");
  fs::create_directory(canary);
  auto unreadable = open_secret_store(data_, keyring_, kService);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, SecretError::Kind::Vault);
  EXPECT_TRUE(fs::exists(secrets() / "session.sealed"));
}

}  // namespace
}  // namespace vexa::account
