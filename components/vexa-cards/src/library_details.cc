/*
 * Builds the JSON behind the library screen: the index of folders, tests, decks and exams, and the
 * full detail of one selected test or deck. build_library_screen loads the dead sets and the
 * folder tree first, because the listings depend on both, and then calls the detail builder for
 * the open shelf. Each detail builder loads its own dead sets, so it also works by itself. A
 * failed read ends the build with its error, while an item that is not live gives an empty result.
 * Details also carry fingerprints that show whether the published copy still matches.
 */
#include "vexa/cards/library_details.h"

#include "vexa/base/json_access.h"
#include "vexa/cards/own_test_questions.h"
#include "vexa/cards/storage/indexes.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/content/installed_content.h"
#include "vexa/content/storage/content_tables.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/study_day.h"
#include "vexa/records/kinds.h"

#include "vexa/base/flat_json.h"
#include "vexa/records/wire.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <array>
#include <deque>

namespace vexa::cards {
namespace {

// Used for a test whose row holds no questionsJson text, so that its version and fingerprint can
// still be computed.
constexpr std::string_view kEmptyQuestions = "[]";

json::value optional_int(std::optional<std::int64_t> v) { return v ? json::value(*v) : json::value(nullptr); }

std::string text_or_empty(const json::object& data, std::string_view key) {
  auto t = base::json_text(data.if_contains(key));
  return t ? std::string(*t) : std::string();
}

// The row's "publishedListingId" is present and not null, and its "publishedContentHash" is the
// fingerprint.
bool published_matches(const json::object& data, const std::string& fingerprint) {
  const json::value* listing = data.if_contains("publishedListingId");
  // Without a listing the test or deck is not published, even if a hash is still present in the
  // row.
  if (listing == nullptr || listing->is_null()) return false;
  auto hash = base::json_text(data.if_contains("publishedContentHash"));
  return hash && *hash == fingerprint;
}

// The card members the deck detail shows, read from each card's data text without parsing the
// rest of it (a card's texts are most of a deck's bytes).
constexpr std::string_view kDetailCardMembers[] = {
    "front", "back", "sortOrder", "cardType", "occlusionGroupId", "occlusionImagePath", "occlusionMaskJson",
    "targetMaskId", "state", "step", "stability", "difficulty", "due", "lastReview", "firstReviewedAt", "updatedAt"};
// These values index both kDetailCardMembers and DetailRow::m, so the two lists must keep the same
// order: kSortOrder is 2 and "sortOrder" is the third name. A new member goes into both at the
// same place.
enum DetailMember : std::size_t { kFront, kBack, kSortOrder, kCardType, kOcclusionGroupId, kOcclusionImagePath,
                                  kOcclusionMaskJson, kTargetMaskId, kState, kStep, kStability, kDifficulty, kDue,
                                  kLastReview, kFirstReviewedAt, kUpdatedAt };

// One card of the deck detail as read: its members (strings as views into `data` or into the
// member's own value when the string needed decoding, other values as values, null where
// missing) and whether its data could name a picture of the deck. Kept in a deque, never moved.
struct DetailRow {
  std::string id;
  // Owns the bytes that the text views point to. A short string keeps its bytes inside the object
  // itself, so moving the row could leave those views pointing at the old place.
  std::string data;
  std::array<json::MemberElement, std::size(kDetailCardMembers)> m;
  // Errs toward true: a wrong true costs one extra parse, a wrong false would lose a picture link.
  bool may_name_picture = false;
  std::int64_t sort_order = 0;

  // A member that is missing or not a string reads as empty text.
  boost::json::string_view text_or_empty(DetailMember i) const {
    const std::string_view text = m[i].text.value_or(std::string_view());
    return {text.data(), text.size()};
  }
  json::value text_or_null(DetailMember i) const {
    return m[i].text ? json::value(boost::json::string_view(m[i].text->data(), m[i].text->size())) : json::value(nullptr);
  }
  // The member as a value for the number readers (a text, kept or not, is never a number).
  const json::value* number(DetailMember i) const { return &m[i].other; }

  // Reads the members from `data`; false when it is not an object.
  bool read() {
    std::array<std::string_view, std::size(kDetailCardMembers)> tokens;
    // The quick way finds the wanted tokens without building the whole object. When it gives up,
    // the full parse below decides whether the data can be read.
    if (json::pick_object_members(data, kDetailCardMembers, tokens)) {
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        // An empty token means the member is absent, so its slot keeps the null it started with.
        if (tokens[i].empty()) continue;
        json::value keep;
        auto element = json::read_member_token(tokens[i], keep);
        // One bad token rejects the whole row, and load_detail_rows then leaves the card out.
        if (!element) return false;
        if (element->text && keep.is_string()) {
          // A decoded string lives in the member itself, which never moves again.
          m[i].other = std::move(keep);
          // The view is taken after the move, from the place where the string now lives; one taken
          // from keep could point at bytes that are gone.
          m[i].text = std::string_view(m[i].other.get_string().data(), m[i].other.get_string().size());
        } else {
          m[i] = std::move(*element);
        }
      }
      return true;
    }
    auto parsed = json::parse_json(data);
    if (!parsed || !parsed->is_object()) return false;
    for (std::size_t i = 0; i < std::size(kDetailCardMembers); ++i) {
      const json::value* v = parsed->get_object().if_contains(kDetailCardMembers[i]);
      if (v == nullptr) continue;
      // Copied, because parsed ends with this function while the view taken below must last as
      // long as the row.
      m[i].other = *v;
      if (m[i].other.is_string()) {
        m[i].text = std::string_view(m[i].other.get_string().data(), m[i].other.get_string().size());
      }
    }
    return true;
  }
};

json::object detail_card(const DetailRow& card) {
  json::object o;
  // The id and the 16 picked members.
  o.reserve(17);
  o["id"] = card.id;
  o["front"] = card.text_or_empty(kFront);
  o["back"] = card.text_or_empty(kBack);
  o["sortOrder"] = card.sort_order;
  // A missing type, or any type other than "occlusion", is shown as "normal".
  o["cardType"] = card.m[kCardType].text == std::optional<std::string_view>("occlusion") ? "occlusion" : "normal";
  o["occlusionGroupId"] = card.text_or_null(kOcclusionGroupId);
  o["occlusionImagePath"] = card.text_or_null(kOcclusionImagePath);
  o["occlusionMaskJson"] = card.text_or_null(kOcclusionMaskJson);
  o["targetMaskId"] = card.text_or_null(kTargetMaskId);
  // A card without a readable state counts as state 1, the value that new cards start with.
  o["state"] = base::json_integer(card.number(kState)).value_or(1);
  o["step"] = optional_int(base::json_integer(card.number(kStep)));
  auto real = [&](DetailMember i) -> json::value {
    auto d = base::json_double(card.number(i));
    return d ? json::value(*d) : json::value(nullptr);
  };
  o["stability"] = real(kStability);
  o["difficulty"] = real(kDifficulty);
  o["due"] = base::json_i64(card.number(kDue)).value_or(0);
  o["lastReview"] = optional_int(base::json_i64(card.number(kLastReview)));
  o["firstReviewedAt"] = optional_int(base::json_i64(card.number(kFirstReviewedAt)));
  o["updatedAt"] = optional_int(base::json_i64(card.number(kUpdatedAt)));
  return o;
}

// The deck's not-deleted cards, each with what its detail shows (unordered).
StoreResult<std::deque<DetailRow>> load_detail_rows(Connection& connection, std::string_view deck_id) {
  // A picture of this deck is named by the deck id and "/" inside some text of the card; a text
  // can hide that only behind an escape (a backslash before "/" or "u").
  const bool owner = records::is_owner_id(deck_id);
  const std::string picture_mark = std::string(deck_id) + '/';
  std::deque<DetailRow> rows;
  auto read = for_each_card_of_deck(connection, deck_id, [&](std::string_view id, std::string_view data) -> StoreResult<void> {
    // The row is placed in the deque before it is read, because read() makes views into the row's
    // own data. A deque keeps its elements in place when it grows at the end.
    DetailRow& row = rows.emplace_back();
    row.id = id;
    row.data = data;
    if (!row.read()) {
      // Takes back the row just added, so an unreadable card leaves no half-filled entry.
      rows.pop_back();
      return {};
    }
    // For deck "d1" a picture may appear as d1/p.png or, with the slash escaped, as d1\/p.png. The
    // plain search finds only the first form, so any such escape also counts as a possible
    // picture.
    row.may_name_picture = owner && (data.find(picture_mark) != std::string_view::npos ||
                                     data.find("\\/") != std::string_view::npos ||
                                     data.find("\\u") != std::string_view::npos);
    row.sort_order = base::json_integer(row.number(kSortOrder)).value_or(0);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

// The view points into the card and is valid only as long as the card stays unchanged.
std::string_view text_of(const json::object& card, std::string_view key) {
  const json::value* v = card.if_contains(key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// Joins the title and the shown texts of each card and hashes the result. The order of cards and
// fields and the separator bytes are part of the hash: changing any of them makes stored
// publishedContentHash values stop matching.
std::string deck_fingerprint(const json::object& deck, const json::array& cards) {
  std::string text = text_or_empty(deck, "title");
  for (const json::value& c : cards) {
    const json::object& card = c.get_object();
    text += '\x02';
    for (std::string_view key : {"front", "back", "cardType", "occlusionMaskJson", "targetMaskId"}) {
      text += text_of(card, key);
      // The separator is written even after an empty field, so front "ab" with an empty back
      // differs from front "a" with back "b".
      text += '\x01';
    }
    text += text_of(card, "occlusionImagePath");
  }
  return content_fingerprint(text);
}

// The study day's limits (now, end of the study day) with the user's exam date.
StoreResult<progress::StudyDayWindow> study_window(Connection& connection, std::int64_t now_ms) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Held in a local because the view passed on the next line points into it.
  auto exam_date = progress::target_exam_date_setting(*settings);
  return progress::study_day_window(now_ms, exam_date ? std::optional<std::string_view>(*exam_date) : std::nullopt);
}

// Listing items sorted by createdAt, newest first (stable over ascending id), the first 5000.
void newest_first(json::array& items) {
  // Sorts pairs of time and position instead of the JSON items, so that each kept item is moved
  // just once.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(items.size());
  // Each item must already hold createdAt as a signed 64-bit integer; it is read here without a
  // fallback.
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(items[i].get_object().at("createdAt").get_int64(), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The list is cut after sorting, so the oldest items are the ones dropped.
  if (order.size() > kMaxListedItems) order.resize(kMaxListedItems);
  json::array sorted;
  sorted.reserve(order.size());
  for (const auto& [created, i] : order) sorted.emplace_back(std::move(items[i]));
  items = std::move(sorted);
}

// The listing items of the live tests in ascending id order, from the test mirror's members. A
// test whose pointsPossible the mirror does not hold yet (new or written since) is judged from its
// row, and the value stored for the next read; so is one whose members do not read back.
StoreResult<json::array> test_listing_items(Connection& connection, const DeadSets& dead, const FolderKinds& kinds) {
  auto tests = read_test_listings(connection);
  if (!tests) return std::unexpected(std::move(tests.error()));
  json::array items;
  items.reserve(tests->size());
  // Points worked out during this read, saved together after the loop.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> judged;
  for (const TestListing& test : *tests) {
    if (dead.quizzes.contains(test.id)) continue;
    std::array<json::MemberElement, std::size(kTestListingMembers)> m;
    json::object data;
    json::value keep;
    // The mirror is used only when it holds the points and all listed members read back; otherwise
    // the test falls through to its full row.
    if (test.points && json::read_member_array(test.members, m, keep) == m.size()) {
      data.reserve(m.size());
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i].text) {
          // The text is copied into data, so the item does not depend on the mirror's bytes or on
          // keep.
          data.emplace(kTestListingMembers[i], boost::json::string_view(m[i].text->data(), m[i].text->size()));
        } else {
          data.emplace(kTestListingMembers[i], std::move(m[i].other));
        }
      }
      items.emplace_back(test_listing_item(test.id, data, kinds, *test.points));
      continue;
    }
    // As the full read of the rows: a row whose data does not read is left out.
    auto row = store::get_row_text(connection, records::kAiQuizzesKind, test.id);
    if (!row) return std::unexpected(std::move(row.error()));
    // A test that is in the mirror but no longer has a row is skipped, not treated as an error.
    if (!*row) continue;
    auto parsed = json::parse_json((*row)->data);
    if (!parsed || !parsed->is_object()) continue;
    const json::object& full = parsed->get_object();
    const std::optional<std::int64_t> points = questions_points(base::json_text(full.if_contains("questionsJson")));
    // Points are saved only when the mirror had none. If just the members failed to read, the
    // stored points stay as they are.
    if (!test.points) judged.emplace_back(test.id, points);
    items.emplace_back(test_listing_item(test.id, full, kinds, points));
  }
  if (auto stored = store_test_points(connection, judged); !stored) return std::unexpected(std::move(stored.error()));
  return items;
}

}  // namespace

StoreResult<std::optional<json::object>> build_test_detail(Connection& connection, std::string_view test_id) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(std::move(dead.error()));
  auto data = load_live_library_row(connection, records::kAiQuizzesKind, test_id, *dead);
  if (!data) return std::unexpected(std::move(data.error()));
  // An empty optional tells the caller that the test is missing or dead, as opposed to a failed
  // read.
  if (!*data) return std::optional<json::object>();
  auto folders = load_folder_tree(connection, *dead);
  if (!folders) return std::unexpected(std::move(folders.error()));
  const json::object& row = **data;

  auto stored = base::json_text(row.if_contains("questionsJson"));
  const std::string questions(stored ? *stored : kEmptyQuestions);
  json::array items;
  std::string label_style = "letter";
  bool label_found = false;
  // Text that is not a JSON array leaves items empty and the label style at "letter"; the detail
  // is still built.
  if (auto parsed = parse_questions_json(questions)) {
    for (json::object& item : *parsed) {
      if (!label_found) {
        auto style = base::json_text(item.if_contains("label_style"));
        // The first item with a valid style decides for the whole test: with none, "number",
        // "letter" the result is "number".
        if (style && (*style == "letter" || *style == "number")) {
          label_style = std::string(*style);
          label_found = true;
        }
      }
      // Moved only after the style has been copied out, since style is a view into this item.
      items.emplace_back(std::move(item));
    }
  }
  json::object images;
  image_urls_of_row(records::kAiQuizzesKind, row, images);

  json::object listing = test_listing_item(test_id, row, folder_kinds(*folders), questions);
  // Copied because listing is moved into the detail before the function ends, and the fingerprint
  // needs the type as the listing shows it.
  const std::string test_type(listing.at("testType").get_string());
  std::string form;
  if (auto parsed = json::parse_json(questions)) {
    // The fingerprint uses the re-written form of the questions and falls back to the raw text
    // when they do not parse. The version below is taken from the raw text instead, so the two can
    // change independently.
    form = stable_json_text(*parsed);
  } else {
    form = questions;
  }
  const std::string fingerprint =
      content_fingerprint(text_or_empty(row, "title") + '\x01' + test_type + '\x01' + form);

  json::object detail;
  detail["test"] = std::move(listing);
  detail["items"] = std::move(items);
  detail["labelStyle"] = label_style;
  detail["version"] = questions_version(questions);
  detail["images"] = std::move(images);
  detail["publishedCurrent"] = published_matches(row, fingerprint);
  detail["fingerprint"] = fingerprint;
  return std::optional<json::object>(std::move(detail));
}

// Returns the deck's cards with their full data, ordered by sortOrder and then by id. delete_card
// uses it to find the other cards of an occlusion group.
StoreResult<std::vector<std::pair<std::string, json::object>>> load_deck_cards(Connection& connection,
                                                                               std::string_view deck_id) {
  struct Keyed {
    std::int64_t sort_order;
    std::string id;
    json::object data;
  };
  std::vector<Keyed> cards;
  auto read = for_each_card_of_deck(connection, deck_id, [&](std::string_view id, std::string_view text) -> StoreResult<void> {
    auto parsed = json::parse_json(text);
    if (!parsed || !parsed->is_object()) return {};
    json::object& data = parsed->get_object();
    // A card without a whole-number sortOrder is sorted as 0.
    const std::int64_t order = read_whole_number(data, "sortOrder").value_or(0);
    cards.push_back(Keyed{order, std::string(id), std::move(data)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  std::stable_sort(cards.begin(), cards.end(), [](const Keyed& a, const Keyed& b) {
    // The id settles equal orders, so the result does not depend on read order: (2, b), (1, z),
    // (2, a) becomes z, a, b.
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.id < b.id;
  });
  std::vector<std::pair<std::string, json::object>> out;
  out.reserve(cards.size());
  for (Keyed& c : cards) out.emplace_back(std::move(c.id), std::move(c.data));
  return out;
}

StoreResult<std::optional<json::object>> build_deck_detail(Connection& connection, std::string_view deck_id,
                                                           std::int64_t now_ms) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(std::move(dead.error()));
  auto data = load_live_library_row(connection, records::kFlashcardDecksKind, deck_id, *dead);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::optional<json::object>();
  auto folders = load_folder_tree(connection, *dead);
  if (!folders) return std::unexpected(std::move(folders.error()));
  auto rows = load_detail_rows(connection, deck_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<const DetailRow*> cards;
  cards.reserve(rows->size());
  // Pointers are sorted in place of the rows, because the rows hold views into themselves and must
  // not move.
  for (const DetailRow& row : *rows) cards.push_back(&row);
  std::stable_sort(cards.begin(), cards.end(), [](const DetailRow* a, const DetailRow* b) {
    // The same order as in load_deck_cards.
    if (a->sort_order != b->sort_order) return a->sort_order < b->sort_order;
    return a->id < b->id;
  });

  // Only a card whose data could name a picture is parsed whole for its picture links.
  json::array listed;
  json::object images;
  // Cards past the limit are left out of the list, but cards.size() still tells further down that
  // there were more.
  const std::size_t shown = std::min(cards.size(), kMaxDeckDetailCards);
  listed.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const DetailRow& card = *cards[i];
    if (card.may_name_picture) {
      if (auto data = json::parse_json(card.data); data && data->is_object()) {
        image_urls_of_row(records::kFlashcardsKind, data->get_object(), images);
      }
    }
    listed.emplace_back(detail_card(card));
  }

  auto window = study_window(connection, now_ms);
  if (!window) return std::unexpected(std::move(window.error()));
  auto counts = load_deck_study_counts(connection, window->now_ms, window->end_ms, *dead, deck_id);
  if (!counts) return std::unexpected(std::move(counts.error()));
  auto mine = counts->find(deck_id);
  // A deck with no entry in the counts gets a default DeckStudyCounts.
  const DeckStudyCounts figures = mine == counts->end() ? DeckStudyCounts{} : mine->second;

  const json::object& row = **data;
  bool current = false;
  const json::value* listing = row.if_contains("publishedListingId");
  // The fingerprint covers the listed cards, so it means something only when none were cut off; a
  // deck above the limit is reported as not current. It must also be taken before listed is moved
  // into the detail.
  if (cards.size() <= kMaxDeckDetailCards && listing != nullptr && !listing->is_null()) {
    current = published_matches(row, deck_fingerprint(row, listed));
  }

  json::object detail;
  detail["deck"] = deck_listing_item(deck_id, row, folder_kinds(*folders), figures);
  detail["cards"] = std::move(listed);
  detail["images"] = std::move(images);
  detail["publishedCurrent"] = current;
  return std::optional<json::object>(std::move(detail));
}

// Lists the installed exams with their subjects. Subjects are read exam by exam, and one failed
// read fails the whole list.
StoreResult<json::array> load_library_exams(Connection& connection) {
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(std::move(exams.error()));
  json::array out;
  for (const content::ExamSummary& exam : *exams) {
    auto subjects = content::exam_subjects(connection, exam.id);
    if (!subjects) return std::unexpected(std::move(subjects.error()));
    json::array list;
    for (auto& [id, name] : *subjects) {
      json::object s;
      s["id"] = id;
      s["name"] = name;
      list.emplace_back(std::move(s));
    }
    json::object e;
    e["id"] = exam.id;
    e["code"] = exam.code;
    e["name"] = exam.name;
    e["subjects"] = std::move(list);
    out.emplace_back(std::move(e));
  }
  return out;
}

StoreResult<json::object> build_library_screen(Connection& connection, LibraryShelf shelf,
                                               const std::optional<std::string>& selected_id, std::int64_t now_ms) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(std::move(dead.error()));
  auto folders = load_folder_tree(connection, *dead);
  if (!folders) return std::unexpected(std::move(folders.error()));
  // Worked out once and shared by the test and deck listings.
  const FolderKinds kinds = folder_kinds(*folders);

  auto test_items = test_listing_items(connection, *dead, kinds);
  if (!test_items) return std::unexpected(std::move(test_items.error()));
  // The items arrive in ascending id order, which the stable sort keeps among tests created at the
  // same time.
  newest_first(*test_items);

  auto window = study_window(connection, now_ms);
  if (!window) return std::unexpected(std::move(window.error()));
  // Called without a deck id here, unlike in build_deck_detail, so that one read serves the whole
  // deck list.
  auto counts = load_deck_study_counts(connection, window->now_ms, window->end_ms, *dead);
  if (!counts) return std::unexpected(std::move(counts.error()));
  auto decks = load_live_library_rows(connection, records::kFlashcardDecksKind, *dead);
  if (!decks) return std::unexpected(std::move(decks.error()));
  json::array deck_items;
  deck_items.reserve(decks->size());
  for (const auto& [id, data] : *decks) {
    auto c = counts->find(id);
    deck_items.emplace_back(deck_listing_item(id, data, kinds, c == counts->end() ? DeckStudyCounts{} : c->second));
  }
  newest_first(deck_items);

  auto exams = load_library_exams(connection);
  if (!exams) return std::unexpected(std::move(exams.error()));
  json::array folder_list;
  folder_list.reserve(folders->size());
  for (const FolderNode& f : *folders) folder_list.emplace_back(folder_json(f));
  json::object index;
  index["folders"] = std::move(folder_list);
  index["tests"] = std::move(*test_items);
  index["decks"] = std::move(deck_items);
  index["exams"] = std::move(*exams);

  auto active = content::resolve_active_exam(connection, std::nullopt);
  if (!active) return std::unexpected(std::move(active.error()));

  // At most one of the two is filled, according to the shelf; the other stays null in the screen.
  json::value test = nullptr;
  json::value deck = nullptr;
  if (selected_id) {
    if (shelf == LibraryShelf::Tests) {
      auto detail = build_test_detail(connection, *selected_id);
      if (!detail) return std::unexpected(std::move(detail.error()));
      // A selected test that has since been deleted leaves null here, and the rest of the screen
      // is still returned.
      if (*detail) test = std::move(**detail);
    } else {
      auto detail = build_deck_detail(connection, *selected_id, now_ms);
      if (!detail) return std::unexpected(std::move(detail.error()));
      if (*detail) deck = std::move(**detail);
    }
  }
  json::object screen;
  screen["index"] = std::move(index);
  // Null when no active exam could be resolved.
  screen["examId"] = *active ? json::value((*active)->id) : json::value(nullptr);
  screen["test"] = std::move(test);
  screen["deck"] = std::move(deck);
  return screen;
}

}  // namespace vexa::cards
