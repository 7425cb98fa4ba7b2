// Report bodies: ids and hashes are sized and trimmed where the editors' tools expect it, the
// free texts are trimmed and cut, and a member that is optional and does not fit is left out.
#include "report_bodies.h"

#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vexa::routes {

namespace {

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The view points into the parsed body, so the readers below copy it into a std::string before the
// report leaves them.
std::optional<std::string_view> text_member(const json::object& o, std::string_view key) {
  return base::json_text(base::json_member(o, key));
}

std::string_view trimmed(std::string_view s) { return base::trim_unicode_whitespace(s); }

// Counts bytes, not characters, and the limit itself still passes. An empty text fails.
bool sized(std::string_view s, std::size_t max_bytes) { return !s.empty() && s.size() <= max_bytes; }

// Only ASCII passes, so the byte count is also the character count. The emptiness test is needed
// because all_of is true for an empty range.
bool lower_alnum(std::string_view s, std::size_t max_chars) {
  return !s.empty() && s.size() <= max_chars &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Trimmed, cut to `max_chars` characters; none when nothing is left (or the member is no text).
std::optional<std::string> cut_text(const json::object& o, std::string_view key, std::size_t max_chars) {
  auto text = text_member(o, key);
  if (!text) return std::nullopt;
  // Trimming comes first so that leading blanks don't use up the limit: with a limit of 3, "
  // abcd" gives "abc".
  std::string cut = base::truncate_scalars(trimmed(*text), max_chars);
  if (cut.empty()) return std::nullopt;
  return cut;
}

}  // namespace

// Checks the required members first and stops at the first that fails, which report_route answers
// with 400. Both ids are measured and stored exactly as sent, without the trimming that the
// handout reader does.
std::optional<sync::QuestionReport> parse_question_report(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  auto question = text_member(*o, "questionId");
  if (!question || !sized(*question, sync::kReportIdBytes)) return std::nullopt;
  auto exam = text_member(*o, "examId");
  if (!exam || !sized(*exam, sync::kReportIdBytes)) return std::nullopt;
  auto version = base::json_integer(base::json_member(*o, "contentVersion"));
  if (!version) return std::nullopt;
  auto reason = text_member(*o, "reason");
  if (!reason || !one_of(*reason, sync::QUESTION_REPORT_REASONS)) return std::nullopt;

  sync::QuestionReport report;
  report.question_id = std::string(*question);
  report.exam_id = std::string(*exam);
  report.content_version = *version;
  report.reason = std::string(*reason);
  report.comment = cut_text(*o, "comment", sync::kReportCommentChars);
  if (auto topic = text_member(*o, "topicId")) report.topic_id = std::string(*topic);
  report.selected_option_ids = base::json_texts(base::json_member(*o, "selectedOptionIds"), sync::kReportSelectedOptions);
  // Only a real boolean is taken over; a missing member or another type leaves the field at its
  // default and the report stays valid.
  if (const json::value* correct = base::json_member(*o, "wasCorrect"); correct != nullptr && correct->is_bool()) {
    report.was_correct = correct->get_bool();
  }
  return report;
}

// The id, block and hash checks look at the trimmed text, so " ab12 " counts as "ab12". Target and
// reason are compared as sent, so " page" is refused.
std::optional<sync::HandoutReport> parse_handout_report(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  auto handout = text_member(*o, "handoutId");
  if (!handout || !sized(trimmed(*handout), sync::kReportIdBytes)) return std::nullopt;
  auto block = text_member(*o, "blockId");
  if (!block || !lower_alnum(trimmed(*block), sync::kReportBlockIdChars)) return std::nullopt;
  auto block_hash = text_member(*o, "blockHash");
  if (!block_hash || !lower_alnum(trimmed(*block_hash), sync::kReportHashChars)) return std::nullopt;
  auto doc_hash = text_member(*o, "docHash");
  if (!doc_hash || !lower_alnum(trimmed(*doc_hash), sync::kReportHashChars)) return std::nullopt;
  auto version = base::json_integer(base::json_member(*o, "contentVersion"));
  // Zero passes but a negative version is refused, a bound the question reader doesn't set.
  if (!version || *version < 0) return std::nullopt;
  const json::value* online = base::json_member(*o, "online");
  auto target = text_member(*o, "target");
  if (!target || (*target != "page" && *target != "text")) return std::nullopt;
  auto reason = text_member(*o, "reason");
  if (!reason || !one_of(*reason, sync::HANDOUT_REPORT_REASONS)) return std::nullopt;

  sync::HandoutReport report;
  // Quote and anchor are read for a text target only; a page report that carries them is accepted
  // without them.
  if (*target == "text") {
    report.quote = cut_text(*o, "quote", sync::kReportQuoteChars);
    // A missing or blank quote refuses the whole report, while a blank comment or page label is
    // just left out.
    if (!report.quote) return std::nullopt;
    const json::value* anchor = base::json_member(*o, "anchor");
    // The limit applies to the anchor's serialized JSON in bytes. An anchor that is too large or
    // no object is dropped and the report goes on without it.
    if (anchor != nullptr && anchor->is_object() && json::write_json(*anchor).size() <= sync::kReportAnchorBytes) {
      report.anchor = anchor->get_object();
    }
  }
  // The views still hold the untrimmed text, so it is trimmed again here to store the form that
  // was checked.
  report.handout_id = std::string(trimmed(*handout));
  report.block_id = std::string(trimmed(*block));
  report.block_hash = std::string(trimmed(*block_hash));
  report.doc_hash = std::string(trimmed(*doc_hash));
  report.content_version = *version;
  // Only a literal true counts: a missing member, null or the string "true" all give false.
  report.online = online != nullptr && online->is_bool() && online->get_bool();
  report.target = std::string(*target);
  report.reason = std::string(*reason);
  report.comment = cut_text(*o, "comment", sync::kReportCommentChars);
  report.page_label = cut_text(*o, "pageLabel", sync::kReportPageLabelChars);
  return report;
}

}  // namespace vexa::routes
