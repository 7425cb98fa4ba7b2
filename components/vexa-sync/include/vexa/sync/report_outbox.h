// The report outbox: question and handout reports to the product's editors. A report is checked,
// turned into the body the backend expects, queued in the account database and sent at once;
// what cannot be sent stays queued and every sync run sends it again, up to 20 failed sends.
//
// The outbox belongs to the account database, so a report is only ever sent with the sign-in of
// the account that wrote it.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/api_paths.h"
#include "vexa/base/json.h"
#include "vexa/store/store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sync {

// A report is dropped once this many sends have failed.
inline constexpr std::int64_t kMaxReportAttempts = 20;
// Reports sent by one flush, oldest first.
inline constexpr std::int64_t kReportFlushLimit = 50;

inline constexpr std::array<std::string_view, 7> QUESTION_REPORT_REASONS = {
    "wrong_answer_key", "multiple_or_no_answer", "typo_or_formatting", "confusing_wording",
    "explanation_problem", "image_problem", "other"};
inline constexpr std::array<std::string_view, 7> HANDOUT_REPORT_REASONS = {
    "typo_or_wording", "factual_error", "math_or_formula", "figure_problem", "formatting_layout", "confusing", "other"};

// The limits of a report's fields, as the route layer's readers check and cut them.
inline constexpr std::size_t kReportIdBytes = 64;
inline constexpr std::size_t kReportCommentChars = 1000;
inline constexpr std::size_t kReportPageLabelChars = 120;
inline constexpr std::size_t kReportQuoteChars = 500;
inline constexpr std::size_t kReportAnchorBytes = 2000;
inline constexpr std::size_t kReportSelectedOptions = 10;
inline constexpr std::size_t kReportBlockIdChars = 16;
inline constexpr std::size_t kReportHashChars = 32;

// A question report, checked. Texts that are cut are trimmed first and never empty.
struct QuestionReport {
  std::string question_id;  // 1 to `kReportIdBytes` bytes, as sent
  std::string exam_id;      // 1 to `kReportIdBytes` bytes, as sent
  std::int64_t content_version = 0;
  std::string reason;                  // one of QUESTION_REPORT_REASONS
  std::optional<std::string> comment;  // cut to `kReportCommentChars` characters
  std::optional<std::string> topic_id;
  std::vector<std::string> selected_option_ids;  // the first texts sent, at most `kReportSelectedOptions`
  std::optional<bool> was_correct;
};

// A handout report, checked: ids and hashes trimmed, the hashes and block id lower-case letters
// and digits.
struct HandoutReport {
  std::string handout_id;  // 1 to `kReportIdBytes` bytes
  std::string block_id;    // at most `kReportBlockIdChars`
  std::string block_hash;  // at most `kReportHashChars`
  std::string doc_hash;    // at most `kReportHashChars`
  std::int64_t content_version = 0;  // 0 and up
  bool online = false;
  std::string target;  // "page" or "text"
  std::string reason;  // one of HANDOUT_REPORT_REASONS
  std::optional<std::string> comment;     // cut to `kReportCommentChars` characters
  std::optional<std::string> page_label;  // cut to `kReportPageLabelChars` characters
  // A text target only: the quote (cut to `kReportQuoteChars` characters) and its anchor (an
  // object of at most `kReportAnchorBytes` bytes written).
  std::optional<std::string> quote;
  std::optional<json::object> anchor;
};

// The backend body of a report (snake_case, keys in the backend's order).
json::object question_report_body(const QuestionReport& report);
json::object handout_report_body(const HandoutReport& report);

enum class ReportOutcome : std::uint8_t {
  sent,                 // accepted
  already_reported,     // accepted earlier
  daily_limit_reached,  // the user's reports for today are used up
  rejected,             // refused for good (a 4xx other than 401 and 429)
  failed,               // not sent now: kept for a later sync run
};

struct ReportPort {
  account::AccountContext* account = nullptr;
  store::StoreHandle store;
  boost::asio::thread_pool* blocking = nullptr;
};

// A queued report that one sender has taken: while the claim lives, no flush sends the report
// (the route sends a report it has just queued while a sync run may be flushing the outbox, and a
// report must reach the backend once). Claims are held by this process, in memory only.
class ReportClaim {
 public:
  // Takes the report, or answers none when another sender holds it.
  static std::optional<ReportClaim> take(std::string id);
  ReportClaim(ReportClaim&& other) noexcept;
  ReportClaim& operator=(ReportClaim&&) = delete;
  ReportClaim(const ReportClaim&) = delete;
  ReportClaim& operator=(const ReportClaim&) = delete;
  ~ReportClaim();

  const std::string& id() const noexcept { return id_; }

 private:
  explicit ReportClaim(std::string id) : id_(std::move(id)) {}
  std::string id_;  // empty once moved from
};

// Queues the body for `backend_path` and answers the new report, taken by the caller (who sends
// it); none when it cannot be stored.
boost::asio::awaitable<std::optional<ReportClaim>> queue_report(const ReportPort& port, json::object body,
                                                                std::string_view backend_path, std::int64_t created_at);

// One send of a queued report, and its effect on the outbox: a failed send counts an attempt
// (reports reaching the limit are dropped), every other outcome removes the report.
boost::asio::awaitable<ReportOutcome> send_report(const ReportPort& port, std::string id, std::string route,
                                                  json::value body);

// Sends the oldest queued reports that no other sender holds; after a failed send to one backend
// path, the rest for that path wait for the next flush. Failures are kept in the outbox, never
// reported.
boost::asio::awaitable<void> flush_report_outbox(const ReportPort& port);

}  // namespace vexa::sync
