// Reading the read model's answer and session columns into an ExamAnswerFact: shared by the
// answers' read model and their tallies, whose readers return the same facts.
#pragma once

#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/store/connection.h"

#include <optional>
#include <string_view>

namespace vexa::quiz::fact_columns {

StoredTime stored_time(const store::Statement& s, int column);

// A number column equal to 1 (true is stored as 1).
bool is_one(const store::Statement& s, int column);

// A text column as a view into the statement's row (valid until the next step); nothing for
// another storage class.
std::optional<std::string_view> text_view(const store::Statement& s, int column);

// The answer's own members from column `at` on: pick type, first pick, picks JSON, isCorrect
// type, isCorrect, earned, possible, answeredAt, updatedAt.
void read_answer_members(const store::Statement& s, int at, ExamAnswerFact& f);

// A row in the full scan's columns: answer row id, session id, question id, topic, subject, the
// answer members above, then the session's mode, guidedPhase, startedAt, finished.
void read_scan_fact(const store::Statement& s, ExamAnswerFact& f);

}  // namespace vexa::quiz::fact_columns
