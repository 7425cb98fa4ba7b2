// The statements over `report_outbox`: queued question and handout reports waiting to be sent.
//
// Every function runs inside the caller's store job; writers run inside the caller's immediate
// transaction and neither begin nor commit it.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sync {

struct QueuedReport {
  std::string id;
  std::string body;   // compact JSON text
  std::string route;  // the backend path
};

store::StoreResult<void> insert_outbox_report(store::Connection& c, std::string_view id, std::string_view body,
                                              std::int64_t created_at, std::string_view route);
// The oldest first (created_at, then id), at most `limit`.
store::StoreResult<std::vector<QueuedReport>> select_outbox_reports(store::Connection& c, std::int64_t limit);
store::StoreResult<void> delete_outbox_report(store::Connection& c, std::string_view id);
// One more failed send for `id`; every report that reached `max_attempts` is dropped.
store::StoreResult<void> fail_outbox_report(store::Connection& c, std::string_view id, std::int64_t max_attempts);

}  // namespace vexa::sync
