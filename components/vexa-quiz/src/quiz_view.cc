// The quiz view: what the quiz screen may show of a running or finished local session.
#include "vexa/content/asset_url.h"
#include "vexa/quiz/quiz.h"

#include "vexa/content/storage/content_tables.h"

#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/storage/study_rows.h"

#include <cmath>
#include <unordered_set>

namespace vexa::quiz {
namespace {

using store::StoreResult;

json::array picture_list(const std::vector<std::string>& paths, const PictureUrl& url) {
  json::array out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.emplace_back(url(p));
  return out;
}

json::value opt_text(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// The pointer refers into q.options, so it must not outlive the question or a change to that list.
const content::QuestionOption* find_option(const content::QuestionRecord& q, std::string_view id) {
  for (const content::QuestionOption& o : q.options) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// True when the path already begins "<code>/v<digits>/" (an imported asset path).
bool has_bundle_prefix(std::string_view path, std::string_view code) {
  // For code "abc", "abc/v12/x.png" passes, while "abc/v/x.png" has no digit and "abc/v12" has no
  // slash after the number.
  if (path.size() <= code.size() + 2 || path.substr(0, code.size()) != code) return false;
  std::string_view rest = path.substr(code.size());
  if (rest.substr(0, 2) != "/v") return false;
  rest.remove_prefix(2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // The length test must stand before the index, since the digits may run to the end of the path.
  return digits > 0 && digits < rest.size() && rest[digits] == '/';
}

// The snapshot's path of an option image: the stored asset path, which the importer already
// wrote as "<code>/v<version>/<file>"; older content without the prefix gets it here.
std::string snapshot_path(std::string_view code, std::int64_t version, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Leading slashes are gone by now, so "/abc/v3/x.png" is recognised and returned as
  // "abc/v3/x.png". For code "abc" and version 4, "x.png" becomes "abc/v4/x.png".
  if (has_bundle_prefix(path, code)) return std::string(path);
  std::string out(code);
  out += "/v";
  out += std::to_string(version);
  out += '/';
  out += path;
  return out;
}

}  // namespace

// Leaves out whether the option is correct, because question_item_json also uses this for
// questions that are not yet revealed.
std::optional<json::object> option_json(std::string_view option_id, const content::QuestionRecord& question,
                                        const PictureUrl& picture_url) {
  const content::QuestionOption* o = find_option(question, option_id);
  if (o == nullptr) return std::nullopt;
  return json::object{{"id", o->id}, {"text", o->text}, {"images", picture_list(o->images, picture_url)}};
}

// The caller decides whether the item is revealed; this function does not look at the session's
// status. Lists shorter than index and a null question give placeholder values, so an item is
// built for each position and the indexes stay aligned.
json::object question_item_json(const Session& session, std::size_t index,
                                const content::QuestionRecord* question, bool revealed,
                                const PictureUrl& picture_url) {
  const AnswerState* answer = index < session.answers.size() ? &session.answers[index] : nullptr;
  const std::vector<std::string>* order =
      index < session.option_order.size() ? &session.option_order[index] : nullptr;
  json::object item;
  item["index"] = static_cast<std::uint64_t>(index);
  item["id"] = index < session.question_ids.size() ? session.question_ids[index] : std::string();
  item["type"] = question ? question->type : "single";
  item["selectCount"] = question && question->select_count ? json::value(*question->select_count)
                                                           : json::value(nullptr);
  item["stem"] = question ? question->stem : "";
  item["stemImages"] = question ? picture_list(question->stem_images, picture_url) : json::array{};
  json::array options;
  if (question && order) {
    for (const std::string& id : *order) {
      if (auto o = option_json(id, *question, picture_url)) options.emplace_back(std::move(*o));
    }
  }
  item["options"] = std::move(options);
  item["topic"] = question ? question->topic_name : "";
  item["subtopic"] = question ? opt_text(question->subtopic_name) : json::value(nullptr);
  json::array picks;
  // No picks are shown as null, which differs from an empty array.
  if (answer && answer->picks) {
    for (const std::string& p : *answer->picks) picks.emplace_back(p);
    item["picks"] = std::move(picks);
  } else {
    item["picks"] = nullptr;
  }
  item["revealed"] = revealed;
  // Correct ids, explanation and points enter the item just here. Before the reveal the "key"
  // member is absent, so these values must not move out of this block.
  if (question && revealed) {
    static const std::vector<std::string> kEmpty;
    std::vector<std::string> correct = item_correct_ids(order ? *order : kEmpty, *question);
    PickScore points;
    // Stored points win over a new calculation, so a finished session shows the points that make
    // up its totals even if the question has changed since. Without a stored score, as right after
    // a submit in a running session, they are worked out from the picks.
    if (session.score && index < session.score->items.size()) {
      const StoredItem& s = session.score->items[index];
      points = PickScore{s.earned, s.possible, s.full_marks};
    } else {
      points = score_picks(question->type, correct,
                           answer && answer->picks ? *answer->picks : kEmpty, question->select_count);
    }
    json::array correct_json;
    for (const std::string& id : correct) correct_json.emplace_back(id);
    json::object key;
    key["correctIds"] = std::move(correct_json);
    key["explanation"] = question->explanation;
    key["explanationImages"] = picture_list(question->explanation_images, picture_url);
    key["handoutId"] = opt_text(question->handout_id);
    key["earned"] = points.earned;
    key["possible"] = points.possible;
    key["fullMarks"] = points.full_marks;
    item["key"] = std::move(key);
  }
  return item;
}

// A missing id and an id without a name both give null, while a store error is passed on. The two
// dereferences of name unwrap first the result and then the optional text.
StoreResult<json::value> name_ref_json(store::Connection& connection, content::NamedTable table,
                                       const std::optional<std::string>& id) {
  if (!id) return json::value(nullptr);
  auto name = content::content_name(connection, table, *id);
  if (!name) return std::unexpected(name.error());
  if (!*name) return json::value(nullptr);
  return json::value(json::object{{"id", *id}, {"name", **name}});
}

// Groups the items by topic in the order in which topics first appear: the vector holds that order
// and the map gives each topic's position in it. Questions with topics A, B, A give A with a total
// of 2, then B with 1. The overall figures are taken from the stored score and not added up again.
json::value quiz_result_json(const Session& session, const content::QuestionMap& questions) {
  if (!session.score) return nullptr;
  const StoredScore& score = *session.score;
  struct Group {
    std::string topic_id, topic;
    std::int64_t earned = 0, possible = 0, correct = 0, total = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < session.question_ids.size(); ++i) {
    const content::QuestionRecord* q = find_question(questions, session.question_ids[i]);
    // Questions that cannot be found share one group under the empty topic id.
    const std::string topic_id = q ? q->topic_id : "";
    // groups.size() is the position that a new group will take, so the push_back must follow
    // before anything else is added.
    auto [it, inserted] = at.try_emplace(topic_id, groups.size());
    if (inserted) groups.push_back(Group{topic_id, q ? q->topic_name : "", 0, 0, 0, 0});
    // Taken after the push_back, which may move the groups in memory and would leave an earlier
    // reference dangling.
    Group& g = groups[it->second];
    g.total += 1;
    if (i < score.items.size()) {
      g.earned += score.items[i].earned;
      g.possible += score.items[i].possible;
      g.correct += score.items[i].full_marks ? 1 : 0;
    } else {
      // A missing item counts as one possible point, so the topic matches the rows that
      // build_session_answer_row writes.
      g.possible += 1;
    }
  }
  json::array by_topic;
  for (const Group& g : groups) {
    by_topic.emplace_back(json::object{{"topicId", g.topic_id},
                                       {"topic", g.topic},
                                       {"earned", g.earned},
                                       {"possible", g.possible},
                                       {"correct", g.correct},
                                       {"total", g.total}});
  }
  return json::object{{"correct", score.correct},
                      {"total", score.total},
                      {"earned", score.earned},
                      {"possible", score.possible},
                      {"answered", score.answered},
                      {"durationMs", score.duration_ms},
                      {"passed", score_passed(score)},
                      {"passingPercent", score.passing_percent},
                      {"byTopic", std::move(by_topic)}};
}

// Unlike option_json this includes whether the option is correct, so it belongs in stored
// snapshots and not in the view of a running quiz. The image members are absent when the option
// has no images.
std::optional<json::object> snapshot_option_json(std::string_view option_id,
                                                 const content::QuestionRecord& question,
                                                 std::int64_t content_version,
                                                 std::string_view exam_code) {
  const content::QuestionOption* o = find_option(question, option_id);
  if (o == nullptr) return std::nullopt;
  json::object out{{"id", o->id}, {"text", o->text}, {"is_correct", o->is_correct}};
  if (!o->images.empty()) {
    json::array paths;
    for (const std::string& p : o->images) paths.emplace_back(snapshot_path(exam_code, content_version, p));
    // The first path has to be copied before the list is moved into the result on the next line.
    json::value first = paths.front();
    out["image_paths"] = std::move(paths);
    out["image_path"] = std::move(first);
  }
  return out;
}

StoreResult<json::object> build_quiz_view(store::Connection& connection, const Session& session,
                                          const content::ExamSummary& exam, std::int64_t now) {
  const bool finished = session.status == "finished";
  const std::size_t n = session.question_ids.size();
  auto questions = content::load_questions(connection, session.question_ids);
  if (!questions) return std::unexpected(questions.error());
  auto subject = name_ref_json(connection, content::NamedTable::Subjects, session.subject_id);
  if (!subject) return std::unexpected(subject.error());
  auto topic = name_ref_json(connection, content::NamedTable::Topics, session.topic_id);
  if (!topic) return std::unexpected(topic.error());
  auto marks = bookmarked_questions(connection, exam.id);
  if (!marks) return std::unexpected(marks.error());
  std::unordered_set<std::string> bookmarked;
  for (const BookmarkedQuestion& b : *marks) bookmarked.insert(b.question_id);
  const std::int64_t answered = session.score ? session.score->answered : 0;
  // The threshold is a fifth of the questions, rounded up: 2 of 10, but 3 of 11. Without a score
  // the answered count is 0.
  const bool enough = static_cast<double>(answered) >= std::ceil(0.2 * static_cast<double>(n));
  const PictureUrl picture = [code = exam.code](std::string_view path) {
    return content::asset_url(code, path);
  };
  json::array items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // An answer revealed during the quiz stays revealed. After the finish, answered questions are
    // revealed too, and unanswered ones just when enough were answered: of 10 questions with 1
    // answered, that one is shown; with 2 answered, all 10 are.
    bool revealed = false;
    if (i < session.answers.size()) {
      const AnswerState& a = session.answers[i];
      revealed = a.revealed;
      if (!revealed && finished) revealed = (a.picks && !a.picks->empty()) || enough;
    } else {
      revealed = finished && enough;
    }
    items.emplace_back(question_item_json(session, i, find_question(*questions, session.question_ids[i]),
                                          revealed, picture));
  }
  // The view reports the move but does not act on it; answer_in_frame saves the session as
  // abandoned when the next answer arrives.
  auto moved = session_moved_elsewhere(connection, session);
  if (!moved) return std::unexpected(moved.error());
  json::array bookmarked_ids;
  // Walks the session's questions rather than the set, which keeps quiz order and leaves out
  // bookmarks outside this session.
  for (const std::string& id : session.question_ids) {
    if (bookmarked.contains(id)) bookmarked_ids.emplace_back(id);
  }
  json::array flagged;
  for (std::int64_t f : session.flagged) flagged.emplace_back(f);
  json::object view;
  view["id"] = session.id;
  view["mode"] = session.mode;
  view["guided"] = nullptr;
  view["source"] = opt_text(session.config.source);
  view["fromSession"] = opt_text(session.config.from_session);
  view["reveal"] = session.reveal;
  // Any status other than "finished" is shown as "active"; local_quiz_view keeps abandoned
  // sessions from getting here.
  view["status"] = finished ? "finished" : "active";
  view["moved"] = *moved;
  view["exam"] = json::object{{"id", exam.id},
                              {"code", exam.code},
                              {"name", exam.name},
                              {"shortName", exam.short_name},
                              {"labelStyle", exam.label_style},
                              {"version", exam.version}};
  view["subject"] = std::move(*subject);
  view["topic"] = std::move(*topic);
  view["contentVersion"] = session.content_version;
  view["startedAt"] = session.started_at;
  view["finishedAt"] = session.finished_at ? json::value(*session.finished_at) : json::value(nullptr);
  view["timerSeconds"] =
      session.timer_seconds ? json::value(*session.timer_seconds) : json::value(nullptr);
  // Not held at zero: the value turns negative once now is past the deadline. Sessions without a
  // deadline and finished ones give null.
  view["remainingMs"] = session.deadline_at && !finished ? json::value(*session.deadline_at - now)
                                                         : json::value(nullptr);
  view["currentIndex"] = session.current_index;
  view["flagged"] = std::move(flagged);
  view["bookmarked"] = std::move(bookmarked_ids);
  view["items"] = std::move(items);
  view["result"] = finished ? quiz_result_json(session, *questions) : json::value(nullptr);
  return view;
}

// A session that is missing, abandoned or belongs to an exam that is not installed falls through
// to the check at the end. There, just a session abandoned because it moved gives QuizViewMoved,
// and the rest give QuizViewNotLocal.
StoreResult<QuizViewOutcome> local_quiz_view(store::Connection& connection, std::string_view id, std::int64_t now) {
  auto session = load_quiz_session(connection, id);
  if (!session) return std::unexpected(session.error());
  if (*session && (*session)->status != "abandoned") {
    auto exams = content::load_installed_exams(connection);
    if (!exams) return std::unexpected(exams.error());
    for (const content::ExamSummary& exam : *exams) {
      if (exam.id != (*session)->exam_id) continue;
      auto view = build_quiz_view(connection, **session, exam, now);
      if (!view) return std::unexpected(view.error());
      return QuizViewOutcome{QuizViewShown{std::move(*view)}};
    }
  }
  auto moved = stored_session_moved(connection, id);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return QuizViewOutcome{QuizViewMoved{}};
  return QuizViewOutcome{QuizViewNotLocal{}};
}

}  // namespace vexa::quiz
