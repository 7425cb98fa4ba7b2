// vexa: the program entry until the window exists.
//
// Opens (creating if needed) one account's database the way the application will: the secret
// store in the data folder with its master key in the Secret Service, the account's key from the
// secret store, the database through the store thread (migrated to the current schema). Prints
// what it did. Key material never reaches the output.
//
//   vexa [--account UUID] [--data-dir DIR]
#include "vexa/account/secret_store.h"
#include "vexa/app/account_database.h"
#include "vexa/engine/schema.h"
#include "vexa/engine/store.h"
#include "vexa/platform/credential_store.h"
#include "vexa/sync/uuid_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// The demo account used when none is given.
constexpr const char* kDemoAccount = "00000000-0000-4000-8000-00000000d3e0";

constexpr const char* kUsage =
    "usage: vexa [--account UUID] [--data-dir DIR]\n"
    "  Opens (creating if needed) the account database of UUID (default: a demo account) in the\n"
    "  data folder ($XDG_DATA_HOME/dev.brightfen.vexa.desktop unless --data-dir is given), with its\n"
    "  key kept by the secret store under a master key in the Secret Service.\n";

// "$XDG_DATA_HOME/dev.brightfen.vexa.desktop", or "~/.local/share/..." when XDG_DATA_HOME is
// unset or not absolute.
std::optional<fs::path> default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // A relative or empty value counts as unset, as the XDG rules ask; otherwise the data folder
  // would depend on the directory the program was started from.
  if (xdg != nullptr && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".local" / "share";
  } else {
    // With HOME missing or empty there is no base to build on, and main ends with status 1 instead
    // of guessing a folder.
    return std::nullopt;
  }
  return base / std::string(vexa::account::kBundleIdentifier);
}

// Names of the files in the folder that carry the quarantine infix. main takes this list before
// and after opening the database, and the difference is what this run moved aside.
std::set<std::string> quarantined_files(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing folder, as on a first run, from throwing: the set is then
  // empty. An error midway ends the listing with the names found so far.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(vexa::app::kQuarantineInfix) != std::string::npos) names.insert(name);
  }
  return names;
}

struct DatabaseFacts {
  std::int64_t version = 0;
  std::vector<std::string> tables;
};

// Run by main as a store job, so it gets the connection from the store and hands back plain values
// that can be printed afterwards. The first error ends it, and no partial facts are returned.
vexa::engine::StoreResult<DatabaseFacts> read_facts(vexa::engine::Connection& connection) {
  DatabaseFacts facts;
  auto version = vexa::engine::read_user_version(connection);
  if (!version) return std::unexpected(version.error());
  facts.version = *version;
  // sqlite_master also lists indexes, views and triggers, hence the filter; the order keeps the
  // output the same from run to run.
  auto statement = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    // A step that succeeds but holds false means there are no more rows; a failed step was already
    // returned above.
    if (!*row) break;
    auto name = statement->column_text(0);
    if (!name) return std::unexpected(name.error());
    facts.tables.emplace_back(*name);
  }
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string account = kDemoAccount;
  std::optional<fs::path> data_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last, without its value, fails this test and ends in the usage text with
    // status 2. When an option is repeated, the later value wins.
    if (arg == "--account" && i + 1 < argc) {
      account = argv[++i];
    } else if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = fs::path(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Checked before anything is opened, because the id goes into the database path below. A bad id
  // leaves no folder or file behind.
  if (!vexa::sync::is_uuid_text(account)) {
    std::fprintf(stderr, "vexa: the account id must be a UUID (36 characters, hex digits and hyphens)\n");
    return 2;
  }
  if (!data_dir) data_dir = default_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vexa: no data folder: neither XDG_DATA_HOME nor HOME is set\n");
    return 1;
  }

  std::printf("data folder: %s\n", data_dir->c_str());
  auto credentials = vexa::platform::make_os_credential_store();
  // Has to come before the database, since open_account_store takes the opened secret store to get
  // at the account's key.
  auto secrets = vexa::account::open_secret_store(*data_dir, *credentials);
  if (!secrets) {
    std::fprintf(stderr, "vexa: the secret store cannot be opened: %s\n",
                 vexa::account::to_string(secrets.error()).c_str());
    return 1;
  }
  std::printf("secret store: %s (master key in the Secret Service, service \"%s\", entry \"%s\")\n",
              secrets->folder().c_str(), std::string(vexa::account::kBundleIdentifier).c_str(),
              std::string(vexa::account::kMasterKeyEntry).c_str());

  const fs::path db = vexa::app::account_database_path(*data_dir, account);
  std::error_code ec;
  // Must be read before the store is opened, because opening creates a missing file and the
  // "created" message below would never appear. An error in the check counts as not existing.
  const bool existed = fs::exists(db, ec);
  // Remembers files set aside by earlier runs, so that they are not reported again.
  const auto quarantined_before = quarantined_files(db.parent_path());

  auto store = vexa::app::open_account_store(*data_dir, account, *secrets);
  if (!store) {
    std::fprintf(stderr, "vexa: the account database cannot be opened: %s\n",
                 vexa::engine::describe(store.error()).c_str());
    return 1;
  }
  auto facts = vexa::engine::run_store_job(*store, read_facts);
  if (!facts) {
    std::fprintf(stderr, "vexa: the account database cannot be read: %s\n",
                 vexa::engine::describe(facts.error()).c_str());
    return 1;
  }

  std::printf("account: %s\n", account.c_str());
  std::printf("database: %s (%s)\n", store->path().c_str(), existed ? "opened" : "created");
  // Lists the folder a second time and prints only names absent from the first list. With one old
  // file before and two after, one line is printed.
  for (const auto& name : quarantined_files(db.parent_path())) {
    if (!quarantined_before.count(name)) std::printf("moved aside (did not open with its key): %s\n", name.c_str());
  }
  // The cast matches %lld, because std::int64_t is plain long on some platforms.
  std::printf("schema version: %lld\n", static_cast<long long>(facts->version));
  std::printf("tables (%zu):", facts->tables.size());
  for (const auto& table : facts->tables) std::printf(" %s", table.c_str());
  std::printf("\n");
  return 0;
}
