// Routes the backend answers: the announcements, the AI-credit balance, the tutor's
// conversation, operation, quiz and diagram calls, and the deletion of the account. Each sends
// one request through the account's backend client and maps its outcome (backend_reply.h);
// none of them holds a lock while the backend answers.
#include "backend_reply.h"
#include "forwarded.h"
#include "route_fns.h"

#include "vexa/account/api_paths.h"
#include "vexa/account/backend_errors.h"
#include "vexa/account/session.h"
#include "vexa/base/base64.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/content/content_store.h"
#include "vexa/content/version_store.h"
#include "vexa/routes/body_readers.h"
#include "vexa/store/row_store.h"

#include <cmath>
#include <limits>
#include <utility>

namespace vexa::routes {

namespace {

constexpr std::size_t kMaxDiagramCodeBytes = 40'960;
constexpr std::uint64_t kMaxDiagramBytes = 4'194'304;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::int64_t kDeleteReauthWindowMs = 600'000;

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// A header value of tab, space and visible ASCII only; anything else counts as absent.
std::optional<std::string_view> clean_header(const account::ApiResponse& reply, std::string_view name) {
  auto value = reply.header(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return value;
}

}  // namespace

asio::awaitable<std::optional<std::string>> active_exam_id(const RouteCall& call) {
  auto job = [](store::Connection& c) { return store::get_device_setting(c, "activeExamId"); };
  auto setting = co_await run_route_job(call, std::move(job));
  if (!setting || !*setting || !base::is_uuid_text(**setting)) co_return std::nullopt;
  co_return std::move(**setting);
}

std::int64_t credits_balance(const json::value& body) {
  const json::value* member = base::json_member(body, "balance");
  std::optional<double> n = base::json_double(member);
  if (!n || !std::isfinite(*n)) return 0;
  const double floored = std::floor(std::max(*n, 0.0));
  // 2^63 is the first double past the signed range.
  if (floored >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(floored);
}

RouteReply diagram_reply(const account::ApiOutcome& outcome) {
  if (!outcome) {
    if (outcome.error().is(account::AccountError::Kind::Offline)) return error_reply(503, "offline");
    if (outcome.error().is(account::AccountError::Kind::SessionEnded)) return error_reply(401, "signed_out");
    return error_reply(502, "render_failed");
  }
  const account::ApiResponse& reply = *outcome;
  if (reply.status == 401) return error_reply(401, "signed_out");
  const auto type = clean_header(reply, "content-type");
  const bool png = reply.status == 200 && type && type->starts_with("image/png") && !reply.body_error &&
                   reply.text.size() >= kPngSignature.size() && reply.text.starts_with(kPngSignature);
  if (!png) return error_reply(502, "render_failed");
  json::object body;
  body["src"] = "data:image/png;base64," + base::base64_encode(reply.text);
  return view_reply(std::move(body));
}

asio::awaitable<RouteReply> announcements_route(RouteCall& call) {
  co_return co_await forward_to_backend(call, std::string(account::api::kAnnouncements), std::nullopt);
}

asio::awaitable<RouteReply> credits_route(RouteCall& call) {
  RouteReply reply = co_await forward_to_backend(call, std::string(account::api::kAiCredits), std::nullopt);
  if (reply.status != 200) co_return reply;
  json::object body;
  body["balance"] = credits_balance(reply.body);
  co_return view_reply(std::move(body));
}

asio::awaitable<RouteReply> tutor_conversation_route(RouteCall& call) {
  std::optional<std::string> id = body_text_any(call.body, "id");
  if (!id || !base::is_uuid_text(*id)) co_return error_reply(404, "not_found");
  account::api::QueryPairs pairs{{"id", *id}};
  if (auto exam = co_await active_exam_id(call)) pairs.emplace_back("exam", std::move(*exam));
  co_return co_await forward_to_backend(call, account::api::path_with_query(account::api::kWebTutorConversation, pairs),
                                        std::nullopt);
}

asio::awaitable<RouteReply> tutor_op_route(RouteCall& call) {
  json::object body = base::pick_fields(call.body, {"op", "id", "ids", "starred", "title"});
  RouteReply reply = co_await forward_to_backend(call, std::string(account::api::kWebTutorOp), json::value(std::move(body)));
  if (reply.status == 200) call.spawn_sync_run();
  co_return reply;
}

asio::awaitable<RouteReply> tutor_quiz_route(RouteCall& call) {
  json::object body = base::pick_fields(call.body, {"conversationId", "toolCallId", "exam"});
  co_return co_await forward_to_backend(call, std::string(account::api::kWebTutorQuiz), json::value(std::move(body)));
}

asio::awaitable<RouteReply> tutor_diagram_route(RouteCall& call) {
  // Blank code is refused; any other code goes out exactly as written (white space included).
  std::optional<std::string_view> code = base::json_text(base::json_member(call.body, "code"));
  if (!code || trim_space(*code).empty() || code->size() > kMaxDiagramCodeBytes) co_return invalid_body_reply();
  json::object body;
  body["code"] = *code;
  account::BackendRequest request = account::BackendRequest::post(account::api::kWebTutorDiagram, std::move(body));
  request.max_body_bytes = kMaxDiagramBytes;
  request.text_reply = true;  // a picture
  co_return diagram_reply(co_await account::send(*call.account, std::move(request)));
}

// What of the account the content store keeps (its handout documents, narration files and its
// entry of the versions in use) goes, in turn with the installs that rewrite that record.
asio::awaitable<bool> forget_account_content(RouteCall& call) {
  std::shared_ptr<const content::ContentStore> content = call.deps->content_store ? call.deps->content_store() : nullptr;
  if (!content) co_return true;
  content::NamedGuard turn = co_await content->hold_named(std::string(content::kVersionsLockName));
  auto forget = [content, id = call.user.id] { return content::forget_account_content(*content, id); };
  co_return co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(forget));
}

namespace {

// One change of the removal record for the calling account (false without an account store).
using RecordChange = bool (app_account::AccountStore::*)(std::string_view);
asio::awaitable<bool> on_record(RouteCall& call, RecordChange change) {
  if (!call.accounts) co_return false;
  auto work = [accounts = call.accounts, id = call.user.id, change] { return ((*accounts).*change)(id); };
  co_return co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(work));
}

}  // namespace

// The backend deletes the account first; only then is the local copy let go of: the database
// handle released, the account signed out, the sync status reset, then the account's folder, its
// database key, its pairing and its files in the content store removed. Only the backend's 2xx to
// this request lets any of it go: the request goes out once (a connection closed before the answer
// is no answer, never a second request), and a refusal, a 5xx or no answer at all (the connection
// lost, a time-out) is answered as it came, with every file kept; the learner may ask again. The
// account goes on the removal record at the 2xx, before anything is removed, so a program ended
// meanwhile finishes at its next start, and comes off once all of it is gone: what could not be
// removed now (a file that would not go) is removed at the next start. The deletion itself stands
// either way; the reply says when files stay behind for now ("localFiles": "next_start", or
// "left" when not even the record could be written), so the learner is told.
asio::awaitable<RouteReply> delete_account_route(RouteCall& call) {
  std::optional<std::string_view> confirm = base::json_text(base::json_member(call.body, "confirm"));
  if (!confirm || *confirm != "confirm") co_return invalid_body_reply();
  if (!call.account->reauthenticated_within(kDeleteReauthWindowMs, call.now())) {
    co_return error_reply(403, "reauth_required");
  }
  account::BackendRequest request = account::BackendRequest::post(account::api::kDeleteAccount, json::object{});
  const account::ApiOutcome outcome = co_await account::send(*call.account, std::move(request));
  if (!outcome || !account::is_success(*outcome)) co_return backend_reply(outcome);

  // Written at once: the sign-out below may wait on the network, and a run that ends meanwhile
  // leaves the removal to its next start.
  bool noted = co_await on_record(call, &app_account::AccountStore::note_pending_removal);
  { [[maybe_unused]] store::StoreHandle released = std::move(call.store); }
  co_await account::sign_out(*call.account);
  if (call.accounts) call.accounts->clear_open_database();
  if (call.deps->reset_sync_status) co_await call.deps->reset_sync_status();
  bool removed = true;
  if (call.accounts) {
    auto remove = [accounts = call.accounts, id = call.user.id] { return accounts->remove_account_data(id); };
    removed = co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(remove));
  }
  // The account's content-store files go even when its folder or key would not.
  if (!co_await forget_account_content(call)) removed = false;
  if (removed) {
    co_await on_record(call, &app_account::AccountStore::drop_pending_removal);
    co_return ok_reply();
  }
  if (!noted) noted = co_await on_record(call, &app_account::AccountStore::note_pending_removal);
  json::object body;
  body["ok"] = true;
  body["localFiles"] = noted ? "next_start" : "left";
  co_return view_reply(std::move(body));
}

}  // namespace vexa::routes
