// The history page, the past session view and the retry outline.
#include "vexa/analytics/history.h"

#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/content/asset_url.h"
#include "vexa/content/storage/exam_catalogue.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/select.h"
#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/records/dart_time.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vexa::analytics {
namespace {

std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  if (auto t = base::json_text(base::json_member(o, key))) return std::string(*t);
  return std::nullopt;
}

// A finite number member as a double.
std::optional<double> finite_member(const json::object& o, std::string_view key) {
  auto d = base::json_double(base::json_member(o, key));
  if (d && std::isfinite(*d)) return d;
  return std::nullopt;
}

// A start time: a number, or a date-time text the phone app wrote; 0 otherwise.
double start_time(const json::object& o) {
  // A finite number wins over date-time text. The fallback of 0 matters to callers that compare
  // with the reset: a start of 0 is not after a reset of 0.
  if (auto d = finite_member(o, "startedAt")) return *d;
  if (auto t = records::time_member(o, "startedAt")) return static_cast<double>(*t);
  return 0;
}

json::value value_or_null(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

// The pair holds the subject name first and the topic name second. Both have the same type, so
// swapping them would still compile. An id missing from the row is looked up as empty text.
StoreResult<std::pair<std::optional<std::string>, std::optional<std::string>>> names_of(
    Connection& connection, const json::object& row, std::string_view exam_id) {
  auto subject = content::subject_name_in_exam(connection, text_member(row, "subjectId").value_or(""), exam_id);
  if (!subject) return std::unexpected(subject.error());
  auto topic = content::topic_name_in_exam(connection, text_member(row, "topicId").value_or(""), exam_id);
  if (!topic) return std::unexpected(topic.error());
  return std::pair{std::move(*subject), std::move(*topic)};
}

// These are the modes the history filter accepts; history_page drops a filter with another value.
bool is_history_mode(std::string_view mode) {
  return mode == "practice" || mode == "random" || mode == "mock" || mode == "guided";
}

// This holds just the sort key of a session, so the scan over the whole exam stays light;
// history_page loads the full rows for the few sessions that are kept.
struct PageSession {
  std::string id;
  std::int64_t started = 0;
};

// The counted finished sessions of the page, newest first, at most size + 1.
StoreResult<std::vector<PageSession>> page_sessions(Connection& connection, std::string_view exam_id,
                                                    std::int64_t reset, const HistoryRequest& request,
                                                    std::size_t size) {
  std::vector<PageSession> out;
  auto read = quiz::for_each_exam_session(connection, exam_id, [&](quiz::SessionFact& f) {
    // Unlike the counted answers, which fall back to an update time, a session needs a start time
    // that was read properly, because that time is both its sort key and its paging key.
    if (!f.finished || f.started_at.read != quiz::StoredTime::Read::Ok || f.started_at.ms <= reset) return;
    // This is the same rule as in_counted_session: a guided session shows up only in its post
    // phase.
    if (f.mode == "guided" && f.guided_phase != "post") return;
    if (request.mode && f.mode != *request.mode) return;
    if (request.starred && !f.starred) return;
    if (request.before) {
      const bool earlier = f.started_at.ms < *request.before;
      // Sessions with equal start times are ordered by id, descending, so the id breaks ties at
      // the page edge. With before 1000 and before_id "m", a session at 1000 with id "k" is still
      // to come, while "p" is not. Without before_id, sessions that start exactly at the given
      // time are left out.
      const bool tie_after = request.before_id && f.started_at.ms == *request.before && f.id < *request.before_id;
      if (!earlier && !tie_after) return;
    }
    // The id is moved out of the fact here, so this has to stay after the tie check that reads it.
    out.push_back({std::move(f.id), f.started_at.ms});
  });
  if (!read) return std::unexpected(read.error());
  auto newer = [](const PageSession& a, const PageSession& b) {
    if (a.started != b.started) return a.started > b.started;
    return a.id > b.id;
  };
  // The one extra session tells history_page that another page follows. With size 20 and 35
  // matches, 21 are kept; with 20 matches, 20 are kept and there is no next page.
  const std::size_t keep = std::min(out.size(), size + 1);
  // Only the first keep entries end up in order; the rest are left unsorted and cut off by the
  // resize.
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), newer);
  out.resize(keep);
  return out;
}

// One stored answer with its JSON texts already parsed. The question pointer refers into the
// question map passed to answer_picks, so that map must outlive these records; it is null when the
// question is not found or belongs to another exam.
struct PreparedAnswer {
  json::object row;
  json::array options;
  std::optional<std::vector<std::string>> picks;
  const content::QuestionRecord* question = nullptr;
};

// Takes the rows by value and moves each into its prepared answer, in the same order. Option or
// pick text that does not parse as a JSON array is treated as absent and does not fail the view.
std::vector<PreparedAnswer> answer_picks(std::vector<json::object> rows, const content::QuestionMap& questions,
                                         std::string_view exam_id) {
  std::vector<PreparedAnswer> out;
  for (json::object& row : rows) {
    PreparedAnswer p;
    if (auto text = text_member(row, "snapshotOptions")) {
      auto parsed = json::parse_json(*text);
      if (parsed && parsed->is_array()) {
        for (json::value& o : parsed->get_array()) {
          if (o.is_object()) p.options.push_back(std::move(o));
        }
      }
    }
    std::optional<json::value> list;
    if (auto text = text_member(row, "selectedOptionIdsJson")) {
      auto parsed = json::parse_json(*text);
      // A stored pick list takes precedence over the single pick, even when the list is empty. The
      // single id is used only if no list could be read, and if that is missing too, picks stays
      // unset, which is later sent as null and not as an empty list.
      if (parsed && parsed->is_array()) p.picks = base::json_texts(&*parsed);
    }
    if (!p.picks) {
      if (auto first = text_member(row, "selectedOptionId")) p.picks = std::vector<std::string>{*first};
    }
    // The question id is read from the row, so the lookup must come before the row is moved below.
    auto q = questions.find(quiz::row_question_id(row));
    if (q != questions.end() && q->second.exam_id == exam_id) p.question = &q->second;
    p.row = std::move(row);
    out.push_back(std::move(p));
  }
  return out;
}

json::array urls(const content::ExamSummary& exam, const std::vector<std::string>& paths) {
  json::array out;
  for (const std::string& p : paths) out.emplace_back(content::asset_url(exam.code, p));
  return out;
}

// Texts, options and scores come from the row as stored with the answer, while images of the stem
// and explanation and the topic name come from the loaded question. An answer whose question was
// not found therefore keeps its text but gets no such images and a null topic.
json::array answer_snapshot_json(const std::vector<PreparedAnswer>& prepared, bool revealed,
                                 const content::ExamSummary& exam) {
  json::array items;
  std::int64_t position = 0;
  for (const PreparedAnswer& p : prepared) {
    const bool has_picks = p.picks && !p.picks->empty();
    // The key is withheld per answer: one with picks shows it in any case, and one without picks
    // shows it only when the session as a whole is revealed.
    const bool hidden = !revealed && !has_picks;
    json::object item;
    auto index = finite_member(p.row, "orderIndex");
    // Without a usable stored order index, the zero-based place in the list is used.
    item["index"] = index ? records::saturating_int64(*index) : position;
    item["questionId"] = quiz::row_question_id(p.row);
    item["type"] = text_member(p.row, "snapshotQuestionType").value_or("single");
    auto select_count = finite_member(p.row, "snapshotSelectCount");
    item["selectCount"] = select_count ? json::value(records::saturating_int64(*select_count)) : json::value(nullptr);
    item["stem"] = text_member(p.row, "snapshotStem").value_or("");
    item["stemImages"] = p.question ? urls(exam, p.question->stem_images) : json::array();
    item["explanation"] = hidden ? std::string() : text_member(p.row, "snapshotExplanation").value_or("");
    item["explanationImages"] = !hidden && p.question ? urls(exam, p.question->explanation_images) : json::array();
    json::array options;
    for (const json::value& o : p.options) {
      const json::object& opt = o.get_object();
      json::object out;
      out["id"] = text_member(opt, "id").value_or("");
      out["text"] = text_member(opt, "text").value_or("");
      const json::value* correct = base::json_member(opt, "is_correct");
      // A hidden key makes every option read as not correct, so a reader of this JSON must check
      // keyHidden before taking false as a wrong option.
      out["isCorrect"] = !hidden && correct != nullptr && correct->is_bool() && correct->get_bool();
      json::array images;
      std::vector<const json::value*> paths;
      // An array of paths wins over the single path, even if the array is empty. If image_paths is
      // absent or not an array, a non-null image_path is used alone.
      if (const json::value* list = base::json_member(opt, "image_paths"); list != nullptr && list->is_array()) {
        for (const json::value& v : list->get_array()) paths.push_back(&v);
      } else if (const json::value* one = base::json_member(opt, "image_path"); one != nullptr && !one->is_null()) {
        paths.push_back(one);
      }
      for (const json::value* v : paths) {
        // Paths that snapshot_image_name refuses are left out, so an option may carry fewer images
        // than it has stored paths.
        if (auto name = snapshot_image_name(exam.code, *v)) images.emplace_back(content::asset_url(exam.code, *name));
      }
      out["images"] = std::move(images);
      options.emplace_back(std::move(out));
    }
    item["options"] = std::move(options);
    item["picks"] = p.picks ? json::value(base::json_text_array(*p.picks)) : json::value(nullptr);
    const json::value* ok = base::json_member(p.row, "isCorrect");
    // Null means no true or false was stored, which differs from a wrong answer.
    item["isCorrect"] = ok != nullptr && ok->is_bool() ? json::value(ok->get_bool()) : json::value(nullptr);
    auto earned = finite_member(p.row, "pointsEarned");
    item["pointsEarned"] = earned ? json_number(*earned) : json::value(nullptr);
    item["pointsPossible"] = json_number(finite_member(p.row, "pointsPossible").value_or(1));
    item["topic"] = p.question ? json::value(p.question->topic_name) : json::value(nullptr);
    item["keyHidden"] = hidden;
    items.emplace_back(std::move(item));
    ++position;
  }
  return items;
}

bool name_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Missing names sort after present ones. Two missing names compare as equal, which keeps this a
  // valid strict ordering for the sort in retry_outline.
  if (a.has_value() != b.has_value()) return a.has_value();
  if (!a) return false;
  return base::to_lower_full(*a) < base::to_lower_full(*b);
}

}  // namespace

// Builds the summary used both for the page list and for the past session view. Absent or
// non-finite numbers become 0 or null, so the same keys are present whatever the row holds.
json::object session_summary_json(const json::object& row, const std::optional<std::string>& subject,
                                  const std::optional<std::string>& topic, std::int64_t passing) {
  json::object o;
  o["id"] = text_member(row, "id").value_or("");
  o["mode"] = text_member(row, "mode").value_or("");
  o["subjectId"] = value_or_null(text_member(row, "subjectId"));
  o["subject"] = value_or_null(subject);
  o["topicId"] = value_or_null(text_member(row, "topicId"));
  o["topic"] = value_or_null(topic);
  o["startedAt"] = json_number(start_time(row));
  auto ended = finite_member(row, "endedAt");
  o["endedAt"] = ended ? json_number(*ended) : json::value(nullptr);
  const double correct = finite_member(row, "scoreCorrect").value_or(0);
  const double total = finite_member(row, "scoreTotal").value_or(0);
  o["scoreCorrect"] = json_number(correct);
  o["scoreTotal"] = json_number(total);
  // Without stored points, the counts of correct and total answers take their place, so a session
  // with 7 correct of 10 is judged as 7 of 10 points.
  const double earned = finite_member(row, "pointsEarned").value_or(correct);
  const double possible = finite_member(row, "pointsPossible").value_or(total);
  o["pointsEarned"] = json_number(earned);
  o["pointsPossible"] = json_number(possible);
  auto duration = finite_member(row, "durationMs");
  o["durationMs"] = duration ? json_number(*duration) : json::value(nullptr);
  auto timer = finite_member(row, "timerSeconds");
  o["timerSeconds"] = timer && *timer > 0 ? json_number(*timer) : json::value(nullptr);
  const json::value* starred = base::json_member(row, "starred");
  o["starred"] = starred != nullptr && starred->is_bool() && starred->get_bool();
  // The percentage is compared without rounding: at a passing mark of 70, 14 of 20 points gives
  // exactly 70 and passes, while 13.9 of 20 gives 69.5 and fails. The check on possible comes
  // first, so a session with no points to win does not divide by zero and is not passed.
  o["passed"] = possible > 0 && earned * 100 / possible >= static_cast<double>(passing);
  o["passingPercent"] = passing;
  return o;
}

// Takes the file name from a path of the form code/v<digits>/name. For code "ab", "ab/v12/q1.png"
// gives "q1.png"; "cd/v12/q1.png" fails on the code and "ab/12/q1.png" on the version. The version
// is checked but not returned.
std::optional<std::string> snapshot_image_name(std::string_view code, const json::value& path) {
  if (!path.is_string()) return std::nullopt;
  std::string_view p = path.get_string();
  const auto first = p.find('/');
  if (first == std::string_view::npos || p.substr(0, first) != code) return std::nullopt;
  std::string_view rest = p.substr(first + 1);
  const auto second = rest.find('/');
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view version = rest.substr(0, second);
  std::string_view name = rest.substr(second + 1);
  // The size test guards the index after it and also refuses a bare "v" without digits, which the
  // digit check below would let through as an empty range.
  if (version.size() < 2 || version[0] != 'v') return std::nullopt;
  if (!std::all_of(version.begin() + 1, version.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (name.empty()) return std::nullopt;
  // Slashes are not in this set, so a deeper path such as "ab/v12/x/q1.png" is refused, as are
  // names with a space, dash or underscore.
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'; };
  if (!std::all_of(name.begin(), name.end(), ok)) return std::nullopt;
  return std::string(name);
}

// An empty optional means there is nothing to show: no such session, no such exam, or a start not
// after the progress reset. A failed read is returned as an error instead.
StoreResult<std::optional<json::object>> past_session_view(Connection& connection, std::string_view session_id) {
  using View = std::optional<json::object>;
  auto row = quiz::get_session_row(connection, session_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return View();
  const json::object& data = **row;
  auto exam = find_exam(connection, text_member(data, "examId").value_or(""));
  if (!exam) return std::unexpected(exam.error());
  if (!*exam) return View();
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  if (!(start_time(data) > static_cast<double>(progress::progress_reset_at(*settings)))) return View();
  auto names = names_of(connection, data, (*exam)->id);
  if (!names) return std::unexpected(names.error());
  json::object summary = session_summary_json(data, names->first, names->second, passing_percent(*settings));
  auto answers = quiz::load_session_answers(connection, session_id, kPastSessionAnswers);
  if (!answers) return std::unexpected(answers.error());
  std::vector<std::string> ids;
  for (const json::object& a : *answers) ids.push_back(quiz::row_question_id(a));
  auto questions = content::load_questions(connection, ids);
  if (!questions) return std::unexpected(questions.error());
  // The count is taken now because the answers are moved away on the next line.
  const std::size_t n = answers->size();
  std::vector<PreparedAnswer> prepared = answer_picks(std::move(*answers), *questions, (*exam)->id);
  std::size_t answered = 0;
  for (const PreparedAnswer& p : prepared) answered += p.picks && !p.picks->empty() ? 1 : 0;
  // Multiplying avoids rounding: of 11 answers, 2 picked gives 10, which is below 11, and 3 gives
  // 15, which is enough. A session without answers stays unrevealed.
  const bool revealed = n > 0 && answered * 5 >= n;  // at least a fifth, rounded up
  json::object view;
  view["session"] = std::move(summary);
  view["answers"] = answer_snapshot_json(prepared, revealed, **exam);
  view["exam"] = content::exam_summary_json(**exam);
  return View(std::move(view));
}

// Counts the session's answers per topic and how many questions a retry would hold. The result is
// empty if the session is not a counted one or belongs to another exam.
StoreResult<std::optional<json::object>> retry_outline(Connection& connection, std::string_view exam_id,
                                                       std::string_view session_id) {
  using Outline = std::optional<json::object>;
  auto counted = quiz::load_counted_session(connection, session_id);
  if (!counted) return std::unexpected(counted.error());
  if (!*counted) return Outline();
  const json::object& session = (*counted)->session;
  // A session without an exam id compares as unequal to any exam, so it ends here too.
  if (text_member(session, "examId") != exam_id) return Outline();
  const std::vector<json::object>& answers = (*counted)->answers;
  std::vector<std::string> ids;
  for (const json::object& a : answers) ids.push_back(quiz::row_question_id(a));
  auto questions = content::load_questions(connection, ids);
  if (!questions) return std::unexpected(questions.error());
  struct Group {
    std::optional<std::string> id, name;
    std::int64_t count = 0;
  };
  std::vector<Group> groups;
  for (const std::string& qid : ids) {
    Group key;
    auto q = questions->find(qid);
    // Questions that are not found or belong to another exam keep an empty key and so gather in
    // one group with null id and name; the topic counts still add up to the number of answers.
    if (q != questions->end() && q->second.exam_id == exam_id) {
      key.id = q->second.topic_id;
      key.name = q->second.topic_name;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == key.id; });
    if (it == groups.end()) {
      groups.push_back(std::move(key));
      // The search ended at the old end, and push_back may have moved the storage, so the iterator
      // has to be taken again before the count goes up.
      it = groups.end() - 1;
    }
    ++it->count;
  }
  // Biggest groups come first, then names regardless of case, with the nameless group last among
  // equal counts. Groups that tie on both keep the order in which their topics first appeared.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.count != b.count) return a.count > b.count;
    return name_before(a.name, b.name);
  });
  json::array topics;
  for (const Group& g : groups) {
    json::object o;
    o["topicId"] = value_or_null(g.id);
    o["topic"] = value_or_null(g.name);
    o["count"] = g.count;
    topics.emplace_back(std::move(o));
  }
  const std::int64_t retry = quiz::is_guided_pre_phase(session)
                                 ? 0
                                 : static_cast<std::int64_t>(quiz::collect_mistake_ids(answers, *questions, exam_id).size());
  json::object outline;
  outline["id"] = std::string(session_id);
  outline["topics"] = std::move(topics);
  outline["retryCount"] = retry;
  return Outline(std::move(outline));
}

// Puts together one page of sessions, the outline and the selected session for the resolved exam.
// Without an exam the reply holds only a null exam, so callers must check that before reading page
// or selected.
StoreResult<json::object> history_page(Connection& connection, const HistoryRequest& request) {
  json::object reply;
  auto exam = content::resolve_active_exam(connection, request.exam);
  if (!exam) return std::unexpected(exam.error());
  if (!*exam) {
    reply["exam"] = nullptr;
    return reply;
  }
  const content::ExamSummary& e = **exam;
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::int64_t reset = progress::progress_reset_at(*settings);
  const std::int64_t passing = passing_percent(*settings);
  HistoryRequest filtered = request;
  // An unknown mode is dropped, so the page lists all modes and does not come back empty. The
  // change is made on a copy, and the original request is still used for the selected id.
  if (filtered.mode && !is_history_mode(*filtered.mode)) filtered.mode.reset();
  auto sessions = page_sessions(connection, e.id, reset, filtered, kHistoryPageSize);
  if (!sessions) return std::unexpected(sessions.error());
  json::array summaries;
  for (const PageSession& s : *sessions) {
    auto row = quiz::get_session_row(connection, s.id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    auto names = names_of(connection, **row, e.id);
    if (!names) return std::unexpected(names.error());
    summaries.emplace_back(session_summary_json(**row, names->first, names->second, passing));
  }
  json::value next = nullptr;
  // The extra summary only signals that more follow. It is removed first, so next holds the start
  // time of the last session shown, the same value that page_sessions compares with before.
  if (summaries.size() > kHistoryPageSize) {
    summaries.resize(kHistoryPageSize);
    next = summaries.back().get_object().at("startedAt");
  }
  std::optional<std::string> first_id;
  if (!summaries.empty()) first_id = text_member(summaries.front().get_object(), "id");
  json::value outline = nullptr;
  const std::optional<std::string> outline_id = request.id ? request.id : first_id;
  if (outline_id) {
    auto o = retry_outline(connection, e.id, *outline_id);
    if (!o) return std::unexpected(o.error());
    // If the requested session gives no outline, the first session of the page is tried, unless it
    // is the one just tried. The error check is repeated below because this replaces the result.
    if (!*o && first_id && *first_id != *outline_id) o = retry_outline(connection, e.id, *first_id);
    if (!o) return std::unexpected(o.error());
    if (*o) outline = std::move(**o);
  }
  // The first session on the page is the default and stays selected if the requested one cannot be
  // used. It is copied here, before the summaries are moved into the page.
  json::value selected = summaries.empty() ? json::value(nullptr) : summaries.front();
  if (request.id) {
    auto on_page = std::find_if(summaries.begin(), summaries.end(), [&](const json::value& s) {
      return text_member(s.get_object(), "id") == *request.id;
    });
    if (on_page != summaries.end()) {
      selected = *on_page;
    } else {
      auto view = past_session_view(connection, *request.id);
      if (!view) return std::unexpected(view.error());
      // A session from outside this page is accepted only if it belongs to the exam shown; one
      // from another exam leaves the default in place.
      if (*view && text_member((*view)->at("exam").get_object(), "id") == e.id) selected = (*view)->at("session");
    }
  }
  json::object page;
  page["sessions"] = std::move(summaries);
  page["next"] = std::move(next);
  page["outline"] = std::move(outline);
  reply["exam"] = content::exam_summary_json(e);
  reply["page"] = std::move(page);
  reply["selected"] = std::move(selected);
  return reply;
}

}  // namespace vexa::analytics
