// Duels: what the desktop adds to the backend's duel requests. The active exam takes part in
// duels only when the catalogue says so; the duel's state, ladder, question and action requests
// are shaped here, and the duel's state and ladder replies lose their "access" member.
#pragma once

#include "vexa/base/json.h"
#include "vexa/content/installed_content.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexa::community {

// The active exam, when it takes part in duels.
struct DuelExam {
  std::string id;
  std::string short_name;
  std::string code;
};

std::optional<DuelExam> duel_exam_of(const std::optional<content::ExamSummary>& exam);

// The active exam (device setting activeExamId, else the first installed) as a duel exam.
store::StoreResult<std::optional<DuelExam>> load_duel_exam(store::Connection& connection);

// The duel endpoint (account/api_paths.h) with the query pair exam = the exam's id.
std::string duel_read_path(std::string_view endpoint, const DuelExam& exam);

// {"exam": {"id", "shortName"}, "data": the reply}, the reply without "access" when an object.
json::object duel_read_reply(const DuelExam& exam, json::value reply);

// A match's action, each member as the UI sent it (null kept as null) and absent when it sent
// none: the backend referees, so the desktop forwards them untouched.
struct DuelActionRequest {
  std::optional<json::value> action, exam, match_id, code, accept, index, picks, tz, session_token;
};

// The members given, in the order of the struct.
json::object duel_action_body(const DuelActionRequest& request);

// Exactly the action "record" (the match's result is written on the backend: sync after it).
bool is_record_action(const DuelActionRequest& request);

// A match's question: the UI's values, null when absent.
struct DuelQuestionRequest {
  json::value match_id, index;
};
json::object duel_question_body(const DuelQuestionRequest& request);  // {"match_id", "index"}

}  // namespace vexa::community
