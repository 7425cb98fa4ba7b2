#include "vexa/handouts/notes.h"

#include "vexa/handouts/marks.h"
#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/handouts/view.h"
#include "vexa/base/flat_json.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/content/installed_content.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace vexa::handouts {
namespace {

using store::StoreResult;

std::string text_or_empty(const json::value* v) { return std::string(base::json_text(v).value_or("")); }

bool deleted(const json::object& row) {
  const json::value* d = row.if_contains("deletedAt");
  return d != nullptr && !d->is_null();
}

using RowWalk = StoreResult<void> (*)(store::Connection&, const std::vector<std::string>&, const storage::DataVisit&);

// Rows of the given handouts read as the JSON arrays of their `members` (a missing member reads as
// SQL NULL, shown as null in the array, and is left out of the object).
template <std::size_t N>
StoreResult<std::vector<json::object>> load_rows(store::Connection& c, RowWalk walk, const HandoutIds& ids,
                                                 const std::string_view (&members)[N]) {
  std::vector<json::object> rows;
  const std::vector<std::string> wanted(ids.begin(), ids.end());
  auto walked = walk(c, wanted, [&](std::string_view text) -> StoreResult<void> {
    std::array<json::MemberElement, N> values;
    json::value keep;
    const auto count = json::read_member_array(text, values, keep);
    if (!count) return {};
    json::object row;
    for (std::size_t i = 0; i < *count && i < N; ++i) {
      if (values[i].text) {
        row[members[i]] = boost::json::string_view(values[i].text->data(), values[i].text->size());
      } else if (!values[i].other.is_null()) {
        row[members[i]] = std::move(values[i].other);
      }
    }
    if (deleted(row)) return {};
    auto handout = base::json_text(row.if_contains("handoutId"));
    if (!handout || !ids.contains(std::string(*handout))) return {};
    rows.push_back(std::move(row));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

// The subject objects of the groups whose handouts have entries, {id, kind, title, <member>}.
json::array subjects_of(const std::vector<std::vector<HandoutListEntry>>& groups,
                        std::unordered_map<std::string, json::array>& by_handout, std::string_view member) {
  json::array subjects;
  for (const auto& group : groups) {
    json::array handouts;
    for (const HandoutListEntry& entry : group) {
      auto it = by_handout.find(entry.id);
      if (it == by_handout.end()) continue;
      json::object h;
      h["id"] = entry.id;
      h["kind"] = entry.kind;
      h["title"] = entry.title;
      h[member] = std::move(it->second);
      by_handout.erase(it);
      handouts.push_back(std::move(h));
    }
    if (handouts.empty()) continue;
    json::object s;
    s["id"] = group.front().subject_id;
    s["name"] = group.front().subject_name;
    s["position"] = group.front().subject_position;
    s["handouts"] = std::move(handouts);
    subjects.push_back(std::move(s));
  }
  return subjects;
}

json::object empty_overview() {
  json::object o;
  o["exam"] = nullptr;
  o["total"] = 0;
  o["withNotes"] = 0;
  o["truncated"] = false;
  o["subjects"] = json::array();
  o["bookmarks"] = 0;
  o["bookmarkSubjects"] = json::array();
  return o;
}

struct PlacedMark {
  json::object entry;
  std::string handout_id;
  std::int64_t sort_time = 0;
  std::string id;
};

}  // namespace

StoreResult<std::vector<json::object>> load_note_marks(store::Connection& c, const HandoutIds& ids) {
  return load_rows(c, storage::for_each_note_mark, ids, storage::kNoteMarkMembers);
}

StoreResult<std::vector<json::object>> load_bookmark_rows(store::Connection& c, const HandoutIds& ids) {
  return load_rows(c, storage::for_each_bookmark_row, ids, storage::kBookmarkMembers);
}

std::vector<std::vector<HandoutListEntry>> group_by_subject(const std::vector<HandoutListEntry>& entries) {
  std::vector<std::vector<HandoutListEntry>> groups;
  for (const HandoutListEntry& e : entries) {
    if (groups.empty() || groups.back().front().subject_id != e.subject_id) groups.emplace_back();
    groups.back().push_back(e);
  }
  return groups;
}

StoreResult<json::object> build_notes_overview(store::Connection& c, const std::optional<std::string>& exam_text) {
  auto exam = content::resolve_active_exam(c, exam_text);
  if (!exam) return std::unexpected(exam.error());
  if (!*exam) return empty_overview();
  auto entries = list_handouts(c, (*exam)->id, std::nullopt);
  if (!entries) return std::unexpected(entries.error());
  HandoutIds ids;
  for (const HandoutListEntry& e : *entries) ids.insert(e.id);

  // Marks: highlights and text boxes with something to show.
  auto rows = load_note_marks(c, ids);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PlacedMark> placed;
  std::int64_t with_notes = 0;
  for (const json::object& row : *rows) {
    if (deleted(row)) continue;
    const bool text_box = base::json_text(row.if_contains("kind")) == std::optional<std::string_view>(kTextBox);
    json::value note = nullptr;
    if (auto text = base::json_text(row.if_contains("note")); text && !base::trim_unicode_whitespace(*text).empty()) {
      note = base::truncate_scalars(*text, kNoteTextLimit);
    }
    if (text_box && note.is_null()) continue;
    if (!note.is_null()) ++with_notes;
    PlacedMark m;
    m.id = text_or_empty(row.if_contains("id"));
    m.handout_id = text_or_empty(row.if_contains("handoutId"));
    m.sort_time = json_ms(row.if_contains("updatedAt"));
    m.entry["id"] = m.id;
    m.entry["kind"] = text_box ? kTextBox : kHighlight;
    m.entry["blockId"] = text_or_empty(row.if_contains("blockId"));
    m.entry["color"] = std::clamp<std::int64_t>(base::json_integer(row.if_contains("color")).value_or(0), 0, 3);
    m.entry["snapshot"] =
        text_box ? std::string() : base::truncate_scalars(base::json_text(row.if_contains("snapshot")).value_or(""),
                                                          kSnapshotTextLimit);
    m.entry["note"] = std::move(note);
    m.entry["updatedAt"] = m.sort_time;
    placed.push_back(std::move(m));
  }
  const std::size_t total = placed.size();
  std::stable_sort(placed.begin(), placed.end(), [](const PlacedMark& a, const PlacedMark& b) {
    return a.sort_time != b.sort_time ? a.sort_time < b.sort_time : a.id < b.id;
  });
  if (placed.size() > kNotesOverviewCap) placed.resize(kNotesOverviewCap);
  std::unordered_map<std::string, json::array> marks_by_handout;
  for (PlacedMark& m : placed) marks_by_handout[m.handout_id].push_back(std::move(m.entry));

  // Bookmarks, oldest first.
  auto bookmark_rows = load_bookmark_rows(c, ids);
  if (!bookmark_rows) return std::unexpected(bookmark_rows.error());
  std::stable_sort(bookmark_rows->begin(), bookmark_rows->end(), [](const json::object& a, const json::object& b) {
    const std::int64_t x = json_ms(a.if_contains("createdAt")), y = json_ms(b.if_contains("createdAt"));
    if (x != y) return x < y;
    return text_or_empty(a.if_contains("id")) < text_or_empty(b.if_contains("id"));
  });
  std::unordered_map<std::string, json::array> bookmarks_by_handout;
  for (std::size_t i = 0; i < bookmark_rows->size() && i < kNotesOverviewCap; ++i) {
    const json::object& row = (*bookmark_rows)[i];
    bookmarks_by_handout[text_or_empty(row.if_contains("handoutId"))].push_back(bookmark_json(row));
  }

  const auto groups = group_by_subject(*entries);
  json::object o;
  json::object exam_brief;
  exam_brief["id"] = (*exam)->id;
  exam_brief["name"] = (*exam)->name;
  o["exam"] = std::move(exam_brief);
  o["total"] = static_cast<std::int64_t>(total);
  o["withNotes"] = with_notes;
  o["truncated"] = total > kNotesOverviewCap;
  o["subjects"] = subjects_of(groups, marks_by_handout, "marks");
  o["bookmarks"] = static_cast<std::int64_t>(bookmark_rows->size());
  o["bookmarkSubjects"] = subjects_of(groups, bookmarks_by_handout, "bookmarks");
  return o;
}

}  // namespace vexa::handouts
