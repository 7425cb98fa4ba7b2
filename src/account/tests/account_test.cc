// The account context's state as open_account makes it, the account-store cache and open_account.
#include "vexa/app_account/open_account.h"
#include "vexa/account/account_files.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace vexa::app_account
