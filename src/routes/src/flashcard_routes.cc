// The flashcard routes: review sittings, cram pages, grading and cram rounds. Bodies become the
// card engine's typed requests here; its outcomes become replies here.
#include "flashcard_bodies.h"
#include "route_fns.h"

#include "vexa/cards/cram.h"
#include "vexa/cards/grading.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/progress/study_day.h"
#include "vexa/quiz/projection.h"
#include "vexa/routes/body_readers.h"

#include <type_traits>
#include <variant>

namespace vexa::routes {

namespace {

// Depends on the template argument, so the static_assert that uses it fails only if its branch is
// instantiated. A new grade outcome therefore stops the build until reply_of_grade handles it.
template <class>
inline constexpr bool kNoSuchOutcome = false;

RouteReply reply_of_grade(const cards::GradeOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, cards::Graded>) {
          return view_reply(o.state);
        } else if constexpr (std::is_same_v<T, cards::GradeChanged>) {
          json::object body;
          body["changed"] = true;
          // The key is always written, with null when the outcome carries no state, so the UI can
          // read it without testing for its presence.
          body["current"] = o.state ? json::value(*o.state) : json::value(nullptr);
          return view_reply(std::move(body));
        } else if constexpr (std::is_same_v<T, cards::GradeNotFound>) {
          return error_reply(404, "not_found");
        } else {
          static_assert(kNoSuchOutcome<T>);
        }
      },
      outcome);
}

RouteReply reply_of_cram_round(cards::CramOutcome outcome) {
  // The switch has no default, which lets the compiler warn about a new outcome without a case.
  // NotFound leaves the switch for the final return, so every path gives a reply.
  switch (outcome) {
    case cards::CramOutcome::Recorded:
      return ok_reply();
    case cards::CramOutcome::TooMany:
      return error_reply(400, "too_many");
    case cards::CramOutcome::NotFound:
      break;
  }
  return error_reply(404, "not_found");
}

}  // namespace

asio::awaitable<RouteReply> flashcards_review_route(RouteCall& call) {
  auto scope = parse_card_scope(call.body);
  if (!scope) co_return invalid_field_reply("scope");
  // The time is read while the closure is made, so a wait before the job runs does not shift the
  // moment the sitting is built for. The scope is moved in, which lets the job own what it reads.
  auto job = [scope = std::move(*scope), now = call.now()](store::Connection& c) {
    return cards::build_review_sitting(c, scope, now);
  };
  co_return reply_of_optional_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> flashcards_cram_route(RouteCall& call) {
  auto request = parse_cram_page_body(call.body);
  // An invalid scope gets the same 404 as a missing thing, unlike the review route, which names
  // the field at fault.
  if (!request) co_return error_reply(404, "not_found");
  auto job = [request = std::move(*request)](store::Connection& c) {
    // The seed is settled inside the job because the random source belongs to the connection. The
    // same seed text then goes to the sitting together with the optional cursor.
    const std::string seed = cards::cram_seed(request.seed, c.rng());
    return cards::build_cram_sitting(c, request.scope, seed, request.after);
  };
  co_return reply_of_optional_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> flashcards_grade_route(RouteCall& call) {
  auto request = parse_grade_request(call.body);
  // The error text is the name of the first member that failed, and it goes into the reply as the
  // field name.
  if (!request) co_return invalid_field_reply(request.error());
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    return cards::grade_flashcard(c, request, now);
  };
  auto outcome = co_await run_route_job(call, std::move(job));
  // There are two layers of failure: an empty result means that the job itself did not complete,
  // while a card that is missing or has changed is a normal outcome, handled by reply_of_grade.
  if (!outcome) co_return failed_reply();
  co_return reply_of_grade(*outcome);
}

asio::awaitable<RouteReply> flashcards_cram_round_route(RouteCall& call) {
  auto request = parse_cram_round_body(call.body);
  if (!request) co_return invalid_body_reply();
  // Read once and used for both the date and the timestamp. Two separate reads around midnight
  // could record a round under one day with a time from the next.
  const std::int64_t now = call.now();
  // The calendar date of the request moment (local midnight), not the 04:00 study day.
  auto job = [request = std::move(*request), date = progress::local_date_text(now), now](store::Connection& c) {
    // The ledger update is handed in as a function, so the card code can call it while recording
    // the round without choosing the quiz function itself.
    return cards::record_cram_round(c, request.scope, request.round, date, now, quiz::update_daily_ledger);
  };
  auto outcome = co_await run_route_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  co_return reply_of_cram_round(*outcome);
}

}  // namespace vexa::routes
