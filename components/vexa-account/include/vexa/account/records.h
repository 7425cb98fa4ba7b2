// The account's stored records, each one sealed secret of compact JSON:
// - "session": `Persisted` {"user": <User>, "refresh_token": <text>}, the signed-in user and the
//   newest refresh token (access tokens are never stored);
// - "pairing-" + user id: `Pairing` {"install_identity", "install_id", "device_id"}, this
//   install's identity for that user and the ids the backend gave it;
// - "app-floor": the minimum application version the backend asks for (plain text).
//
// Blocking: every function here reads, writes or removes a file (writes end with fsync); the
// account operations call them on the blocking pool. Bytes read from the store are wiped after
// parsing.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"
#include "vexa/account/secret_store.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::account {

inline constexpr std::string_view kSessionSecret = "session";
inline constexpr std::string_view kPairingPrefix = "pairing-";
inline constexpr std::string_view kAppFloorSecret = "app-floor";

struct Persisted {
  User user;
  std::string refresh_token;
};

struct Pairing {
  std::string install_identity;  // a version 4 UUID, lower case
  std::optional<std::string> install_id;
  std::optional<std::string> device_id;
  bool operator==(const Pairing&) const = default;
};

// The JSON texts (compact, members in the order above).
std::string persisted_json(const Persisted& record);
std::string pairing_json(const Pairing& pairing);

// Readers: members in any order (others ignored) or the array forms ([user, refresh_token];
// a user as [id, email, name, provider]; a pairing as [identity, install_id, device_id]).
// Nothing when the text is not such a record ("id" required; "email", "name", "provider" text,
// null or missing; a value of another type makes the record unreadable).
std::optional<Persisted> parse_persisted(std::string_view text);
std::optional<Pairing> parse_pairing(std::string_view text);

// Writes the session's user and refresh token to "session".
std::expected<void, AccountError> persist_session(const AuthSession& session, const SecretStore& secrets);

struct StoredSession {
  enum class Kind { missing, unreadable, found };
  Kind kind = Kind::missing;
  Persisted record;  // found only
};
// "session": missing (also when it cannot be read at all), unreadable (present but not a
// `Persisted`), or found.
StoredSession read_persisted(const SecretStore& secrets);

// The user's pairing; none when missing or unreadable; Keys when the store fails.
std::expected<std::optional<Pairing>, AccountError> read_pairing(const SecretStore& secrets, std::string_view user_id);
std::expected<void, AccountError> write_pairing(const SecretStore& secrets, std::string_view user_id,
                                                const Pairing& pairing);
// A missing pairing is no error.
std::expected<void, AccountError> forget_pairing(const SecretStore& secrets, std::string_view user_id);
// A pairing with a new install identity and no ids.
Pairing new_pairing();

// A random (version 4) UUID, 36 lower-case characters.
std::string new_uuid_v4();

}  // namespace vexa::account
