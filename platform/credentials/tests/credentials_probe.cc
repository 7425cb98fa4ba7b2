// Test-only probe: runs one credential-store or secret-store call against the Secret Service of
// the session bus it was started on, and prints the outcome on one line. The tests start it on
// private buses (one without any Secret Service, one whose keyring they lock).
//
//   probe open <data folder> <service>       -> "ok" | "error: <display text>"
//   probe get <service> <entry>              -> "none" | "value <length>" | "error: ..."
//   probe set <service> <entry> <value>      -> "ok" | "error: ..."
//   probe delete <service> <entry>           -> "ok" | "error: ..."
//   probe lock                               -> "locked <collections>" | "error: ..."
#include "vexa/account/secret_store.h"
#include "vexa/platform/secret_service_credential_store.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <string>

using vexa::account::to_string;

namespace {

int report(bool ok, const std::string& text) {
  std::printf("%s\n", text.c_str());
  return ok ? 0 : 1;
}

int lock_all() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) return report(false, std::string("error: ") + error->message);
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  const gint n = secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  const int count = static_cast<int>(g_list_length(locked));
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  if (n < 0 || error) return report(false, std::string("error: ") + (error ? error->message : "lock failed"));
  return report(true, "locked " + std::to_string(count));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  vexa::platform::SecretServiceCredentialStore store;
  if (command == "open" && argc == 4) {
    auto opened = vexa::account::open_secret_store(argv[2], store, argv[3]);
    return opened ? report(true, "ok") : report(false, "error: " + to_string(opened.error()));
  }
  if (command == "get" && argc == 4) {
    auto value = store.keyring_get(argv[2], argv[3]);
    if (!value) return report(false, "error: " + to_string(value.error()));
    return report(true, *value ? "value " + std::to_string((*value)->size()) : "none");
  }
  if (command == "set" && argc == 5) {
    const std::string text = argv[4];
    auto set = store.keyring_set(argv[2], argv[3],
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return set ? report(true, "ok") : report(false, "error: " + to_string(set.error()));
  }
  if (command == "delete" && argc == 4) {
    auto deleted = store.keyring_delete(argv[2], argv[3]);
    return deleted ? report(true, "ok") : report(false, "error: " + to_string(deleted.error()));
  }
  if (command == "lock" && argc == 2) return lock_all();
  std::fprintf(stderr, "usage: vexa_credentials_probe open|get|set|delete|lock ...\n");
  return 2;
}
