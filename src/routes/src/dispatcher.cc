/*
 * Finds the handler for a request path and runs it for the account that is signed in. The constant
 * table is turned into a hash index once, and each lookup goes through that index. dispatch_route
 * settles the account first, then its database, and only after that looks at the path. What it
 * gathers goes into one RouteCall, which the handler borrows by reference. A failure in an early
 * step becomes an error reply and ends the call there.
 */
#include "vexa/routes/dispatcher.h"

#include "route_fns.h"

#include <boost/asio/this_coro.hpp>

#include <unordered_map>

namespace vexa::routes {

namespace {

// The whole table. Handlers are filled in as their owners become part of the build.
constexpr RouteEntry kRoutes[] = {
    // Screen reads.
    {"local/home", home_route},
    {"local/study", study_route},
    {"local/review", review_route},
    {"local/history", history_route},
    {"local/session", session_route},
    {"local/quiz", quiz_view_route},
    {"local/analytics", analytics_route},
    {"local/settings", settings_route},
    {"local/first-run", first_run_route},
    {"local/first-run-done", first_run_done_route},
    {"local/setup-done", setup_done_route},
    {"local/active-exam", active_exam_route},
    {"local/library", library_screen_route},
    {"local/library/test", library_test_route},
    {"local/flashcards/review", flashcards_review_route},
    {"local/flashcards/cram", flashcards_cram_route},
    {"local/handouts", handouts_index_route},
    {"local/handouts/notes", handouts_index_route},
    {"local/handouts/book", handouts_book_route},
    {"local/handout", handout_route},
    {"local/handout-audio-index", handout_audio_index_route},
    {"local/handout-active", handout_active_route},
    {"local/ask/question", ask_question_route},
    {"local/announcements", announcements_route},
    {"local/credits", credits_route},
    {"local/tutor", tutor_home_route},
    {"local/tutor/conversation", tutor_conversation_route},
    {"local/duel", duel_state_route},
    {"local/duel/ladder", duel_ladder_route},
    {"local/bayanihan", bayanihan_route},
    {"local/bayanihan/listing", bayanihan_listing_route},
    // Mutations.
    {"/api/vexa/quiz/start", quiz_start_route},
    {"/api/vexa/quiz/answer", quiz_answer_route},
    {"/api/vexa/quiz/finish", quiz_finish_route},
    {"/api/vexa/quiz/resume", quiz_resume_route},
    {"/api/vexa/quiz/abandon", quiz_abandon_route},
    {"/api/vexa/bookmark", bookmark_route},
    {"/api/vexa/session-star", session_star_route},
    {"/api/vexa/flashcards/grade", flashcards_grade_route},
    {"/api/vexa/flashcards/cram", flashcards_cram_round_route},
    {"/api/vexa/settings", settings_save_route},
    {"/api/vexa/delete-account", delete_account_route},
    {"/api/vexa/library/op", library_op_route},
    {"/api/vexa/library/image", library_image_route},
    {"/api/vexa/library/test-finish", library_test_finish_route},
    {"/api/vexa/handout-mark", handout_mark_route},
    {"/api/vexa/handout-reading", handout_reading_route},
    {"/api/vexa/handout-marks", handout_marks_route},
    {"/api/vexa/handout-bookmark", handout_bookmark_route},
    {"/api/vexa/report", question_report_route},
    {"/api/vexa/report-handout", handout_report_route},
    {"/api/vexa/tutor/ask", tutor_ask_route},
    {"/api/vexa/tutor/op", tutor_op_route},
    {"/api/vexa/tutor/quiz", tutor_quiz_route},
    {"/api/vexa/tutor/thread", tutor_conversation_route},
    {"/api/vexa/tutor/diagram", tutor_diagram_route},
    {"/api/vexa/duel/question", duel_question_route},
    {"/api/vexa/duel/action", duel_action_route},
    {"/api/vexa/bayanihan/get", bayanihan_get_route},
    {"/api/vexa/bayanihan/publish", bayanihan_publish_route},
    {"/api/vexa/bayanihan/unpublish", bayanihan_unpublish_route},
    {"/api/vexa/bayanihan/report", bayanihan_report_route},
};

// The tutor paths the tutor family answers itself; others of the family go on to the table.
constexpr std::string_view kTutorFamilyRoutes[] = {"local/tutor", "local/tutor/conversation",
                                                   "/api/vexa/tutor/thread", "/api/vexa/tutor/op",
                                                   "/api/vexa/tutor/quiz", "/api/vexa/tutor/diagram",
                                                   "/api/vexa/tutor/ask"};

// substr shortens its count to the text's length, so a text shorter than the prefix simply
// compares unequal and nothing throws.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Built on the first call, which C++ guards against concurrent first callers, and only read
// afterwards. The map is never deleted, so a lookup during process exit still finds it intact. Its
// keys are views of the table's string literals, which live as long as the process.
const std::unordered_map<std::string_view, RouteFn>& route_index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, RouteFn>();
    for (const RouteEntry& e : kRoutes) {
      // An entry without a handler stays out of the index, so its path is answered just like an
      // unknown one. With a repeated path, emplace would keep the first entry.
      if (e.fn != nullptr) m->emplace(e.path, e.fn);
    }
    return m;
  }();
  return *index;
}

// The "local/" prefixes have no closing slash, so that "local/tutor" itself matches as well as
// "local/tutor/conversation". A path such as "local/tutorx" matches too, which costs no more than
// a scan of the tutor list before the exact lookup.
bool is_family_path(std::string_view path) {
  if (starts_with(path, "local/tutor") || starts_with(path, "/api/vexa/tutor/")) return true;
  if (starts_with(path, "local/duel") || starts_with(path, "/api/vexa/duel/")) return true;
  return starts_with(path, "local/bayanihan") || starts_with(path, "/api/vexa/bayanihan/");
}

}  // namespace

std::span<const RouteEntry> route_table() { return kRoutes; }

// Paths must match exactly, with no prefix or letter case rule; null means that there is no
// handler.
RouteFn find_route(std::string_view path) {
  const auto& index = route_index();
  auto it = index.find(path);
  return it == index.end() ? nullptr : it->second;
}

// The path, body and shared pointers are taken by value because the coroutine frame must own them
// across its suspensions. deps is only a reference and ends up as a pointer in the call, so it
// must outlive the whole dispatch.
asio::awaitable<RouteReply> dispatch_route(std::string path, json::value body,
                                           std::shared_ptr<account::AccountContext> account,
                                           std::shared_ptr<app_account::AccountStore> store, const RouteDeps& deps) {
  // 1. Who is signed in: this call serves that account to its end.
  account::AccountStatus status = account->snapshot();
  // This comes before any path lookup, so a signed-out caller gets 401 even for an unknown path.
  if (!status.user) co_return error_reply(401, "signed_out");

  // 2. The account's database, opened on first use (on the blocking pool).
  auto exec = co_await asio::this_coro::executor;
  // The closure holds its own copies of the store pointer and the user id, because it runs on
  // another thread. Both originals are still needed below, where they are moved into the call.
  auto open = [store, id = status.user->id]() { return store->account_store(id); };
  // deps.blocking is dereferenced here without a check, so it must be set before the first
  // dispatch; the desktop route_layer hook sets it before building the app call.
  std::optional<store::StoreHandle> handle = co_await app::run_blocking(*deps.blocking, exec, std::move(open));
  if (!handle) co_return error_reply(503, "store_unavailable");

  // From here on path, body, account and store are moved from, so later code must use the members
  // of call. The call lives in this coroutine's frame, and each handler is awaited to its end
  // before that frame goes away, which keeps the handler's reference valid.
  RouteCall call{std::move(path), std::move(body), std::move(account), std::move(*status.user), std::move(*handle),
                 &deps, exec, std::move(store)};

  // 3-5. The tutor, duel and community families are answered by their own handlers first;
  // a family path that none of them has goes on to the exact match (and answers 501).
  if (is_family_path(call.path)) {
    // Only tutor paths can match in this loop. Duel and bayanihan paths run through it and are
    // resolved by the exact match below, which uses the same index.
    for (std::string_view tutor : kTutorFamilyRoutes) {
      if (call.path == tutor) {
        if (RouteFn fn = find_route(call.path)) co_return co_await fn(call);
      }
    }
  }

  // 6. Exact match.
  RouteFn fn = find_route(call.path);
  if (fn == nullptr) co_return unavailable_reply();
  co_return co_await fn(call);
}

}  // namespace vexa::routes
