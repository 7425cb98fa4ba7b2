// Narration: which handouts have a narrated episode, from the local narration indexes of the
// installed exams (no network).
#include "route_fns.h"

#include "vexa/app/app_states.h"
#include "vexa/content/narration.h"

namespace vexa::routes {

asio::awaitable<RouteReply> handout_audio_index_route(RouteCall& call) {
  std::shared_ptr<const app::AppContext> ctx = call.deps->states ? call.deps->states->slot.get() : nullptr;
  if (!ctx || !ctx->content) co_return error_reply(503, "store_unavailable");
  content::NarrationDeps deps{call.account.get(), ctx->content.get(), call.store, call.deps->blocking};
  json::object audio = co_await content::handout_audio_index(std::move(deps), call.user.id);
  json::object body;
  body["audio"] = std::move(audio);
  co_return view_reply(std::move(body));
}

}  // namespace vexa::routes
