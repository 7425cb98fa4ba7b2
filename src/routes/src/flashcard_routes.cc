// The flashcard routes: the study component's route functions, each run as one store job.
#include "route_fns.h"

#include "vexa/study/flashcard_routes.h"

namespace vexa::routes {

namespace {
RouteReply from_flashcard(study::FlashcardReply reply) {
  return RouteReply{static_cast<std::uint16_t>(reply.status), std::move(reply.body)};
}

// The study functions answer {status, body} themselves (store failures included); the job only
// carries that answer back. Each function runs its own transaction where it writes.
template <class F>
asio::awaitable<RouteReply> run_flashcard_job(RouteCall& call, F fn) {
  auto job = [fn = std::move(fn)](engine::Connection& connection) mutable -> engine::StoreResult<study::FlashcardReply> {
    return fn(connection);
  };
  auto outcome = co_await run_route_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  co_return from_flashcard(std::move(*outcome));
}
}  // namespace

asio::awaitable<RouteReply> flashcards_review_route(RouteCall& call) {
  study::Clock clock = call.deps->now_ms;
  co_return co_await run_flashcard_job(call, [body = call.body, clock](engine::Connection& c) {
    return study::flashcards_review_route(c, body, clock);
  });
}

asio::awaitable<RouteReply> flashcards_cram_route(RouteCall& call) {
  co_return co_await run_flashcard_job(call, [body = call.body](engine::Connection& c) {
    return study::flashcards_cram_route(c, body);
  });
}

asio::awaitable<RouteReply> flashcards_grade_route(RouteCall& call) {
  // The body checks come before any store work.
  if (auto request = study::parse_grade_request(call.body); !request) co_return from_flashcard(std::move(request.error()));
  study::Clock clock = call.deps->now_ms;
  co_return co_await run_flashcard_job(call, [body = call.body, clock](engine::Connection& c) {
    return study::flashcard_grade_route(c, body, clock);
  });
}

}  // namespace vexa::routes
