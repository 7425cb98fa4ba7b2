/*
 * Turns a SyncStatus into the JSON sent with status events, where "last" is null before the first
 * result and otherwise an object whose "state" decides which other members it has.
 */
#include "vexa/sync/sync_status.h"

namespace vexa::sync {

json::value sync_status_json(const SyncStatus& status) {
  json::object o;
  o["running"] = status.running;
  if (!status.last) {
    o["last"] = nullptr;
  } else if (status.last->ok()) {
    const SyncLast& l = *status.last;
    json::object last;
    last["state"] = "ok";
    last["pulled"] = l.pulled;
    last["pushed"] = l.pushed;
    last["would_push"] = l.would_push;
    last["refused"] = l.refused;
    last["unavailable"] = l.unavailable;
    last["pending_pictures"] = l.pending_pictures;
    o["last"] = std::move(last);
  } else {
    const ClassifiedError& f = status.last->failure;
    json::object last;
    last["state"] = "failed";
    last["issue"] = issue_word(f.issue);
    // The two optional members are left out when unset, not written as null, so readers must check
    // for them.
    if (f.min_version) last["min_version"] = *f.min_version;
    if (f.retry_after_secs) last["retry_after_secs"] = *f.retry_after_secs;
    o["last"] = std::move(last);
  }
  o["changed"] = status.changed;
  return o;
}

}  // namespace vexa::sync
