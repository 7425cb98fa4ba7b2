// The exam to suggest after the first sync.
#include "vexa/quiz/suggested_exam.h"

#include "vexa/base/try.h"
#include "vexa/content/installed_content.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/storage/study_rows.h"

#include <algorithm>
#include <limits>

namespace vexa::quiz {
namespace {

using store::StoreResult;

constexpr std::size_t kRecentSessions = 50;

const std::string* code_of_exam(const ExamCatalogue& catalogue, std::string_view exam_id) {
  for (const auto& [id, code] : catalogue) {
    if (id == exam_id) return &code;
  }
  return nullptr;
}

}  // namespace

StoreResult<std::optional<std::string>> suggested_exam(store::Connection& connection,
                                                       const ExamCatalogue& catalogue) {
  VEXA_TRY_ASSIGN(auto settings, progress::load_user_settings(connection));
  std::optional<std::string> candidate;
  if (const json::value* active = settings.if_contains("activeExamCode"); active && active->is_string()) {
    const std::string_view code = active->get_string();
    if (std::any_of(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.second == code; })) {
      candidate = std::string(code);
    }
  }
  if (!candidate) {
    // Ordered here by the instant (SQLite would sort a date-time text above every number); a
    // session without a start is the oldest, and of sessions started at one instant the one with
    // the lower id comes first.
    VEXA_TRY_ASSIGN(auto starts, session_exam_starts(connection));
    struct Started {
      std::optional<std::string> exam_id;
      std::int64_t at;
    };
    std::vector<Started> sessions;
    for (SessionExamStart& s : starts) {
      sessions.push_back(Started{std::move(s.exam_id), s.started_at.value_or(std::numeric_limits<std::int64_t>::min())});
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Started& a, const Started& b) { return a.at > b.at; });
    if (sessions.size() > kRecentSessions) sessions.resize(kRecentSessions);
    for (const Started& started : sessions) {
      if (!started.exam_id) continue;
      if (const std::string* code = code_of_exam(catalogue, *started.exam_id)) {
        candidate = *code;
        break;
      }
    }
  }
  if (!candidate && catalogue.size() == 1) candidate = catalogue.front().second;
  VEXA_TRY_ASSIGN(auto installed, content::load_installed_exams(connection));
  if (candidate && std::any_of(installed.begin(), installed.end(),
                               [&](const content::ExamSummary& e) { return e.code == *candidate; })) {
    return std::optional<std::string>{};
  }
  return candidate;
}

}  // namespace vexa::quiz
