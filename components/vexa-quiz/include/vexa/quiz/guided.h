// Guided quizzes: quizzes that the backend serves, scores and keeps ("/v1/web-quiz*"). The
// desktop keeps no session for them; it passes the learner's requests on through the account's
// backend client and points the reply's signed picture links at the installed assets when the
// quiz's exam is installed here.
//
// The guided-quiz map remembers, for the life of the process, which installed exam each fetched
// quiz uses, so later answers and the finish can be localised too. It is shared by every task;
// its lock is held for one insertion or one lookup, never across a wait.
//
// The backend calls are asynchronous and hold no lock while they wait. Outcomes are the backend
// client's raw replies; the route layer maps them to replies.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/backend_client.h"
#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::quiz {

// What marks a signed link to a content asset in the hosted storage service.
inline constexpr std::string_view kSignedAssetMarker = "/storage/v1/object/sign/vexa-content-assets/";

// Depth first over the value: every text holding the marker whose object path (up to the first
// "?") ends in a file name that is not empty and holds no ".." becomes the local asset URL of
// that file for `exam_code` (the whole text is replaced, whatever stood before the marker).
// Member names, other texts and other values stay as they are.
void localize_asset_urls(json::value& value, std::string_view exam_code);

// The guided-quiz map: quiz id -> the code of the installed exam whose assets the quiz uses. A
// later record of the same id replaces the earlier one; entries live as long as the process.
void record_guided_quiz(std::string quiz_id, std::string exam_code);
// A copy of the code recorded for the id; nothing when none is (or the map's lock is poisoned).
std::optional<std::string> lookup_guided_quiz(std::string_view quiz_id);

// A guided quiz's answer, as the learner sent it: picks keep their order and repeats, and a
// member the learner left out stays out.
struct GuidedAnswerRequest {
  std::string id;  // the quiz's id
  std::uint64_t index = 0;
  std::optional<std::vector<std::string>> picks;
  std::optional<bool> submit;
  std::optional<bool> flagged;
  std::optional<std::int64_t> current;
  bool operator==(const GuidedAnswerRequest&) const = default;
};

// The answer forwarded: id, index, picks, submit, flagged and current, in that order, those
// given.
json::object guided_answer_body(const GuidedAnswerRequest& request);
// {"id": quiz id} with "tz" when a tz text of at most 64 bytes was given.
json::object guided_finish_body(std::string_view quiz_id, const std::optional<std::string>& tz);

inline constexpr std::size_t kMaxTzBytes = 64;

// The path of a guided quiz's view, "/v1/web-quiz?id=<id>", for an id of 1 to 128 id characters
// (letters, digits, "-", "_"); none for any other id.
inline constexpr std::size_t kMaxGuidedQuizIdBytes = 128;
std::optional<std::string> guided_quiz_path(std::string_view quiz_id);

// GET "/v1/web-quiz?id=<id>"; an id `guided_quiz_path` refuses reaches no backend and answers
// 404 {"error": "not_found"}. A successful object body whose exam code (member exam.code) is
// one of `imported_codes` is localised, and the id is recorded with that code; the member
// "access" of the quiz view is the backend's and is dropped.
boost::asio::awaitable<account::ApiOutcome> fetch_guided_quiz(account::AccountContext& account, std::string quiz_id,
                                                              std::vector<std::string> imported_codes);
// POST "/v1/web-quiz-answer"; a successful reply is localised when the quiz id is recorded.
boost::asio::awaitable<account::ApiOutcome> guided_answer(account::AccountContext& account,
                                                          GuidedAnswerRequest request);
// POST "/v1/web-quiz-finish"; a successful reply is localised when the quiz id is recorded.
boost::asio::awaitable<account::ApiOutcome> guided_finish(account::AccountContext& account, std::string quiz_id,
                                                          std::optional<std::string> tz);
// POST "/v1/web-quiz-abandon" {"id"}.
boost::asio::awaitable<account::ApiOutcome> guided_abandon(account::AccountContext& account, std::string quiz_id);

}  // namespace vexa::quiz
