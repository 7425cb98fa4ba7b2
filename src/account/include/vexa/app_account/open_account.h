// open_account: builds the account side of the application context: finds the data folder,
// opens the secret store on the credential store (master key bootstrap and canary check), fixes
// the endpoint set and creates the account client and the account store.
//
// It never fails as such: when the data folder cannot be found or the secret store cannot be
// opened it answers nothing, and the commands then report "keychain_unavailable". No secret or
// key text reaches a message.
//
// Blocking: talks to the credential store (D-Bus) and the disk; call from a blocking worker or
// the setup hook before the event loop runs.
#pragma once

#include "vexa/app_account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/account/credential_store.h"
#include "vexa/store/store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vexa::app_account {

struct AccountParts {
  std::shared_ptr<AccountContext> account;
  std::shared_ptr<AccountStore> store;
};

struct OpenAccountOptions {
  std::optional<std::filesystem::path> data_folder;  // absent: the platform's application folder
  std::string service = std::string(account::kBundleIdentifier);
  store::StoreOptions store_options;
  std::shared_ptr<BackendClient> http;  // the backend client, once built into the program
};

// "$XDG_DATA_HOME/dev.brightfen.vexa.desktop" (XDG_DATA_HOME defaulting to "$HOME/.local/share");
// none when neither variable gives an absolute folder.
std::optional<std::filesystem::path> default_data_folder();

// The endpoint set of this build (see endpoints.h).
EndpointSet build_endpoint_set();

std::optional<AccountParts> open_account(account::CredentialStore& credentials, const OpenAccountOptions& options = {});

}  // namespace vexa::app_account
