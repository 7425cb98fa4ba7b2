// The account context's state as open_account makes it, the account-store cache and open_account.
#include "vexa/app_account/open_account.h"
#include "vexa/account/account_files.h"
#include "vexa/account/records.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/base/clock.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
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

// A start finishes every removal of an account the backend deleted, with the account's pairing;
// it never removes the account of the stored session, which signed in again or whose deletion the
// session's restore has yet to confirm, until that session is gone. An account whose deletion was
// only asked for keeps everything: news of it settles it (it may live: the backend may have
// failed, and the learner may have gone on studying offline).
TEST_F(AccountFixture, AStartKeepsTheAccountOfTheStoredSessionAndRemovesTheRestWithItsPairing) {
  const std::string live = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string deleted = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string asked = "16fd2706-8baf-433b-82eb-8c7fada847da";
  auto secret = [this](const std::string& name) { return dir_ / "secrets" / (name + ".sealed"); };
  auto files = [&](const std::string& id) {
    return std::vector<bool>{std::filesystem::exists(dir_ / "accounts" / id / "vexa.db"),
                             std::filesystem::exists(secret(account::database_key_name(id))),
                             std::filesystem::exists(secret("pairing-" + id))};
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
    ASSERT_TRUE(parts->store->note_deletion_asked(asked));
    ASSERT_TRUE(parts->store->note_deletion_asked(deleted));
    ASSERT_TRUE(parts->store->note_pending_removal(deleted));
    ASSERT_TRUE(parts->store->note_pending_removal(live));
    ASSERT_TRUE(account::persist_session(account::AuthSession{account::User{live}, "", "refresh", 0}, secrets));
    parts->store->clear_open_database();
  }
  std::ifstream record(dir_ / "deleted-accounts.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}),
            R"({"accounts":[")" + deleted + R"(",")" + live + R"("],"asked":[")" + asked + R"("]})");

  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  EXPECT_EQ(files(deleted), none);
  EXPECT_EQ(files(asked), all) << "asked for, not known to be deleted";
  EXPECT_EQ(files(live), all) << "the account of the stored session keeps its files";
  EXPECT_EQ(parts->store->pending_removals(), std::vector<std::string>{live});
  EXPECT_EQ(parts->store->removal_record().asked, std::vector<std::string>{asked});

  // Its session is gone (its restore was refused): the next start finishes it.
  ASSERT_TRUE(parts->store->secrets()->delete_secret("session"));
  parts.reset();
  parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  EXPECT_EQ(files(live), none);
  EXPECT_EQ(files(asked), all);
  std::ifstream left(dir_ / "deleted-accounts.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), R"({"accounts":[],"asked":[")" + asked + R"("]})");
}

// What the record says of an account through a deletion call and the news that follows: its
// files go only on the backend's word that it is gone (a 2xx, or its session refused while its
// deletion is asked), any sign that it lives takes it off, and an answer that is not known leaves
// it asked. News from an exchange that began while a call was out waits for that call's answer.
TEST_F(AccountFixture, TheRecordFollowsTheBackendsWordOnADeletion) {
  const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  enum class Was { none, asked, deleted };
  enum class Step {
    call,          // a deletion call begins
    deleted,       // ... and ends: a 2xx
    refused,       // ... a refusal of it (a 4xx other than 401 and 408, or never sent)
    unknown,       // ... no answer, a time-out, a 401, a 5xx
    lives,         // news: it lives, from an exchange that began now
    lives_before,  // news: it lives, from an exchange that began before the last call ended
    refusal,       // news: its session refused at renewal
  };
  using enum Step;
  struct Case {
    const char* what;
    Was before;
    std::vector<Step> steps;
    Was after;
  } cases[] = {
      {"a 2xx", Was::none, {call, deleted}, Was::deleted},
      {"a refusal of the call", Was::none, {call, refused}, Was::none},
      {"no answer", Was::none, {call, unknown}, Was::asked},
      {"a refusal after an earlier unanswered call", Was::asked, {call, refused}, Was::asked},
      {"no answer, then its session refused", Was::none, {call, unknown, refusal}, Was::deleted},
      {"its session refused while the call is out, no answer", Was::none, {call, refusal, unknown}, Was::deleted},
      {"its session refused while the call is out, the call refused", Was::none, {call, refusal, refused}, Was::none},
      {"refused while out, a refused retry of an unanswered call", Was::asked, {call, refusal, refused}, Was::deleted},
      {"no answer, then it lives", Was::none, {call, unknown, lives}, Was::none},
      {"it lives while the call is out", Was::none, {call, lives, unknown}, Was::asked},
      {"no answer, then news begun while the call was out", Was::none, {call, unknown, lives_before}, Was::asked},
      {"a 2xx, then it lives (the backend deleted nothing)", Was::none, {call, deleted, lives}, Was::none},
      {"asked at an earlier start, it lives", Was::asked, {lives}, Was::none},
      {"asked at an earlier start, its session refused", Was::asked, {refusal}, Was::deleted},
      {"deleted, its session refused", Was::deleted, {refusal}, Was::deleted},
      {"no record, its session refused", Was::none, {refusal}, Was::none},
  };
  auto parts = open_account(credentials_, options());
  ASSERT_TRUE(parts);
  const std::filesystem::path path = dir_ / "deleted-accounts.json";
  const std::filesystem::path check = dir_ / "secrets" / (account::deletion_check_name(id) + ".sealed");
  auto was = [&] {
    const RemovalRecord r = parts->store->removal_record();
    if (std::find(r.deleted.begin(), r.deleted.end(), id) != r.deleted.end()) return Was::deleted;
    if (std::find(r.asked.begin(), r.asked.end(), id) != r.asked.end()) return Was::asked;
    return Was::none;
  };
  // Readings of the monotonic clock that differ from the one before.
  auto tick = [] {
    const std::int64_t t = base::monotonic_now_ms();
    while (base::monotonic_now_ms() == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return base::monotonic_now_ms();
  };
  for (const Case& k : cases) {
    std::filesystem::remove(path);
    if (k.before == Was::asked) std::ofstream(path) << R"({"accounts":[],"asked":[")" + id + R"("]})";
    if (k.before == Was::deleted) std::ofstream(path) << R"({"accounts":[")" + id + R"("]})";
    // A session kept to ask about the deletion goes when the account comes off the record.
    ASSERT_TRUE(account::keep_deletion_check(account::AuthSession{account::User{id}, "", "refresh", 0},
                                             *parts->store->secrets()));
    std::optional<AccountStore::DeletionCall> call;
    std::int64_t began = tick();
    for (Step step : k.steps) {
      switch (step) {
        case Step::call:
          began = tick();
          call = parts->store->begin_deletion(id);
          EXPECT_TRUE(parts->store->deletion_unsettled(id) || k.before == Was::deleted) << k.what;
          break;
        case Step::deleted:
        case Step::refused:
        case Step::unknown:
          tick();
          EXPECT_TRUE(parts->store->end_deletion(*call, step == Step::deleted   ? DeletionAnswer::deleted
                                                         : step == Step::refused ? DeletionAnswer::refused
                                                                                 : DeletionAnswer::unknown))
              << k.what;
          break;
        case Step::lives: parts->store->account_news(id, account::AccountNews::lives, tick()); break;
        case Step::lives_before: parts->store->account_news(id, account::AccountNews::lives, began); break;
        case Step::refusal: parts->store->account_news(id, account::AccountNews::refused, tick()); break;
      }
    }
    EXPECT_EQ(was(), k.after) << k.what;
    EXPECT_EQ(parts->store->deletion_unsettled(id), k.after == Was::asked) << k.what;
    const bool life_took_it_off = k.after == Was::none && std::ranges::find(k.steps, Step::lives) != k.steps.end();
    EXPECT_EQ(std::filesystem::exists(check), !life_took_it_off) << k.what;
    (void)parts->store->secrets()->delete_secret(account::deletion_check_name(id));
  }
  // The record stays in the form every version reads.
  std::filesystem::remove(path);
  parts->store->end_deletion(parts->store->begin_deletion(id), DeletionAnswer::unknown);
  std::ifstream written(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), R"({"accounts":[],"asked":[")" + id + R"("]})");
}

// A record that cannot be read neither stops a start nor is lost: one that is no regular file or
// is too large is left as it is (and no deletion replaces it), one that is damaged gives up the
// account ids still in it; the log says which.
TEST_F(AccountFixture, ARemovalRecordThatCannotBeReadNeitherStopsAStartNorIsLost) {
  const std::string a = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string b = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string c = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::filesystem::path path = dir_ / "deleted-accounts.json";
  const std::string listed = R"({"accounts":[")" + a + R"(",")" + b + R"("]})";
  auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* what;
    std::string text;      // the record's text; empty: a folder in its place
    bool removed;          // a (deleted) removed by the start; b, when asked, is always kept
    const char* logged;    // what the log says
    std::string after;     // the record once c was noted deleted; empty: left as it was
  } cases[] = {
      {"a folder", "", false, "the record of deleted accounts is left as it is: it is not a regular file", ""},
      {"larger than 1 MiB", listed + std::string(1 << 20, ' '), false,
       "the record of deleted accounts is left as it is: it is larger than 1 MiB", ""},
      {"cut short", R"({"accounts":[")" + a + R"(",")" + b, true,
       "the record of deleted accounts is damaged; 2 account ids were read from it",
       R"({"accounts":[")" + c + R"("]})"},
      {"overwritten in part", R"({"accounts":[")" + a + "\",\"\xff\xfe" + b + "\"\x01", true,
       "the record of deleted accounts is damaged; 2 account ids were read from it",
       R"({"accounts":[")" + c + R"("]})"},
      {"entries that are no id", R"({"accounts":[")" + a + R"(",7,"../x"],"asked":[")" + b + R"(",null]})", true,
       "the record of deleted accounts holds 3 entries that are no account id; they are dropped",
       R"({"accounts":[")" + c + R"("],"asked":[")" + b + R"("]})"},
      // Cut short in the asked list: what stood there stays asked (kept), and what stood before
      // any list name too.
      {"cut short among the asked", R"({"accounts":[")" + a + R"("],"asked":[")" + b + R"(",")", true,
       "the record of deleted accounts is damaged; 2 account ids were read from it",
       R"({"accounts":[")" + c + R"("],"asked":[")" + b + R"("]})"},
      {"no list name left", "\x01\x02" + b + "\",\"", false,
       "the record of deleted accounts is damaged; 1 account ids were read from it",
       R"({"accounts":[")" + c + R"("],"asked":[")" + b + R"("]})"},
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
    const bool b_asked = k.after.find(R"("asked":[")" + b) != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(dir_ / "accounts" / a / "vexa.db"), !k.removed) << k.what;
    EXPECT_EQ(std::filesystem::exists(dir_ / "accounts" / b / "vexa.db"), !k.removed || b_asked) << k.what;
    if (k.after.empty()) {
      // The next deletion does not replace what could not be read.
      EXPECT_FALSE(parts->store->note_pending_removal(c)) << k.what;
      if (k.text.empty()) {
        EXPECT_TRUE(std::filesystem::is_directory(path / "inside")) << k.what;
      } else {
        EXPECT_EQ(contents(), k.text) << k.what;
      }
      continue;
    }
    EXPECT_TRUE(parts->store->note_pending_removal(c)) << k.what;
    EXPECT_EQ(contents(), k.after) << k.what;
  }

  // A damaged record takes a new deletion beside the ids still read in it, not in their place.
  std::filesystem::remove_all(path);
  std::ofstream(path, std::ios::binary) << R"({"accounts":[")" + a + R"(",")" + b + R"(",)";
  EXPECT_TRUE(parts->store->note_pending_removal(c));
  EXPECT_EQ(contents(), R"({"accounts":[")" + a + R"(",")" + b + R"(",")" + c + R"("]})");
}

}  // namespace
}  // namespace vexa::app_account
