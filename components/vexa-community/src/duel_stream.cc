#include "vexa/community/duel_stream.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"

namespace vexa::community {

std::optional<DuelStreamRequest> duel_stream_request(const json::value& body) {
  if (!body.is_object()) return std::nullopt;
  auto token = base::json_text(base::json_member(body, "token"));
  if (!token || token->empty() || token->size() > kMaxDuelTokenBytes) return std::nullopt;
  auto match = base::json_text(base::json_member(body, "match_id"));
  if (!match || !base::is_uuid_text(*match)) return std::nullopt;
  DuelStreamRequest request;
  request.token = std::string(*token);
  request.body["match_id"] = *match;
  if (auto since = base::json_text(base::json_member(body, "since")); since && since->size() <= kMaxDuelSinceBytes) {
    request.body["since"] = *since;
  }
  return request;
}

boost::asio::awaitable<std::optional<account::StreamEnd>> stream_duel(account::AccountContext& ctx, json::object body,
                                                                      std::function<void(json::value)> send,
                                                                      account::StreamLimits limits) {
  co_return co_await account::stream_events(ctx, std::string(account::api::kWebPvpEvents), json::value(std::move(body)),
                                            std::move(send), limits);
}

}  // namespace vexa::community
