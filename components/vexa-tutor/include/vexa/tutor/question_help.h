// Question help: asking the tutor about one question opens a conversation seeded with a context
// text (the question, the student's answer, the official explanation) and an opening message from
// the tutor. One live conversation per question: asking again finds it.
#pragma once

#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::tutor {

struct AskOption {
  std::string id;
  std::string text;
  bool is_correct = false;
};

// One question as the ask screen shows it and as the conversation is seeded with it.
struct AskQuestion {
  std::string question_id;
  std::string type;  // "single" when the stored member is missing or not text
  std::optional<std::int64_t> select_count;
  std::string stem;
  std::size_t stem_image_count = 0;
  std::vector<AskOption> options;  // stored order
  std::string explanation;
  std::vector<std::string> picks;  // the option ids the student picked
  std::string exam_label;          // may be empty
  std::string label_style;         // "number": options are labelled 1, 2, ...; else A, B, ...
  // For the ask screen: stem, stemImages, type, selectCount, options, picks, explanation,
  // explanationImages, where, labelStyle.
  json::object question;
};

// Shapes a question from its stored JSON ("type", "selectCount", "stem", "stemImages",
// "options" [{"id", "text", "images", "isCorrect"}], "explanationImages") and what the ask
// screen supplies. Missing members take their defaults; never fails.
AskQuestion question_for_tutor(const json::value& stored, std::string_view question_id, std::vector<std::string> picks,
                               std::string explanation, std::string exam_label, std::string where,
                               std::string label_style);

// The conversation's seed: what the tutor is told about the question (never shown as it is).
std::string question_help_context(const AskQuestion& question);
// The tutor's first message.
std::string question_help_opening(const AskQuestion& question);

// Inside the caller's transaction: the id of the question's live conversation (the most recently
// updated, then the smallest id), or a new conversation and its opening message written as synced
// rows (createdAt: `now` down to a whole second) and the new id.
store::StoreResult<std::string> open_question_help(store::Connection& connection, const AskQuestion& question,
                                                   std::int64_t now);

}  // namespace vexa::tutor
