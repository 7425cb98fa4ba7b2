/*
 * Prepares and runs a tutor turn: the UI's body is cut down to the known members, measured, and
 * handed to the account's event stream. stream_turn does not check the size itself, so a caller
 * must ask turn_body_fits first.
 */
#include "vexa/tutor/turn.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/json_access.h"

namespace vexa::tutor {
namespace asio = boost::asio;

json::object turn_body(const json::value& body) {
  return base::pick_fields(body, {"action", "conversationId", "mode", "exam", "text", "attachments", "toolCallId",
                                  "selected", "freeText", "topicId", "quizId"});
}

bool turn_body_fits(const json::object& body) {
  return json::write_json(body).size() <= kMaxTurnBodyBytes;
}

asio::awaitable<std::optional<TurnEnd>> stream_turn(account::AccountContext& ctx, json::object body,
                                                        std::function<void(json::value)> send, TurnLimits limits) {
  // Filled by position, so the order must follow StreamLimits: two durations, then two sizes.
  const account::StreamLimits stream{limits.total, limits.idle, limits.max_body_bytes, limits.max_event_bytes};
  co_return co_await account::stream_events(ctx, std::string(account::api::kWebTutorTurn), json::value(std::move(body)),
                                            std::move(send), stream);
}

}  // namespace vexa::tutor
