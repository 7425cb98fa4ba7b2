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
#include <memory>
#include <unordered_map>
#include <vector>

namespace vexa::handouts {
namespace {

using store::StoreResult;

// Row texts kept between the first look at every row and the second at the placed ones, in
// chunks that never move, so thousands of rows cost a few allocations.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > kChunk / 8) return big_.emplace_back(text);
    if (chunks_.empty() || used_ + text.size() > kChunk) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = 0;
  std::deque<std::string> big_;
};

// A stored row read as the JSON array of its members: strings as views into the row's text (or
// into `keep`, when the array needed a full parse), other values as values; a member the row
// lacks reads as null.
template <std::size_t N>
struct MemberRow {
  std::array<json::MemberElement, N> m;
  json::value keep;

  bool read(std::string_view text) { return json::read_member_array(text, m, keep).has_value(); }
  std::optional<std::string_view> text_of(std::size_t i) const { return m[i].text; }
  std::string_view text_or_empty(std::size_t i) const { return m[i].text.value_or(std::string_view()); }
  // The member as a value (null for a text), for the number readers.
  const json::value* number(std::size_t i) const { return &m[i].other; }
};

// Member positions in the arrays of storage::kNoteMarkMembers and storage::kBookmarkMembers.
enum NoteMember : std::size_t { kNoteId, kNoteHandout, kNoteKind, kNoteBlock, kNoteColor, kNoteSnapshot, kNoteText,
                                kNoteUpdated, kNoteDeleted };
enum BookmarkMember : std::size_t { kMarkId, kMarkHandout, kMarkBlock, kMarkAnchor, kMarkNote, kMarkSnapshot,
                                    kMarkVersion, kMarkCreated, kMarkDeleted };
constexpr std::size_t kMemberCount = std::size(storage::kNoteMarkMembers);
static_assert(kMemberCount == std::size(storage::kBookmarkMembers) && kNoteUpdated == kMarkCreated &&
              kNoteDeleted == kMarkDeleted && kNoteId == kMarkId);
using NoteRow = MemberRow<kMemberCount>;
using BookmarkRow = MemberRow<kMemberCount>;

// Blank after trimming Unicode white space; plain ASCII text is judged without decoding.
bool is_blank(std::string_view text) {
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x80) return base::trim_unicode_whitespace(text).empty();
    if (b != ' ' && (b < '\t' || b > '\r')) return false;
  }
  return true;
}

// One live highlight, text box or bookmark as the first look at its row reads it: what the counts
// and the order need, and the row's member array for the second look when it is placed.
struct MarkKey {
  std::int64_t time = 0;  // updatedAt of a mark, createdAt of a bookmark
  std::string_view id;
  std::string_view handout;
  std::string_view members;
  bool text_box = false;
  bool has_note = false;
};

// The overview's rows of the given handouts: the highlights and text boxes (`marks`, blank text
// boxes included) and the bookmarks, in the order read. Only the members the first look needs
// are read (id, kind, note, the time, deletedAt); a row whose array does not read is left out.
struct OverviewRows {
  TextArena texts;
  std::vector<MarkKey> marks;
  std::vector<MarkKey> bookmarks;
};

StoreResult<std::unique_ptr<OverviewRows>> load_overview_rows(store::Connection& c, const HandoutIds& ids) {
  auto out = std::make_unique<OverviewRows>();
  const std::vector<std::string> wanted(ids.begin(), ids.end());
  std::array<std::string_view, kMemberCount> tokens;
  json::value keep;
  auto walked = storage::for_each_overview_mark(c, wanted, [&](const storage::OverviewMarkRow& row) -> StoreResult<void> {
    const bool bookmark = row.kind == kBookmark;
    MarkKey key;
    auto member = [&](std::size_t i) { return json::read_member_token(tokens[i], keep); };
    const auto count = json::split_flat_array(row.members, tokens);
    if (count) {
      for (std::size_t i = *count; i < kMemberCount; ++i) tokens[i] = "null";
      auto deleted = member(kNoteDeleted);
      if (!deleted || deleted->text || !deleted->other.is_null()) return {};
      auto id = member(kNoteId);
      if (!id) return {};
      key.id = out->texts.keep(id->text.value_or(std::string_view()));
      auto time = member(kNoteUpdated);
      if (!time) return {};
      key.time = time->text ? 0 : json_ms(&time->other);
      if (!bookmark) {
        // One member at a time: a member that needed a parse lives in `keep` until the next one.
        auto kind = member(kNoteKind);
        if (!kind) return {};
        key.text_box = kind->text == std::optional<std::string_view>(kTextBox);
        auto note = member(kNoteText);
        if (!note) return {};
        key.has_note = note->text && !is_blank(*note->text);
      }
    } else {
      // Nested members: the whole array is read.
      NoteRow whole;
      if (!whole.read(row.members)) return {};
      if (whole.text_of(kNoteDeleted) || !whole.number(kNoteDeleted)->is_null()) return {};
      key.id = out->texts.keep(whole.text_or_empty(kNoteId));
      key.time = json_ms(whole.number(kNoteUpdated));
      if (!bookmark) {
        key.text_box = whole.text_of(kNoteKind) == std::optional<std::string_view>(kTextBox);
        key.has_note = whole.text_of(kNoteText) && !is_blank(*whole.text_of(kNoteText));
      }
    }
    key.handout = out->texts.keep(row.handout_id);
    key.members = out->texts.keep(row.members);
    (bookmark ? out->bookmarks : out->marks).push_back(key);
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Oldest first by the key's time, ties by id in byte order.
void sort_by_time(std::vector<MarkKey>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const MarkKey& a, const MarkKey& b) {
    return a.time != b.time ? a.time < b.time : a.id < b.id;
  });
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

}  // namespace

StoreResult<std::size_t> count_notes(store::Connection& c, const HandoutIds& ids) {
  auto rows = load_overview_rows(c, ids);
  if (!rows) return std::unexpected(rows.error());
  return (*rows)->marks.size() + (*rows)->bookmarks.size();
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

  // Marks: highlights and text boxes with something to show; bookmarks, oldest first. Only the
  // placed ones are read whole and become objects.
  auto rows = load_overview_rows(c, ids);
  if (!rows) return std::unexpected(rows.error());
  std::vector<MarkKey> placed;
  placed.reserve((*rows)->marks.size());
  std::int64_t with_notes = 0;
  for (const MarkKey& m : (*rows)->marks) {
    if (m.text_box && !m.has_note) continue;
    if (m.has_note) ++with_notes;
    placed.push_back(m);
  }
  const std::size_t total = placed.size();
  sort_by_time(placed);
  if (placed.size() > kNotesOverviewCap) placed.resize(kNotesOverviewCap);
  std::unordered_map<std::string, json::array> marks_by_handout;
  for (const MarkKey& m : placed) {
    NoteRow row;
    if (!row.read(m.members)) continue;
    json::object entry;
    entry["id"] = m.id;
    entry["kind"] = m.text_box ? kTextBox : kHighlight;
    entry["blockId"] = row.text_or_empty(kNoteBlock);
    entry["color"] = std::clamp<std::int64_t>(base::json_integer(row.number(kNoteColor)).value_or(0), 0, 3);
    entry["snapshot"] =
        m.text_box ? std::string() : base::truncate_scalars(row.text_or_empty(kNoteSnapshot), kSnapshotTextLimit);
    entry["note"] = m.has_note ? json::value(base::truncate_scalars(*row.text_of(kNoteText), kNoteTextLimit))
                               : json::value(nullptr);
    entry["updatedAt"] = m.time;
    marks_by_handout[std::string(m.handout)].push_back(std::move(entry));
  }

  std::vector<MarkKey>& bookmarks = (*rows)->bookmarks;
  sort_by_time(bookmarks);
  std::unordered_map<std::string, json::array> bookmarks_by_handout;
  for (std::size_t i = 0; i < bookmarks.size() && i < kNotesOverviewCap; ++i) {
    BookmarkRow row;
    if (!row.read(bookmarks[i].members)) continue;
    bookmarks_by_handout[std::string(bookmarks[i].handout)].push_back(bookmark_json(bookmark_object(row)));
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
  o["bookmarks"] = static_cast<std::int64_t>(bookmarks.size());
  o["bookmarkSubjects"] = subjects_of(groups, bookmarks_by_handout, "bookmarks");
  return o;
}

}  // namespace vexa::handouts
