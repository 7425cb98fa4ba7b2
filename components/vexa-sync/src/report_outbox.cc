#include "vexa/sync/report_outbox.h"

#include "store_wait.h"
#include "vexa/account/backend_errors.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/base/uuid.h"
#include "vexa/sync/storage/report_outbox.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxCommentChars = 1000;
constexpr std::size_t kMaxPageLabelChars = 120;
constexpr std::size_t kMaxQuoteChars = 500;
constexpr std::size_t kMaxAnchorBytes = 2000;
constexpr std::size_t kMaxSelectedOptions = 10;
constexpr std::size_t kMaxBlockIdChars = 16;
constexpr std::size_t kMaxHashChars = 32;

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::string_view> text_member(const json::object& o, std::string_view key) {
  return base::json_text(base::json_member(o, key));
}

std::string_view trimmed(std::string_view s) { return base::trim_unicode_whitespace(s); }

bool sized(std::string_view s, std::size_t max_bytes) { return !s.empty() && s.size() <= max_bytes; }

bool lower_alnum(std::string_view s, std::size_t max_chars) {
  return !s.empty() && s.size() <= max_chars &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Trimmed, cut to `max_chars` characters; none when nothing is left (or the member is no text).
std::optional<std::string> cut_text(const json::object& o, std::string_view key, std::size_t max_chars) {
  auto text = text_member(o, key);
  if (!text) return std::nullopt;
  std::string cut = base::truncate_scalars(trimmed(*text), max_chars);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// The reports some sender of this process holds.
struct Claims {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

Claims& claims() {
  static Claims all;
  return all;
}

ReportOutcome outcome_of(const account::ApiOutcome& reply) {
  if (!reply) return ReportOutcome::failed;
  if (account::is_success(*reply)) {
    const auto said = base::json_text(base::json_member(reply->body, "status"));
    return said && *said == "already_reported" ? ReportOutcome::already_reported : ReportOutcome::sent;
  }
  const account::BackendFailure f = account::classify_failure(*reply);
  if (f.is(account::RefusalClass::too_many_requests)) {
    return f.has_code("daily_limit_reached") ? ReportOutcome::daily_limit_reached : ReportOutcome::failed;
  }
  if (reply->status >= 400 && reply->status <= 499 && !f.is(account::RefusalClass::unauthorized)) {
    return ReportOutcome::rejected;
  }
  return ReportOutcome::failed;
}

}  // namespace

std::optional<json::object> parse_question_report(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  auto question = text_member(*o, "questionId");
  if (!question || !sized(*question, kMaxIdBytes)) return std::nullopt;
  auto exam = text_member(*o, "examId");
  if (!exam || !sized(*exam, kMaxIdBytes)) return std::nullopt;
  auto version = base::json_integer(base::json_member(*o, "contentVersion"));
  if (!version) return std::nullopt;
  auto reason = text_member(*o, "reason");
  if (!reason || !one_of(*reason, QUESTION_REPORT_REASONS)) return std::nullopt;

  json::object out;
  out["question_id"] = *question;
  out["exam_id"] = *exam;
  out["content_version"] = *version;
  out["reason"] = *reason;
  if (auto comment = cut_text(*o, "comment", kMaxCommentChars)) out["comment"] = *comment;
  if (auto topic = text_member(*o, "topicId")) out["topic_id"] = *topic;
  const std::vector<std::string> picked = base::json_texts(base::json_member(*o, "selectedOptionIds"), kMaxSelectedOptions);
  if (!picked.empty()) {
    out["selected_option_id"] = picked.front();
    out["selected_option_ids"] = base::json_text_array(picked);
  }
  if (const json::value* correct = base::json_member(*o, "wasCorrect"); correct != nullptr && correct->is_bool()) {
    out["was_correct"] = correct->get_bool();
  }
  return out;
}

std::optional<json::object> parse_handout_report(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  auto handout = text_member(*o, "handoutId");
  if (!handout || !sized(trimmed(*handout), kMaxIdBytes)) return std::nullopt;
  auto block = text_member(*o, "blockId");
  if (!block || !lower_alnum(trimmed(*block), kMaxBlockIdChars)) return std::nullopt;
  auto block_hash = text_member(*o, "blockHash");
  if (!block_hash || !lower_alnum(trimmed(*block_hash), kMaxHashChars)) return std::nullopt;
  auto doc_hash = text_member(*o, "docHash");
  if (!doc_hash || !lower_alnum(trimmed(*doc_hash), kMaxHashChars)) return std::nullopt;
  auto version = base::json_integer(base::json_member(*o, "contentVersion"));
  if (!version || *version < 0) return std::nullopt;
  const json::value* online = base::json_member(*o, "online");
  auto target = text_member(*o, "target");
  if (!target || (*target != "page" && *target != "text")) return std::nullopt;
  auto reason = text_member(*o, "reason");
  if (!reason || !one_of(*reason, HANDOUT_REPORT_REASONS)) return std::nullopt;
  const bool text_target = *target == "text";
  std::optional<std::string> quote;
  if (text_target) {
    quote = cut_text(*o, "quote", kMaxQuoteChars);
    if (!quote) return std::nullopt;
  }

  json::object out;
  out["handout_id"] = trimmed(*handout);
  out["block_id"] = trimmed(*block);
  out["block_hash"] = trimmed(*block_hash);
  out["doc_hash"] = trimmed(*doc_hash);
  out["content_version"] = *version;
  out["online"] = online != nullptr && online->is_bool() && online->get_bool();
  out["target"] = *target;
  out["reason"] = *reason;
  if (auto comment = cut_text(*o, "comment", kMaxCommentChars)) out["comment"] = *comment;
  if (auto label = cut_text(*o, "pageLabel", kMaxPageLabelChars)) out["page_label"] = *label;
  if (text_target) {
    out["quote"] = *quote;
    const json::value* anchor = base::json_member(*o, "anchor");
    if (anchor != nullptr && anchor->is_object() && json::write_json(*anchor).size() <= kMaxAnchorBytes) {
      out["anchor"] = *anchor;
    }
  }
  return out;
}

std::optional<ReportClaim> ReportClaim::take(std::string id) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  if (!all.ids.insert(id).second) return std::nullopt;
  return ReportClaim(std::move(id));
}

ReportClaim::ReportClaim(ReportClaim&& other) noexcept : id_(std::exchange(other.id_, std::string())) {}

ReportClaim::~ReportClaim() {
  if (id_.empty()) return;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  all.ids.erase(id_);
}

asio::awaitable<std::optional<ReportClaim>> queue_report(const ReportPort& port, json::object body,
                                                        std::string_view backend_path, std::int64_t created_at) {
  // Taken before it is stored, so that no flush can see the report unclaimed.
  std::optional<ReportClaim> claim = ReportClaim::take(base::random_uuid_v4());
  if (!claim) co_return std::nullopt;
  auto insert = [id = claim->id(), text = json::write_json(json::value(std::move(body))),
                 route = std::string(backend_path), created_at](store::Connection& c) {
    return insert_outbox_report(c, id, text, created_at, route);
  };
  auto queued = co_await wait_write_job(*port.blocking, port.store, std::move(insert));
  if (!queued) co_return std::nullopt;
  co_return claim;
}

asio::awaitable<ReportOutcome> send_report(const ReportPort& port, std::string id, std::string route,
                                           json::value body) {
  const std::string_view path = route == account::api::kReportHandout ? account::api::kReportHandout
                                                                       : account::api::kReportQuestion;
  const account::ApiOutcome reply =
      co_await account::send(*port.account, account::BackendRequest::post(path, std::move(body)));
  const ReportOutcome outcome = outcome_of(reply);
  auto record = [id = std::move(id), outcome](store::Connection& c) {
    if (outcome == ReportOutcome::failed) return fail_outbox_report(c, id, kMaxReportAttempts);
    return delete_outbox_report(c, id);
  };
  co_await wait_write_job(*port.blocking, port.store, std::move(record));  // a failed record is ignored
  co_return outcome;
}

asio::awaitable<void> flush_report_outbox(const ReportPort& port) {
  auto select = [](store::Connection& c) { return select_outbox_reports(c, kReportFlushLimit); };
  auto queued = co_await wait_store_job(*port.blocking, port.store, std::move(select));
  if (!queued) co_return;
  std::vector<std::string> skipped;
  for (QueuedReport& report : *queued) {
    if (std::find(skipped.begin(), skipped.end(), report.route) != skipped.end()) continue;
    const std::optional<ReportClaim> claim = ReportClaim::take(report.id);
    if (!claim) continue;  // being sent by the route that queued it, or by another flush
    auto parsed = json::parse_json(report.body);
    json::value body = parsed ? std::move(*parsed) : json::value(nullptr);  // text that is not JSON goes out as null
    const std::string route = report.route;
    const ReportOutcome outcome = co_await send_report(port, std::move(report.id), report.route, std::move(body));
    if (outcome == ReportOutcome::failed) skipped.push_back(route);
  }
}

}  // namespace vexa::sync
