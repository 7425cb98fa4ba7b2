// Question and handout reports: the body is checked and turned into the backend's form, queued in
// the report outbox and sent at once. A report that cannot be sent now stays queued for the next
// sync run; one the backend refused is dropped and the page is told so.
#include "report_bodies.h"
#include "route_fns.h"

#include "vexa/account/api_paths.h"
#include "vexa/sync/report_outbox.h"

namespace vexa::routes {

namespace {

using sync::ReportOutcome;

// The backend body of a route body: checked into the typed report, then shaped by the outbox.
std::optional<json::object> question_report(const json::value& body) {
  auto report = parse_question_report(body);
  if (!report) return std::nullopt;
  return sync::question_report_body(*report);
}

std::optional<json::object> handout_report(const json::value& body) {
  auto report = parse_handout_report(body);
  if (!report) return std::nullopt;
  return sync::handout_report_body(*report);
}

struct ReportKind {
  std::optional<json::object> (*backend_body)(const json::value& body);
  std::string_view backend_path;
  bool says_already;  // an earlier report of the same thing answers {"ok": true, "already": true}
};

constexpr ReportKind kQuestionReport{question_report, account::api::kReportQuestion, false};
constexpr ReportKind kHandoutReport{handout_report, account::api::kReportHandout, true};

RouteReply ok_reply(std::string_view flag = {}) {
  json::object body;
  body["ok"] = true;
  if (!flag.empty()) body[flag] = true;
  return view_reply(json::value(std::move(body)));
}

asio::awaitable<RouteReply> report_route(RouteCall& call, const ReportKind& kind) {
  std::optional<json::object> report = kind.backend_body(call.body);
  if (!report) co_return invalid_body_reply();
  // Every argument below is a named value: g++ 12 mishandles temporaries in a co_await expression.
  const sync::ReportPort port{call.account.get(), call.store, call.deps->blocking};
  json::value body(*report);
  const std::int64_t now = call.now();
  // The claim keeps a sync run's outbox flush from sending the report too while this send runs.
  std::optional<sync::ReportClaim> claim = co_await sync::queue_report(port, std::move(*report), kind.backend_path, now);
  if (!claim) co_return failed_reply();
  std::string id = claim->id();
  std::string backend_path(kind.backend_path);
  const ReportOutcome outcome = co_await sync::send_report(port, std::move(id), std::move(backend_path), std::move(body));
  switch (outcome) {
    case ReportOutcome::sent: co_return ok_reply();
    case ReportOutcome::already_reported: co_return ok_reply(kind.says_already ? "already" : "");
    case ReportOutcome::daily_limit_reached: co_return error_reply(429, "daily_limit_reached");
    case ReportOutcome::failed: co_return ok_reply("queued");
    // Refused for good: the report is gone, so the page must not say it was sent.
    case ReportOutcome::rejected: co_return error_reply(422, "rejected");
  }
  co_return failed_reply();
}

}  // namespace

asio::awaitable<RouteReply> question_report_route(RouteCall& call) { co_return co_await report_route(call, kQuestionReport); }
asio::awaitable<RouteReply> handout_report_route(RouteCall& call) { co_return co_await report_route(call, kHandoutReport); }

}  // namespace vexa::routes
