// The duel family: the duel's state and ladder (only for an active exam that takes part in
// duels), a match's question (its pictures made local) and the match's actions. The backend
// referees; these routes forward and add the active exam. A recorded result starts one sync run
// in the background, so the match's rows come down without the reply waiting for them.
#include "backend_reply.h"
#include "community_bodies.h"
#include "route_fns.h"

#include "vexa/account/api_paths.h"
#include "vexa/community/duel.h"
#include "vexa/quiz/guided.h"

namespace vexa::routes {

namespace {

asio::awaitable<RouteReply> duel_read(RouteCall& call, std::string_view endpoint) {
  auto job = [](store::Connection& c) { return community::load_duel_exam(c); };
  auto exam = co_await run_route_job(call, std::move(job));
  if (!exam) co_return failed_reply();
  if (!*exam) co_return error_reply(404, "not_found");
  RouteReply reply = co_await forward_to_backend(call, community::duel_read_path(endpoint, **exam), std::nullopt);
  if (reply.status != 200) co_return reply;
  co_return view_reply(community::duel_read_reply(**exam, std::move(reply.body)));
}

}  // namespace

asio::awaitable<RouteReply> duel_state_route(RouteCall& call) {
  co_return co_await duel_read(call, account::api::kWebPvp);
}

asio::awaitable<RouteReply> duel_ladder_route(RouteCall& call) {
  co_return co_await duel_read(call, account::api::kWebPvpLadder);
}

asio::awaitable<RouteReply> duel_question_route(RouteCall& call) {
  const community::DuelQuestionRequest request = parse_duel_question(call.body);
  RouteReply reply = co_await forward_to_backend(call, std::string(account::api::kWebPvpQuestion),
                                                 json::value(community::duel_question_body(request)));
  if (reply.status != 200) co_return reply;
  // The question's pictures are the exam's content assets: served from the installed exam when
  // the active exam is known, else left as the backend signed them.
  auto job = [](store::Connection& c) { return community::load_duel_exam(c); };
  auto exam = co_await run_route_job(call, std::move(job));
  if (exam && *exam) quiz::localize_asset_urls(reply.body, (*exam)->code);
  co_return reply;
}

asio::awaitable<RouteReply> duel_action_route(RouteCall& call) {
  const community::DuelActionRequest request = parse_duel_action(call.body);
  const bool record = community::is_record_action(request);
  RouteReply reply = co_await forward_to_backend(call, std::string(account::api::kWebPvpAction),
                                                 json::value(community::duel_action_body(request)));
  if (reply.status == 200 && record) call.spawn_sync_run();
  co_return reply;
}

}  // namespace vexa::routes
