// Portable in-progress sessions: the synced row of a running quiz, the device lane, and the
// readers of finished sessions in the synced rows.
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/portable.h"

#include "vexa/quiz/storage/study_rows.h"

#include "vexa/content/storage/content_tables.h"

#include "vexa/base/time.h"
#include "vexa/progress/ledger.h"

#include "vexa/store/column_reads.h"
#include "vexa/base/unicode.h"
#include "vexa/store/row_store.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/records/dart_time.h"
#include "vexa/base/ids.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vexa::quiz {
namespace {

using store::StoreResult;

constexpr std::array<std::string_view, 4> kPortableModes = {"practice", "random", "mock",
                                                            "mistakes"};


// A missing or null deletedAt means the row is live. Any other value counts as deleted, even 0 or
// a text that is no time.
bool deleted_set(const json::object& row) {
  const json::value* d = base::json_member(row, "deletedAt");
  return d != nullptr && !d->is_null();
}

// Uses the root locale so that the kicker does not depend on the device language. Full case
// mapping can lengthen a text: "Straße" becomes "STRASSE".
std::string upper_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string mode_label(std::string_view mode) {
  if (mode == "practice") return "Practice";
  if (mode == "random") return "Random";
  if (mode == "mock") return "Mock";
  if (mode == "mistakes") return "Mistakes";
  return "Quiz";
}

// A practice session is scoped by its topic, the other modes by their subject. Without a subject,
// mistakes gets "__all__" and the rest get an empty text.
std::string scope_id_of(const Session& s) {
  if (s.mode == "practice") return s.topic_id.value_or("");
  if (s.mode == "mistakes") return s.subject_id.value_or("__all__");
  return s.subject_id.value_or("");
}




}  // namespace

bool is_portable_mode(std::string_view mode) {
  return std::find(kPortableModes.begin(), kPortableModes.end(), mode) != kPortableModes.end();
}

// The mode alone is not enough: a session whose config names a source stays on this device, and
// publish and claim then do nothing for it.
bool is_portable_session(const Session& s) {
  return is_portable_mode(s.mode) && !s.config.source.has_value();
}

// The key of the synced row, which can differ from the local session id. Publish, claim and the
// row's sessionId all use it, so they meet at the same row.
std::string session_portable_id(const Session& session) {
  return session.portable_id.value_or(session.id);
}

// A missing row and one whose data is not an object both give an empty optional; only a store
// failure is an error.
StoreResult<std::optional<json::object>> get_in_progress_row(store::Connection& connection,
                                                             std::string_view id) {
  VEXA_TRY_ASSIGN(auto row, store::get_row(connection, records::kInProgressSessionKind, id));
  if (!row || !row->data.is_object()) return std::optional<json::object>{};
  return std::optional<json::object>{std::move(row->data.get_object())};
}

std::optional<std::int64_t> row_updated_at(const json::object* row) {
  const json::value* v = base::json_member(row, "updatedAt");
  if (v == nullptr) return std::nullopt;
  return records::parse_dart_time(*v);
}

// Tells whether the row changed after this device's last known write in a way that takes the
// session away. With since 100, a row at 100 is still ours. A row at 150 is lost if it is deleted
// or claimed by another lane, and still ours if it carries our lane. Missing times count as 0.
bool claimed_elsewhere(std::optional<std::int64_t> since, const json::object* row,
                       const std::optional<std::string>& lane) {
  if (row == nullptr) return false;
  const std::int64_t u = row_updated_at(row).value_or(0);
  const std::int64_t s = since.value_or(0);
  if (s >= u) return false;
  if (deleted_set(*row)) return true;
  std::optional<std::string_view> claim;
  if (const json::value* c = base::json_member(*row, "claimDeviceId"); c && c->is_string()) {
    claim = std::string_view(c->get_string());
  }
  // With one side missing, the row counts as taken; with both missing, there is no lane to tell
  // apart and it does not.
  if (!claim || !lane) return claim.has_value() != lane.has_value();
  return *claim != *lane;
}


std::string json_text_prefix(const json::value* value, std::size_t n) {
  if (value == nullptr || !value->is_string()) return {};
  return base::truncate_scalars(value->get_string(), n);
}

// Builds the whole synced row without writing it. updated_at becomes the row's stamp, while now
// serves only to work out the remaining time. previous is the stored row, or null for a first
// publish, and supplies only the origin.
json::object build_in_progress_row(store::Connection& connection, const Session& s,
                                   std::string_view lane, std::int64_t updated_at,
                                   std::int64_t now, const json::object* previous) {
  const json::object* portable =
      s.portable && s.portable->is_object() ? &s.portable->get_object() : nullptr;
  const std::size_t n = s.question_ids.size();

  std::string kicker, title, subtitle;
  // A session with a portable object keeps the labels stored there, each cut to 500 characters,
  // instead of having them rebuilt from local content names.
  if (portable != nullptr) {
    kicker = json_text_prefix(base::json_member(*portable, "kicker"), 500);
    title = json_text_prefix(base::json_member(*portable, "title"), 500);
    subtitle = json_text_prefix(base::json_member(*portable, "subtitle"), 500);
  } else {
    // The topic's name, else the subject's; a read that fails names nothing.
    auto name_of = [&](content::NamedTable table, const std::optional<std::string>& id) -> std::optional<std::string> {
      if (!id) return std::nullopt;
      auto name = content::content_name(connection, table, *id);
      return name ? *name : std::nullopt;
    };
    std::optional<std::string> scope = name_of(content::NamedTable::Topics, s.topic_id);
    if (!scope) scope = name_of(content::NamedTable::Subjects, s.subject_id);
    const std::string scope_label = scope.value_or("All subjects");
    kicker = upper_full(mode_label(s.mode) + " \u00b7 " + scope_label);
    title = scope_label;
    subtitle = std::to_string(n) + " questions";
  }

  // A total timer needs both its length and its deadline; with only one of them the session is not
  // written as timed.
  const bool timed = s.timer_seconds.has_value() && s.deadline_at.has_value();
  json::object payload;
  payload["v"] = 1;
  payload["startedAt"] = s.started_at;
  payload["currentIndex"] = s.current_index;
  // Rounds up to whole seconds, so 1 ms left gives 1, 1000 ms gives 1 and 1001 ms gives 2. A
  // deadline already passed gives 0.
  payload["remainingSeconds"] =
      timed ? (std::max<std::int64_t>(0, *s.deadline_at - now) + 999) / 1000 : std::int64_t{0};
  const json::value* portable_mode = base::json_member(portable, "timerMode");
  // The local session has no field read here for a timer per question, so that mode survives only
  // through the portable object. A total timer takes precedence over it.
  const bool per_question = !timed && portable_mode && portable_mode->is_string() &&
                            portable_mode->get_string() == "perQuestion";
  payload["timerMode"] = timed ? "total" : per_question ? "perQuestion" : "off";
  if (timed) {
    payload["timerSeconds"] = *s.timer_seconds;
  } else if (per_question) {
    const json::value* seconds = base::json_member(portable, "timerSeconds");
    payload["timerSeconds"] = seconds ? *seconds : json::value(0);
  } else {
    payload["timerSeconds"] = 0;
  }
  payload["instantFeedback"] = s.reveal == "each";
  payload["contentVersion"] = s.content_version;
  if (s.subject_id) payload["subjectId"] = *s.subject_id;
  if (s.topic_id) payload["topicId"] = *s.topic_id;
  if (const json::value* st = base::json_member(portable, "subtopicId"); st && st->is_string()) {
    payload["subtopicId"] = st->get_string();
  }
  payload["kicker"] = kicker;
  payload["title"] = title;
  payload["subtitle"] = subtitle;
  std::vector<std::string> flagged;
  for (std::int64_t index : s.flagged) {
    // Indexes outside the question list are skipped, which also guards the element access. The ids
    // are then sorted, so the order of flagging does not change the payload.
    if (index >= 0 && static_cast<std::uint64_t>(index) < n) flagged.push_back(s.question_ids[index]);
  }
  std::sort(flagged.begin(), flagged.end());
  payload["flagged"] = base::json_text_array(flagged);
  json::array questions;
  questions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json::object q;
    q["id"] = s.question_ids[i];
    // A question without a stored option order still gets an entry with an empty list, so
    // questions and answers stay aligned by index.
    q["options"] = i < s.option_order.size() ? base::json_text_array(s.option_order[i]) : json::array{};
    questions.emplace_back(std::move(q));
  }
  payload["questions"] = std::move(questions);
  const json::value* items = base::json_member(portable, "items");
  json::array answers;
  answers.reserve(n);
  std::int64_t progress = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // answers may be shorter than the question list. A question past its end is written as not
    // revealed, with no time taken and no picks.
    const AnswerState* a = i < s.answers.size() ? &s.answers[i] : nullptr;
    json::object out;
    if (a && a->picks && !a->picks->empty()) {
      out["picks"] = base::json_text_array(*a->picks);
      ++progress;
    }
    out["revealed"] = a ? a->revealed : false;
    out["timeTakenMs"] = a && a->time_ms ? *a->time_ms : 0;
    if (a && a->answered_at) out["answeredAt"] = *a->answered_at;
    const json::object* item = nullptr;
    // Struck options, annotations and scratch text are not read from the local answers. They are
    // carried over from the portable item at the same index, and a missing or malformed item
    // simply adds nothing.
    if (items && items->is_array() && i < items->get_array().size() &&
        items->get_array()[i].is_object()) {
      item = &items->get_array()[i].get_object();
    }
    if (item) {
      std::vector<std::string> struck = base::json_texts(base::json_member(*item, "struck"), 10);
      std::sort(struck.begin(), struck.end());
      if (!struck.empty()) out["struck"] = base::json_text_array(struck);
      for (std::string_view key : {std::string_view("annotations"), std::string_view("scratch")}) {
        const json::value* t = base::json_member(*item, key);
        if (t && t->is_string() && !t->get_string().empty()) out[key] = t->get_string();
      }
    }
    answers.emplace_back(std::move(out));
  }
  payload["answers"] = std::move(answers);

  json::object row;
  row["sessionId"] = session_portable_id(s);
  row["mode"] = s.mode;
  row["scopeId"] = scope_id_of(s);
  row["examId"] = s.exam_id;
  // The payload is stored as JSON text inside the row, not as a nested object.
  row["payloadJson"] = json::write_json(payload);
  row["progressCurrent"] = progress;
  row["progressTotal"] = static_cast<std::int64_t>(n);
  row["claimDeviceId"] = lane;
  // The origin of an existing row is kept, so republishing a quiz started elsewhere does not
  // relabel it; "desktop" is only the fallback.
  const json::value* origin = base::json_member(previous, "origin");
  row["origin"] = origin && origin->is_string() ? json::value(origin->get_string())
                                                : json::value("desktop");
  row["updatedAt"] = updated_at;
  // Written out as null so that deleted_set reads the row as live.
  row["deletedAt"] = nullptr;
  return row;
}

// Writes the current state of an active portable session to its synced row and does nothing for
// any other. It updates projected_at only in the session passed in, so the caller has to save the
// session for that to last.
StoreResult<void> publish_in_progress_session(store::Connection& connection, Session& session,
                                              std::int64_t now) {
  if (session.status != "active" || !is_portable_session(session)) return {};
  VEXA_TRY_ASSIGN(auto lane, progress::ensure_ledger_lane(connection));
  const std::string id = session_portable_id(session);
  VEXA_TRY_ASSIGN(auto row, get_in_progress_row(connection, id));
  const json::object* stored = row ? &*row : nullptr;
  // A deleted row is never brought back: the quiz was finished, abandoned or taken over, and
  // publishing would make it look as if it were running again.
  if (stored && deleted_set(*stored)) return {};
  if (claimed_elsewhere(session.projected_at, stored, lane)) return {};
  // The same stamp goes into the row and into projected_at. The next claimed_elsewhere then
  // compares equal times and sees the row as our own write; a newer row from another lane blocks
  // publishing.
  const std::int64_t stamp = base::next_stamp(row_updated_at(stored), now);
  json::object data = build_in_progress_row(connection, session, lane, stamp, now, stored);
  VEXA_TRY(store::upsert_row_merged(connection, records::kInProgressSessionKind, id, data));
  session.projected_at = stamp;
  return {};
}

// Ends the shared life of a session by marking its row deleted under this device's lane. Finish
// and abandon call it first. It succeeds without writing when the row is missing, already deleted
// or claimed elsewhere, so it never overrides another device.
StoreResult<void> claim_in_progress_session(store::Connection& connection, const Session& session,
                                            std::int64_t now) {
  if (!is_portable_session(session)) return {};
  // The lane may be absent here. claimed_elsewhere takes that into account, and the claim is then
  // written as null.
  VEXA_TRY_ASSIGN(auto lane, store::get_device_setting(connection, progress::kLedgerLaneSetting));
  const std::string id = session_portable_id(session);
  VEXA_TRY_ASSIGN(auto row, get_in_progress_row(connection, id));
  if (!row) return {};
  json::object& data = *row;
  if (deleted_set(data) || claimed_elsewhere(session.projected_at, &data, lane)) return {};
  const std::int64_t stamp = base::next_stamp(row_updated_at(&data), now);
  data["claimDeviceId"] = lane ? json::value(*lane) : json::value(nullptr);
  data["updatedAt"] = stamp;
  // One new stamp serves as both times. A device that last wrote at 5000 and meets this row at
  // 6000 finds it newer and deleted, so claimed_elsewhere tells it that the session has gone.
  data["deletedAt"] = stamp;
  VEXA_TRY(store::upsert_row_merged(connection, records::kInProgressSessionKind, id, data));
  return {};
}

// Lists sessions that can be taken over from other devices. Synced rows come from outside this
// process, so each is checked field by field, and a row that does not fit is skipped rather than
// failing the list.
StoreResult<json::array> list_remote_sessions(store::Connection& connection,
                                              std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto lane, store::get_device_setting(connection, progress::kLedgerLaneSetting));
  // Rows are ordered here, after their updatedAt was read with the phone app's time rules,
  // because SQLite would sort a date-time text above every number.
  VEXA_TRY_ASSIGN(auto listing, in_progress_listing(connection, exam_id, lane));
  struct Item {
    std::int64_t updated_at;
    json::object item;
  };
  std::vector<Item> items;
  for (InProgressListing& l : listing) {
    const std::optional<std::string>& session_id = l.session_id;
    const std::optional<std::string>& mode = l.mode;
    const std::optional<std::string>& scope = l.scope;
    const std::optional<double>& current = l.current;
    const std::optional<double>& total_real = l.total;
    const std::int64_t updated = l.updated_at;
    const std::string& title = l.title;
    if (!session_id || !mode) continue;
    // Accepts ids of 1 to 160 bytes made of ASCII letters, digits, "_", ".", ":" and "-". The
    // explicit ranges keep the check independent of the locale.
    if (session_id->empty() || session_id->size() > 160) continue;
    if (!std::all_of(session_id->begin(), session_id->end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == ':' || c == '-';
        })) {
      continue;
    }
    if (!is_portable_mode(*mode)) continue;
    // Brings a count into 0 to 10000 before the cast, because converting a double outside the
    // integer range is undefined. NaN is handled first since clamp would pass it through: -3 gives
    // 0 and 1e9 gives 10000.
    auto clamp_count = [](std::optional<double> v) -> std::int64_t {
      const double d = v.value_or(0.0);
      if (std::isnan(d)) return 0;
      return static_cast<std::int64_t>(std::clamp(d, 0.0, 10000.0));
    };
    const std::int64_t total = clamp_count(total_real);
    // A mock may have up to 250 questions, the other modes up to 200. A total of 230 is listed for
    // a mock and skipped for practice; a missing total counts as 0 and is skipped too.
    if (total < 1 || total > (*mode == "mock" ? 250 : 200)) continue;
    // Scopes such as "__all__" or an empty text are no UUID, so both subjectId and topicId come
    // out null for them.
    const bool scope_is_uuid = scope && base::is_uuid_text(*scope);
    json::object item;
    item["sessionId"] = *session_id;
    item["mode"] = *mode;
    item["subjectId"] =
        *mode != "practice" && scope_is_uuid ? json::value(*scope) : json::value(nullptr);
    item["topicId"] =
        *mode == "practice" && scope_is_uuid ? json::value(*scope) : json::value(nullptr);
    item["title"] = title;
    // Progress is capped at the total, so a row claiming 12 of 10 shows 10.
    item["answered"] = std::min(clamp_count(current), total);
    item["total"] = total;
    item["updatedAt"] = updated;
    items.push_back(Item{updated, std::move(item)});
  }
  // Newest first; the stable sort leaves rows with equal times in the order of the listing.
  // Sorting comes before the cut to ten, so the ten newest remain.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.updated_at > b.updated_at; });
  json::array out;
  for (std::size_t i = 0; i < items.size() && i < 10; ++i) out.emplace_back(std::move(items[i].item));
  return out;
}

// Returns the ids of the options marked active, in the order given. It has nothing to do with the
// questions flagged in a session.
std::vector<std::string> collect_flagged_ids(const std::vector<content::QuestionOption>& options) {
  std::vector<std::string> out;
  for (const content::QuestionOption& o : options) {
    if (o.is_active) out.push_back(o.id);
  }
  return out;
}

StoreResult<std::optional<json::object>> get_session_row(store::Connection& connection,
                                                         std::string_view id) {
  VEXA_TRY_ASSIGN(auto row, store::get_row(connection, records::kSessionsKind, id));
  if (!row || !row->data.is_object()) return std::optional<json::object>{};
  return std::optional<json::object>{std::move(row->data.get_object())};
}


std::optional<std::string> json_question_id(const json::object& object) {
  const json::value* v = base::json_member(object, "questionId");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Loads a finished session with its answers if it counts towards progress. An unknown id, an
// unfinished session and one from before the last progress reset all give an empty optional, not
// an error.
StoreResult<std::optional<CountedSession>> load_counted_session(store::Connection& connection,
                                                                std::string_view session_id) {
  VEXA_TRY_ASSIGN(auto data, get_session_row(connection, session_id));
  if (!data) return std::optional<CountedSession>{};
  const json::value* finished = base::json_member(*data, "finished");
  // Only a JSON true counts as finished; a number or a text in that field does not.
  if (finished == nullptr || !finished->is_bool() || !finished->get_bool()) {
    return std::optional<CountedSession>{};
  }
  VEXA_TRY_ASSIGN(auto settings, progress::load_user_settings(connection));
  const std::int64_t reset = progress::progress_reset_at(settings);
  const json::value* started = base::json_member(*data, "startedAt");
  // Stays false when startedAt is missing or unreadable, so such a session is not counted. The
  // comparison is strict: a session started at the very moment of the reset is left out.
  bool after_reset = false;
  if (started != nullptr && started->is_number()) {
    const double d = started->to_number<double>();
    after_reset = std::isfinite(d) && d > static_cast<double>(reset);
  } else if (started != nullptr && started->is_string()) {
    // The phone app may write the start as a date-time text.
    auto t = records::parse_dart_time(*started);
    after_reset = t && *t > reset;
  }
  if (!after_reset) return std::optional<CountedSession>{};
  // Answers are read last, so sessions that do not count cost no answer query.
  VEXA_TRY_ASSIGN(auto answers, load_session_answers(connection, session_id, 1000));
  return std::optional<CountedSession>{CountedSession{std::move(*data), std::move(answers)}};
}

}  // namespace vexa::quiz
