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
#include <charconv>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vexa::handouts {
namespace {

using store::StoreResult;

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
// and the order need, and the row's member array for the second look when it is placed. The
// views other than `handout` are valid only while the row is visited.
struct MarkKey {
  std::int64_t time = 0;  // updatedAt of a mark, createdAt of a bookmark
  std::string_view id;
  std::string_view handout;
  std::string_view members;
  bool bookmark = false;
  bool text_box = false;
  bool has_note = false;
};
using MarkVisit = std::function<void(const MarkKey& key)>;

// The first `cap` marks by time, ties by id in byte order, then by the order offered (what a
// stable sort of all of them would put first), kept while the rows stream past: only those are
// ever copied, so the memory an overview takes does not grow with the store's marks.
class OldestFirst {
 public:
  struct Kept {
    std::int64_t time = 0;
    std::size_t seq = 0;
    std::string id;
    std::string_view handout;
    std::string members;
    bool text_box = false;
    bool has_note = false;
  };

  explicit OldestFirst(std::size_t cap) : cap_(cap) {}

  void offer(const MarkKey& key) {
    const std::size_t seq = seq_++;
    if (cap_ == 0) return;
    if (kept_.size() == cap_) {
      const Kept& newest = kept_.front();
      if (!before(key.time, key.id, seq, newest)) return;
      std::pop_heap(kept_.begin(), kept_.end(), order);
    } else {
      kept_.emplace_back();
    }
    Kept& k = kept_.back();
    k.time = key.time;
    k.seq = seq;
    k.id.assign(key.id);
    k.handout = key.handout;
    k.members.assign(key.members);
    k.text_box = key.text_box;
    k.has_note = key.has_note;
    std::push_heap(kept_.begin(), kept_.end(), order);
  }

  // The kept marks, oldest first.
  std::vector<Kept> take_sorted() {
    std::sort_heap(kept_.begin(), kept_.end(), order);
    return std::move(kept_);
  }

 private:
  static bool before(std::int64_t time, std::string_view id, std::size_t seq, const Kept& b) {
    if (time != b.time) return time < b.time;
    if (id != b.id) return id < std::string_view(b.id);
    return seq < b.seq;
  }
  static bool order(const Kept& a, const Kept& b) { return before(a.time, a.id, a.seq, b); }

  std::size_t cap_;
  std::size_t seq_ = 0;
  std::vector<Kept> kept_;  // a max-heap: the newest kept mark at the front
};

// A token that is a plain non-negative integer of up to 18 digits (how stamps are written), read
// without building a value; none for any other token.
std::optional<std::int64_t> plain_integer(std::string_view token) {
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::int64_t v = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return v;
}

// A string token without escapes, compared as written.
std::optional<bool> plain_string_is(std::string_view token, std::string_view text) {
  if (token.size() < 2 || token.front() != '"' || token.find('\\') != std::string_view::npos) return std::nullopt;
  return token.substr(1, token.size() - 2) == text;
}

// Visits the live highlights, text boxes (blank ones included) and bookmarks of the given
// handouts in the order read. Only the members the first look needs are read (id, kind, note, the
// time, deletedAt); a row whose array does not read is left out. A key's handout view points into
// `ids`.
StoreResult<void> visit_overview_rows(store::Connection& c, const HandoutIds& ids, const MarkVisit& visit) {
  const std::vector<std::string> wanted(ids.begin(), ids.end());
  std::unordered_map<std::string_view, std::string_view> handouts;
  for (const std::string& id : ids) handouts.emplace(id, id);
  std::array<std::string_view, kMemberCount> tokens;
  json::value keep;
  return storage::for_each_overview_mark(c, wanted, [&](const storage::OverviewMarkRow& row) -> StoreResult<void> {
    const auto handout = handouts.find(row.handout_id);
    if (handout == handouts.end()) return {};
    const bool bookmark = row.kind == kBookmark;
    MarkKey key;
    key.bookmark = bookmark;
    key.handout = handout->second;
    key.members = row.members;
    NoteRow whole;          // the array, when it has nested members
    std::string parsed_id;  // a parsed id: `keep` is reused by the members read after it
    auto member = [&](std::size_t i) { return json::read_member_token(tokens[i], keep); };
    const auto count = json::split_flat_array(key.members, tokens);
    if (count) {
      for (std::size_t i = *count; i < kMemberCount; ++i) tokens[i] = "null";
      if (tokens[kNoteDeleted] != "null") {
        auto deleted = member(kNoteDeleted);
        if (!deleted || deleted->text || !deleted->other.is_null()) return {};
      }
      auto id = member(kNoteId);
      if (!id) return {};
      const std::string_view id_text = id->text.value_or(std::string_view());
      const bool in_members = !id->text || id_text.data() == tokens[kNoteId].data() + 1;
      if (!in_members) parsed_id.assign(id_text);
      key.id = in_members ? id_text : std::string_view(parsed_id);
      if (auto stamp = plain_integer(tokens[kNoteUpdated])) {
        key.time = *stamp;
      } else {
        auto time = member(kNoteUpdated);
        if (!time) return {};
        key.time = time->text ? 0 : json_ms(&time->other);
      }
      if (!bookmark) {
        // One member at a time: a member that needed a parse lives in `keep` until the next one.
        if (auto is_box = plain_string_is(tokens[kNoteKind], kTextBox)) {
          key.text_box = *is_box;
        } else {
          auto kind = member(kNoteKind);
          if (!kind) return {};
          key.text_box = kind->text == std::optional<std::string_view>(kTextBox);
        }
        auto note = member(kNoteText);
        if (!note) return {};
        key.has_note = note->text && !is_blank(*note->text);
      }
    } else {
      // Nested members: the whole array is read.
      if (!whole.read(key.members)) return {};
      if (whole.text_of(kNoteDeleted) || !whole.number(kNoteDeleted)->is_null()) return {};
      key.id = whole.text_or_empty(kNoteId);
      key.time = json_ms(whole.number(kNoteUpdated));
      if (!bookmark) {
        key.text_box = whole.text_of(kNoteKind) == std::optional<std::string_view>(kTextBox);
        key.has_note = whole.text_of(kNoteText) && !is_blank(*whole.text_of(kNoteText));
      }
    }
    visit(key);
    return {};
  });
}

// The "i" of a bookmark's anchorJson as bookmark_json reads it. The anchor the bookmark job writes,
// {"i":<n>}, is read in place; any other text is parsed whole.
json::value anchor_index(std::optional<std::string_view> anchor) {
  if (!anchor) return nullptr;
  constexpr std::string_view kHead = R"({"i":)";
  if (anchor->starts_with(kHead) && anchor->ends_with('}')) {
    const std::string_view digits = anchor->substr(kHead.size(), anchor->size() - kHead.size() - 1);
    if (!digits.empty() && digits.size() <= 18 && (digits.size() == 1 || digits.front() != '0') &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::int64_t i = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), i);
      return i;
    }
  }
  json::object row;
  row["anchorJson"] = boost::json::string_view(anchor->data(), anchor->size());
  auto i = base::json_integer(parse_anchor_json(row).if_contains("i"));
  return i ? json::value(*i) : json::value(nullptr);
}

json::value text_or_null(std::optional<std::string_view> text) {
  return text ? json::value(boost::json::string_view(text->data(), text->size())) : json::value(nullptr);
}

// The bookmark entry of bookmark_json, built from the row's members without an object between.
json::object bookmark_entry(const BookmarkRow& row) {
  json::object e(7);
  e["id"] = row.text_or_empty(kMarkId);
  e["blockId"] = row.text_or_empty(kMarkBlock);
  e["i"] = anchor_index(row.text_of(kMarkAnchor));
  e["label"] = text_or_null(row.text_of(kMarkNote));
  e["heading"] = text_or_null(row.text_of(kMarkSnapshot));
  e["contentVersion"] = row.text_of(kMarkVersion) ? 0 : json_ms(row.number(kMarkVersion));
  e["createdAt"] = row.text_of(kMarkCreated) ? 0 : json_ms(row.number(kMarkCreated));
  return e;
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
  std::size_t count = 0;
  auto walked = visit_overview_rows(c, ids, [&](const MarkKey&) { ++count; });
  if (!walked) return std::unexpected(walked.error());
  return count;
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
  OldestFirst oldest_marks(kNotesOverviewCap), oldest_bookmarks(kNotesOverviewCap);
  std::size_t total = 0, bookmark_count = 0;
  std::int64_t with_notes = 0;
  auto walked = visit_overview_rows(c, ids, [&](const MarkKey& m) {
    if (m.bookmark) {
      ++bookmark_count;
      oldest_bookmarks.offer(m);
      return;
    }
    if (m.text_box && !m.has_note) return;
    if (m.has_note) ++with_notes;
    ++total;
    oldest_marks.offer(m);
  });
  if (!walked) return std::unexpected(walked.error());
  const std::vector<OldestFirst::Kept> placed = oldest_marks.take_sorted();
  std::unordered_map<std::string, json::array> marks_by_handout;
  for (const OldestFirst::Kept& m : placed) {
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

  std::unordered_map<std::string, json::array> bookmarks_by_handout;
  for (const OldestFirst::Kept& b : oldest_bookmarks.take_sorted()) {
    BookmarkRow row;
    if (!row.read(b.members)) continue;
    bookmarks_by_handout[std::string(b.handout)].push_back(bookmark_entry(row));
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
  o["bookmarks"] = static_cast<std::int64_t>(bookmark_count);
  o["bookmarkSubjects"] = subjects_of(groups, bookmarks_by_handout, "bookmarks");
  return o;
}

}  // namespace vexa::handouts
