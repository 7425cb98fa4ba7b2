// EngineError: why an engine request or run failed, and its class: the word the sync status
// shows (`SyncIssue`) and whether the account state must change.
//
// A refusal by the backend is kept as the class of its status and the body's error code, as the
// backend client's classifier reads them (`account::classify_failure`), never as a bare status
// number: the classification below only needs to tell these classes apart. Pure values; any
// thread.
#pragma once

#include "vexa/account/backend_errors.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sync {

using account::RefusalClass;

struct EngineError {
  enum class Kind : std::uint8_t {
    Http,                // the backend (or storage) refused: `refusal`, `code`, `min_version`, `retry_after_secs`
    Network,             // no usable reply, or no token because the network is unreachable
    FullResyncRequired,  // the backend moved to another epoch: `epoch`
    StoreFailure,        // a store job failed or never answered: `store`
    MalformedReply,      // a reply lacks a required member or has one of the wrong type: `detail`
    AuthUnavailable,     // the sign-in service could not refresh the token for a passing reason
  };
  Kind kind = Kind::Network;
  RefusalClass refusal = RefusalClass::other;
  std::optional<std::string> code;
  std::optional<std::string> min_version;
  std::optional<std::uint64_t> retry_after_secs;
  std::int64_t epoch = 0;
  store::StoreError store;
  std::string detail;

  static EngineError http(RefusalClass refusal, std::optional<std::string> code = std::nullopt) {
    EngineError e;
    e.kind = Kind::Http;
    e.refusal = refusal;
    e.code = std::move(code);
    return e;
  }
  static EngineError network(std::string detail = {}) {
    EngineError e;
    e.kind = Kind::Network;
    e.detail = std::move(detail);
    return e;
  }
  static EngineError full_resync(std::int64_t epoch) {
    EngineError e;
    e.kind = Kind::FullResyncRequired;
    e.epoch = epoch;
    return e;
  }
  static EngineError store_failure(store::StoreError error) {
    EngineError e;
    e.kind = Kind::StoreFailure;
    e.store = std::move(error);
    return e;
  }
  static EngineError malformed(std::string what) {
    EngineError e;
    e.kind = Kind::MalformedReply;
    e.detail = std::move(what);
    return e;
  }
  static EngineError auth_unavailable() {
    EngineError e;
    e.kind = Kind::AuthUnavailable;
    return e;
  }
  bool is(Kind k) const { return kind == k; }
  bool is_refusal(RefusalClass r) const { return kind == Kind::Http && refusal == r; }
  bool has_code(std::string_view c) const { return code && *code == c; }
};

// For logs and test failures.
std::string describe(const EngineError& error);

enum class SyncIssue : std::uint8_t {
  offline,
  transient,
  device_revoked,
  update_required,
  paused,
  sign_in_again,
  account_gone,
};

// "offline", "transient", "device_revoked", "update_required", "paused", "sign_in_again",
// "account_gone".
std::string_view issue_word(SyncIssue issue);

struct ClassifiedError {
  SyncIssue issue = SyncIssue::transient;
  std::optional<std::string> min_version;
  std::optional<std::uint64_t> retry_after_secs;
  bool operator==(const ClassifiedError&) const = default;
};

// First matching rule: Network -> offline; FullResyncRequired, StoreFailure, MalformedReply,
// AuthUnavailable -> transient; a refusal: unauthorized -> sign_in_again; forbidden with
// "device_revoked" or "device_unknown" -> device_revoked, "no_vexa_profile" -> account_gone,
// "session_revoked" -> sign_in_again; update_required -> update_required; unavailable with
// "sync_paused" -> paused; anything else transient. Codes compare exactly. min_version and
// retry_after_secs are copied from a refusal whatever its issue.
ClassifiedError classify_engine_error(const EngineError& error);

}  // namespace vexa::sync
