/*
 * Relays guided quizzes between the app and the account backend and turns signed asset links in
 * the replies into local asset URLs. Fetching a quiz learns its exam code and, if that exam is
 * among the imported ones, rewrites the links and records the code under the quiz id in a
 * process-wide map guarded by a mutex. Answer and finish replies are rewritten with that recorded
 * code, so the fetch has to come first; without a record they pass through as received. Failed
 * replies are handed on unchanged.
 */
#include "vexa/quiz/guided.h"

#include "vexa/base/ids.h"

#include "vexa/account/backend_errors.h"
#include "vexa/base/json_access.h"
#include "vexa/content/asset_url.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vexa::quiz {

namespace asio = boost::asio;

namespace {

// Maps quiz id to exam code, with mu held for every access to codes. The transparent comparator
// lets a lookup use a string_view without building a string. Entries can be replaced but are not
// removed while the process runs.
struct GuidedQuizMap {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> codes;
};

GuidedQuizMap& guided_quizzes() {
  static GuidedQuizMap* map = new GuidedQuizMap();  // lives to the end of the process
  return *map;
}

// The local URL a text stands for, or nothing when it stays as it is.
std::optional<std::string> localized(std::string_view text, std::string_view exam_code) {
  const std::size_t at = text.find(kSignedAssetMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kSignedAssetMarker.size());
  // The query is cut off before the last slash is searched, because a signature may contain
  // slashes itself. After the marker, "a/b/pic.png?s=x/y" becomes "a/b/pic.png" and then
  // "pic.png".
  rest = rest.substr(0, rest.find('?'));
  const std::size_t slash = rest.rfind('/');
  std::string_view file = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // A link with no file name, or with ".." anywhere in the name, stays as it is.
  if (file.empty() || file.find("..") != std::string_view::npos) return std::nullopt;
  return content::asset_url(exam_code, file);
}

// A successful reply's object body, localised with the code recorded for the quiz.
void localize_recorded(account::ApiOutcome& outcome, std::string_view quiz_id) {
  if (!outcome || !account::is_success(*outcome) || !outcome->body.is_object()) return;
  if (auto code = lookup_guided_quiz(quiz_id)) localize_asset_urls(outcome->body, *code);
}

}  // namespace

// Walks arrays and objects recursively and changes string values in place. Member names, numbers
// and texts without the marker are left alone.
void localize_asset_urls(json::value& value, std::string_view exam_code) {
  if (json::array* a = value.if_array()) {
    for (json::value& element : *a) localize_asset_urls(element, exam_code);
  } else if (json::object* o = value.if_object()) {
    for (auto& member : *o) localize_asset_urls(member.value(), exam_code);
  } else if (const json::string* s = value.if_string()) {
    // The new URL is a string of its own, so assigning it may safely replace the value that s
    // points into.
    if (auto url = localized(std::string_view(s->data(), s->size()), exam_code)) value = *url;
  }
}

void record_guided_quiz(std::string quiz_id, std::string exam_code) {
  GuidedQuizMap& map = guided_quizzes();
  std::lock_guard lock(map.mu);
  map.codes.insert_or_assign(std::move(quiz_id), std::move(exam_code));
}

// Returns a copy, so the caller can use the code after the lock is released.
std::optional<std::string> lookup_guided_quiz(std::string_view quiz_id) {
  GuidedQuizMap& map = guided_quizzes();
  std::lock_guard lock(map.mu);
  auto it = map.codes.find(quiz_id);
  if (it == map.codes.end()) return std::nullopt;
  return it->second;
}

// Optional fields are sent only when set, so the backend can tell a field left out from one given.
// An empty pick list is still sent as [], which differs from no picks at all.
json::object guided_answer_body(const GuidedAnswerRequest& request) {
  json::object body;
  body["id"] = request.id;
  body["index"] = request.index;
  if (request.picks) {
    json::array picks;
    for (const std::string& pick : *request.picks) picks.emplace_back(pick);
    body["picks"] = std::move(picks);
  }
  if (request.submit) body["submit"] = *request.submit;
  if (request.flagged) body["flagged"] = *request.flagged;
  if (request.current) body["current"] = *request.current;
  return body;
}

json::object guided_finish_body(std::string_view quiz_id, const std::optional<std::string>& tz) {
  json::object body;
  body["id"] = quiz_id;
  // A time zone text over the limit is dropped and the finish goes ahead without it.
  if (tz && tz->size() <= kMaxTzBytes) body["tz"] = *tz;
  return body;
}

std::optional<std::string> guided_quiz_path(std::string_view quiz_id) {
  // Only id characters, which the query's form encoding leaves as they are: the id can add no
  // pair, path or fragment of its own.
  if (!base::is_valid_id(quiz_id, kMaxGuidedQuizIdBytes)) return std::nullopt;
  return account::api::path_with_query(account::api::kWebQuiz, {{"id", std::string(quiz_id)}});
}

// The id and the codes are taken by value so that they live in the coroutine across the wait;
// account is a reference and must outlive it.
asio::awaitable<account::ApiOutcome> fetch_guided_quiz(account::AccountContext& account, std::string quiz_id,
                                                       std::vector<std::string> imported_codes) {
  std::optional<std::string> path = guided_quiz_path(quiz_id);
  // An id that cannot form a path is answered here as not_found, without a request to the backend.
  if (!path) co_return account::ApiResponse{404, json::value(json::object{{"error", "not_found"}})};
  account::ApiOutcome outcome = co_await account::send(account, account::BackendRequest::get(*path));
  if (!outcome || !account::is_success(*outcome)) co_return outcome;
  json::object* view = outcome->body.if_object();
  if (view == nullptr) co_return outcome;
  // Erased before exam is looked up, because erasing shifts the members behind it and would leave
  // earlier pointers into the object wrong.
  view->stable_erase("access");
  const json::value* exam = base::json_member(*view, "exam");
  std::optional<std::string_view> code = base::json_text(exam == nullptr ? nullptr : base::json_member(*exam, "code"));
  if (code && std::find(imported_codes.begin(), imported_codes.end(), *code) != imported_codes.end()) {
    // code points into the body that the next call rewrites, so the text is copied first.
    std::string kept(*code);
    localize_asset_urls(outcome->body, kept);
    record_guided_quiz(std::move(quiz_id), std::move(kept));
  }
  co_return outcome;
}

asio::awaitable<account::ApiOutcome> guided_answer(account::AccountContext& account, GuidedAnswerRequest request) {
  std::string quiz_id = request.id;
  account::BackendRequest answer =
      account::BackendRequest::post(account::api::kWebQuizAnswer, json::value(guided_answer_body(request)));
  account::ApiOutcome outcome = co_await account::send(account, std::move(answer));
  localize_recorded(outcome, quiz_id);
  co_return outcome;
}

asio::awaitable<account::ApiOutcome> guided_finish(account::AccountContext& account, std::string quiz_id,
                                                   std::optional<std::string> tz) {
  account::BackendRequest finish =
      account::BackendRequest::post(account::api::kWebQuizFinish, json::value(guided_finish_body(quiz_id, tz)));
  account::ApiOutcome outcome = co_await account::send(account, std::move(finish));
  localize_recorded(outcome, quiz_id);
  co_return outcome;
}

// The reply is passed on without rewriting, and the code recorded for the quiz stays in the map.
asio::awaitable<account::ApiOutcome> guided_abandon(account::AccountContext& account, std::string quiz_id) {
  json::object body;
  body["id"] = std::move(quiz_id);
  co_return co_await account::send(account,
                                   account::BackendRequest::post(account::api::kWebQuizAbandon, std::move(body)));
}

}  // namespace vexa::quiz
