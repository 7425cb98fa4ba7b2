/*
 * Reads, writes and deletes credentials over D-Bus through libsecret. Each public method takes the
 * mutex, runs one helper and passes its result through forget_on_failure. Every helper connects
 * first; reading and deleting then search all collections by the two attributes and refuse if a
 * match is locked, while writing goes straight to the default collection. A read that finds
 * nothing also asks whether a collection is locked before it reports an absent entry. Small owning
 * wrappers hold the GLib objects, so the early error returns release them.
 */
#include "vexa/platform/secret_service_credential_store.h"

#include <libsecret/secret.h>

#include <string>

namespace vexa::platform {
namespace {

using account::SecretError;

// Items carry exactly the attributes "service" and "entry". The schema name is not matched, so an
// item stored by another tool with the same two attributes is the same credential.
const SecretSchema kSchema = {
    "dev.brightfen.vexa.desktop.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The tests compare this text word for word in the probe's output.
constexpr const char* kLockedMessage = "the keyring is locked";

// Owns one GObject reference. It takes over the reference it is given without adding one, and
// copying is deleted because two owners would release the same reference twice.
template <class T>
struct GPtr {
  T* p = nullptr;
  GPtr() = default;
  explicit GPtr(T* ptr) : p(ptr) {}
  ~GPtr() {
    if (p) g_object_unref(p);
  }
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Owns the GError of a call. GLib expects the pointer to be null when out() is passed, so one
// Error may serve several calls only while none of them has failed. The fallback text covers calls
// that fail without setting an error.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  SecretError keychain(const char* fallback) const {
    return SecretError::keychain(e && e->message ? e->message : fallback);
  }
};

// A list of SecretItem references, released with the list.
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Attribute table for (service, entry); the strings live in the caller's std::strings.
struct Attributes {
  std::string service, entry;
  // The table has no destroy functions and holds bare pointers: the keys are literals, the values
  // point into the two strings above. The strings must stay unchanged while the table is in use,
  // and a copied object would share a table pointing into the original.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(std::string_view s, std::string_view e) : service(s), entry(e) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("entry"), entry.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Fills the caller's wrapper, which keeps the reference. The returned pointer only signals
// success. OPEN_SESSION prepares the session through which secrets are transferred; collections
// are not loaded.
std::expected<GPtr<SecretService>*, SecretError> connect(GPtr<SecretService>& out) {
  Error error;
  out.p = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!out) return std::unexpected(error.keychain("the Secret Service is not available"));
  return &out;
}

// Every item with these attributes in any collection, locked or not, without unlocking anything.
std::expected<void, SecretError> search(SecretService* service, const Attributes& attributes, ItemList& items) {
  Error error;
  // Without SECRET_SEARCH_ALL only one match would come back. An empty result is a null list, the
  // same as on failure, so the error decides and not the list.
  items.list = secret_service_search_sync(service, &kSchema, attributes.table, SECRET_SEARCH_ALL, nullptr,
                                          error.out());
  if (error.e) return std::unexpected(error.keychain("the search failed"));
  return {};
}

bool any_item_locked(const ItemList& items) {
  for (GList* l = items.list; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  }
  return false;
}

// One property of an object of the Secret Service, read straight over D-Bus (no proxies, so no
// item of any collection is loaded).
GVariant* get_property(SecretService* service, const char* path, const char* interface, const char* property,
                       Error& error) {
  // The reply is a tuple around a variant. Unpacking it yields a new reference to the inner value,
  // so the reply can be released here while the caller must unref the result. Null means failure,
  // with error set; -1 selects the default timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Some Secret Service implementations hide the items of a locked collection: when nothing was
// found, a locked collection means "cannot tell", not "no entry".
std::expected<void, SecretError> require_no_locked_collection(SecretService* service) {
  Error error;
  GVariant* paths = get_property(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 "Collections", error);
  if (paths == nullptr) return std::unexpected(error.keychain("the keyrings cannot be listed"));
  bool locked = false;
  bool failed = false;
  if (g_variant_is_of_type(paths, G_VARIANT_TYPE("ao"))) {
    GVariantIter iter;
    const char* path = nullptr;
    g_variant_iter_init(&iter, paths);
    // "&o" borrows each path from paths, which is why paths is released only after the loop. The
    // first locked or unreadable collection ends it: with the second of three locked, the third is
    // never asked. Stopping on failure also keeps error from being reused once set.
    while (!locked && !failed && g_variant_iter_next(&iter, "&o", &path)) {
      GVariant* value = get_property(service, path, "org.freedesktop.Secret.Collection", "Locked", error);
      if (value == nullptr) {
        failed = true;
      } else {
        locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
      }
    }
  }
  g_variant_unref(paths);
  if (failed) return std::unexpected(error.keychain("the keyrings cannot be listed"));
  if (locked) return std::unexpected(SecretError::keychain(kLockedMessage));
  return {};
}

}  // namespace

// No bus traffic happens here; the connection is made by the first operation, so an absent Secret
// Service shows up there.
std::unique_ptr<CredentialStore> make_os_credential_store() {
  return std::make_unique<SecretServiceCredentialStore>();
}

namespace {

// The result has two levels: an error when the state cannot be told, an empty optional when the
// entry is absent, and otherwise the bytes.
std::expected<std::optional<vault::SecretBytes>, SecretError> get_entry(std::string_view service_name,
                                                                          std::string_view entry) {
  GPtr<SecretService> service;
  if (auto connected = connect(service); !connected) return std::unexpected(connected.error());
  Attributes attributes(service_name, entry);
  ItemList items;
  if (auto found = search(service.get(), attributes, items); !found) return std::unexpected(found.error());

  if (items.list == nullptr) {
    if (auto open = require_no_locked_collection(service.get()); !open) return std::unexpected(open.error());
    return std::optional<vault::SecretBytes>{};
  }
  // One locked match is enough to refuse, even beside unlocked ones, since the locked one could be
  // the newest.
  if (any_item_locked(items)) return std::unexpected(SecretError::keychain(kLockedMessage));

  // Normally one item; if another tool left more, the most recently written one counts.
  SecretItem* item = SECRET_ITEM(items.list->data);
  // The strict comparison keeps the earlier item on a tie: with times 100, 300, 300 the second one
  // is chosen.
  for (GList* l = items.list->next; l; l = l->next) {
    if (secret_item_get_modified(SECRET_ITEM(l->data)) > secret_item_get_modified(item)) item = SECRET_ITEM(l->data);
  }
  Error error;
  // The search did not ask for secrets, so the value has to be loaded before
  // secret_item_get_secret can return it.
  if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
    return std::unexpected(error.keychain("the secret cannot be read"));
  }
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return std::unexpected(SecretError::keychain("the secret cannot be read"));
  gsize size = 0;
  // The explicit size keeps embedded zero bytes. The data belongs to value, so bytes must be built
  // before the unref below.
  const gchar* data = secret_value_get(value, &size);
  vault::SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                           reinterpret_cast<const std::uint8_t*>(data) + size);
  secret_value_unref(value);
  return std::optional<vault::SecretBytes>(std::move(bytes));
}

std::expected<void, SecretError> set_entry(std::string_view service_name, std::string_view entry,
                                            std::span<const std::uint8_t> value) {
  GPtr<SecretService> service;
  if (auto connected = connect(service); !connected) return std::unexpected(connected.error());

  Error error;
  // COLLECTION_NONE skips loading the items. Null without an error means that no collection has
  // the default alias, hence the two separate checks.
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (error.e) return std::unexpected(error.keychain("the default keyring cannot be opened"));
  if (!collection) return std::unexpected(SecretError::keychain("there is no default keyring"));
  // Writing into a locked collection would raise an unlock prompt; the caller reports the
  // locked state instead and the user retries after unlocking.
  if (secret_collection_get_locked(collection.get())) return std::unexpected(SecretError::keychain(kLockedMessage));

  const char* text = reinterpret_cast<const char*>(value.data());
  // This only picks the content type; the stored bytes are the same either way. A zero byte fails
  // the validation, so 00 FF is marked as binary, while an empty value counts as text.
  const bool is_text = g_utf8_validate_len(text, value.size(), nullptr);
  SecretValue* secret = secret_value_new(text, static_cast<gssize>(value.size()),
                                         is_text ? "text/plain" : "application/octet-stream");
  Attributes attributes(service_name, entry);
  const std::string label = "VEXA Desktop: " + attributes.entry;
  // REPLACE overwrites an item with the same attributes in this collection instead of adding a
  // second one.
  GPtr<SecretItem> item(secret_item_create_sync(collection.get(), &kSchema, attributes.table, label.c_str(), secret,
                                                SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
  secret_value_unref(secret);
  if (!item) return std::unexpected(error.keychain("the request was cancelled"));
  return {};
}

std::expected<void, SecretError> delete_entry(std::string_view service_name, std::string_view entry) {
  GPtr<SecretService> service;
  if (auto connected = connect(service); !connected) return std::unexpected(connected.error());
  Attributes attributes(service_name, entry);
  ItemList items;
  if (auto found = search(service.get(), attributes, items); !found) return std::unexpected(found.error());
  // Checked before the first deletion, so a locked match leaves the unlocked ones in place too.
  // With no match the loop does nothing and the call succeeds, which makes deleting twice
  // harmless.
  if (any_item_locked(items)) return std::unexpected(SecretError::keychain(kLockedMessage));
  for (GList* l = items.list; l; l = l->next) {
    Error error;
    // A failure stops the loop; items deleted before it stay deleted.
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, error.out())) {
      return std::unexpected(error.keychain("the request was cancelled"));
    }
  }
  return {};
}

// After a failure the cached connection to the Secret Service is dropped, so that a retry (the
// user unlocked the keyring, or the daemon came back) starts from a fresh session.
template <class R>
R forget_on_failure(R result) {
  // Tests only for an error: an empty optional from a read is a success and keeps the connection.
  // The helper has already released its own service reference by now, and the caller still holds
  // the mutex.
  if (!result) secret_service_disconnect();
  return result;
}

}  // namespace

std::expected<std::optional<vault::SecretBytes>, SecretError> SecretServiceCredentialStore::keyring_get(
    std::string_view service, std::string_view entry) {
  std::lock_guard lock(mutex_);
  return forget_on_failure(get_entry(service, entry));
}

std::expected<void, SecretError> SecretServiceCredentialStore::keyring_set(std::string_view service,
                                                                           std::string_view entry,
                                                                           std::span<const std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  return forget_on_failure(set_entry(service, entry, value));
}

std::expected<void, SecretError> SecretServiceCredentialStore::keyring_delete(std::string_view service,
                                                                              std::string_view entry) {
  std::lock_guard lock(mutex_);
  return forget_on_failure(delete_entry(service, entry));
}

}  // namespace vexa::platform
