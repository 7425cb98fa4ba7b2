/*
 * Builds the account side at start and clears up after deleted accounts. open_account settles the
 * folder first, then the secret store, then the HTTP client, and only then makes the three parts,
 * which share one secret store by reference count. A missing folder or secret store ends it early
 * with no parts. The pending removals run last, on the finished account store and content store
 * but before the caller gets either, so no account database has been opened through them while
 * folders are deleted.
 */
#include "vexa/app_account/open_account.h"

#include "vexa_account_endpoints.h"

#include "vexa/account/records.h"
#include "vexa/content/version_store.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vexa::app_account {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

// A relative XDG_DATA_HOME counts as unset: with "data" there and HOME "/home/u", the base is
// "/home/u/.local/share".
std::optional<std::filesystem::path> default_data_folder() {
  std::filesystem::path base;
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(account::kBundleIdentifier);
}

account::EndpointSet build_endpoint_set() {
  account::EndpointSet e;
  e.api_base = VEXA_API_BASE;
  e.auth_base = VEXA_AUTH_BASE;
  e.publishable_key = VEXA_AUTH_PUBLISHABLE_KEY;
  e.redirect_url = account::kRedirectUrl;
  e.sign_in_page = std::string(VEXA_SITE_BASE) + "/auth/desktop";
  e.app_version = VEXA_APP_VERSION;
  return e;
}

std::string_view build_endpoint_profile() { return VEXA_ENDPOINT_PROFILE; }

std::optional<std::string> build_demo_ca_file() {
  if (build_endpoint_profile() != "demo" || std::string_view(VEXA_DEMO_CA_FILE).empty()) return std::nullopt;
  // An error while looking at the file counts as no file, so the answer is then none rather than
  // an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(VEXA_DEMO_CA_FILE, ec)) return std::nullopt;
  return std::string(VEXA_DEMO_CA_FILE);
}

net::ClientOptions http_client_options(const account::EndpointSet& endpoints) {
  net::ClientOptions o;
  o.user_agent = "VEXA-Desktop/" + endpoints.app_version;
  o.timeout = std::chrono::seconds(30);
  return o;
}

std::shared_ptr<net::HttpClient> http_client_or_stop(
    std::expected<std::shared_ptr<net::HttpClient>, std::string> made) {
  // A success that holds a null pointer is treated as a failure too, so callers get a client they
  // can use without checking.
  if (made && *made) return std::move(*made);
  std::fprintf(stderr, "http client: %s\n", made ? "no client" : made.error().c_str());
  std::exit(101);
}

std::string computer_name() {
  // The buffer starts zeroed and its last byte is kept from gethostname, so a name cut at the
  // limit still ends in a null.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "desktop";
  return name;
}

// The length is passed as the precision because a string_view need not end in a null.
void log_to_stderr(std::string_view line) {
  std::fprintf(stderr, "[vexa-account] %.*s\n", static_cast<int>(line.size()), line.data());
}

void finish_pending_removals(AccountStore& store, const content::ContentStore& content, const LogLine& log) {
  const RemovalRecord record = store.removal_record();
  for (const std::string& problem : record.problems) log(problem);
  // An unreadable record is left out, since change_record refuses to replace it. A damaged one
  // yields no ids, so tidying it removes the file.
  if (record.readable && (record.damaged || !record.problems.empty() || !record.asked.empty()) &&
      !store.tidy_record()) {
    log("the record of deleted accounts could not be rewritten");
  }
  if (record.deleted.empty()) return;
  // Stays empty when no session is found; an empty value equals no id, so the loop below then
  // leaves the session secret alone.
  std::optional<std::string> stored;
  if (account::StoredSession s = account::read_persisted(*store.secrets()); s.kind == account::StoredSession::Kind::found) {
    stored = s.record.user.id;
  }
  for (const std::string& id : record.deleted) {
    // The sign-out that follows the deletion did not get as far as the stored session.
    const bool session_gone = id != stored || store.secrets()->delete_secret(account::kSessionSecret).has_value();
    // No store thread has this account's database at start: one try is all a folder gets.
    const bool files_gone = store.remove_account_data(id, std::chrono::milliseconds(0));
    const bool content_gone = content::forget_account_content(content, id);
    // All three steps have been tried by now, whatever the others gave; the id leaves the record
    // only when each succeeded, so a partial removal is repeated from the start.
    if (session_gone && files_gone && content_gone && !store.drop_pending_removal(id)) {
      log("the removal of a deleted account could not be taken off the record of deleted accounts");
    }
  }
}

std::optional<AccountParts> open_account(account::CredentialStore& credentials, const OpenAccountOptions& options) {
  std::optional<std::filesystem::path> folder = options.data_folder ? options.data_folder : default_data_folder();
  if (!folder) return std::nullopt;
  auto secrets = account::open_secret_store(*folder, credentials, options.service);
  if (!secrets) return std::nullopt;  // reported to the UI only as "keychain_unavailable"
  auto shared_secrets = std::make_shared<const account::SecretStore>(std::move(*secrets));
  account::EndpointSet endpoints = options.endpoints ? *options.endpoints : build_endpoint_set();
  std::shared_ptr<net::HttpClient> http = options.http;
  if (!http) {
    // Must come before the endpoints are moved into the account context below.
    net::ClientOptions client = http_client_options(endpoints);
    http = http_client_or_stop(options.make_http ? options.make_http(std::move(client))
                                                 : net::HttpClient::create(std::move(client)));
  }
  account::AccountHost host = options.host;
  if (host.host_name.empty()) host.host_name = computer_name();
  AccountParts parts;
  parts.store = std::make_shared<AccountStore>(*folder, shared_secrets, options.store_options);
  parts.account = std::make_shared<account::AccountContext>(std::move(endpoints), std::move(http), shared_secrets, std::move(host));
  parts.content = std::make_shared<content::ContentStore>(*folder / content::kContentRootFolder, shared_secrets);
  finish_pending_removals(*parts.store, *parts.content);
  return parts;
}

}  // namespace vexa::app_account
