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
#include <deque>
#include <unordered_map>

namespace vexa::handouts {
namespace {

using store::StoreResult;

using RowWalk = StoreResult<void> (*)(store::Connection&, const std::vector<std::string>&, const storage::DataVisit&);

// One stored row read as the JSON array of its members: strings as views into `text` (or into
// `keep`, when the array needed a full parse), other values as values; a member the row lacks
// reads as null. Rows are kept in a deque so the views stay put.
template <std::size_t N>
struct MemberRow {
  std::string text;
  std::array<json::MemberElement, N> m;
  json::value keep;

  std::optional<std::string_view> text_of(std::size_t i) const { return m[i].text; }
  std::string_view text_or_empty(std::size_t i) const { return m[i].text.value_or(std::string_view()); }
  // The member as a value (null for a text), for the number readers.
  const json::value* number(std::size_t i) const { return &m[i].other; }
  bool present(std::size_t i) const { return m[i].text || !m[i].other.is_null(); }
};

// The live rows of the given handouts.
template <std::size_t N>
StoreResult<std::deque<MemberRow<N>>> load_rows(store::Connection& c, RowWalk walk, const HandoutIds& ids,
                                                std::size_t deleted_member) {
  std::deque<MemberRow<N>> rows;
  const std::vector<std::string> wanted(ids.begin(), ids.end());
  auto walked = walk(c, wanted, [&](std::string_view text) -> StoreResult<void> {
    MemberRow<N>& row = rows.emplace_back();
    row.text = text;
    if (!json::read_member_array(row.text, row.m, row.keep) || row.present(deleted_member)) rows.pop_back();
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

// Member positions in the arrays of storage::kNoteMarkMembers and storage::kBookmarkMembers.
enum NoteMember : std::size_t { kNoteId, kNoteHandout, kNoteKind, kNoteBlock, kNoteColor, kNoteSnapshot, kNoteText,
                                kNoteUpdated, kNoteDeleted };
enum BookmarkMember : std::size_t { kMarkId, kMarkHandout, kMarkBlock, kMarkAnchor, kMarkNote, kMarkSnapshot,
                                    kMarkVersion, kMarkCreated, kMarkDeleted };
using NoteRow = MemberRow<std::size(storage::kNoteMarkMembers)>;
using BookmarkRow = MemberRow<std::size(storage::kBookmarkMembers)>;

StoreResult<std::deque<NoteRow>> load_note_rows(store::Connection& c, const HandoutIds& ids) {
  return load_rows<std::size(storage::kNoteMarkMembers)>(c, storage::for_each_note_mark, ids, kNoteDeleted);
}

StoreResult<std::deque<BookmarkRow>> load_bookmark_rows(store::Connection& c, const HandoutIds& ids) {
  return load_rows<std::size(storage::kBookmarkMembers)>(c, storage::for_each_bookmark_row, ids, kMarkDeleted);
}

// A bookmark row as the object bookmark_json reads (members it lacks left out).
json::object bookmark_object(const BookmarkRow& row) {
  json::object o;
  for (std::size_t i = 0; i < std::size(storage::kBookmarkMembers); ++i) {
    if (row.m[i].text) {
      o[storage::kBookmarkMembers[i]] = boost::json::string_view(row.m[i].text->data(), row.m[i].text->size());
    } else if (!row.m[i].other.is_null()) {
      o[storage::kBookmarkMembers[i]] = row.m[i].other;
    }
  }
  return o;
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

// A mark the overview places: its row and what the order and the counts need.
struct PlacedMark {
  const NoteRow* row = nullptr;
  std::string_view id;
  std::int64_t sort_time = 0;
  bool text_box = false;
  bool has_note = false;
};

}  // namespace

StoreResult<std::size_t> count_notes(store::Connection& c, const HandoutIds& ids) {
  auto marks = load_note_rows(c, ids);
  if (!marks) return std::unexpected(marks.error());
  auto bookmarks = load_bookmark_rows(c, ids);
  if (!bookmarks) return std::unexpected(bookmarks.error());
  return marks->size() + bookmarks->size();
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

  // Marks: highlights and text boxes with something to show. Only the placed ones become objects.
  auto rows = load_note_rows(c, ids);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PlacedMark> placed;
  placed.reserve(rows->size());
  std::int64_t with_notes = 0;
  for (const NoteRow& row : *rows) {
    PlacedMark m;
    m.row = &row;
    m.text_box = row.text_of(kNoteKind) == std::optional<std::string_view>(kTextBox);
    auto note = row.text_of(kNoteText);
    m.has_note = note && !base::trim_unicode_whitespace(*note).empty();
    if (m.text_box && !m.has_note) continue;
    if (m.has_note) ++with_notes;
    m.id = row.text_or_empty(kNoteId);
    m.sort_time = json_ms(row.number(kNoteUpdated));
    placed.push_back(m);
  }
  const std::size_t total = placed.size();
  std::stable_sort(placed.begin(), placed.end(), [](const PlacedMark& a, const PlacedMark& b) {
    return a.sort_time != b.sort_time ? a.sort_time < b.sort_time : a.id < b.id;
  });
  if (placed.size() > kNotesOverviewCap) placed.resize(kNotesOverviewCap);
  std::unordered_map<std::string, json::array> marks_by_handout;
  for (const PlacedMark& m : placed) {
    const NoteRow& row = *m.row;
    json::object entry;
    entry["id"] = m.id;
    entry["kind"] = m.text_box ? kTextBox : kHighlight;
    entry["blockId"] = row.text_or_empty(kNoteBlock);
    entry["color"] = std::clamp<std::int64_t>(base::json_integer(row.number(kNoteColor)).value_or(0), 0, 3);
    entry["snapshot"] =
        m.text_box ? std::string() : base::truncate_scalars(row.text_or_empty(kNoteSnapshot), kSnapshotTextLimit);
    entry["note"] = m.has_note ? json::value(base::truncate_scalars(*row.text_of(kNoteText), kNoteTextLimit))
                               : json::value(nullptr);
    entry["updatedAt"] = m.sort_time;
    marks_by_handout[std::string(row.text_or_empty(kNoteHandout))].push_back(std::move(entry));
  }

  // Bookmarks, oldest first.
  auto bookmark_rows = load_bookmark_rows(c, ids);
  if (!bookmark_rows) return std::unexpected(bookmark_rows.error());
  std::vector<const BookmarkRow*> bookmarks;
  bookmarks.reserve(bookmark_rows->size());
  for (const BookmarkRow& row : *bookmark_rows) bookmarks.push_back(&row);
  std::stable_sort(bookmarks.begin(), bookmarks.end(), [](const BookmarkRow* a, const BookmarkRow* b) {
    const std::int64_t x = json_ms(a->number(kMarkCreated)), y = json_ms(b->number(kMarkCreated));
    if (x != y) return x < y;
    return a->text_or_empty(kMarkId) < b->text_or_empty(kMarkId);
  });
  std::unordered_map<std::string, json::array> bookmarks_by_handout;
  for (std::size_t i = 0; i < bookmarks.size() && i < kNotesOverviewCap; ++i) {
    const BookmarkRow& row = *bookmarks[i];
    bookmarks_by_handout[std::string(row.text_or_empty(kMarkHandout))].push_back(bookmark_json(bookmark_object(row)));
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
