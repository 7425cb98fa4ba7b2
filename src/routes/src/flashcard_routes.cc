// The flashcard routes: the study component's route functions, each run as one store job.
#include "route_fns.h"

#include "vexa/cards/flashcard_routes.h"
#include "vexa/quiz/projection.h"

namespace vexa::routes {

namespace {
// The study functions answer {status, body} themselves (store failures included) and run their
// own transaction where they write; the job only carries that answer back.
RouteReply from_job(store::StoreResult<quiz::StudyReply> outcome) {
  if (!outcome) return failed_reply();
  return from_study_reply(std::move(*outcome));
}
}  // namespace

asio::awaitable<RouteReply> flashcards_review_route(RouteCall& call) {
  auto job = [body = call.body, clock = quiz::Clock(call.deps->now_ms)](
                 store::Connection& c) -> store::StoreResult<quiz::StudyReply> {
    return cards::flashcards_review_route(c, body, clock);
  };
  co_return from_job(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> flashcards_cram_route(RouteCall& call) {
  auto job = [body = call.body](store::Connection& c) -> store::StoreResult<quiz::StudyReply> {
    return cards::flashcards_cram_route(c, body);
  };
  co_return from_job(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> flashcards_grade_route(RouteCall& call) {
  // The body checks come before any store work.
  if (auto request = cards::parse_grade_request(call.body); !request) co_return from_study_reply(std::move(request.error()));
  auto job = [body = call.body, clock = quiz::Clock(call.deps->now_ms)](
                 store::Connection& c) -> store::StoreResult<quiz::StudyReply> {
    return cards::flashcard_grade_route(c, body, clock);
  };
  co_return from_job(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> flashcards_cram_round_route(RouteCall& call) {
  if (auto request = cards::parse_cram_round_request(call.body); !request) {
    co_return from_study_reply(std::move(request.error()));
  }
  auto job = [body = call.body, clock = quiz::Clock(call.deps->now_ms)](
                 store::Connection& c) -> store::StoreResult<quiz::StudyReply> {
    return cards::flashcard_cram_round_route(c, body, clock, quiz::update_daily_ledger);
  };
  co_return from_job(co_await run_route_job(call, std::move(job)));
}

}  // namespace vexa::routes
