// The read model's column readers.
#include "fact_columns.h"

#include "vexa/store/column_reads.h"

namespace vexa::quiz::fact_columns {

StoredTime stored_time(const store::Statement& s, int column) {
  StoredTime t;
  // Missing and unreadable times both leave ms at 0, so only `read` tells them from a stored time
  // of 0.
  switch (store::column_time(s, column, t.ms)) {
    case store::TimeRead::Missing: t.read = StoredTime::Read::Missing; t.ms = 0; break;
    case store::TimeRead::Ok: t.read = StoredTime::Read::Ok; break;
    case store::TimeRead::Unreadable: t.read = StoredTime::Read::Unreadable; t.ms = 0; break;
  }
  return t;
}

// A column that yields no real compares unequal to 1.0, so it counts as false.
bool is_one(const store::Statement& s, int column) { return store::column_real(s, column) == 1.0; }

std::optional<std::string_view> text_view(const store::Statement& s, int column) {
  // The class is checked before the text is fetched, because SQLite would otherwise convert a
  // number to text.
  if (store::column_type(s, column) != store::ColumnType::Text) return std::nullopt;
  auto text = s.column_text(column);
  if (!text) return std::nullopt;
  return *text;
}

void read_answer_members(const store::Statement& s, int at, ExamAnswerFact& f) {
  f.pick_is_text = text_view(s, at) == "text";
  // Not assigned for other pick types, so a reused `f` would keep the previous row's pick.
  if (f.pick_is_text) f.first_pick = text_view(s, at + 1);
  f.picks_json = text_view(s, at + 2);
  const auto ok_type = text_view(s, at + 3);
  // Tells a stored false from a missing or non-boolean value, since `ok` is false for both.
  f.ok_is_bool = ok_type == "true" || ok_type == "false";
  f.ok = is_one(s, at + 4);
  f.earned = store::column_real(s, at + 5);
  f.possible = store::column_real(s, at + 6);
  f.answered_at = stored_time(s, at + 7);
  f.updated_at = stored_time(s, at + 8);
}

void read_scan_fact(const store::Statement& s, ExamAnswerFact& f) {
  // An id that is not text becomes empty; the row is still returned.
  f.row_id = text_view(s, 0).value_or("");
  f.session_id = text_view(s, 1).value_or("");
  f.question_id = text_view(s, 2).value_or("");
  f.topic_id = text_view(s, 3).value_or("");
  f.subject_id = text_view(s, 4).value_or("");
  // Fills columns 5 to 13 (5 + 8 is updatedAt), so a member added there shifts the session columns
  // below.
  read_answer_members(s, 5, f);
  f.mode = text_view(s, 14);
  f.guided_phase = text_view(s, 15);
  f.started_at = stored_time(s, 16);
  f.finished = is_one(s, 17);
}

}  // namespace vexa::quiz::fact_columns
