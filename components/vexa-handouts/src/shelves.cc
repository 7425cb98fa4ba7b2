/*
 * Builds the JSON for the handouts index of the active exam and for the book of one subject. Both
 * builders take an ordered list of handouts, load the reading facts kept for those ids, and derive
 * from the two a state per handout and the stop where reading goes on. The order of the list
 * carries meaning: the next stop is sought further down it, and chapter numbers count topic
 * changes along it. Reading rows that cannot be parsed count as not started.
 */
#include "vexa/handouts/shelves.h"

#include "vexa/handouts/notes.h"
#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/content/installed_content.h"
#include "vexa/records/dart_time.h"

#include <algorithm>
#include <unordered_set>

namespace vexa::handouts {
namespace {

using store::StoreResult;

// Null means that no usable reading row was loaded, which callers treat as not started. The
// pointer aims into the map and holds only while that entry stays in it.
const ReadingFacts* facts_of(const FactsMap& facts, const std::string& id) {
  auto it = facts.find(id);
  return it == facts.end() ? nullptr : &it->second;
}

json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// The entry whose facts have a lastBlockId and the greatest lastReadAt; ties to the earlier one.
const HandoutListEntry* latest_entry(const std::vector<HandoutListEntry>& entries, const FactsMap& facts) {
  const HandoutListEntry* best = nullptr;
  std::int64_t best_at = 0;
  for (const HandoutListEntry& e : entries) {
    const ReadingFacts* f = facts_of(facts, e.id);
    if (f == nullptr || !f->last_block_id) continue;
    // The null test lets the first candidate in whatever its time, so an entry with time 0 can
    // still be chosen. Times 0, 50, 50 end on the second entry.
    if (best == nullptr || f->last_read_at > best_at) {
      best = &e;
      best_at = f->last_read_at;
    }
  }
  return best;
}

// The group must hold at least one entry, since the subject's own fields come from its first. The
// read and in_progress counters are added to, not reset, so calling this for each group in turn
// leaves the exam's totals in them.
json::object subject_shelf(const std::vector<HandoutListEntry>& group, const FactsMap& facts, std::int64_t& read,
                           std::int64_t& in_progress) {
  json::array states;
  std::int64_t subject_read = 0;
  bool started = false, quick = false;
  // Handouts without a topic all share the one empty optional, so together they add a single
  // chapter: topics T1, T1, none, none give 2.
  std::unordered_set<std::optional<std::string>> topics;
  for (const HandoutListEntry& e : group) {
    const std::string_view state = reading_state(facts_of(facts, e.id));
    states.emplace_back(state);
    if (state == "read") ++subject_read, ++read;
    if (state == "inProgress") ++in_progress;
    if (state != "notStarted") started = true;
    if (e.is_quick_reference()) {
      quick = true;
    } else {
      topics.insert(e.topic_id);
    }
  }
  const HandoutListEntry* latest = latest_entry(group, facts);
  std::optional<json::object> stop;
  // continue_stop looks only from the latest handout downwards. If everything from there on is
  // completed it finds nothing, and the loop below starts at the top: with A unread, B and C
  // completed and C read last, the shelf offers A.
  if (latest != nullptr) stop = continue_stop(group, latest->id, facts);
  if (!stop) {
    for (const HandoutListEntry& e : group) {
      const ReadingFacts* f = facts_of(facts, e.id);
      if (f == nullptr || !f->completed) {
        stop = handout_stop_json(e, f, latest != nullptr);
        break;
      }
    }
  }
  json::value next = nullptr;
  if (stop) {
    json::object n;
    for (std::string_view key : {"id", "title", "upNext", "lastBlockId"}) n[key] = (*stop)[key];
    next = std::move(n);
  }
  json::object s;
  s["id"] = group.front().subject_id;
  s["name"] = group.front().subject_name;
  s["position"] = group.front().subject_position;
  s["chapters"] = static_cast<std::int64_t>(topics.size());
  s["hasQuickReference"] = quick;
  s["states"] = std::move(states);
  s["read"] = subject_read;
  s["total"] = static_cast<std::int64_t>(group.size());
  s["started"] = started;
  s["next"] = std::move(next);
  return s;
}

json::object empty_index() {
  json::object o;
  o["exam"] = nullptr;
  o["total"] = 0;
  o["read"] = 0;
  o["inProgress"] = 0;
  o["notesCount"] = 0;
  o["resume"] = nullptr;
  o["subjects"] = json::array();
  return o;
}

std::vector<std::string> ids_of(const std::vector<HandoutListEntry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const HandoutListEntry& e : entries) ids.push_back(e.id);
  return ids;
}

json::object with_place(json::object stop, const std::vector<HandoutListEntry>& entries) {
  auto place = reading_place(entries, base::json_text(stop.if_contains("id")).value_or(""));
  stop["place"] = optional_text(place);
  return stop;
}

}  // namespace

// Walks all reading rows and keeps those whose row id is among ids. A handout without a row gets
// no entry in the map, which facts_of reports as null.
StoreResult<FactsMap> load_reading_facts(store::Connection& c, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  FactsMap facts;
  auto walked = storage::for_each_reading_row(c, [&](std::string_view id, std::string_view text) -> StoreResult<void> {
    if (!wanted.contains(id)) return {};
    auto parsed = json::parse_json(text);
    if (!parsed || !parsed->is_object()) return {};
    const json::object& row = parsed->get_object();
    ReadingFacts f;
    if (auto last = base::json_text(row.if_contains("lastBlockId"))) f.last_block_id = std::string(*last);
    const json::value* read_at = row.if_contains("lastReadAt");
    // A missing or non-numeric time counts as 0. The handout can still be the latest one if it has
    // a block, but it loses to any positive time.
    f.last_read_at = read_at != nullptr && read_at->is_number() ? records::saturating_int64(*read_at) : 0;
    const json::value* completed = row.if_contains("completedAt");
    f.completed = completed != nullptr && !completed->is_null();
    facts.insert_or_assign(std::string(id), std::move(f));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return facts;
}

// Completion is tested first, so a finished handout that still has a last block is "read" and not
// "inProgress". A row with neither counts the same as no row. subject_shelf compares these exact
// strings.
std::string_view reading_state(const ReadingFacts* facts) {
  if (facts == nullptr) return "notStarted";
  if (facts->completed) return "read";
  if (facts->last_block_id) return "inProgress";
  return "notStarted";
}

// upNext needs both the flag and the absence of facts, so a handout that has a row but no block
// yet can be next without being up next.
json::object handout_stop_json(const HandoutListEntry& entry, const ReadingFacts* facts, bool next) {
  json::object o;
  o["id"] = entry.id;
  o["title"] = entry.title;
  o["next"] = next;
  o["upNext"] = next && facts == nullptr;
  o["lastBlockId"] = facts != nullptr ? optional_text(facts->last_block_id) : json::value(nullptr);
  o["state"] = reading_state(facts);
  return o;
}

// Gives the handout itself while it is unfinished, else the first unfinished one after it. The
// search does not wrap to the top, so a completed tail gives nothing. With A and B completed and C
// without a row, id A gives C with next and upNext true.
std::optional<json::object> continue_stop(const std::vector<HandoutListEntry>& entries, std::string_view id,
                                          const FactsMap& facts) {
  auto at = std::find_if(entries.begin(), entries.end(), [&](const HandoutListEntry& e) { return e.id == id; });
  if (at == entries.end()) return std::nullopt;
  const ReadingFacts* f = facts_of(facts, at->id);
  if (f == nullptr || !f->completed) return handout_stop_json(*at, f, false);
  for (auto it = std::next(at); it != entries.end(); ++it) {
    const ReadingFacts* g = facts_of(facts, it->id);
    if (g == nullptr || !g->completed) return handout_stop_json(*it, g, true);
  }
  return std::nullopt;
}

std::optional<std::string> latest_read_handout(const std::vector<HandoutListEntry>& entries, const FactsMap& facts) {
  const HandoutListEntry* latest = latest_entry(entries, facts);
  return latest != nullptr ? std::optional<std::string>(latest->id) : std::nullopt;
}

// Chapters are numbered by counting topic changes up to id, and quick references neither count nor
// end a chapter. In quick, T1, T1, T2 the last entry is in chapter 2; in T1, quick, T1 both T1
// entries are in chapter 1.
std::optional<std::string> reading_place(const std::vector<HandoutListEntry>& entries, std::string_view id) {
  std::int64_t chapter = 0;
  std::optional<std::string> opened_by;
  for (const HandoutListEntry& e : entries) {
    if (e.is_quick_reference()) {
      if (e.id == id) return std::string("Quick Reference");
      continue;
    }
    // The zero test is needed because opened_by starts empty, just like the topic of a handout
    // that has none; without it such a handout at the head of the list would land in chapter 0.
    if (chapter == 0 || e.topic_id != opened_by) {
      ++chapter;
      opened_by = e.topic_id;
    }
    if (e.id == id) return "Chapter " + std::to_string(chapter) + ", " + e.topic_name.value_or("");
  }
  return std::nullopt;
}

StoreResult<json::object> build_handouts_index(store::Connection& c, const std::optional<std::string>& exam_text,
                                               bool notes) {
  if (notes) return build_notes_overview(c, exam_text);
  auto exam = content::resolve_active_exam(c, exam_text);
  if (!exam) return std::unexpected(exam.error());
  if (!*exam) return empty_index();
  auto entries = list_handouts(c, (*exam)->id, std::nullopt);
  if (!entries) return std::unexpected(entries.error());
  const std::vector<std::string> ids = ids_of(*entries);
  auto facts = load_reading_facts(c, ids);
  if (!facts) return std::unexpected(facts.error());
  const HandoutIds id_set(ids.begin(), ids.end());
  auto notes_count = count_notes(c, id_set);
  if (!notes_count) return std::unexpected(notes_count.error());

  const auto groups = group_by_subject(*entries);
  std::int64_t read = 0, in_progress = 0;
  json::array subjects;
  for (const auto& group : groups) subjects.push_back(subject_shelf(group, *facts, read, in_progress));

  json::value resume = nullptr;
  // Resume follows the latest handout of the whole exam, but the stop is sought only within that
  // handout's subject. If nothing unfinished follows there, resume stays null, even where the
  // subject's shelf offers an earlier handout as next.
  if (auto latest = latest_read_handout(*entries, *facts)) {
    for (const auto& group : groups) {
      if (std::none_of(group.begin(), group.end(), [&](const HandoutListEntry& e) { return e.id == *latest; })) continue;
      if (auto stop = continue_stop(group, *latest, *facts)) {
        json::object r = with_place(std::move(*stop), group);
        r["subjectId"] = group.front().subject_id;
        r["subjectName"] = group.front().subject_name;
        r["subjectPosition"] = group.front().subject_position;
        resume = std::move(r);
      }
      break;
    }
  }

  json::object o;
  json::object exam_brief;
  exam_brief["id"] = (*exam)->id;
  exam_brief["name"] = (*exam)->name;
  o["exam"] = std::move(exam_brief);
  o["total"] = static_cast<std::int64_t>(entries->size());
  o["read"] = read;
  o["inProgress"] = in_progress;
  o["notesCount"] = static_cast<std::int64_t>(*notes_count);
  o["resume"] = std::move(resume);
  o["subjects"] = std::move(subjects);
  return o;
}

// An empty optional means that the subject was not found or its exam is not installed; failures of
// the later reads come back as errors.
StoreResult<std::optional<json::object>> build_handout_book(store::Connection& c, std::string_view subject_id) {
  auto place = storage::read_subject_place(c, subject_id);
  if (!place || !*place) return std::optional<json::object>();  // a failing lookup reads as "no subject"
  auto exams = content::load_installed_exams(c);
  if (!exams) return std::unexpected(exams.error());
  const bool installed = std::any_of(exams->begin(), exams->end(),
                                     [&](const content::ExamSummary& e) { return e.id == (*place)->exam_id; });
  if (!installed) return std::optional<json::object>();
  auto entries = list_handouts(c, std::nullopt, std::string(subject_id));
  if (!entries) return std::unexpected(entries.error());
  auto facts = load_reading_facts(c, ids_of(*entries));
  if (!facts) return std::unexpected(facts.error());

  json::array list;
  for (const HandoutListEntry& e : *entries) {
    json::object o;
    o["id"] = e.id;
    o["kind"] = e.kind;
    o["title"] = e.title;
    o["topicId"] = optional_text(e.topic_id);
    o["topic"] = optional_text(e.topic_name);
    o["state"] = reading_state(facts_of(*facts, e.id));
    list.push_back(std::move(o));
  }
  json::value resume = nullptr;
  if (auto latest = latest_read_handout(*entries, *facts)) {
    if (auto stop = continue_stop(*entries, *latest, *facts)) resume = with_place(std::move(*stop), *entries);
  }
  json::object subject;
  subject["id"] = subject_id;
  subject["name"] = (*place)->name;
  subject["position"] = (*place)->position;
  json::object book;
  book["subject"] = std::move(subject);
  book["examId"] = (*place)->exam_id;
  book["entries"] = std::move(list);
  book["resume"] = std::move(resume);
  return std::optional<json::object>(std::move(book));
}

}  // namespace vexa::handouts
