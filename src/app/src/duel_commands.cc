/*
 * Duel events are streamed into a caller's channel, with at most one registered stream per token.
 * The duel_events command validates the request, registers an abort handle in the shared
 * DuelStreams map, runs the stream and reports how it ended; duel_cancel takes a token's entry out
 * and aborts it. The map is touched only under its mutex, while abort handles are called after the
 * lock is released.
 */
#include "vexa/app/duel_commands.h"

#include "vexa/app/stoppable_task.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"

#include <boost/asio/this_coro.hpp>

namespace vexa::app {

std::optional<community::DuelStreamRequest> parse_duel_stream_request(const json::value& body) {
  if (!body.is_object()) return std::nullopt;
  auto token = base::json_text(base::json_member(body, "token"));
  if (!token || token->empty() || token->size() > community::kMaxDuelTokenBytes) return std::nullopt;
  auto match = base::json_text(base::json_member(body, "match_id"));
  if (!match || !base::is_uuid_text(*match)) return std::nullopt;
  community::DuelStreamRequest request;
  request.token = std::string(*token);
  request.match_id = std::string(*match);
  // An overlong or non-text `since` is dropped and the request still stands, whereas a bad token
  // or match id refuses it.
  if (auto since = base::json_text(base::json_member(body, "since")); since && since->size() <= community::kMaxDuelSinceBytes) {
    request.since = std::string(*since);
  }
  return request;
}

namespace {

json::value duel_end_ok() {
  json::object o;
  o["ok"] = true;
  return o;
}

json::value duel_end_failure(std::string_view code) {
  json::object o;
  o["ok"] = false;
  o["error"] = code;
  return o;
}

json::value duel_end(const account::StreamEnd& end) {
  switch (end.kind) {
    case account::StreamEnd::Kind::Complete: return duel_end_ok();
    case account::StreamEnd::Kind::SignedOut: return duel_end_failure("signed_out");
    case account::StreamEnd::Kind::Offline: return duel_end_failure("offline");
    // A refusal carries its own code, which is passed on as the error.
    case account::StreamEnd::Kind::Refused: break;
  }
  return duel_end_failure(end.code);
}

// Missing or mistyped arguments fail the command itself, while later problems come back as a
// normal answer with "ok" false, so a caller has to look at both.
asio::awaitable<CommandResult> duel_events(AppStates* st, Args args, CallEnv env) {
  VEXA_CO_TRY_ASSIGN(auto body, args.any("body"));
  VEXA_CO_TRY_ASSIGN(auto channel, args.channel("events", env.sink));
  const auto ctx = st->slot.get();
  if (!ctx->has_account_client()) co_return duel_end_failure("keychain_unavailable");
  auto request = parse_duel_stream_request(body);
  if (!request) co_return duel_end_failure("invalid_body");

  StoppableTask task(co_await asio::this_coro::executor);
  DuelStreams& streams = st->duel_streams;
  std::optional<DuelStreams::Entry> earlier;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(streams.mu);
    // The serial tells streams with the same token apart. If stream 2 replaces stream 1, the map
    // holds serial 2, so the cleanup of stream 1 finds 2 instead of 1 and leaves the newer entry
    // in place.
    serial = ++streams.next_serial;
    auto [it, inserted] = streams.streams.try_emplace(request->token);
    if (!inserted) earlier = std::move(it->second);
    it->second = DuelStreams::Entry{serial, task.handle()};
  }
  if (earlier && earlier->handle.abort) earlier->handle.abort();

  auto stream = community::stream_duel(*ctx->account, *request,
                                       [ch = std::move(channel)](json::value message) mutable { ch.send(std::move(message)); });
  std::optional<account::StreamEnd> end = co_await task.run(std::move(stream));
  {
    std::lock_guard lock(streams.mu);
    auto it = streams.streams.find(request->token);
    if (it != streams.streams.end() && it->second.serial == serial) streams.streams.erase(it);
  }
  co_return end ? duel_end(*end) : duel_end_failure("aborted");
}

}  // namespace

void register_duel_commands(CommandTable& table, const CommandDeps& deps) {
  AppStates* st = deps.states;
  table.add_async("duel_events", [st](Args args, CallEnv env) { return duel_events(st, std::move(args), std::move(env)); });
  table.add_sync("duel_cancel", [st](const Args& a, CallEnv&) -> CommandResult {
    VEXA_TRY_ASSIGN(auto token, a.text("token"));
    std::optional<DuelStreams::Entry> entry;
    {
      std::lock_guard lock(st->duel_streams.mu);
      auto it = st->duel_streams.streams.find(token);
      if (it != st->duel_streams.streams.end()) {
        // With the entry gone, the stream's own cleanup finds nothing to erase, or a newer serial
        // that it leaves alone. An unknown token is no error and also answers null.
        entry = std::move(it->second);
        st->duel_streams.streams.erase(it);
      }
    }
    if (entry && entry->handle.abort) entry->handle.abort();
    return json::value(nullptr);
  });
}

}  // namespace vexa::app
