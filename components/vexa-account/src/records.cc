/*
 * Keeps two kinds of record as JSON text in a SecretStore: the signed-in session under one fixed
 * name, and a pairing under a name made from the user id. Records are written as objects, while
 * the parsers also take arrays with the members in a fixed order. Of a session only the user and
 * the refresh token are kept; the access token and its expiry are not stored. The two readers
 * treat trouble differently: read_persisted folds a store failure into "no record", while
 * read_pairing reports it as an error.
 */
#include "vexa/account/records.h"

#include "vexa/base/try.h"
#include "vexa/base/uuid.h"

#include "vexa/vault/secret_bytes.h"


#include <array>
#include <cstdio>

namespace vexa::account {

namespace {

// The span borrows the text, so the text must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

json::value text_or_null(const std::optional<std::string>& t) {
  return t ? json::value(json::string(*t)) : json::value(nullptr);
}

// A member that may be text, null or missing: true with the text (or none); false for another type.
bool optional_text(const json::value* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// Only the id is required. In an object the other members may be missing; an array must have
// exactly four elements, with null for what is not known.
std::optional<User> read_user(const json::value& v) {
  User u;
  const json::value* id = nullptr;
  const json::value* email = nullptr;
  const json::value* name = nullptr;
  const json::value* provider = nullptr;
  if (const json::object* o = v.if_object()) {
    id = o->if_contains("id");
    email = o->if_contains("email");
    name = o->if_contains("name");
    provider = o->if_contains("provider");
  } else if (const json::array* a = v.if_array(); a != nullptr && a->size() == 4) {
    id = &(*a)[0], email = &(*a)[1], name = &(*a)[2], provider = &(*a)[3];
  } else {
    return std::nullopt;
  }
  if (id == nullptr || !id->is_string()) return std::nullopt;
  u.id = std::string(id->get_string());
  // A wrong type in an optional member, such as a number for the email, rejects the whole user
  // instead of dropping that member.
  if (!optional_text(email, u.email) || !optional_text(name, u.name) || !optional_text(provider, u.provider)) {
    return std::nullopt;
  }
  return u;
}

// Reads a secret as text and wipes the bytes it came in.
std::expected<std::optional<vault::SecretString>, SecretError> read_text(const SecretStore& secrets,
                                                                         std::string_view name) {
  VEXA_TRY_ASSIGN(auto bytes, secrets.read_secret(name));
  // An error means the store could not deliver; an empty optional inside a success means no such
  // secret exists.
  if (!bytes) return std::optional<vault::SecretString>();
  return std::optional<vault::SecretString>(vault::SecretString(bytes->begin(), bytes->end()));
}

// The result must pass the store's name check (letters, digits, '.', '_' and '-', within a maximum
// length); a user id that breaks it makes reading, writing and deleting the pairing fail.
std::string pairing_name(std::string_view user_id) { return std::string(kPairingPrefix) + std::string(user_id); }

}  // namespace

// The member names must match those in parse_persisted. The returned string holds the refresh
// token in plain text, so persist_session wipes it after use.
std::string persisted_json(const Persisted& record) {
  json::object o;
  o["user"] = user_json(record.user);
  o["refresh_token"] = record.refresh_token;
  return json::write_json(o);
}

std::string pairing_json(const Pairing& p) {
  json::object o;
  o["install_identity"] = p.install_identity;
  o["install_id"] = text_or_null(p.install_id);
  o["device_id"] = text_or_null(p.device_id);
  return json::write_json(o);
}

// Text of any other shape leaves both pointers null and ends at the same check as a missing
// member.
std::optional<Persisted> parse_persisted(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) return std::nullopt;
  const json::value* user = nullptr;
  const json::value* token = nullptr;
  if (const json::object* o = v->if_object()) {
    user = o->if_contains("user");
    token = o->if_contains("refresh_token");
  } else if (const json::array* a = v->if_array(); a != nullptr && a->size() == 2) {
    user = &(*a)[0], token = &(*a)[1];
  }
  if (user == nullptr || token == nullptr || !token->is_string()) return std::nullopt;
  auto u = read_user(*user);
  if (!u) return std::nullopt;
  return Persisted{std::move(*u), std::string(token->get_string())};
}

// Only the install identity is required: {"install_identity":"a"} gives a pairing with neither id
// set, the same state new_pairing starts from.
std::optional<Pairing> parse_pairing(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) return std::nullopt;
  const json::value* identity = nullptr;
  const json::value* install = nullptr;
  const json::value* device = nullptr;
  if (const json::object* o = v->if_object()) {
    identity = o->if_contains("install_identity");
    install = o->if_contains("install_id");
    device = o->if_contains("device_id");
  } else if (const json::array* a = v->if_array(); a != nullptr && a->size() == 3) {
    identity = &(*a)[0], install = &(*a)[1], device = &(*a)[2];
  }
  if (identity == nullptr || !identity->is_string()) return std::nullopt;
  Pairing p;
  p.install_identity = std::string(identity->get_string());
  if (!optional_text(install, p.install_id) || !optional_text(device, p.device_id)) return std::nullopt;
  return p;
}

std::expected<void, AccountError> persist_session(const AuthSession& session, const SecretStore& secrets) {
  vault::SecretString text;
  {
    std::string json_text = persisted_json(Persisted{session.user, session.refresh_token});
    text.assign(json_text.begin(), json_text.end());
    // Wiped before the block ends, because a string releases its memory without clearing it.
    vault::wipe(json_text.data(), json_text.size());
  }
  auto written = secrets.write_secret(kSessionSecret, bytes_of(text));
  // The wipe waits until write_secret returns, as the span only borrows this text, and comes
  // before the error check so that it happens on failure too.
  vault::wipe(text);
  if (!written) return std::unexpected(AccountError::keys(written.error()));
  return {};
}

StoredSession read_persisted(const SecretStore& secrets) {
  auto text = read_text(secrets, kSessionSecret);
  if (!text || !*text) return {};  // a read failure counts as no record
  auto record = parse_persisted(std::string_view((*text)->data(), (*text)->size()));
  // The parsed record holds its own copies of the strings, so wiping the source text leaves it
  // intact.
  vault::wipe(**text);
  if (!record) return StoredSession{StoredSession::Kind::unreadable, {}};
  return StoredSession{StoredSession::Kind::found, std::move(*record)};
}

// A store failure is returned as an error, so a caller does not mistake it for a device that was
// never paired.
std::expected<std::optional<Pairing>, AccountError> read_pairing(const SecretStore& secrets,
                                                                 std::string_view user_id) {
  auto text = read_text(secrets, pairing_name(user_id));
  if (!text) return std::unexpected(AccountError::keys(text.error()));
  if (!*text) return std::optional<Pairing>();
  auto p = parse_pairing(std::string_view((*text)->data(), (*text)->size()));
  vault::wipe(**text);
  return p;  // unreadable: none, overwritten by the next registration
}

// The whole record is written each time, so the pairing passed in must also carry the ids that are
// to be kept.
std::expected<void, AccountError> write_pairing(const SecretStore& secrets, std::string_view user_id,
                                                const Pairing& pairing) {
  const std::string text = pairing_json(pairing);
  auto written = secrets.write_secret(pairing_name(user_id), bytes_of(text));
  if (!written) return std::unexpected(AccountError::keys(written.error()));
  return {};
}

// Forgetting a pairing that does not exist succeeds, since delete_secret reports no error for a
// missing file.
std::expected<void, AccountError> forget_pairing(const SecretStore& secrets, std::string_view user_id) {
  auto removed = secrets.delete_secret(pairing_name(user_id));
  if (!removed) return std::unexpected(AccountError::keys(removed.error()));
  return {};
}

// Makes a new random identity on every call and stores nothing; it lasts only if the caller passes
// it to write_pairing.
Pairing new_pairing() { return Pairing{new_uuid_v4(), std::nullopt, std::nullopt}; }

std::string new_uuid_v4() { return base::random_uuid_v4(); }

}  // namespace vexa::account
