#include "vexa/community/duel.h"

#include "vexa/base/json_access.h"
#include "vexa/account/api_paths.h"

namespace vexa::community {

std::optional<DuelExam> duel_exam_of(const std::optional<content::ExamSummary>& exam) {
  if (!exam || !exam->pvp_enabled) return std::nullopt;
  return DuelExam{exam->id, exam->short_name, exam->code};
}

store::StoreResult<std::optional<DuelExam>> load_duel_exam(store::Connection& connection) {
  auto exam = content::resolve_active_exam(connection, std::nullopt);
  if (!exam) return std::unexpected(std::move(exam.error()));
  return duel_exam_of(*exam);
}

std::string duel_read_path(std::string_view endpoint, const DuelExam& exam) {
  return account::api::path_with_query(endpoint, {{"exam", exam.id}});
}

json::object duel_read_reply(const DuelExam& exam, json::value reply) {
  if (auto* o = reply.if_object()) o->stable_erase("access");
  json::object about;
  about["id"] = exam.id;
  about["shortName"] = exam.short_name;
  json::object out;
  out["exam"] = std::move(about);
  out["data"] = std::move(reply);
  return out;
}

json::object duel_action_body(const json::value& body) {
  json::object out;
  const json::object* in = body.if_object();
  if (in == nullptr) return out;
  for (std::string_view key : {"action", "exam", "match_id", "code", "accept", "index", "picks", "tz", "session_token"}) {
    if (const json::value* v = in->if_contains(key)) out[key] = *v;
  }
  return out;
}

bool is_record_action(const json::value& body) {
  auto action = base::json_text(base::json_member(body, "action"));
  return action && *action == "record";
}

json::object duel_question_body(const json::value& body) {
  json::object out;
  for (std::string_view key : {"match_id", "index"}) {
    const json::value* v = base::json_member(body, key);
    out[key] = v ? *v : json::value(nullptr);
  }
  return out;
}

}  // namespace vexa::community
