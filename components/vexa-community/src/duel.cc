/*
 * Decides whether the active exam takes part in duels and shapes the duel's paths, request bodies
 * and replies. An exam passes from the store through duel_exam_of, and the resulting DuelExam then
 * names the exam in read paths and replies. Nothing here sends a request or keeps state.
 */
#include "vexa/community/duel.h"

#include "vexa/account/api_paths.h"

namespace vexa::community {

std::optional<DuelExam> duel_exam_of(const std::optional<content::ExamSummary>& exam) {
  if (!exam || !exam->pvp_enabled) return std::nullopt;
  return DuelExam{exam->id, exam->short_name, exam->code};
}

// Has two levels of result: an error means the store could not be read, while a success holding
// nothing means no exam is installed or the active one has no duels.
store::StoreResult<std::optional<DuelExam>> load_duel_exam(store::Connection& connection) {
  auto exam = content::resolve_active_exam(connection, std::nullopt);
  if (!exam) return std::unexpected(std::move(exam.error()));
  return duel_exam_of(*exam);
}

std::string duel_read_path(std::string_view endpoint, const DuelExam& exam) {
  return account::api::path_with_query(endpoint, {{"exam", exam.id}});
}

json::object duel_read_reply(const DuelExam& exam, json::value reply) {
  // stable_erase keeps the order of the remaining members, where a plain erase would move the last
  // one into the gap. A reply that is not an object passes through unchanged.
  if (auto* o = reply.if_object()) o->stable_erase("access");
  json::object about;
  about["id"] = exam.id;
  about["shortName"] = exam.short_name;
  json::object out;
  out["exam"] = std::move(about);
  out["data"] = std::move(reply);
  return out;
}

json::object duel_action_body(const DuelActionRequest& request) {
  json::object out;
  auto add = [&out](std::string_view key, const std::optional<json::value>& value) {
    // An absent optional adds nothing, while one holding a JSON null adds the member as null.
    if (value) out[key] = *value;
  };
  add("action", request.action);
  add("exam", request.exam);
  add("match_id", request.match_id);
  add("code", request.code);
  add("accept", request.accept);
  add("index", request.index);
  add("picks", request.picks);
  add("tz", request.tz);
  add("session_token", request.session_token);
  return out;
}

bool is_record_action(const DuelActionRequest& request) {
  // The kind is tested first because get_string does not check it itself.
  return request.action && request.action->is_string() && request.action->get_string() == "record";
}

json::object duel_question_body(const DuelQuestionRequest& request) {
  json::object out;
  out["match_id"] = request.match_id;
  out["index"] = request.index;
  return out;
}

}  // namespace vexa::community
