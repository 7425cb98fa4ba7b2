#include "vexa/app/tutor_commands.h"

#include "vexa/account/backend_client.h"
#include "vexa/app/remote_reply.h"
#include "vexa/base/try.h"
#include "vexa/base/unicode.h"
#include "vexa/net/url.h"
#include "vexa/tutor/turn.h"

#include "vexa/app/stoppable_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace vexa::app {
namespace {

json::value stream_end_ok() {
  json::object o;
  o["ok"] = true;
  return o;
}

json::value stream_end_failure(std::string_view code, std::uint16_t status) {
  json::object o;
  o["ok"] = false;
  o["error"] = code;
  o["status"] = status;
  return o;
}

// The StreamEnd a turn answers with.
json::value stream_end(const tutor::TurnEnd& end) {
  switch (end.kind) {
    case tutor::TurnEnd::Kind::Complete:
      return stream_end_ok();
    case tutor::TurnEnd::Kind::SignedOut:
      return stream_end_failure("signed_out", 401);
    case tutor::TurnEnd::Kind::Offline:
      return stream_end_failure("offline", 0);
    case tutor::TurnEnd::Kind::Refused:
      break;
  }
  return stream_end_failure(end.code, end.backend_status);
}

asio::awaitable<CommandResult> tutor_turn(AppStates* st, Args args, CallEnv env) {
  VEXA_CO_TRY_ASSIGN(auto body, args.any("body"));
  VEXA_CO_TRY_ASSIGN(auto channel, args.channel("events", env.sink));
  const auto ctx = st->slot.get();
  if (!ctx->has_account_client()) co_return stream_end_failure("keychain_unavailable", 503);
  json::object forwarded = tutor::turn_body(body);
  if (!tutor::turn_body_fits(forwarded)) co_return stream_end_failure("payload_too_large", 413);

  StoppableTask task(co_await asio::this_coro::executor);
  std::optional<TaskHandle> earlier;
  {
    std::lock_guard lock(st->tutor_turns.mu);
    earlier = std::exchange(st->tutor_turns.running, task.handle());
  }
  if (earlier && earlier->abort) earlier->abort();

  auto stream = tutor::stream_turn(*ctx->account, std::move(forwarded),
                                   [ch = std::move(channel)](json::value message) mutable { ch.send(std::move(message)); });
  std::optional<tutor::TurnEnd> end = co_await task.run(std::move(stream));
  // The turn may have changed rows on the backend: one sync run, after a running one if any
  // (never skipped because a cycle that started before the turn is still running).
  if (st->run_sync) asio::co_spawn(co_await asio::this_coro::executor, st->run_sync(), asio::detached);
  co_return end ? stream_end(*end) : stream_end_ok();
}

// The media types a file may have, and the kind each requires.
constexpr std::pair<std::string_view, std::string_view> kAttachmentTypes[] = {
    {"image/png", "image"}, {"image/jpeg", "image"}, {"image/webp", "image"}, {"image/heic", "image"},
    {"application/pdf", "pdf"}};
constexpr std::size_t kMaxAttachmentBytes = 10'485'760;
constexpr std::size_t kMaxAttachmentNameChars = 120;

// A raw call's header value; absent when it holds anything but visible ASCII and tabs.
std::string raw_header(const std::vector<RawHeader>& headers, std::string_view name) {
  for (const RawHeader& h : headers) {
    if (h.name != name) continue;
    for (unsigned char c : h.value) {
      if (c != '\t' && (c < 32 || c > 126)) return {};
    }
    return h.value;
  }
  return {};
}

json::value attachment_refusal(int status, std::string_view code) {
  json::object body;
  body["error"] = code;
  return route_reply(status, std::move(body));
}

// The file name as the UI percent-encodes it, read like one form value in which a plus stays a
// plus, cut to its first 120 characters.
std::string attachment_name(std::string encoded) {
  std::string plus_kept;
  for (char c : encoded) {
    if (c == '+') plus_kept += "%2B";
    else plus_kept += c;
  }
  std::string name = net::first_query_value("n=" + plus_kept, "n").value_or("");
  return base::truncate_scalars(base::to_valid_utf8(name), kMaxAttachmentNameChars);
}

asio::awaitable<CommandResult> tutor_attachment(AppStates* st, CallEnv env) {
  const auto ctx = st->slot.get();
  if (!ctx->has_account_client()) co_return attachment_refusal(503, "keychain_unavailable");
  if (!env.raw_headers) co_return attachment_refusal(400, "bad_file");
  const std::string type = raw_header(*env.raw_headers, "x-type");
  const std::string kind = raw_header(*env.raw_headers, "x-kind");
  const auto allowed = std::find_if(std::begin(kAttachmentTypes), std::end(kAttachmentTypes),
                                    [&](const auto& t) { return t.first == type; });
  if (allowed == std::end(kAttachmentTypes) || allowed->second != kind) co_return attachment_refusal(415, "bad_file");
  if (env.raw_body.empty() || env.raw_body.size() > kMaxAttachmentBytes) {
    co_return attachment_refusal(413, "file_too_large");
  }
  const std::string name = attachment_name(raw_header(*env.raw_headers, "x-name"));
  // The file's own bytes with its own type, the name and kind in the query.
  account::BackendRequest upload;
  upload.path = account::api::path_with_query(account::api::kWebTutorAttachment, {{"kind", kind}, {"name", name}});
  upload.body = account::BackendRequest::Bytes{type, std::move(env.raw_body)};
  upload.timeout = std::chrono::seconds(180);
  co_return remote_reply(co_await account::send(*ctx->account, std::move(upload)));
}

}  // namespace

void register_tutor_commands(CommandTable& table, const CommandDeps& deps) {
  AppStates* st = deps.states;
  table.add_async("tutor_turn", [st](Args args, CallEnv env) { return tutor_turn(st, std::move(args), std::move(env)); });
  table.add_sync("tutor_cancel", [st](const Args&, CallEnv&) -> CommandResult {
    std::optional<TaskHandle> handle;
    {
      std::lock_guard lock(st->tutor_turns.mu);
      handle.swap(st->tutor_turns.running);
    }
    if (handle && handle->abort) handle->abort();
    return json::value(nullptr);
  });
  table.add_async("tutor_attachment", [st](Args, CallEnv env) { return tutor_attachment(st, std::move(env)); });
}

}  // namespace vexa::app
