// The account context's state as open_account makes it, the account-store cache and open_account.
#include "vexa/app_account/open_account.h"
#include "vexa/account/account_files.h"
#include "vexa/account/records.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vexa::app_account {
namespace {

std::string text(const account::AccountStatus& s) {
  std::string out;
  account::write_account_status(s, out);
  return out;
}

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vexa-account-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  OpenAccountOptions options() {
    OpenAccountOptions o;
    o.data_folder = dir_;
    o.service = "vexa-account-test";
    return o;
  }
  std::filesystem::path dir_;
  account::testing::MemoryCredentialStore credentials_;
};

TEST_F(AccountFixture, UnusableCredentialStoreGivesNoContext) {
  credentials_.set_unavailable("locked");
  EXPECT_FALSE(open_account(credentials_, options()).has_value());
}

// An HTTP client that cannot be made is not an unusable keychain: start-up stops and says so.
TEST_F(AccountFixture, NoHttpClientStopsTheStart) {
  OpenAccountOptions o = options();
  o.make_http = [](net::ClientOptions) -> std::expected<std::shared_ptr<net::HttpClient>, std::string> {
    return std::unexpected(std::string("no multi handle"));
  };
  EXPECT_EXIT(open_account(credentials_, o), ::testing::ExitedWithCode(101), "http client: no multi handle");
}

TEST_F(AccountFixture, SessionStateAndReauthenticationAge) {
  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  ASSERT_TRUE(parts->content);
  EXPECT_EQ(parts->content->root().filename(), "bundles");
  EXPECT_EQ(parts->content->secrets(), parts->account->secrets());
  account::AccountContext& a = *parts->account;
  EXPECT_FALSE(a.snapshot().user);
  EXPECT_FALSE(a.reauthenticated_within(600'000, 1'000'000));
  a.install_session(account::AuthSession{account::User{"0f8fad5b-d9cb-469f-a165-70867728950e"}, "at", "rt", 0},
                    account::Access::paired(), 1'000'000);
  EXPECT_TRUE(a.reauthenticated_within(600'000, 1'600'000));  // exactly ten minutes ago
  EXPECT_FALSE(a.reauthenticated_within(600'000, 1'600'001));
  EXPECT_TRUE(a.reauthenticated_within(600'000, 940'000));  // 60 s in the future: allowed
  EXPECT_FALSE(a.reauthenticated_within(600'000, 939'999));
  EXPECT_EQ(text(a.set_access(account::Access::offline())),
            R"({"user":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","email":null,"name":null,"provider":null},"access":{"state":"offline"}})");
  EXPECT_EQ(a.endpoints().redirect_url, "vexa://auth/callback");
  EXPECT_EQ(a.endpoints().sign_in_page.substr(a.endpoints().sign_in_page.size() - 13), "/auth/desktop");
}

TEST_F(AccountFixture, AccountStoreCachesOneAccountAndRefusesNonUuids) {
  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  AccountStore& store = *parts->store;
  for (const char* bad : {"..", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b_d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(store.account_store(bad)) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "accounts"));
  auto first = store.account_store("0f8fad5b-d9cb-469f-a165-70867728950e");
  auto again = store.account_store("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->path(), again->path());
  // The second call hands out the database the first opened: one store thread serves both.
  auto same_thread = vexa::store::run_store_job(
      *first, [&again](vexa::store::Connection&) -> vexa::store::StoreResult<bool> { return again->on_store_thread(); });
  ASSERT_TRUE(same_thread);
  EXPECT_TRUE(*same_thread);
  // A refused id leaves the cached database where it is.
  EXPECT_FALSE(store.account_store(".."));
  auto after_refusal = store.account_store("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(after_refusal);
  auto still_shared = vexa::store::run_store_job(
      *first, [&after_refusal](vexa::store::Connection&) -> vexa::store::StoreResult<bool> {
        return after_refusal->on_store_thread();
      });
  ASSERT_TRUE(still_shared);
  EXPECT_TRUE(*still_shared);
  auto other = store.account_store("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  ASSERT_TRUE(other);
  EXPECT_NE(other->path(), first->path());

  // Removing an account takes its folder and then its database key; the other account keeps both.
  auto key_file = [this](std::string_view id) { return dir_ / "secrets" / (account::database_key_name(id) + ".sealed"); };
  ASSERT_TRUE(std::filesystem::exists(key_file("7c9e6679-7425-40de-944b-e07fc1f90ae7")));
  EXPECT_TRUE(store.remove_account_data("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "accounts" / "7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  EXPECT_FALSE(std::filesystem::exists(key_file("7c9e6679-7425-40de-944b-e07fc1f90ae7")));
  EXPECT_TRUE(std::filesystem::exists(key_file("0f8fad5b-d9cb-469f-a165-70867728950e")));
  EXPECT_TRUE(std::filesystem::exists(first->path()));

  // A removal cut short once the folder was gone left the key: removing again takes it.
  ASSERT_TRUE(store.secrets()->load_or_create_key(account::database_key_name("7c9e6679-7425-40de-944b-e07fc1f90ae7")));
  EXPECT_TRUE(store.remove_account_data("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  EXPECT_FALSE(std::filesystem::exists(key_file("7c9e6679-7425-40de-944b-e07fc1f90ae7")));

  // An id that is not an account's names no folder: ".." under "accounts" would be the data folder.
  store.remove_account_data("..");
  EXPECT_TRUE(std::filesystem::exists(dir_));
  EXPECT_TRUE(std::filesystem::exists(first->path()));
  EXPECT_TRUE(std::filesystem::exists(key_file("0f8fad5b-d9cb-469f-a165-70867728950e")));
}

// The removal record names the accounts whose files a start still has to remove. Only account ids
// are acted on: whatever else it holds never becomes a path, and nothing that is not on it goes.
TEST_F(AccountFixture, AStartRemovesOnlyTheAccountsOnTheRecord) {
  const std::string gone = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string kept = "0f8fad5b-d9cb-469f-a165-70867728950e";
  {
    auto parts = open_account(credentials_, options());
    ASSERT_TRUE(parts);
    for (const std::string& id : {gone, kept}) ASSERT_TRUE(parts->store->account_store(id)) << id;
    EXPECT_TRUE(parts->store->note_pending_removal(gone));
    EXPECT_TRUE(parts->store->note_pending_removal(gone));
    EXPECT_FALSE(parts->store->note_pending_removal(".."));
    EXPECT_EQ(parts->store->pending_removals(), std::vector<std::string>{gone});
    parts->store->clear_open_database();
  }
  // Hand-made entries beside the real one, each of which would name a path outside the account.
  std::ofstream(dir_ / "deleted-accounts.json")
      << R"({"accounts":["..","../secrets","accounts","",5,")" << gone << R"(","secrets/..",")" << dir_.string() << R"("]})";
  std::filesystem::create_directories(dir_ / "bundles" / "EX1" / "handouts" / "docs" / gone);
  auto key_file = [this](std::string_view id) { return dir_ / "secrets" / (account::database_key_name(id) + ".sealed"); };
  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "accounts" / gone));
  EXPECT_FALSE(std::filesystem::exists(key_file(gone)));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bundles" / "EX1" / "handouts" / "docs" / gone));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "accounts" / kept / "vexa.db"));
  EXPECT_TRUE(std::filesystem::exists(key_file(kept)));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "secrets" / ".secrets_canary"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "deleted-accounts.json")) << "nothing left to act on";
  EXPECT_TRUE(parts->store->pending_removals().empty());
}

// A start finishes the removal of every account the backend deleted, with its pairing and, when
// the sign-out that followed the deletion was cut short, its stored session: a deleted account is
// never restored, not even offline. Every other account keeps everything, the signed-in one and
// one whose deletion an earlier version listed as asked and unanswered; the session that version
// kept for it goes with that list.
TEST_F(AccountFixture, AStartFinishesTheRemovalsOfDeletedAccountsAndKeepsEveryOther) {
  const std::string live = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string deleted = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string asked = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::filesystem::path record = dir_ / "deleted-accounts.json";
  auto secret = [this](const std::string& name) { return dir_ / "secrets" / (name + ".sealed"); };
  auto files = [&](const std::string& id) {
    return std::vector<bool>{std::filesystem::exists(dir_ / "accounts" / id / "vexa.db"),
                             std::filesystem::exists(secret(account::database_key_name(id))),
                             std::filesystem::exists(secret("pairing-" + id))};
  };
  auto stored_session = [](const AccountParts& parts) {
    const account::StoredSession s = account::read_persisted(*parts.store->secrets());
    return s.kind == account::StoredSession::Kind::found ? s.record.user.id : std::string();
  };
  const std::vector<bool> all{true, true, true};
  const std::vector<bool> none{false, false, false};
  {
    auto parts = open_account(credentials_, options());
    ASSERT_TRUE(parts);
    const account::SecretStore& secrets = *parts->store->secrets();
    for (const std::string& id : {live, deleted, asked}) {
      ASSERT_TRUE(parts->store->account_store(id)) << id;
      ASSERT_TRUE(account::write_pairing(secrets, id, account::new_pairing())) << id;
      ASSERT_EQ(files(id), all) << id;
    }
    ASSERT_TRUE(parts->store->note_pending_removal(deleted));
    ASSERT_TRUE(account::persist_session(account::AuthSession{account::User{live}, "", "refresh", 0}, secrets));
    ASSERT_TRUE(secrets.write_secret("deletion-check-" + asked, std::vector<std::uint8_t>{'k'}));
    parts->store->clear_open_database();
  }
  std::ifstream written(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), R"({"accounts":[")" + deleted + R"("]})");
  written.close();
  // What an earlier version left: an unanswered deletion beside the deleted account.
  std::ofstream(record) << R"({"accounts":[")" + deleted + R"("],"asked":[")" + asked + R"("]})";

  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  EXPECT_EQ(files(deleted), none);
  EXPECT_EQ(files(asked), all) << "asked for, never answered";
  EXPECT_FALSE(std::filesystem::exists(secret("deletion-check-" + asked))) << "nothing asks with it any more";
  EXPECT_EQ(files(live), all);
  EXPECT_EQ(stored_session(*parts), live);
  EXPECT_FALSE(std::filesystem::exists(record)) << "nothing left to do";

  // The backend deleted the signed-in account and the program ended before its sign-out.
  ASSERT_TRUE(parts->store->note_pending_removal(live));
  parts.reset();
  parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  EXPECT_EQ(files(live), none);
  EXPECT_EQ(stored_session(*parts), "") << "a deleted account is not restored";
  EXPECT_EQ(files(asked), all);
  EXPECT_FALSE(std::filesystem::exists(record));
}

// A record that cannot be read neither stops a start nor is lost: one that is no regular file or
// is too large is left as it is (and no deletion replaces it). A damaged one is no word of the
// backend's: whatever ids are still in it, nothing is removed by it, and the start replaces it.
// The log says which.
TEST_F(AccountFixture, ARemovalRecordThatCannotBeReadRemovesNothingAndStopsNoStart) {
  const std::string a = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string b = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string c = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::filesystem::path path = dir_ / "deleted-accounts.json";
  const std::string listed = R"({"accounts":[")" + a + R"(",")" + b + R"("]})";
  const std::string damaged = "the record of deleted accounts is damaged; no account is removed by it";
  auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* what;
    std::string text;    // the record's text; empty: a folder in its place
    bool a_removed;      // by the start (b never is)
    const char* logged;  // what the log says
    bool replaced;       // a deletion noted after the start replaces it; false: left as it was
  } cases[] = {
      {"a folder", "", false, "the record of deleted accounts is left as it is: it is not a regular file", false},
      {"larger than 1 MiB", listed + std::string(1 << 20, ' '), false,
       "the record of deleted accounts is left as it is: it is larger than 1 MiB", false},
      {"cut short", R"({"accounts":[")" + a + R"(",")" + b, false, damaged.c_str(), true},
      {"overwritten in part", R"({"accounts":[")" + a + "\",\"\xff\xfe" + b + "\"\x01", false, damaged.c_str(), true},
      {"no list name left", "\x01\x02" + a + "\",\"", false, damaged.c_str(), true},
      {"entries that are no id", R"({"accounts":[")" + a + R"(",7,"../x"],"asked":[")" + b + R"(",null]})", true,
       "the record of deleted accounts holds 3 entries that are no account id; they are dropped", true},
  };
  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  for (const Case& k : cases) {
    for (const std::string& id : {a, b}) ASSERT_TRUE(parts->store->account_store(id)) << k.what;
    parts->store->clear_open_database();
    std::filesystem::remove_all(path);
    if (k.text.empty()) {
      std::filesystem::create_directories(path / "inside");
    } else {
      std::ofstream(path, std::ios::binary) << k.text;
    }
    std::vector<std::string> lines;
    finish_pending_removals(*parts->store, *parts->content, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, std::vector<std::string>{k.logged}) << k.what;
    EXPECT_EQ(std::filesystem::exists(dir_ / "accounts" / a / "vexa.db"), !k.a_removed) << k.what;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "accounts" / b / "vexa.db")) << k.what;
    if (!k.replaced) {
      EXPECT_FALSE(parts->store->note_pending_removal(c)) << k.what;
      if (k.text.empty()) {
        EXPECT_TRUE(std::filesystem::is_directory(path / "inside")) << k.what;
      } else {
        EXPECT_EQ(contents(), k.text) << k.what;
      }
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << k.what << ": rewritten by the start, with nothing to do";
    EXPECT_TRUE(parts->store->note_pending_removal(c)) << k.what;
    EXPECT_EQ(contents(), R"({"accounts":[")" + c + R"("]})") << k.what;
  }
}

}  // namespace
}  // namespace vexa::app_account
