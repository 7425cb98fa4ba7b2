// The statistics and review reads: home, study hub, analytics, history, one past session, and
// the review lists. Each parses its body and runs one read-only store job.
#include "route_fns.h"

#include "vexa/analytics/history.h"
#include "vexa/analytics/overview.h"
#include "vexa/analytics/review.h"
#include "vexa/analytics/study_hub.h"
#include "vexa/content/installed_content.h"
#include "vexa/progress/study_day.h"
#include "vexa/routes/body_readers.h"

namespace vexa::routes {
namespace {

// The validated members of a review request, moved as one value into the store job so that the job
// owns its text while it runs on another thread.
struct ReviewRequest {
  std::string kind;
  std::optional<std::string> exam, subject, q;
  bool full = true;
};

// The subject filter holds when some item has it; the item asked for, else the first candidate.
json::object review_reply(store::Connection& c, const ReviewRequest& r, const content::ExamSummary& exam,
                          json::array items, json::value& question_out, store::StoreResult<void>& failed) {
  // Yields a view into the item's own text, so it is valid only while `items` stays unmoved. An
  // item without a string `subjectId` yields nothing, which equals no requested subject.
  auto subject_of = [](const json::value& item) -> std::optional<std::string_view> {
    const json::value* s = item.get_object().if_contains("subjectId");
    if (s == nullptr || !s->is_string()) return std::nullopt;
    return std::string_view(s->get_string());
  };
  // Stays empty when no item has the requested subject; the loop below then filters nothing and
  // the reply's `subject` is null, so a stale filter shows the whole list.
  std::optional<std::string> subject;
  if (r.subject) {
    for (const json::value& item : items) {
      if (subject_of(item) == *r.subject) {
        subject = r.subject;
        break;
      }
    }
  }
  // The first item passing the filter is the fallback, and a later match on `q` replaces it. With
  // items A (subject s1), B and C (both s2), subject s2 and q C, B is chosen first, then C. With q
  // A, A is skipped and B stays.
  const json::value* selected = nullptr;
  for (const json::value& item : items) {
    if (subject && subject_of(item) != *subject) continue;
    if (selected == nullptr) selected = &item;
    const json::value* id = item.get_object().if_contains("questionId");
    if (r.q && id != nullptr && id->is_string() && id->get_string() == *r.q) {
      selected = &item;
      break;
    }
  }
  // The question stays JSON null when nothing is selected, when `full` is false, or when the
  // lookup returns no entry.
  question_out = nullptr;
  if (selected != nullptr && r.full) {
    const json::value* id = selected->get_object().if_contains("questionId");
    auto detail = analytics::review_question(c, id != nullptr && id->is_string() ? std::string_view(id->get_string()) : "");
    if (!detail) {
      failed = std::unexpected(detail.error());
    } else if (!detail->empty()) {
      question_out = std::move(detail->front());
    }
  }
  json::object reply;
  reply["exam"] = content::exam_summary_json(exam);
  // `selected` points into `items`, so the item must be copied before the array is moved into the
  // reply; swapping these two steps would read a moved-from array.
  json::value chosen = selected != nullptr ? *selected : json::value(nullptr);
  reply["items"] = std::move(items);
  reply["subject"] = subject ? json::value(*subject) : json::value(nullptr);
  reply["selected"] = std::move(chosen);
  return reply;
}

}  // namespace

asio::awaitable<RouteReply> home_route(RouteCall& call) {
  // The body and clock are read here, before the job is queued, so waiting for the store thread
  // does not shift `now`.
  auto job = [exam = body_str(call.body, "exam"), now = call.now()](store::Connection& c) {
    return analytics::home_view(c, exam, now);
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> study_route(RouteCall& call) {
  const bool random = body_bool(call.body, "random").value_or(false);
  // Passes the local calendar date as text, where the home and analytics reads pass the
  // millisecond clock value.
  auto job = [exam = body_str(call.body, "exam"), random, today = progress::local_date_text(call.now())](
                 store::Connection& c) { return analytics::study_overview(c, exam, random, today); };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> analytics_route(RouteCall& call) {
  auto job = [exam = body_str(call.body, "exam"), now = call.now()](store::Connection& c) {
    return analytics::progress_overview(c, exam, now);
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> history_route(RouteCall& call) {
  analytics::HistoryRequest request;
  request.exam = body_str(call.body, "exam");
  request.mode = body_str(call.body, "mode");
  request.starred = body_bool(call.body, "starred").value_or(false);
  request.before = body_int(call.body, "before");
  // `beforeId` counts only together with `before`. A `before` sent as 5.0 is a double and reads as
  // missing, so `beforeId` is then ignored too.
  if (request.before) request.before_id = body_str(call.body, "beforeId");
  request.id = body_str(call.body, "id");
  auto job = [request = std::move(request)](store::Connection& c) { return analytics::history_page(c, request); };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> session_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  // An empty id or one over 64 bytes also reads as missing and gets 400; a well-formed id that
  // finds no session gets 404.
  if (!id) co_return invalid_field_reply("id");
  auto job = [id = std::move(*id)](store::Connection& c) { return analytics::past_session_view(c, id); };
  co_return reply_of_optional_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> review_route(RouteCall& call) {
  ReviewRequest request;
  auto kind = body_str(call.body, "kind");
  if (!kind || (*kind != "mistakes" && *kind != "bookmarks")) co_return invalid_field_reply("kind");
  request.kind = std::move(*kind);
  request.exam = body_str(call.body, "exam");
  request.subject = body_str(call.body, "subject");
  request.q = body_str(call.body, "q");
  // A missing or non-boolean `full` is an empty optional, which compares unequal to false, so only
  // an explicit false turns the question lookup off.
  request.full = body_bool(call.body, "full") != false;
  auto job = [request = std::move(request)](store::Connection& c) -> store::StoreResult<json::object> {
    auto exam = content::resolve_active_exam(c, request.exam);
    if (!exam) return std::unexpected(exam.error());
    json::object reply;
    // Without an active exam the reply is still a 200, holding just a null `exam` and empty
    // `items`.
    if (!*exam) {
      reply["exam"] = nullptr;
      reply["items"] = json::array();
      return reply;
    }
    auto items = analytics::review_list(c, (*exam)->id, request.kind);
    if (!items) return std::unexpected(items.error());
    json::value question;
    store::StoreResult<void> failed;
    reply = review_reply(c, request, **exam, *items ? std::move(**items) : json::array(), question, failed);
    // `failed` starts as success and changes only if the question lookup fails; the whole request
    // then answers 500 instead of a partial view.
    if (!failed) return std::unexpected(failed.error());
    reply["question"] = std::move(question);
    return reply;
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

}  // namespace vexa::routes
