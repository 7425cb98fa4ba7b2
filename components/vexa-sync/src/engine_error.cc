/*
 * Sorts engine errors into sync issues and words both as text. Kinds other than Http are settled
 * by the kind alone; an Http refusal is settled by its class and, for some classes, its code. An
 * Http refusal that matches no rule stays transient, and engine_run then still pushes after a
 * failed pull unless the backend asked for a wait.
 */
#include "vexa/sync/engine_error.h"

namespace vexa::sync {

std::string_view issue_word(SyncIssue issue) {
  switch (issue) {
    case SyncIssue::offline: return "offline";
    case SyncIssue::transient: return "transient";
    case SyncIssue::device_revoked: return "device_revoked";
    case SyncIssue::update_required: return "update_required";
    case SyncIssue::paused: return "paused";
    case SyncIssue::sign_in_again: return "sign_in_again";
    case SyncIssue::account_gone: return "account_gone";
  }
  return "transient";
}

ClassifiedError classify_engine_error(const EngineError& e) {
  switch (e.kind) {
    case EngineError::Kind::Network: return {SyncIssue::offline, std::nullopt, std::nullopt};
    case EngineError::Kind::FullResyncRequired:
    case EngineError::Kind::StoreFailure:
    case EngineError::Kind::MalformedReply:
    case EngineError::Kind::AuthUnavailable: return {SyncIssue::transient, std::nullopt, std::nullopt};
    case EngineError::Kind::Http: break;
  }
  // Only Http errors pass on a minimum version and a retry delay. Starting as transient covers
  // refusals not named below, such as forbidden with blob_corrupt.
  ClassifiedError out{SyncIssue::transient, e.min_version, e.retry_after_secs};
  if (e.refusal == RefusalClass::unauthorized) {
    out.issue = SyncIssue::sign_in_again;
  } else if (e.refusal == RefusalClass::forbidden && (e.has_code("device_revoked") || e.has_code("device_unknown"))) {
    // The client itself reports device_unknown too, when the account layer answers NotPaired.
    out.issue = SyncIssue::device_revoked;
  } else if (e.refusal == RefusalClass::forbidden && e.has_code("no_vexa_profile")) {
    out.issue = SyncIssue::account_gone;
  } else if (e.refusal == RefusalClass::forbidden && e.has_code("session_revoked")) {
    // Shares its class with a revoked device, so only the code tells them apart.
    out.issue = SyncIssue::sign_in_again;
  } else if (e.refusal == RefusalClass::update_required) {
    out.issue = SyncIssue::update_required;
  } else if (e.refusal == RefusalClass::unavailable && e.has_code("sync_paused")) {
    out.issue = SyncIssue::paused;
  }
  return out;
}

std::string describe(const EngineError& e) {
  switch (e.kind) {
    // The refusal class prints as its enum number, and an absent code as empty text.
    case EngineError::Kind::Http: return "http refusal " + std::to_string(static_cast<int>(e.refusal)) + " " + e.code.value_or("");
    case EngineError::Kind::Network: return "network " + e.detail;
    case EngineError::Kind::FullResyncRequired: return "full resync required, epoch " + std::to_string(e.epoch);
    case EngineError::Kind::StoreFailure: return "store failure: " + store::describe(e.store);
    case EngineError::Kind::MalformedReply: return "malformed reply: " + e.detail;
    case EngineError::Kind::AuthUnavailable: return "sign-in service unavailable";
  }
  return "engine error";
}

}  // namespace vexa::sync
