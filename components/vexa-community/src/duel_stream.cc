/*
 * Sends a match id and an optional resume point to the duel event endpoint and leaves reading,
 * limits and cancelling to account::stream_events.
 */
#include "vexa/community/duel_stream.h"

#include "vexa/account/api_paths.h"

namespace vexa::community {

json::object duel_stream_body(const DuelStreamRequest& request) {
  json::object body;
  body["match_id"] = request.match_id;
  if (request.since) body["since"] = *request.since;
  return body;
}

// The request and the callback are taken by value so that they live in the coroutine's frame
// across suspensions; ctx is only a reference and must outlive the stream.
boost::asio::awaitable<std::optional<account::StreamEnd>> stream_duel(account::AccountContext& ctx,
                                                                      DuelStreamRequest request,
                                                                      std::function<void(json::value)> send,
                                                                      account::StreamLimits limits) {
  json::value body(duel_stream_body(request));
  co_return co_await account::stream_events(ctx, std::string(account::api::kWebPvpEvents), std::move(body),
                                            std::move(send), limits);
}

}  // namespace vexa::community
