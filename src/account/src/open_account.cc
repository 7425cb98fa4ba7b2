#include "vexa/app_account/open_account.h"

#include "vexa_account_endpoints.h"

#include <cstdlib>

namespace vexa::app_account {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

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

EndpointSet build_endpoint_set() {
  EndpointSet e;
  e.api_base = VEXA_API_BASE;
  e.auth_base = VEXA_AUTH_BASE;
  e.publishable_key = VEXA_AUTH_PUBLISHABLE_KEY;
  e.redirect_url = "vexa://auth/callback";
  e.sign_in_page = std::string(VEXA_SITE_BASE) + "/auth/desktop";
  e.app_version = VEXA_APP_VERSION;
  return e;
}

std::optional<AccountParts> open_account(account::CredentialStore& credentials, const OpenAccountOptions& options) {
  std::optional<std::filesystem::path> folder = options.data_folder ? options.data_folder : default_data_folder();
  if (!folder) return std::nullopt;
  auto secrets = account::open_secret_store(*folder, credentials, options.service);
  if (!secrets) return std::nullopt;  // reported to the UI only as "keychain_unavailable"
  auto shared_secrets = std::make_shared<const account::SecretStore>(std::move(*secrets));
  AccountParts parts;
  parts.account = std::make_shared<AccountContext>(build_endpoint_set(), shared_secrets, options.http);
  parts.store = std::make_shared<AccountStore>(*folder, shared_secrets, options.store_options);
  return parts;
}

}  // namespace vexa::app_account
