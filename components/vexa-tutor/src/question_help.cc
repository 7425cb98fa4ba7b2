/*
 * Turns a stored quiz question and the student's answer into a tutoring chat. question_for_tutor
 * reads the stored JSON into an AskQuestion, and the later steps work from that struct.
 * open_question_help looks for a live conversation under the question's reference and returns its
 * id if there is one; otherwise it writes a conversation row, with the text of
 * question_help_context as its seed, and a first assistant message from question_help_opening.
 * Both texts take their verdict from the same scoring helper, so greeting and seed agree on
 * whether the answer was right.
 */
#include "vexa/tutor/question_help.h"

#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/base/unicode.h"
#include "vexa/base/uuid.h"
#include "vexa/quiz/quiz.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"
#include "vexa/tutor/storage/conversations.h"

namespace vexa::tutor {
namespace {

// White space and byte-order marks off both ends.
std::string trimmed(std::string_view s) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // White space may sit behind a mark and a mark behind white space, so rounds repeat until one
  // removes nothing. Since t is cut from s, equal sizes mean equal text.
  for (;;) {
    std::string_view t = base::trim_unicode_whitespace(s);
    if (t.starts_with(kBom)) t.remove_prefix(kBom.size());
    if (t.ends_with(kBom)) t.remove_suffix(kBom.size());
    if (t.size() == s.size()) return std::string(t);
    s = t;
  }
}

json::value stored_or(const json::value* v, json::value fallback) { return v != nullptr ? *v : fallback; }

// Index 3 is "4" in the number style and "D" in any other, an empty style included.
std::string label_of(const AskQuestion& q, std::size_t i) {
  if (q.label_style == "number") return std::to_string(i + 1);
  return std::string(1, static_cast<char>('A' + i));
}

std::string option_line(const AskQuestion& q, std::size_t i) { return label_of(q, i) + ". " + trimmed(q.options[i].text); }

// The options (in option order) that `keep` accepts, as option lines joined by "; ".
template <class Keep>
std::string options_joined(const AskQuestion& q, Keep keep) {
  std::string out;
  for (std::size_t i = 0; i < q.options.size(); ++i) {
    if (!keep(q.options[i])) continue;
    if (!out.empty()) out += "; ";
    // The label comes from the position among all options, not among the kept ones, so B and D
    // keep the letters they have in the list of choices.
    out += option_line(q, i);
  }
  return out;
}

quiz::PickScore score_of(const AskQuestion& q) {
  std::vector<std::string> correct;
  for (const auto& o : q.options) {
    if (o.is_correct) correct.push_back(o.id);
  }
  return quiz::score_picks(q.type, correct, q.picks, q.select_count);
}

// Compares by id, so a pick that names no option appears in no line, although it still makes
// q.picks non-empty.
bool picked(const AskQuestion& q, const AskOption& o) {
  return std::find(q.picks.begin(), q.picks.end(), o.id) != q.picks.end();
}

}  // namespace

// Fills the result twice: typed fields for the texts built here, and q.question, a JSON object
// with a fixed set of members. Missing or unreadable members do not stop the call; they fall back
// to "single", an empty string, no count or no options.
AskQuestion question_for_tutor(const json::value& stored, std::string_view question_id, std::vector<std::string> picks,
                               std::string explanation, std::string exam_label, std::string where,
                               std::string label_style) {
  AskQuestion q;
  q.question_id = question_id;
  q.type = std::string(base::json_text(base::json_member(stored, "type")).value_or("single"));
  q.select_count = base::json_integer(base::json_member(stored, "selectCount"));
  q.stem = std::string(base::json_text(base::json_member(stored, "stem")).value_or(""));
  const json::value* stem_images = base::json_member(stored, "stemImages");
  if (stem_images != nullptr && stem_images->is_array()) q.stem_image_count = stem_images->as_array().size();
  json::array options;
  if (const json::value* stored_options = base::json_member(stored, "options");
      stored_options != nullptr && stored_options->is_array()) {
    for (const json::value& o : stored_options->as_array()) {
      const json::value* id = base::json_member(o, "id");
      const json::value* text = base::json_member(o, "text");
      const json::value* correct = base::json_member(o, "isCorrect");
      AskOption option{std::string(base::json_text(id).value_or("")), std::string(base::json_text(text).value_or("")),
                       correct != nullptr && correct->is_bool() && correct->as_bool()};
      json::object shown;
      // The typed option holds an empty string when the id is not text, while the JSON keeps the
      // difference by writing null.
      shown["id"] = base::json_text(id) ? json::value(option.id) : json::value(nullptr);
      shown["text"] = base::json_text(text) ? json::value(option.text) : json::value(nullptr);
      shown["images"] = stored_or(base::json_member(o, "images"), json::array{});
      shown["isCorrect"] = option.is_correct;
      options.push_back(std::move(shown));
      q.options.push_back(std::move(option));
    }
  }
  q.explanation = std::move(explanation);
  q.picks = std::move(picks);
  q.exam_label = std::move(exam_label);
  q.label_style = std::move(label_style);

  // Explanation, picks and label style are read from q below, since the parameters themselves were
  // moved from above.
  json::object& shown = q.question;
  shown["stem"] = q.stem;
  shown["stemImages"] = stored_or(stem_images, json::array{});
  shown["type"] = q.type;
  shown["selectCount"] = q.select_count ? json::value(*q.select_count) : json::value(nullptr);
  shown["options"] = std::move(options);
  json::array shown_picks;
  for (const auto& p : q.picks) shown_picks.emplace_back(p);
  shown["picks"] = std::move(shown_picks);
  shown["explanation"] = q.explanation;
  shown["explanationImages"] = stored_or(base::json_member(stored, "explanationImages"), json::array{});
  shown["where"] = std::move(where);
  shown["labelStyle"] = q.label_style;
  return q;
}

// Collects the text as lines, where an empty entry becomes a blank line, and joins them at the
// end. The wording varies with the type, the picks, the image count and the exam label.
std::string question_help_context(const AskQuestion& q) {
  const quiz::PickScore score = score_of(q);
  const std::string worth = std::to_string(score.possible) + (score.possible == 1 ? " point" : " points");
  std::vector<std::string> lines;
  std::string header =
      "Context for this tutoring session (do not repeat this block verbatim to the student). The student just "
      "answered the following board-exam question";
  if (!q.exam_label.empty()) header += " for the \"" + q.exam_label + "\" exam";
  header += " and opened a follow-up chat about it.";
  lines.push_back(std::move(header));
  lines.emplace_back();
  lines.emplace_back("QUESTION:");
  lines.push_back(trimmed(q.stem));
  if (q.stem_image_count == 1) {
    lines.emplace_back("(The question includes an image the student can see.)");
  } else if (q.stem_image_count > 1) {
    lines.push_back("(The question includes " + std::to_string(q.stem_image_count) +
                    " images the student can see; together they form one figure.)");
  }
  lines.emplace_back();
  // A "single" question gets no type line. A type other than the three named here is described as
  // single answer, yet takes the plural CORRECT ANSWERS branch below, with points.
  if (q.type != "single") {
    if (q.type == "select_n") {
      const std::string n = q.select_count ? std::to_string(*q.select_count) : "null";
      lines.push_back("QUESTION TYPE: Select " + n + ": exactly " + n +
                      " choices are correct; +1 for each correct choice picked, no penalty; worth " + worth + ".");
    } else if (q.type == "sata") {
      lines.push_back(
          "QUESTION TYPE: Select all that apply, +/- scoring: +1 for each correct choice picked, -1 for each "
          "incorrect choice picked, never below 0; worth " + worth + ".");
    } else {
      lines.emplace_back("QUESTION TYPE: Single answer: exactly one choice is correct; scored 0 or 1.");
    }
    lines.emplace_back();
  }
  lines.emplace_back("CHOICES:");
  for (std::size_t i = 0; i < q.options.size(); ++i) lines.push_back(option_line(q, i));
  lines.emplace_back();
  if (!q.picks.empty()) {
    lines.push_back("THE STUDENT CHOSE: " + options_joined(q, [&](const AskOption& o) { return picked(q, o); }));
  } else {
    lines.emplace_back("THE STUDENT DID NOT CHOOSE AN ANSWER.");
  }
  const std::string correct = options_joined(q, [](const AskOption& o) { return o.is_correct; });
  if (q.type == "single") {
    // With no option marked correct the line ends in "?. " in place of a label and text.
    lines.push_back("CORRECT ANSWER: " + (correct.empty() ? std::string("?. ") : correct));
    lines.emplace_back(!q.picks.empty() && score.full_marks ? "RESULT: The student answered correctly."
                                                            : "RESULT: The student answered incorrectly.");
  } else {
    lines.push_back("CORRECT ANSWERS: " + correct);
    const std::int64_t earned = q.picks.empty() ? 0 : score.earned;
    // The order of the tests matters: a question without picks is settled first, whatever its
    // score says. With two correct options, picking one of them in select_n earns 1 of 2 and reads
    // "partially"; fewer than 1 point reads "incorrectly".
    const char* verdict = q.picks.empty()       ? "did not answer"
                          : score.full_marks    ? "answered fully correctly"
                          : earned < 1          ? "answered incorrectly"
                                                : "answered partially correctly";
    lines.push_back(std::string("RESULT: The student ") + verdict + ", earning " + std::to_string(earned) + " of " +
                    worth + ".");
  }
  lines.emplace_back();
  lines.emplace_back("OFFICIAL EXPLANATION:");
  lines.push_back(trimmed(q.explanation));
  lines.emplace_back();

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  // The last entry of lines is empty, so this newline leaves a blank line between the explanation
  // and the closing.
  text += "\nHelp the student understand this question. Keep your guidance focused on this item and the concepts it "
          "tests.";
  return text;
}

// The first greeting needs at least one pick and full marks; partial credit and no answer both get
// the second.
std::string question_help_opening(const AskQuestion& q) {
  if (!q.picks.empty() && score_of(q).full_marks) {
    return "Nice \xE2\x80\x94 you got this one. Want me to walk through why the correct answer works, or unpack one of "
           "the distractors that looked tempting?";
  }
  return "No worries \xE2\x80\x94 let's untangle this one. I can explain the reasoning behind the correct answer, or "
         "break down why your pick was a trap. What would help most?";
}

// A repeat call returns the id it finds and writes nothing, so the seed text stays that of the
// first opening even if the picks have changed since. A new chat is two rows tied by
// conversation_id, the conversation first.
store::StoreResult<std::string> open_question_help(store::Connection& connection, const AskQuestion& question,
                                                   std::int64_t now) {
  const std::string ref = "q:" + question.question_id;
  VEXA_TRY_ASSIGN(auto existing, storage::conversation_of_question(connection, ref));
  if (existing) return *existing;

  // Rounds down to a multiple of 1000, for negative times too, where % alone gives a negative
  // remainder: 1'700'000'123'456 has remainder 456 and becomes 1'700'000'123'000; -1 has remainder
  // 999 and becomes -1000.
  const std::int64_t remainder = ((now % 1000) + 1000) % 1000;
  const std::int64_t at = now - remainder;
  const std::string conversation_id = base::random_uuid_v4();
  const std::string message_id = base::random_uuid_v4();

  json::object conversation;
  conversation["id"] = conversation_id;
  conversation["title"] = "Question help";
  conversation["createdAt"] = at;
  conversation["updatedAt"] = at;
  conversation["starred"] = false;
  conversation["modeKey"] = "general";
  conversation["contextTokens"] = 0;
  conversation["isContextFull"] = false;
  conversation["maxContextTokens"] = 0;
  conversation["activeTopicId"] = nullptr;
  // The same string the lookup above searches for, which lets the next call find this row. The
  // null "deletedAt" below counts as live there.
  conversation["questionRef"] = ref;
  conversation["seedContext"] = question_help_context(question);
  conversation["deletedAt"] = nullptr;
  VEXA_TRY(store::upsert_row_merged(connection, records::kTutorConversationsKind, conversation_id, conversation));

  json::object message;
  message["id"] = message_id;
  message["conversationId"] = conversation_id;
  message["role"] = "assistant";
  message["body"] = question_help_opening(question);
  message["createdAt"] = at;
  message["idempotencyKey"] = base::random_uuid_v4();
  message["status"] = "complete";
  message["errorReason"] = nullptr;
  message["toolCallsJson"] = nullptr;
  message["toolCallId"] = nullptr;
  message["toolName"] = nullptr;
  VEXA_TRY(store::upsert_row_merged(connection, records::kTutorMessagesKind, message_id, message));
  return conversation_id;
}

}  // namespace vexa::tutor
