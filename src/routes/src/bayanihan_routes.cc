// The bayanihan family, the community catalogue: the screen's read (the active exam, the
// listings the library holds, and the catalogue's answer for the tab), one listing, and the
// catalogue's changes. Reads carry the backend's failures inside their 200 body, so the screen
// can still show the exam and what is held; changes answer with the backend's status. Adding,
// publishing and unpublishing change rows on the backend: a sync run brings them down (or sends
// the item to publish up) before the reply.
#include "backend_reply.h"
#include "community_bodies.h"
#include "route_fns.h"

#include "vexa/account/api_paths.h"
#include "vexa/account/backend_errors.h"
#include "vexa/community/bayanihan.h"
#include "vexa/community/held_listings.h"

namespace vexa::routes {

namespace {

constexpr std::chrono::seconds kGetTimeout{120};

json::value catalog_failure(std::string_view code) {
  json::object o;
  o["ok"] = false;
  o["code"] = code;
  return o;
}

// A catalogue read's outcome as the screen reads it: {"ok": true, "data"} or {"ok": false, "code"}.
json::value catalog_result(const account::ApiOutcome& outcome) {
  if (!outcome) {
    if (outcome.error().is(account::AccountError::Kind::Offline)) return catalog_failure("offline");
    if (outcome.error().is(account::AccountError::Kind::SessionEnded)) return catalog_failure("signed_out");
    return catalog_failure("failed");
  }
  if (account::is_success(*outcome)) {
    json::object o;
    o["ok"] = true;
    o["data"] = outcome->body;
    return o;
  }
  const account::BackendFailure f = account::classify_failure(*outcome);
  if (f.is(account::RefusalClass::unauthorized)) return catalog_failure("signed_out");
  if (outcome->status >= 500) return catalog_failure("failed");
  return catalog_failure(f.code ? *f.code : "failed");
}

asio::awaitable<json::value> catalog_fetch(const RouteCall& call, std::string path) {
  co_return catalog_result(co_await account::send(*call.account, account::BackendRequest::get(path)));
}

// A change's outcome: the backend's own body is kept on errors (the screen reads its members).
RouteReply community_reply(const account::ApiOutcome& outcome) {
  if (!outcome) return client_failure_reply(outcome.error());
  if (account::is_success(*outcome)) {
    if (outcome->body.is_object()) return view_reply(outcome->body);
    return ok_reply();
  }
  const account::BackendFailure f = account::classify_failure(*outcome);
  if (f.is(account::RefusalClass::unauthorized)) return error_reply(401, "signed_out");
  json::object body = outcome->body.is_object() ? outcome->body.as_object() : json::object();
  if (!f.code) body["error"] = "failed";
  return RouteReply{outcome->status, std::move(body)};
}

// A change: POST of `body` to `endpoint` (a constant of account/api_paths.h), mapped as above.
asio::awaitable<RouteReply> community_change(const RouteCall& call, std::string_view endpoint, json::object body) {
  account::BackendRequest change = account::BackendRequest::post(endpoint, std::move(body));
  co_return community_reply(co_await account::send(*call.account, std::move(change)));
}

json::object exam_json(const content::ExamSummary& exam) {
  json::object o;
  o["id"] = exam.id;
  o["code"] = exam.code;
  o["name"] = exam.name;
  o["shortName"] = exam.short_name;
  return o;
}

}  // namespace

asio::awaitable<RouteReply> bayanihan_route(RouteCall& call) {
  auto job = [](store::Connection& c) { return community::load_held_listings(c); };
  auto loaded = co_await run_route_job(call, std::move(job));
  if (!loaded) co_return failed_reply();
  json::object reply;
  if (!loaded->exam) {
    reply["exam"] = nullptr;
    reply["held"] = community::held_json(loaded->held);
    co_return view_reply(std::move(reply));
  }
  const community::CatalogQuery query = parse_catalog_query(call.body);
  std::optional<std::string> path = community::catalog_path(query, loaded->exam->id, loaded->held);
  json::value main;
  if (path) {
    main = co_await catalog_fetch(call, std::move(*path));
  } else {
    json::object empty;
    empty["ok"] = true;
    empty["data"] = community::empty_library_data();
    main = std::move(empty);
  }
  reply["exam"] = exam_json(*loaded->exam);
  reply["held"] = community::held_json(loaded->held);
  reply["tab"] = community::tab_name(query.tab);
  reply["main"] = std::move(main);
  co_return view_reply(std::move(reply));
}

asio::awaitable<RouteReply> bayanihan_listing_route(RouteCall& call) {
  auto request = parse_listing_request(call.body);
  if (!request) co_return view_reply(catalog_failure("not_found"));
  co_return view_reply(co_await catalog_fetch(call, community::listing_path(*request)));
}

asio::awaitable<RouteReply> bayanihan_get_route(RouteCall& call) {
  auto request = parse_get_request(call.body);
  if (!request) co_return invalid_body_reply();
  account::BackendRequest get = account::BackendRequest::post(account::api::kWebBayanihanGet, community::get_body(*request));
  get.timeout = kGetTimeout;
  RouteReply reply = community_reply(co_await account::send(*call.account, std::move(get)));
  // New or updated rows are made local before the screen opens them.
  if (community::get_changed_library(reply.body)) co_await call.run_sync();
  co_return reply;
}

asio::awaitable<RouteReply> bayanihan_publish_route(RouteCall& call) {
  auto request = parse_publish_request(call.body);
  if (!request) co_return invalid_body_reply();
  co_await call.run_sync();  // the item to publish, perhaps just made or edited, must be on the backend
  RouteReply reply = co_await community_change(call, account::api::kWebBayanihanPublish, community::publish_body(*request));
  if (reply.status == 200) co_await call.run_sync();  // the item comes back marked as published
  co_return reply;
}

asio::awaitable<RouteReply> bayanihan_unpublish_route(RouteCall& call) {
  auto request = parse_unpublish_request(call.body);
  if (!request) co_return invalid_body_reply();
  RouteReply reply = co_await community_change(call, account::api::kWebBayanihanUnpublish, community::unpublish_body(*request));
  if (reply.status == 200) co_await call.run_sync();
  co_return reply;
}

asio::awaitable<RouteReply> bayanihan_report_route(RouteCall& call) {
  auto report = parse_listing_report(call.body);
  if (!report) co_return invalid_body_reply();
  co_return co_await community_change(call, account::api::kCommunityReport, community::report_body(*report));
}

}  // namespace vexa::routes
