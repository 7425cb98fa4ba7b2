// open_account: builds the account side of the application context: finds the data folder,
// opens the secret store on the credential store (master key bootstrap and canary check), fixes
// the endpoint set and creates the account client and the account store.
//
// It never fails as such: when the data folder cannot be found or the secret store cannot be
// opened it answers nothing, and the commands then report "keychain_unavailable"; an HTTP client
// that cannot be made stops the process ("http client"). No secret or key text reaches a
// message.
//
// Blocking: talks to the credential store (D-Bus) and the disk; call from a blocking worker or
// the setup hook before the event loop runs.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/account/credential_store.h"
#include "vexa/content/content_store.h"
#include "vexa/net/http_client.h"
#include "vexa/store/store.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexa::app_account {

// The three exist together: each holds the one secret store by reference count.
struct AccountParts {
  std::shared_ptr<account::AccountContext> account;
  std::shared_ptr<AccountStore> store;
  std::shared_ptr<content::ContentStore> content;  // root "<data folder>/bundles"
};

struct OpenAccountOptions {
  std::optional<std::filesystem::path> data_folder;  // absent: the platform's application folder
  std::string service = std::string(account::kBundleIdentifier);
  store::StoreOptions store_options;
  // The program's one HTTP client; absent: a client of its own is made (tests) with `make_http`
  // (absent: `net::HttpClient::create`).
  std::shared_ptr<net::HttpClient> http;
  std::function<std::expected<std::shared_ptr<net::HttpClient>, std::string>(net::ClientOptions)> make_http;
  // Clock, blocking pool and host name of the account client (the host name is the computer's
  // when left empty).
  account::AccountHost host;
  // Absent: the endpoint set of this build.
  std::optional<account::EndpointSet> endpoints;
};

// "$XDG_DATA_HOME/dev.brightfen.vexa.desktop" (XDG_DATA_HOME defaulting to "$HOME/.local/share");
// none when neither variable gives an absolute folder.
std::optional<std::filesystem::path> default_data_folder();

// The endpoint set of this build (see endpoints.h) and the profile it was configured with
// ("release", "test" or "demo").
account::EndpointSet build_endpoint_set();
std::string_view build_endpoint_profile();
// The demo profile's extra CA: the local demo backend's own (its file, when it exists); none in
// every other profile.
std::optional<std::string> build_demo_ca_file();

// The options of the program's HTTP client: user agent "VEXA-Desktop/" + the version, 30 s.
net::ClientOptions http_client_options(const account::EndpointSet& endpoints);

// The program's HTTP client. One that cannot be made is an internal fault that valid settings
// never cause: the process stops with the error "http client" (exit status 101) rather than
// starting without a backend and blaming the keychain.
std::shared_ptr<net::HttpClient> http_client_or_stop(
    std::expected<std::shared_ptr<net::HttpClient>, std::string> made);

// The computer's name as the system reports it ("desktop" when it cannot be read).
std::string computer_name();

// Finishes the removals of deleted accounts that an earlier run could not finish (the account
// store's removal record: the backend answered 2xx to their deletion): each account's folder,
// database key, pairing and content-store files, and its stored session when the sign-out that
// follows a deletion was cut short (so a deleted account is never restored, not even offline).
// One that still fails stays on the record for the next start. A record not in today's form is
// rewritten in it (`AccountStore::tidy_record`). What of the record cannot be read goes to `log`,
// one line each; nothing of it stops the start. Runs before anything can open an account: nothing
// else uses the content store yet, so its versions lock is not taken.
using LogLine = std::function<void(std::string_view)>;
void log_to_stderr(std::string_view line);
void finish_pending_removals(AccountStore& store, const content::ContentStore& content,
                             const LogLine& log = log_to_stderr);

// Ends by finishing the pending removals (above), before the stored session is restored.
std::optional<AccountParts> open_account(account::CredentialStore& credentials, const OpenAccountOptions& options = {});

}  // namespace vexa::app_account
