// Study settings: validation, the synced settings row, the progress reset, the active exam.
#include "vexa/progress/settings.h"

#include "vexa/base/unicode.h"
#include "vexa/store/row_store.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/study_readers.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace vexa::progress {
namespace {

using store::StoreResult;

std::optional<double> number_of(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return std::nullopt;
}

bool is_one_of(const json::value& v, std::initializer_list<std::string_view> texts) {
  return v.is_string() &&
         std::find(texts.begin(), texts.end(), std::string_view(v.get_string())) != texts.end();
}

// YYYY-MM-DD naming a real day of the proleptic Gregorian calendar.
bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  const std::int64_t days = records::days_from_civil(year, static_cast<unsigned>(month), 1) + (day - 1);
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  records::civil_from_days(days, y, m, d);
  return y == year && static_cast<int>(m) == month && static_cast<int>(d) == day;
}

std::optional<json::value> normalised(std::string_view name, const json::value& v) {
  if (name == "theme") {
    if (is_one_of(v, {"light", "dark", "system"})) return v;
    return std::nullopt;
  }
  if (name == "flashcardDirection") {
    if (is_one_of(v, {"forward", "reverse", "mixed"})) return v;
    return std::nullopt;
  }
  if (name == "dailyGoal") {
    auto d = number_of(v);
    if (!d || !(*d >= 1 && *d <= 1000) || std::trunc(*d) != *d) return std::nullopt;
    return json::value(static_cast<std::int64_t>(*d));
  }
  if (name == "textScale") {
    auto t = number_of(v);
    if (!t || !std::isfinite(*t) || !(*t >= 0.85 && *t <= 1.4)) return std::nullopt;
    return json::value(std::floor(*t * 100 + 0.5) / 100);
  }
  if (name == "targetExamDate") {
    if (v.is_null()) return v;
    if (v.is_string() && is_calendar_date(v.get_string())) return v;
    return std::nullopt;
  }
  if (name == "displayNameOverride") {
    if (v.is_null()) return v;
    if (!v.is_string()) return std::nullopt;
    const std::string_view sent = v.get_string();
    if (base::utf16_length(sent) > 32) return std::nullopt;
    for (std::size_t i = 0; i < sent.size();) {
      const base::Decoded c = base::decode_utf8(sent, i);
      if (c.cp < 0x20 || c.cp == 0x7f) return std::nullopt;
      i += c.length;
    }
    const std::string_view trimmed = base::trim_unicode_whitespace(sent);
    if (trimmed.empty()) return std::nullopt;
    return json::value(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::expected<json::object, std::optional<std::string>> parse_settings_fields(const json::value& fields) {
  if (!fields.is_object()) return std::unexpected(std::optional<std::string>{});
  json::object out;
  for (const auto& member : fields.get_object()) {
    const std::string_view name = member.key();
    auto value = normalised(name, member.value());
    if (!value) return std::unexpected(std::optional<std::string>{std::string(name)});
    out[name] = std::move(*value);
  }
  return out;
}

std::expected<SettingsRequest, quiz::StudyReply> parse_settings_request(const json::value& body) {
  const quiz::StudyReply invalid_body = quiz::study_error_reply(400, "invalid_body");
  if (!body.is_object()) return std::unexpected(invalid_body);
  const json::object& o = body.get_object();
  SettingsRequest request;
  const json::value* fields = o.if_contains("fields");
  if (fields != nullptr && !fields->is_object()) return std::unexpected(invalid_body);
  if (const json::value* reset = o.if_contains("reset_progress")) {
    if (!reset->is_bool() || !reset->get_bool()) return std::unexpected(invalid_body);
    request.reset = true;
  }
  if (fields != nullptr) {
    auto parsed = parse_settings_fields(*fields);
    if (!parsed) {
      if (!parsed.error()) return std::unexpected(invalid_body);
      return std::unexpected(quiz::study_invalid_field_reply(*parsed.error()));
    }
    request.fields = std::move(*parsed);
  }
  if (request.fields.empty() && !request.reset) return std::unexpected(invalid_body);
  return request;
}

StoreResult<void> save_settings(store::Connection& connection, const json::object& settings,
                                bool reset, std::int64_t now) {
  if (settings.empty() && !reset) return {};
  auto stored = store::get_row(connection, records::kUserSettingsKind, records::kUserSettingsRowId);
  if (!stored) return std::unexpected(stored.error());
  std::map<std::string, std::int64_t> previous;
  if (*stored && (*stored)->data.is_object()) {
    const json::value* versions = (*stored)->data.get_object().if_contains("versions");
    if (versions != nullptr && versions->is_array()) {
      for (const json::value& e : versions->get_array()) {
        if (!e.is_object()) continue;
        const json::value* name = e.get_object().if_contains("fieldName");
        const json::value* at = e.get_object().if_contains("updatedAt");
        if (name == nullptr || !name->is_string() || at == nullptr) continue;
        if (at->is_int64()) {
          previous[std::string(name->get_string())] = at->get_int64();
        } else if (at->is_uint64()) {
          previous[std::string(name->get_string())] =
              static_cast<std::int64_t>(std::min<std::uint64_t>(at->get_uint64(), INT64_MAX));
        }
      }
    }
  }
  const std::int64_t second = quiz::floor_second(now);
  json::object row;
  row["id"] = 1;
  for (const auto& member : settings) row[member.key()] = member.value();
  if (reset) row["progressResetAt"] = second;

  std::vector<std::string> names;
  for (const auto& member : settings) names.emplace_back(member.key());
  std::sort(names.begin(), names.end());
  json::array versions;
  for (const std::string& name : names) {
    auto it = previous.find(name);
    const std::int64_t prior = it == previous.end() ? 0 : quiz::floor_second(it->second);
    const std::int64_t bumped = prior > INT64_MAX - 1000 ? INT64_MAX : prior + 1000;
    json::object entry;
    entry["fieldName"] = name;
    entry["updatedAt"] = std::max(second, bumped);
    versions.emplace_back(std::move(entry));
  }
  json::object data;
  data["row"] = std::move(row);
  data["versions"] = std::move(versions);
  if (auto up = store::upsert_row_merged(connection, records::kUserSettingsKind,
                                          records::kUserSettingsRowId, data);
      !up) {
    return std::unexpected(up.error());
  }
  if (!reset) return {};

  std::vector<std::string> active;
  {
    auto stmt = connection.prepare_cached("SELECT id FROM quiz_sessions WHERE status = 'active'");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto step = (*stmt)->step();
      if (!step) return std::unexpected(step.error());
      if (!*step) break;
      auto id = (*stmt)->column_text(0);
      if (!id) return std::unexpected(id.error());
      active.emplace_back(*id);
    }
  }
  for (const std::string& id : active) {
    if (auto a = quiz::abandon_quiz(connection, id, now); !a) return std::unexpected(a.error());
  }
  return {};
}

bool recently_authenticated(const LastAuthentication& last_auth, std::int64_t now) {
  if (!last_auth) return false;
  const std::optional<std::int64_t> at = last_auth();
  // A time after now (the clock was set back) proves nothing about the last ten minutes.
  return at && *at <= now && now - *at <= kResetAuthWindowMs;
}

quiz::StudyReply run_settings(const store::StoreHandle& store, const json::value& body,
                        const LastAuthentication& last_auth, const quiz::Clock& clock) {
  auto request = parse_settings_request(body);
  if (!request) return request.error();
  const std::int64_t now = clock();
  if (request->reset && !recently_authenticated(last_auth, now)) {
    return quiz::study_error_reply(403, "reauth_required");
  }
  auto saved = store::run_write_job(store, [request = std::move(*request), now](store::Connection& c) {
    return save_settings(c, request.fields, request.reset, now);
  });
  if (!saved) return quiz::study_error_reply(500, "failed");
  json::object ok;
  ok["ok"] = true;
  return quiz::StudyReply{200, std::move(ok)};
}

StoreResult<bool> set_active_exam(store::Connection& connection, std::string_view exam_id,
                                  std::int64_t now) {
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto exam = std::find_if(exams->begin(), exams->end(),
                           [&](const content::ExamSummary& e) { return e.id == exam_id; });
  if (exam == exams->end()) return false;
  if (auto set = store::set_device_setting(connection, "activeExamId", std::string_view(exam->id));
      !set) {
    return std::unexpected(set.error());
  }
  auto settings = quiz::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const json::value* code = settings->if_contains("activeExamCode");
  if (code != nullptr && code->is_string() && code->get_string() == exam->code) return true;
  json::object change;
  change["activeExamCode"] = exam->code;
  if (auto saved = save_settings(connection, change, false, now); !saved) {
    return std::unexpected(saved.error());
  }
  return true;
}

}  // namespace vexa::progress
