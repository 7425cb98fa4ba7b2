#include "vexa/app/tutor_commands.h"

#include "vexa/tutor/turn.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  auto body = args.any("body");
  if (!body) co_return std::unexpected(body.error());
  auto channel = args.channel("events", env.sink);
  if (!channel) co_return std::unexpected(channel.error());
  const auto ctx = st->slot.get();
  if (!ctx->has_account_client()) co_return stream_end_failure("keychain_unavailable", 503);
  json::object forwarded = tutor::turn_body(*body);
  if (!tutor::turn_body_fits(forwarded)) co_return stream_end_failure("payload_too_large", 413);

  // The turn runs on a strand of its own, where its stop signal is raised too.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto stop = std::make_shared<asio::cancellation_signal>();
  TaskHandle handle{[strand, stop] {
    asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
  }};
  std::optional<TaskHandle> earlier;
  {
    std::lock_guard lock(st->tutor_turns.mu);
    earlier = std::exchange(st->tutor_turns.running, std::move(handle));
  }
  if (earlier && earlier->abort) earlier->abort();

  std::optional<tutor::TurnEnd> end;
  try {
    end = co_await asio::co_spawn(
        strand,
        tutor::stream_turn(*ctx->account, std::move(forwarded),
                           [ch = std::move(*channel)](json::value message) mutable { ch.send(std::move(message)); }),
        asio::bind_cancellation_slot(stop->slot(), asio::use_awaitable));
  } catch (const std::exception&) {
    end.reset();  // stopped before it could answer: as a stopped turn
  }
  if (st->request_sync) st->request_sync();
  co_return end ? stream_end(*end) : stream_end_ok();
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
  table.add_async("tutor_attachment", [st](Args, CallEnv) -> asio::awaitable<CommandResult> {
    (void)st->slot.get();
    json::object body;
    body["error"] = "unavailable";
    co_return route_reply(501, std::move(body));
  });
}

}  // namespace vexa::app
