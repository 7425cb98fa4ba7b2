// The card mirror, the library items' mirrors and the deck figures give exactly what a full read of
// the rows gives: the dead sets, the library screen's tests and deck figures, the home screen's due
// count and the review sittings of every scope, over cards and tests in every form other devices
// leave them, after edits, deletions, rows merged by sync, grading and a rebuild, read at several
// times so that the settled line moves both ways.
#include "vexa/cards/grading.h"
#include "vexa/cards/library_details.h"
#include "vexa/cards/library_items.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/cards/storage/deck_figures.h"
#include "vexa/cards/storage/library_rows.h"

#include "vexa/cards/testing/flashcard_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vexa/base/json.h"
#include "vexa/base/json_access.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vexa::cards {
namespace {

// The clock stands at 20:26:40.123 UTC, so the UTC day began 73'600'123 ms earlier, which is one
// of the offsets in put_library.
constexpr std::int64_t kNow = 1'780'000'000'123;  // 2026-05-28T20:26:40Z (TZ=UTC)
constexpr std::int64_t kDay = 86'400'000;

// One card as the full read judges it from its parsed data.
struct FullCard {
  std::string id;
  // Empty when deckId is missing or is not text; such a card enters no deck figure and no sitting.
  std::optional<std::string> deck;
  // True only when firstReviewedAt is a number; text such as "yesterday" leaves the card new.
  bool reviewed = false;
  std::optional<std::int64_t> state;  // only an integer
  std::optional<std::int64_t> due;    // only a number, cut toward zero
  std::optional<double> stability;
  std::int64_t sort_order = 0;
};

// Apart from full_cards, each full_ method works out its answer from the rows' data, and its
// partner reads the same answer through the library's stored figures. Partners return the same
// type in the same form, so expect_equal_reads compares them directly. A change to one side's
// format has to be made on the other too.
class CardFactsStore : public testing::FlashcardStore {
 protected:
  // The live cards of the rows, read and judged without the mirror.
  std::vector<FullCard> full_cards() {
    std::vector<FullCard> out;
    auto read = for_each_row_of_kind(db(), records::kFlashcardsKind, [&](std::string_view id, std::string_view text) {
      auto parsed = json::parse_json(text);
      if (!parsed || !parsed->is_object()) return StoreResult<void>();
      const json::object& d = parsed->get_object();
      // A deletedAt of JSON null counts as live; a value of another type, even text, hides the
      // card.
      if (const json::value* del = d.if_contains("deletedAt"); del != nullptr && !del->is_null()) return StoreResult<void>();
      FullCard c;
      c.id = id;
      if (auto deck = base::json_text(d.if_contains("deckId"))) c.deck = std::string(*deck);
      const json::value* state = d.if_contains("state");
      // 2.0, "2" and 18446744073709551615 are not int64 values, so they leave state empty. An
      // empty state compares unequal to 1, 2 and 3 in full_figures, while full_sitting falls back
      // to 1.
      if (state != nullptr && state->is_int64()) c.state = state->get_int64();
      c.due = base::json_i64(d.if_contains("due"));
      c.stability = base::json_double(d.if_contains("stability"));
      const json::value* first = d.if_contains("firstReviewedAt");
      c.reviewed = first != nullptr && first->is_number();
      const json::value* order = d.if_contains("sortOrder");
      if (order != nullptr && order->is_int64()) c.sort_order = order->get_int64();
      out.push_back(std::move(c));
      return StoreResult<void>();
    });
    EXPECT_TRUE(read);
    return out;
  }

  // The dead sets judged from the rows: every item's members and each deck's latest live card.
  std::string full_dead_sets() {
    std::vector<records::LibraryItem> items;
    for (std::string_view kind : {records::kAiQuizzesKind, records::kFlashcardDecksKind, records::kLibraryFoldersKind}) {
      auto read = for_each_row_of_kind(db(), kind, [&](std::string_view id, std::string_view text) {
        // A row whose data is no object (or does not read here) has none of the members.
        auto parsed = json::parse_json(text);
        const json::object d = parsed && parsed->is_object() ? parsed->get_object() : json::object();
        records::LibraryItem item{std::string(kind), std::string(id), std::nullopt, base::json_i64(d.if_contains("deletedAt")),
                                  base::json_i64(d.if_contains("updatedAt"))};
        // Folders name the folder above them in parentId, decks and tests in folderId; both land
        // in item.parent, so liveness_of follows a single kind of link.
        if (auto p = base::json_text(d.if_contains(kind == records::kLibraryFoldersKind ? "parentId" : "folderId"))) {
          item.parent = std::string(*p);
        }
        items.push_back(std::move(item));
        return StoreResult<void>();
      });
      EXPECT_TRUE(read);
    }
    std::unordered_map<std::string, std::int64_t> latest;
    auto read = for_each_row_of_kind(db(), records::kFlashcardsKind, [&](std::string_view, std::string_view text) {
      const json::object d = json::parse_json(text)->get_object();
      auto deck = base::json_text(d.if_contains("deckId"));
      auto at = base::json_i64(d.if_contains("updatedAt"));
      const json::value* del = d.if_contains("deletedAt");
      if (deck && at && (del == nullptr || del->is_null())) {
        auto [it, added] = latest.emplace(std::string(*deck), *at);
        // emplace leaves an existing entry alone, so the later time is kept by hand: updatedAt 10
        // and then 7 stays at 10.
        if (!added) it->second = std::max(it->second, *at);
      }
      return StoreResult<void>();
    });
    EXPECT_TRUE(read);
    const records::LibraryLiveness dead = records::liveness_of(items, latest);
    std::string out;
    // Folders, decks, tests: the same order as in dead_sets(). A lone dead folder f2 gives "f2 | |
    // | ", and the bars keep an id in the wrong set from comparing equal.
    for (const auto* set : {&dead.dead_folders, &dead.dead_decks, &dead.dead_quizzes}) {
      for (const std::string& id : *set) out += id + ' ';
      out += "| ";
    }
    return out;
  }
  std::string dead_sets() {
    auto dead = load_dead_sets(db());
    EXPECT_TRUE(dead);
    std::string out;
    for (const auto* set : {&dead->folders, &dead->decks, &dead->quizzes}) {
      for (const std::string& id : *set) out += id + ' ';
      out += "| ";
    }
    return out;
  }

  // The library screen's tests by id: from the rows, and as the screen lists them.
  std::map<std::string, std::string> full_test_items() {
    // These dead sets come from the stored mirror, not from the full read, so the result relies on
    // the dead set comparison that expect_equal_reads makes first.
    auto dead = load_dead_sets(db());
    auto folders = load_folder_tree(db(), *dead);
    auto tests = load_live_library_rows(db(), records::kAiQuizzesKind, *dead);
    EXPECT_TRUE(tests);
    std::map<std::string, std::string> out;
    for (const auto& [id, data] : *tests) {
      out[id] = json::write_json(test_listing_item(id, data, folder_kinds(*folders),
                                                   base::json_text(data.if_contains("questionsJson"))));
    }
    return out;
  }
  std::map<std::string, std::string> test_items() {
    auto screen = build_library_screen(db(), LibraryShelf::Tests, std::nullopt, kNow);
    EXPECT_TRUE(screen) << store::describe(screen.error());
    std::map<std::string, std::string> out;
    // EXPECT_TRUE records a failure and carries on, so the error case has to leave here before the
    // screen is read.
    if (!screen) return out;
    for (const json::value& item : screen->at("index").at("tests").as_array()) {
      // Keyed by id, so the comparison covers each item's exact JSON but not the order in which
      // the screen lists the items.
      out[std::string(item.at("id").as_string())] = json::write_json(item);
    }
    return out;
  }

  // The library's figures of every deck that is not dead.
  std::map<std::string, DeckStudyCounts> full_figures(const progress::StudyDayWindow& w) {
    auto dead = load_dead_sets(db());
    EXPECT_TRUE(dead);
    std::map<std::string, DeckStudyCounts> out;
    for (const FullCard& c : full_cards()) {
      // The test is for a dead deck, not for an existing one: a card naming a deck without a row,
      // such as d9, is dropped only if the dead set holds that id.
      if (!c.deck || dead->decks.contains(*c.deck)) continue;
      DeckStudyCounts& f = out[*c.deck];
      ++f.card_count;
      // State is looked at before reviewed, so a new card in state 2 counts as almost or mastered,
      // not as fresh; without a stability it is almost. Each card adds to exactly one of the four
      // groups, so they sum to card_count.
      if (c.state == 2) {
        (c.stability && *c.stability >= kMasteredStabilityDays ? f.mastered : f.almost) += 1;
      } else {
        (c.reviewed ? f.learning : f.fresh) += 1;
      }
      // A new card is due whatever its date. A reviewed card needs a usable due: state 2 is due up
      // to the end of the study day, states 1 and 3 only up to now. With due one hour after kNow,
      // a state 2 card counts and a state 1 card does not.
      bool due = !c.reviewed;
      if (!due && c.due && c.state == 2) due = *c.due <= w.end_ms;
      if (!due && c.due && (c.state == 1 || c.state == 3)) due = *c.due <= w.now_ms;
      f.due += due;
    }
    return out;
  }

  // The sitting of the decks: its card ids in study order and its total.
  std::string full_sitting(const std::vector<std::string>& decks, const progress::StudyDayWindow& w) {
    std::vector<FullCard> cards = full_cards();
    // Dropping the cards without a deck here is also what lets the sort of the fresh cards
    // dereference deck unchecked.
    std::erase_if(cards, [&](const FullCard& c) { return !c.deck || std::find(decks.begin(), decks.end(), *c.deck) == decks.end(); });
    // The id order set here survives the stable sorts below, so cards that tie on due, or on deck
    // and sort order, end up in id order.
    std::sort(cards.begin(), cards.end(), [](const FullCard& a, const FullCard& b) { return a.id < b.id; });
    std::vector<const FullCard*> learning, review, fresh;
    std::int64_t total = 0;
    for (const FullCard& c : cards) {
      // Unlike full_figures, a sitting fills in missing values: state 1 and due 0. The card
      // odd-text-due (state 2, due "soon") is thus in the review group here, yet adds nothing to
      // its deck's due figure.
      const std::int64_t state = c.state.value_or(1), due = c.due.value_or(0);
      if (c.reviewed && (state == 1 || state == 3) && due <= w.now_ms) learning.push_back(&c);
      // This test does not ask for a first review, so a new card in state 2 with a past due enters
      // both review and fresh.
      if (state == 2 && due <= w.end_ms) review.push_back(&c);
      if (!c.reviewed) fresh.push_back(&c);
    }
    // Taken before duplicates and the card limit are applied. One learning card a and one new
    // state 2 card b that is due give 1 + 1 + 1, so the result is "3 a b": three counted, two
    // listed.
    total = static_cast<std::int64_t>(learning.size() + review.size() + fresh.size());
    auto by_due = [](const FullCard* a, const FullCard* b) { return a->due.value_or(0) < b->due.value_or(0); };
    std::stable_sort(learning.begin(), learning.end(), by_due);
    std::stable_sort(review.begin(), review.end(), by_due);
    std::stable_sort(fresh.begin(), fresh.end(), [](const FullCard* a, const FullCard* b) {
      return *a->deck != *b->deck ? *a->deck < *b->deck : a->sort_order < b->sort_order;
    });
    std::set<std::string> seen;
    std::string out = std::to_string(total);
    for (const auto* group : {&learning, &review, &fresh}) {
      for (const FullCard* c : *group) {
        // The size is tested first, so once the limit is reached no further id is inserted. A card
        // found in two groups keeps its place in the earlier one.
        if (seen.size() < kMaxSittingCards && seen.insert(c->id).second) out += ' ' + c->id;
      }
    }
    return out;
  }

  // The same reads from the mirror and the deck figures.
  std::map<std::string, DeckStudyCounts> figures(const progress::StudyDayWindow& w) {
    auto dead = load_dead_sets(db());
    EXPECT_TRUE(dead);
    auto counts = load_deck_study_counts(db(), w.now_ms, w.end_ms, *dead);
    EXPECT_TRUE(counts) << store::describe(counts.error());
    if (!counts) return {};
    std::map<std::string, DeckStudyCounts> out(counts->begin(), counts->end());
    for (const auto& [deck, want] : out) {
      // The read narrowed to one deck must give the same figures as that deck's entry in the read
      // over all decks.
      auto one = load_deck_study_counts(db(), w.now_ms, w.end_ms, *dead, std::string_view(deck));
      EXPECT_TRUE(one) << store::describe(one.error());
      if (one) {
        EXPECT_EQ(one->at(deck), want) << deck;
      }
    }
    return out;
  }
  std::string sitting(const CardScope& scope, std::int64_t now) {
    auto s = build_review_sitting(db(), scope, now);
    EXPECT_TRUE(s) << store::describe(s.error());
    // A failed read also returns "none", but the expectation above has already recorded it as a
    // failure.
    if (!s || !*s) return "none";
    std::string out = json::write_json((**s).at("total"));
    for (const json::value& c : (**s).at("cards").as_array()) out += ' ' + std::string(c.at("id").as_string());
    return out;
  }

  // Every derived read equals its full read at `now`.
  void expect_equal_reads(std::int64_t now, const std::string& label) {
    SCOPED_TRACE(label + " at " + std::to_string(now));
    const progress::StudyDayWindow w = progress::study_day_window(now, std::nullopt);
    EXPECT_EQ(dead_sets(), full_dead_sets());
    EXPECT_EQ(test_items(), full_test_items());
    const auto full = full_figures(w);
    const auto derived = figures(w);
    // The loop below walks only the decks of the full read, so this size check is what catches an
    // extra deck in the derived figures.
    EXPECT_EQ(derived.size(), full.size());
    for (const auto& [deck, want] : full) {
      auto at = derived.find(deck);
      // A missing deck ends the whole method here, because at->second could not be read; the
      // sittings and the due count are then not compared for this time.
      ASSERT_NE(at, derived.end()) << deck;
      EXPECT_EQ(at->second, want) << deck << ": " << at->second.card_count << '/' << at->second.due << " want "
                                  << want.card_count << '/' << want.due;
    }
    std::int64_t home = 0;
    for (const CardScope& scope : {CardScope::all(), CardScope::deck("d1"), CardScope::deck("d2"), CardScope::folder("f1")}) {
      auto index = load_deck_index(db(), scope);
      ASSERT_TRUE(index);
      // A scope without a deck index expects "none", the word sitting() gives when no sitting is
      // built.
      const std::string want = *index ? full_sitting((*index)->deck_ids, w) : "none";
      EXPECT_EQ(sitting(scope, now), want) << json::write_json(card_scope_json(scope));
      // stoll stops at the first space, so "12 a b" yields 12, the total. It throws on "none", so
      // the all-decks scope must have an index whenever this runs.
      if (scope == CardScope::all()) home = std::stoll(want);
    }
    auto due = count_due_cards(db(), now);
    ASSERT_TRUE(due);
    // The home count must equal the all-decks total, which means it also counts a due new card in
    // state 2 twice.
    EXPECT_EQ(*due, home);
  }

  // Decks d1 and d2 in folder f1 (d3 in its subfolder f2, d4 outside), and cards in every state,
  // due before, on and after the days read (at the start of now's day, at now and at the end of
  // the study day among them), with members of every type other devices may leave.
  void put_library() {
    put_folder("f1", "One", std::nullopt);
    put_folder("f2", "Two", "f1");
    put_deck("d1", "One", "f1");
    put_deck("d2", "Two", "f1");
    put_deck("d3", "Three", "f2");
    put_deck("d4", "Four");
    put_folder("ft", "Tests", std::nullopt, "test");
    put(records::kAiQuizzesKind, "t1", R"({"id": "t1", "folderId": "ft", "updatedAt": 10})");
    put(records::kAiQuizzesKind, "t2", R"({"id": "t2", "deletedAt": 5, "updatedAt": 1})");
    // Tests whose listing members and questions take every form.
    const std::string questions =
        R"([{"type": "single", "options": [{"is_correct": true}]}, {"type": "sata", "options": [{"is_correct": true}, )"
        R"({"is_correct": true}, {"is_correct": "yes"}]}, {"type": "select_n", "select_n": 3}, 7, {"type": "select_n", )"
        R"("options": [{"is_correct": true}, {"is_correct": true}]}])";
    json::object test = testing::parse_object(R"({"title": "Ünïcode \"quoted\" \u00e9", "subjectName": " general ", "isNew": true,
        "createdAt": 1700000000000.5, "folderId": "ft", "testType": "mock_exam", "questionCount": 5, "attemptCount": 2,
        "bestCorrect": 4, "sourceListingId": "L", "sourceVersion": 3.9, "publishedListingId": "P", "publishedVersion": 2})");
    // The questions are stored as JSON text inside the JSON object, so they are set as a string
    // and the writer does the escaping.
    test["questionsJson"] = questions;
    put(records::kAiQuizzesKind, "t3", test);
    put(records::kAiQuizzesKind, "t4", R"({"title": 5, "isNew": "yes", "createdAt": "today", "questionsJson": "not json",
        "questionCount": 2.5, "folderId": "f1", "published": {"a": [1]}, "examCode": null})");
    put(records::kAiQuizzesKind, "t5", R"({"title": "No questions", "questionsJson": 7, "createdAt": 3})");
    // 1e400 is beyond the range of a double. Plain SQL puts the text into the row exactly as
    // written.
    sql(R"(INSERT INTO rows (kind, id, data) VALUES ('aiQuizzes', 't6', '{"title": "Huge", "questionCount": 1e400}'))");
    // Valid JSON that is an array, not an object: full_dead_sets treats it as an item without
    // members.
    sql("INSERT INTO rows (kind, id, data) VALUES ('aiQuizzes', 't7', '[1, 2]')");
    auto reviewed = [](int state, std::int64_t due, double stability = 3) {
      return R"({"state": )" + std::to_string(state) + R"(, "due": )" + std::to_string(due) +
             R"(, "firstReviewedAt": 5, "lastReview": 7, "stability": )" + std::to_string(stability) + "}";
    };
    int n = 0;
    for (const char* deck : {"d1", "d2", "d3", "d4"}) {
      // -73'600'123 lands on 00:00 UTC of now's day and 27'199'877 on 04:00 UTC of the next,
      // 1780027200000. Offsets 0 and 1 sit on either side of the "due by now" test: at kNow a
      // state 1 card with offset 0 is due and one with offset 1 is not.
      for (std::int64_t offset : std::initializer_list<std::int64_t>{-40 * kDay, -3 * kDay - 5, -kDay, -73'600'123, -60'000, 0, 1, 3'600'000, 27'199'877, kDay + 7, 9 * kDay}) {
        // The number runs on across the decks, 11 offsets each: d1 has 0 to 10, d2 11 to 21, d3 22
        // to 32 and d4 33 to 43. The test below names cards by it, for example cd2-12X with d2's
        // second offset, so adding or moving an offset changes which cards the cases touch.
        const std::string id = std::string("c") + deck + "-" + std::to_string(n++);
        put_card(id + "L", deck, n % 5, reviewed(1, kNow + offset));
        put_card(id + "R", deck, n % 7, reviewed(2, kNow + offset, n % 2 ? 30 : 4));
        put_card(id + "X", deck, n % 3, reviewed(3, kNow + offset));
      }
      put_card(std::string("n1-") + deck, deck, 4);
      put_card(std::string("n2-") + deck, deck, 2, R"({"state": 2, "due": 1779913600000})");  // new, review due
    }
    put_card("odd-float-state", "d1", 1, R"({"state": 2.0, "due": 1, "firstReviewedAt": 5, "stability": 40})");
    put_card("odd-text-state", "d1", 1, R"({"state": "2", "due": 1, "firstReviewedAt": 5})");
    put_card("odd-text-due", "d1", 1, R"({"state": 2, "due": "soon", "firstReviewedAt": 5})");
    put_card("odd-no-due", "d2", 1, R"({"state": 3, "firstReviewedAt": 5})");
    // The state is too large for int64 and so counts as missing, and the due is cut to -3. A
    // sitting then takes the card as state 1 and long due.
    put_card("odd-huge-state", "d2", 1, R"({"state": 18446744073709551615, "due": -3.5, "firstReviewedAt": 1})");
    put_card("odd-text-reviewed", "d2", 1, R"({"state": 1, "due": 1, "firstReviewedAt": "yesterday"})");
    // Cut to 1780000000000, which is 123 ms before kNow, so the card is already due at kNow.
    put_card("odd-real-due", "d2", 1, R"({"state": 1, "due": 1780000000000.9, "firstReviewedAt": 1.5})");
    put_card("odd-negative-due", "d3", 1, R"({"state": 2, "due": -90000000000, "firstReviewedAt": 1})");
    // Reviewed, but in none of the states 1 to 3: it counts as learning in the figures, is never
    // due and enters no sitting.
    put_card("odd-state-4", "d3", 1, R"({"state": 4, "due": 0, "firstReviewedAt": 1})");
    put_card("odd-sort", "d4", 1, R"({"sortOrder": 1.5})");
    put_card("deleted", "d1", 1, R"({"deletedAt": 1700000000000})");
    put(records::kFlashcardsKind, "number-deck", R"({"id": "number-deck", "deckId": 9, "state": 1})");
    put(records::kFlashcardsKind, "no-deck", R"({"id": "no-deck", "state": 2, "due": 1})");
    put(records::kFlashcardsKind, "missing-deck", R"({"id": "missing-deck", "deckId": "d9", "state": 2, "due": 1})");
  }
};

// A card row written as sync's merge writes rows: several in one multi-row insert.
constexpr std::string_view kMergedRowsSql =
    "INSERT OR FAIL INTO rows(kind, id, data, local_seq, premium_hash) VALUES "
    "('flashcards', 'sync-1', '{\"deckId\": \"d2\", \"state\": 2, \"due\": 1779990000000, \"firstReviewedAt\": 1, "
    "\"stability\": 50}', 0, 'h1'), "
    "('flashcards', 'sync-2', '{\"deckId\": \"d3\", \"state\": 1, \"due\": 1780000000000, \"firstReviewedAt\": 1}', 0, "
    "'h2'), ('flashcards', 'sync-3', '{\"deckId\": \"d1\"}', 0, 'h3')";

TEST_F(CardFactsStore, DerivedReadsEqualTheFullReads) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"every card state", [] {}},
      {"deleted deck and folder",
       [this] {
         put_deck("d2", "Two", "f1", R"({"deletedAt": 2000})");
         put_folder("f2", "Two", "f1", "deck", R"({"deletedAt": 2000})");
         put_folder("ft", "Tests", std::nullopt, "test", R"({"deletedAt": 2000})");
       }},
      {"edits",
       [this] {
         put_card("cd1-0L", "d2", 9, R"({"state": 2, "due": 1, "firstReviewedAt": 3, "stability": 22})");  // moved
         put_card("cd1-1R", "d1", 1, R"({"deletedAt": 1780000000000})");                                  // deleted
         put_card("deleted", "d1", 3);                                                                    // restored
         // The number 9 gave this card no deck; with the text d1 it must now appear in d1's
         // figures and sittings.
         sql("UPDATE rows SET data = json_set(data, '$.deckId', 'd1') WHERE kind = 'flashcards' AND id = 'number-deck'");
         // Moves the due from three days and 5 ms before kNow to 123 ms before it, changing only
         // that member of the row.
         sql("UPDATE rows SET data = json_set(data, '$.due', 1780000000000) WHERE kind = 'flashcards' AND id = 'cd2-12X'");
         sql("UPDATE rows SET data = json_set(data, '$.questionsJson', '[{}, {}]', '$.title', 'Edited') "
             "WHERE kind = 'aiQuizzes' AND id = 't3'");
       }},
      {"rows merged by sync",
       [this] {
         sql(kMergedRowsSql);
         sql("INSERT OR FAIL INTO rows(kind, id, data, local_seq, premium_hash) VALUES ('aiQuizzes', 't8', "
             "'{\"title\": \"Synced\", \"questionsJson\": \"[{\\\"type\\\": \\\"sata\\\"}]\"}', 0, 'h4')");
       }},
      {"deletes",
       [this] {
         // The pattern removes all 33 dated cards of d3, three for each of 11 offsets, in the same
         // statement as a single card and a test.
         sql("DELETE FROM rows WHERE (kind = 'flashcards' AND (id LIKE 'cd3-%' OR id = 'n2-d1')) OR "
             "(kind = 'aiQuizzes' AND id = 't4')");
       }},
      {"grading",
       [this] {
         for (const char* id : {"cd1-3L", "cd2-14R", "n1-d4", "odd-text-state"}) {
           GradeRequest request{.last_review = std::nullopt, .id = id, .rating = 3};
           // The cards whose ids begin with cd were written with lastReview 7, and the request
           // repeats that value; the other two were written without one.
           if (std::string_view(id).starts_with("cd")) request.last_review = 7;
           auto graded = grade_flashcard(db(), request, kNow, GradeOptions{.fuzz = false});
           // Inside this lambda a failed ASSERT leaves only the lambda, so the reads that follow
           // the change still run.
           ASSERT_TRUE(graded);
           EXPECT_TRUE(std::holds_alternative<Graded>(*graded)) << id;
         }
       }},
      {"rebuild",
       [this] {
         // Only the figures' tables go here while the mirror stays; the next call has to bring
         // both back from what is stored.
         sql("DROP TABLE deck_figures_v1; DROP TABLE card_due_days_v1");  // missing tables
         STORE_ASSERT_OK(store::create_extra_indexes(db(), {storage_indexes().begin(), storage_indexes().end()}));
         // Now the mirror goes as well. SQLite drops with a table only the triggers attached to
         // that table, so these three are dropped by name. The card written next reaches rows
         // alone, and the rebuild has to find it there.
         sql("DROP TRIGGER " VEXA_CARD_FACTS_TABLE "_insert; DROP TRIGGER " VEXA_CARD_FACTS_TABLE "_update; "
               "DROP TRIGGER " VEXA_CARD_FACTS_TABLE "_delete; DROP TABLE " VEXA_CARD_FACTS_TABLE);
         put_card("written-without-triggers", "d1", 0);  // a mirror dropped with the figures' triggers
         STORE_ASSERT_OK(store::create_extra_indexes(db(), {storage_indexes().begin(), storage_indexes().end()}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same rows, but the mirror and the figures stay in the same
    // database. Clearing and refilling rows must therefore bring them along too, or leftovers of
    // the previous case would show in the "before" reads.
    sql("DELETE FROM rows");
    put_library();
    expect_equal_reads(kNow, "before");  // the settled line then stands at now's day
    c.change();
    // The order matters, since each read starts from the figures the previous one left. Minus 20
    // hours is 00:26:40 UTC, the same calendar day as kNow but before 04:00. Plus 60'000 ms makes
    // the state 1 and 3 cards with offset 1 due, but not those with offset 3'600'000. The last
    // read returns to kNow from a later time.
    for (std::int64_t now : {kNow, kNow + 2 * kDay, kNow - 5 * kDay, kNow - 20 * 3'600'000, kNow + 60'000, kNow}) expect_equal_reads(now, c.name);
  }
}

// The statements run on a connection that name an index, recorded as SQLite starts them.
class IndexUse {
 public:
  // SQLite keeps the pointer to this object and one trace callback per connection, so the object
  // must stay where it is, and a second IndexUse on the same connection would replace the first.
  explicit IndexUse(store::Connection& db) : db_(db) { sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, &IndexUse::seen, this); }
  // Ends the tracing before texts_ goes away; the connection must still be open at this point.
  ~IndexUse() { sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr); }
  int runs(std::string_view text) const {
    // Counts statements, not mentions: a statement naming the text twice adds one, and a statement
    // run twice adds two.
    return static_cast<int>(std::count_if(texts_.begin(), texts_.end(),
                                          [&](const std::string& t) { return t.find(text) != std::string::npos; }));
  }

 private:
  static int seen(unsigned, void* self, void* stmt, void*) {
    // The text belongs to the statement, so it is copied here to outlive it.
    static_cast<IndexUse*>(self)->texts_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  store::Connection& db_;
  std::vector<std::string> texts_;
};

// A deck's sitting reads its own candidates through the per-deck indexes; the all-decks sitting
// walks the indexes over every deck; both take their totals from the deck figures.
TEST_F(CardFactsStore, SittingsReadTheirScopeOnly) {
  put_library();
  for (const CardScope& scope : {CardScope::deck("d1"), CardScope::all()}) {
    // Created after put_library and anew for each scope, so its counts cover just the one sitting
    // built below.
    IndexUse use(db());
    (void)sitting(scope, kNow);
    const bool deck = scope.kind == CardScope::Kind::Deck;
    EXPECT_EQ(use.runs("INDEXED BY " VEXA_CARD_DECK_LEARN_INDEX), deck ? 2 : 0);  // candidates, and today's due
    // The trailing space keeps a longer index name that begins with the same text from matching,
    // so the statements must have a space after the name.
    EXPECT_EQ(use.runs("INDEXED BY " VEXA_CARD_LEARN_INDEX " "), deck ? 0 : 2);
    // One read of the figures for either scope: a second would mean the total is no longer taken
    // in a single step.
    EXPECT_EQ(use.runs("FROM deck_figures_v1"), 1);
  }
}

}  // namespace
}  // namespace vexa::cards
