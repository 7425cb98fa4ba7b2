/*
 * Stores a report locally, posts it to the backend and records the result, so that a failed post
 * can be tried again later. queue_report writes the row under a fresh id and hands back a
 * ReportClaim, send_report posts a body and then deletes the row or counts a failure, and
 * flush_report_outbox goes through the stored rows and sends those that no one in the process has
 * claimed. The shared claim set keeps two senders off the same report, so a claim has to outlive
 * the send it covers.
 */
#include "vexa/sync/report_outbox.h"

#include "store_wait.h"
#include "vexa/account/backend_errors.h"
#include "vexa/base/json_access.h"
#include "vexa/base/uuid.h"
#include "vexa/sync/storage/report_outbox.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

// The reports some sender of this process holds.
struct Claims {
  // Held just for one insert or erase and never across a co_await, so a slow post does not block
  // other claims.
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

Claims& claims() {
  static Claims all;
  return all;
}

// Decides the fate of the stored row: failed keeps it for another attempt, and every other outcome
// makes send_report delete it.
ReportOutcome outcome_of(const account::ApiOutcome& reply) {
  if (!reply) return ReportOutcome::failed;
  if (account::is_success(*reply)) {
    const auto said = base::json_text(base::json_member(reply->body, "status"));
    return said && *said == "already_reported" ? ReportOutcome::already_reported : ReportOutcome::sent;
  }
  const account::BackendFailure f = account::classify_failure(*reply);
  // Tested before the 4xx range, since a rate limit normally comes as status 429 and would
  // otherwise count as rejected and lose the report.
  if (f.is(account::RefusalClass::too_many_requests)) {
    return f.has_code("daily_limit_reached") ? ReportOutcome::daily_limit_reached : ReportOutcome::failed;
  }
  // An unauthorized refusal is about the session and not the report, so it falls through to failed
  // and the row stays. A 503 also skips this branch and ends as failed.
  if (reply->status >= 400 && reply->status <= 499 && !f.is(account::RefusalClass::unauthorized)) {
    return ReportOutcome::rejected;
  }
  return ReportOutcome::failed;
}

}  // namespace

json::object question_report_body(const QuestionReport& report) {
  json::object out;
  out["question_id"] = report.question_id;
  out["exam_id"] = report.exam_id;
  out["content_version"] = report.content_version;
  out["reason"] = report.reason;
  if (report.comment) out["comment"] = *report.comment;
  if (report.topic_id) out["topic_id"] = *report.topic_id;
  // The single id repeats the first entry of the list. Both fields are left out when nothing was
  // selected, which also keeps front() off an empty vector.
  if (!report.selected_option_ids.empty()) {
    out["selected_option_id"] = report.selected_option_ids.front();
    out["selected_option_ids"] = base::json_text_array(report.selected_option_ids);
  }
  if (report.was_correct) out["was_correct"] = *report.was_correct;
  return out;
}

json::object handout_report_body(const HandoutReport& report) {
  json::object out;
  out["handout_id"] = report.handout_id;
  out["block_id"] = report.block_id;
  out["block_hash"] = report.block_hash;
  out["doc_hash"] = report.doc_hash;
  out["content_version"] = report.content_version;
  out["online"] = report.online;
  out["target"] = report.target;
  out["reason"] = report.reason;
  if (report.comment) out["comment"] = *report.comment;
  if (report.page_label) out["page_label"] = *report.page_label;
  if (report.quote) out["quote"] = *report.quote;
  if (report.anchor) out["anchor"] = *report.anchor;
  return out;
}

// The insert doubles as the test: if the id is already in the set, second is false and the caller
// gets nothing, so an id has at most one owner at a time.
std::optional<ReportClaim> ReportClaim::take(std::string id) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  if (!all.ids.insert(id).second) return std::nullopt;
  return ReportClaim(std::move(id));
}

// The source must end up empty, which a plain string move does not promise. Otherwise its
// destructor would release an id that the new object still holds.
ReportClaim::ReportClaim(ReportClaim&& other) noexcept : id_(std::exchange(other.id_, std::string())) {}

ReportClaim::~ReportClaim() {
  if (id_.empty()) return;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  all.ids.erase(id_);
}

// Returns the claim for the caller to keep until send_report has finished. If the insert fails,
// the claim is destroyed on return and its id becomes free again.
asio::awaitable<std::optional<ReportClaim>> queue_report(const ReportPort& port, json::object body,
                                                        std::string_view backend_path, std::int64_t created_at) {
  // Taken before it is stored, so that no flush can see the report unclaimed.
  std::optional<ReportClaim> claim = ReportClaim::take(base::random_uuid_v4());
  if (!claim) co_return std::nullopt;
  auto insert = [id = claim->id(), text = json::write_json(json::value(std::move(body))),
                 route = std::string(backend_path), created_at](store::Connection& c) {
    return insert_outbox_report(c, id, text, created_at, route);
  };
  auto queued = co_await wait_write_job(*port.blocking, port.store, std::move(insert));
  if (!queued) co_return std::nullopt;
  co_return claim;
}

asio::awaitable<ReportOutcome> send_report(const ReportPort& port, std::string id, std::string route,
                                           json::value body) {
  // Any stored route other than the handout one is posted to the question path, so the request
  // path is always one of these two constants.
  const std::string_view path = route == account::api::kReportHandout ? account::api::kReportHandout
                                                                       : account::api::kReportQuestion;
  const account::ApiOutcome reply =
      co_await account::send(*port.account, account::BackendRequest::post(path, std::move(body)));
  const ReportOutcome outcome = outcome_of(reply);
  auto record = [id = std::move(id), outcome](store::Connection& c) {
    // Counting the failure can also remove the row, once its attempts reach kMaxReportAttempts.
    if (outcome == ReportOutcome::failed) return fail_outbox_report(c, id, kMaxReportAttempts);
    return delete_outbox_report(c, id);
  };
  co_await wait_write_job(*port.blocking, port.store, std::move(record));  // a failed record is ignored
  co_return outcome;
}

// One failure stops a route for the rest of the flush, but not the other route. With rows
// question, handout, question, a failed first post leaves the third unsent and its attempts
// unchanged, while the handout still goes out.
asio::awaitable<void> flush_report_outbox(const ReportPort& port) {
  auto select = [](store::Connection& c) { return select_outbox_reports(c, kReportFlushLimit); };
  auto queued = co_await wait_store_job(*port.blocking, port.store, std::move(select));
  if (!queued) co_return;
  std::vector<std::string> skipped;
  for (QueuedReport& report : *queued) {
    if (std::find(skipped.begin(), skipped.end(), report.route) != skipped.end()) continue;
    const std::optional<ReportClaim> claim = ReportClaim::take(report.id);
    if (!claim) continue;  // being sent by the route that queued it, or by another flush
    auto parsed = json::parse_json(report.body);
    json::value body = parsed ? std::move(*parsed) : json::value(nullptr);  // text that is not JSON goes out as null
    const std::string route = report.route;
    const ReportOutcome outcome = co_await send_report(port, std::move(report.id), report.route, std::move(body));
    if (outcome == ReportOutcome::failed) skipped.push_back(route);
  }
}

}  // namespace vexa::sync
