// Library operations on a real store, rule by rule: the item operations (subject, move, opened,
// the stamps of a deletion), the deck figures, the picture-occlusion cards and the checks of an
// own test's questions with every message they give.
#include "vexa/cards/library_ops.h"

#include "vexa/cards/library_items.h"
#include "vexa/cards/own_test_questions.h"
#include "vexa/cards/testing/flashcard_fixture.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_object;
using testing::parse_value;

// An outcome flattened for assertions: which one, and the reason of a refusal.
enum class Kind { Done, NotFound, Invalid, Changed };
// The reason is filled for Invalid alone and stays empty for the other kinds.
struct OpView {
  Kind kind = Kind::Done;
  std::string reason;
};
OpView view_of(const LibraryOpOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> OpView {
        using T = std::decay_t<decltype(o)>;
        // The last branch takes whatever is left, which is Changed today; an alternative added to
        // LibraryOpOutcome would land there silently and needs a branch of its own.
        if constexpr (std::is_same_v<T, LibraryOpDone>) return {Kind::Done, {}};
        else if constexpr (std::is_same_v<T, LibraryOpNotFound>) return {Kind::NotFound, {}};
        else if constexpr (std::is_same_v<T, LibraryOpInvalid>) return {Kind::Invalid, o.reason};
        else return {Kind::Changed, {}};
      },
      outcome);
}

// Several rows below spell this time out inside JSON texts, such as 1718000000700 for T + 700, so
// a new value here means changing those literals as well.
constexpr std::int64_t T = 1'718'000'000'000;  // a whole second
constexpr const char* kSubject = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sends requests straight to apply_library_op on the fixture's store and reads the rows back, so a
// test sees both the outcome and what was written.
class LibraryOps : public testing::FlashcardStore {
 protected:
  // The request as the route layer reads it (its own tests check the bodies).
  OpView op(const LibraryOpRequest& request, std::int64_t now = T) {
    // A store error fails the test here and comes back as Invalid with the reason "store", so it
    // cannot pass for a Done.
    auto o = apply_library_op(db(), request, now, rng_);
    EXPECT_TRUE(o) << (o ? "" : store::describe(o.error()));
    return o ? view_of(*o) : OpView{Kind::Invalid, "store"};
  }
  // A missing row fails the test and yields an empty object instead of reading through an empty
  // result.
  json::object data(std::string_view kind, std::string_view id) {
    auto r = row(kind, id);
    EXPECT_TRUE(r) << id;
    return r ? r->data.as_object() : json::object();
  }
  // Asks the liveness rules, not the deck's own deletedAt: a deck with a deletion stamp can still
  // be alive when one of its cards was edited later.
  bool dead_deck(std::string_view id) {
    auto dead = load_dead_sets(db());
    EXPECT_TRUE(dead);
    return dead && dead->decks.contains(id);
  }
  // A fixed seed makes the random part of new card ids the same on every run.
  std::mt19937_64 rng_{7};
};

// The cases run in order on one deck, so each starts from what the one before it left behind.
TEST_F(LibraryOps, ItemSubjectWritesFivePairsOrNothing) {
  put_deck("d", "Deck", std::nullopt, R"({"subjectName": "Pharma", "subjectId": null, "topicId": "t",
      "topicName": "Beta", "publishedContentHash": "sha256:x"})");
  // The subject as the route layer reads it: the name collapsed, no id for "General".
  struct Case {
    const char* name;
    SetItemSubject request;
    Kind kind;
    // Whether the store's sequence number has to rise. It shows a skipped write even where the
    // members would look the same either way.
    bool writes;
    const char* subject_name;
    json::value subject_id;
  } cases[] = {
      {"a new name", {"deck", "d", {"Cardio drugs", kSubject}}, Kind::Done, true, "Cardio drugs", json::value(kSubject)},
      {"the same name again", {"deck", "d", {"Cardio drugs", std::nullopt}}, Kind::Done, false, "Cardio drugs",
       json::value(kSubject)},
      {"general drops the id", {"deck", "d", {"General", std::nullopt}}, Kind::Done, true, "General",
       json::value(nullptr)},
      {"the other kind", {"test", "d", {"X", std::nullopt}}, Kind::NotFound, false, "General", json::value(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t seq = local_seq();
    EXPECT_EQ(op(c.request).kind, c.kind);
    EXPECT_EQ(local_seq() > seq, c.writes);
    const json::object d = data("flashcardDecks", "d");
    EXPECT_EQ(d.at("subjectName"), json::value(c.subject_name));
    EXPECT_EQ(d.at("subjectId"), c.subject_id);
  }
  // The deck began with a topic and a published hash. A new subject clears the topic id and the
  // hash and resets the topic name, since they belonged to the old subject.
  const json::object d = data("flashcardDecks", "d");
  EXPECT_EQ(d.at("topicId"), json::value(nullptr));
  EXPECT_EQ(d.at("topicName"), json::value("General"));
  EXPECT_EQ(d.at("publishedContentHash"), json::value(nullptr));
}

// Covers which items and target folders a move accepts; a target of std::nullopt is the top level.
TEST_F(LibraryOps, ItemMoveSkipsDeadItemsAndRefusesTheOtherShelf) {
  put_folder("fd", "Decks", std::nullopt, "deck");
  put_folder("ft", "Tests", std::nullopt, "test");
  put_deck("d1", "One", "fd");
  // The deletion at 5000 is later than the edit at 1000 and the deck has no cards, so it counts as
  // dead.
  put_deck("d2", "Two", std::nullopt, R"({"deletedAt": 5000, "updatedAt": 1000})");
  put_deck("d3", "Three", std::nullopt, R"({"deletedAt": 6000, "updatedAt": 1000})");
  // One live deck in the list is enough for Done; the dead d2 beside it does not spoil the move.
  EXPECT_EQ(op(MoveItems{"deck", {"d2", "d1"}, std::nullopt}).kind, Kind::Done);
  EXPECT_EQ(data("flashcardDecks", "d1").at("folderId"), json::value(nullptr)) << "moved to the top level";
  // With no live deck left in the list there is nothing to move, so the answer is NotFound
  // although the folder exists.
  EXPECT_EQ(op(MoveItems{"deck", {"d2", "d3"}, "fd"}).kind, Kind::NotFound);
  // A deck cannot go into a folder made for tests; the folder is treated as if it did not exist,
  // the same answer as for an unknown id.
  EXPECT_EQ(op(MoveItems{"deck", {"d1"}, "ft"}).kind, Kind::NotFound);
  EXPECT_EQ(op(MoveItems{"deck", {"d1"}, "nope"}).kind, Kind::NotFound);
  // An id repeated in the list is accepted. The refused moves above left d1 at the top level, so
  // finding it in fd proves this move.
  EXPECT_EQ(op(MoveItems{"deck", {"d1", "d1", "d1"}, "fd"}).kind, Kind::Done);
  EXPECT_EQ(data("flashcardDecks", "d1").at("folderId"), json::value("fd"));
}

TEST_F(LibraryOps, ItemOpenedClearsOnlyATrueIsNew) {
  struct Case {
    const char* name;
    // Pasted into the JSON as it stands, which is how the string "true" can be told from the
    // boolean.
    const char* is_new;  // the stored member, "" for none
    bool writes;
  } cases[] = {{"true", "true", true}, {"false", "false", false}, {"a string", R"("true")", false}, {"absent", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string extra =
        std::string(R"({"updatedAt": 1234, "deletedAt": null)") + (*c.is_new ? std::string(R"(, "isNew": )") + c.is_new : "") + "}";
    // Putting the same id again replaces the deck, so each case starts from a fresh row.
    put_deck("d", "Deck", std::nullopt, extra);
    const std::int64_t seq = local_seq();
    EXPECT_EQ(op(OpenItem{"deck", "d"}).kind, Kind::Done);
    EXPECT_EQ(local_seq() > seq, c.writes);
    const json::object d = data("flashcardDecks", "d");
    // Checked only where a write is due: in the other cases the member is absent, already false or
    // a string that stays as it is.
    if (c.writes) {
      EXPECT_EQ(d.at("isNew"), json::value(false));
    }
    // updatedAt is weighed against deletions, so a stamp for mere opening could revive a deck
    // whose folder was deleted earlier.
    EXPECT_EQ(d.at("updatedAt"), json::value(1234)) << "no edit stamp";
    EXPECT_EQ(d.at("deletedAt"), json::value(nullptr));
  }
  EXPECT_EQ(op(OpenItem{"test", "d"}).kind, Kind::NotFound);
}

// A deletion is stamped later than every time in what it deletes: a deck stamped at the current
// second while one of its cards carries a later edit would come back alive (the liveness rules
// compare the two), as it would on every device after a sync.
TEST_F(LibraryOps, DeletionStampsLieAfterEverythingTheyDelete) {
  put_deck("d", "Deck", std::nullopt, R"({"updatedAt": 1000})");
  put_card("c", "d", 0, R"({"updatedAt": 1718000000700})");  // T + 700, from a clock ahead of ours
  // The clock alone would give T, which is earlier than the card's T + 700, and the deck would
  // live on. The stamp goes to the next whole second after the card's edit, T + 1000.
  EXPECT_EQ(op(DeleteItems{"deck", {"d"}}, T + 200).kind, Kind::Done);
  EXPECT_EQ(data("flashcardDecks", "d").at("deletedAt"), json::value(T + 1000));
  // The deletion moves updatedAt along with deletedAt to the same stamp; at equal times the
  // deletion wins, so the deck stays dead.
  EXPECT_EQ(data("flashcardDecks", "d").at("updatedAt"), json::value(T + 1000));
  // The check that matters: the liveness rules, which compare the deck with its card, agree that
  // it is gone.
  EXPECT_TRUE(dead_deck("d"));

  // The stamp is the later of the clock's whole second and the first whole second after updatedAt:
  // 5500.7 ms past T gives T + 6000. A text is no time and is ignored, leaving T.
  struct Case {
    const char* name;
    const char* updated_at;
    std::int64_t stamp;
  } cases[] = {
      {"updated in the future", "1718000005500.7", T + 6000},
      {"updated long ago", "1000", T},
      {"updated at a text", R"("soon")", T},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the test back under the same id, which also removes the deletion left by the previous
    // case; without that the next deletion would be NotFound.
    put("aiQuizzes", "t", std::string(R"({"id": "t", "title": "Test", "questionsJson": "[]", "updatedAt": )") +
                              c.updated_at + "}");
    EXPECT_EQ(op(DeleteItems{"test", {"t"}}, T + 400).kind, Kind::Done);
    EXPECT_EQ(data("aiQuizzes", "t").at("deletedAt"), json::value(c.stamp));
    EXPECT_EQ(data("aiQuizzes", "t").at("updatedAt"), json::value(c.stamp));
  }
  // One id is already deleted and the other unknown, so nothing in the list is alive.
  EXPECT_EQ(op(DeleteItems{"test", {"t", "nope"}}).kind, Kind::NotFound) << "t is dead now";
}

// The deck figures: stages by state and stability, due by the end of the study day for review
// cards and by now for learning ones; a never reviewed card is due.
TEST_F(LibraryOps, DeckFiguresCountStagesAndDueCards) {
  constexpr std::int64_t kNow = T;
  // One hour after now, so the rows can separate what is due now from what is due later in the
  // same study day; 1718003600000 in the table is this moment.
  constexpr std::int64_t kDayEnd = T + 3'600'000;
  put_deck("d", "Deck");
  put_deck("gone", "Gone", std::nullopt, R"({"deletedAt": 9000, "updatedAt": 1000})");
  // One card per row with the stage and due flag it should add. A card without firstReviewedAt is
  // new whatever its state or due time, and from a stability of 21 on a review card is mastered.
  struct Card {
    const char* id;
    const char* members;
    const char* stage;  // "new", "learning", "almost", "mastered"
    bool due;
  } cards[] = {
      {"fresh", R"({"state": 1, "due": 1718000000000})", "new", true},
      {"fresh-later", R"({"state": 1, "due": 1718099999999})", "new", true},
      {"mastered-after-day", R"({"state": 2, "stability": 21.0, "due": 1718003600001, "firstReviewedAt": 1})", "mastered", false},
      {"mastered-at-day-end", R"({"state": 2, "stability": 30, "due": 1718003600000, "firstReviewedAt": 1})", "mastered", true},
      {"almost", R"({"state": 2, "stability": 20.99, "due": 1718003600000.9, "firstReviewedAt": 1})", "almost", true},
      {"almost-no-stability", R"({"state": 2, "due": 1, "firstReviewedAt": 1})", "almost", true},
      {"relearning-now", R"({"state": 3, "due": 1718000000000, "firstReviewedAt": 1})", "learning", true},
      {"relearning-later", R"({"state": 3, "due": 1718000000001, "firstReviewedAt": 1})", "learning", false},
      {"learning-now", R"({"state": 1, "due": 1718000000000, "firstReviewedAt": 1})", "learning", true},
      {"state-as-float", R"({"state": 2.0, "stability": 40, "due": 1, "firstReviewedAt": 1})", "learning", false},
      {"state-as-float-new", R"({"state": 2.0, "due": 1})", "new", true},
  };
  // The expected figures are summed from the table itself, so a new row needs no other change.
  DeckStudyCounts want;
  for (const Card& c : cards) {
    put_card(c.id, "d", 0, c.members);
    ++want.card_count;
    const std::string_view stage = c.stage;
    want.fresh += stage == "new";
    want.learning += stage == "learning";
    want.almost += stage == "almost";
    want.mastered += stage == "mastered";
    want.due += c.due;
  }
  // None of these three is added to the expected figures: a deleted card, a card whose deck id is
  // a number, and a live card in a deleted deck.
  put_card("deleted", "d", 0, R"({"deletedAt": 5})");
  put_card("number-deck", "d", 0, R"({"deckId": 7})");
  put_card("of-dead-deck", "gone", 0);

  auto dead = load_dead_sets(db());
  ASSERT_STORE_OK(dead);
  // Without a deck id the call returns the figures of the live decks, keyed by deck id; with one,
  // as below, it must give the same figures for that deck.
  auto all = load_deck_study_counts(db(), kNow, kDayEnd, *dead);
  ASSERT_STORE_OK(all);
  ASSERT_EQ(all->size(), 1u) << "a dead deck and a number deck id count nowhere";
  EXPECT_EQ(all->at("d"), want);
  // Guards the table: a misspelled stage would add to card_count but to no stage, and the sums
  // would differ.
  EXPECT_EQ(want.fresh + want.learning + want.almost + want.mastered, want.card_count);
  auto one = load_deck_study_counts(db(), kNow, kDayEnd, *dead, std::string_view("d"));
  ASSERT_STORE_OK(one);
  EXPECT_EQ(one->at("d"), want);
}

// A new card is due at once, learning at step 0, with no memory state, placed after the highest
// sortOrder its deck ever held (deleted cards included); an edit keeps the texts exactly as sent,
// both sides blank included, and leaves the scheduling alone; a deletion is stamped after the edit.
TEST_F(LibraryOps, NewCardsAndEditsOfTheirTexts) {
  put_deck("d", "Deck");
  put_deck("empty", "Empty");
  // The highest sortOrder in d is the 5 of the deleted card b, so the next card gets 6. The 50
  // lies in another deck and must not count.
  put_card("a", "d", 0);
  put_card("b", "d", 5, R"({"deletedAt": 2000, "updatedAt": 2000})");
  put_card("elsewhere", "other", 50);
  const std::int64_t now = T + 250;  // stamps are whole seconds

  struct Case {
    const char* deck;
    // Expected for the new card: one more than the deck's highest, or 0 for a deck that has held
    // none.
    std::int64_t sort_order;
  } cases[] = {{"d", 6}, {"empty", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    auto o = apply_library_op(db(), CreateCard{c.deck, "Metoprolol", ""}, now, rng_);
    ASSERT_STORE_OK(o);
    ASSERT_TRUE(std::holds_alternative<LibraryOpDone>(*o));
    const std::string id = *std::get<LibraryOpDone>(*o).id;
    // The id starts with its deck and sort order, for example "d-c6-", and ends in a random part
    // of 2 to 14 lowercase base-36 characters.
    const std::string prefix = std::string(c.deck) + "-c" + std::to_string(c.sort_order) + "-";
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    const std::string random = id.substr(prefix.size());
    EXPECT_TRUE(random.size() >= 2 && random.size() <= 14) << id;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;

    // Compared as a whole object below, so a member too many fails as well as one missing. The
    // clock's 250 ms are dropped and the times read T.
    json::object want = parse_object(R"({"front": "Metoprolol", "back": "", "createdAt": 1718000000000,
        "cardType": null, "occlusionGroupId": null, "occlusionImagePath": null, "occlusionMaskJson": null,
        "targetMaskId": null, "due": 1718000000000, "state": 1, "step": 0, "stability": null,
        "difficulty": null, "lastReview": null, "firstReviewedAt": null, "updatedAt": 1718000000000,
        "deletedAt": null})");
    want["id"] = id;
    want["deckId"] = c.deck;
    want["sortOrder"] = c.sort_order;
    // Made of the creation time and the sort order: for sort order 6 it is 1718000000000 x 1000 +
    // 6 = 1718000000000006.
    want["fsrsCardId"] = T * 1000 + c.sort_order;
    EXPECT_EQ(data("flashcards", id), want);

    // Both sides blank is a valid edit (only a new card needs a side), kept as sent.
    EXPECT_EQ(op(UpdateCard{id, " \t", "", T}, now + 3000).kind, Kind::Done);
    want["front"] = " \t";
    want["back"] = "";
    // The clock reads T + 3250, cut to T + 3000. Only the two texts and this stamp change; the
    // comparison of the whole row shows that due, state and step stayed.
    want["updatedAt"] = T + 3000;
    EXPECT_EQ(data("flashcards", id), want);

    // Deleted with a clock behind the edit: stamped after it all the same.
    EXPECT_EQ(op(DeleteCard{id}, now).kind, Kind::Done);
    EXPECT_EQ(data("flashcards", id).at("deletedAt"), json::value(T + 4000));
    EXPECT_EQ(data("flashcards", id).at("updatedAt"), json::value(T + 4000));
  }
}

// Picture-occlusion cards are made on the phone: here they are never edited, and deleting one
// deletes its whole group. Card sides hold at most 8000 UTF-16 units.
TEST_F(LibraryOps, OcclusionCardsAndTheSideLimit) {
  put_deck("d", "Deck");
  // Shared by three cards that form one group; the cards after them have an empty group id,
  // another group, or a cardType that differs in case.
  const char* occlusion = R"({"cardType": "occlusion", "occlusionGroupId": "g1", "updatedAt": 1000})";
  for (const char* id : {"o1", "o2", "o3"}) put_card(id, "d", 0, occlusion);
  put_card("o-lone", "d", 0, R"({"cardType": "occlusion", "occlusionGroupId": "", "updatedAt": 1000})");
  put_card("o-lone-too", "d", 0, R"({"cardType": "occlusion", "occlusionGroupId": "", "updatedAt": 1000})");
  put_card("o-other", "d", 0, R"({"cardType": "occlusion", "occlusionGroupId": "g2", "updatedAt": 1000})");
  put_card("n", "d", 0, R"({"cardType": "Occlusion", "occlusionGroupId": "g3"})");

  const std::int64_t seq = local_seq();
  // Refused with a reason the caller can tell from other refusals, and before anything is written,
  // as the unchanged sequence number shows.
  OpView edit = op(UpdateCard{"o2", "x", "y", std::nullopt});
  EXPECT_EQ(edit.kind, Kind::Invalid);
  EXPECT_EQ(edit.reason, "occlusion");
  EXPECT_EQ(local_seq(), seq);
  // cardType is compared exactly: with a capital O this is an ordinary card and can be edited.
  EXPECT_EQ(op(UpdateCard{"n", "x", "", std::nullopt}).kind, Kind::Done) << "only the exact word";

  // Deleting the middle card stamps its two companions with the same time; cards outside the group
  // keep their null deletedAt.
  EXPECT_EQ(op(DeleteCard{"o2"}).kind, Kind::Done);
  for (const char* id : {"o1", "o2", "o3"}) EXPECT_EQ(data("flashcards", id).at("deletedAt"), json::value(T)) << id;
  for (const char* id : {"o-lone", "o-other", "n"}) EXPECT_EQ(data("flashcards", id).at("deletedAt"), json::value(nullptr)) << id;
  // Cards with an empty group id must not be taken for one group, or deleting one would take the
  // other along.
  EXPECT_EQ(op(DeleteCard{"o-lone"}).kind, Kind::Done);
  for (const char* id : {"o-other", "o-lone-too"}) {
    EXPECT_EQ(data("flashcards", id).at("deletedAt"), json::value(nullptr)) << id << ": an empty group is no group";
  }
  // o1 went with its group when o2 was deleted, so there is no live card left under this id.
  EXPECT_EQ(op(DeleteCard{"o1"}).kind, Kind::NotFound) << "already deleted";

  // Sides at the limit are kept whole (the route layer refuses longer ones).
  const std::string emoji = "\xF0\x9F\x92\x8A";  // two UTF-16 units
  // 4,000 pills of two units each make 8,000 UTF-16 units but 16,000 bytes; a limit counted in
  // bytes would cut or refuse this text.
  std::string half;
  for (int i = 0; i < 4000; ++i) half += emoji;
  for (const std::string& side : {std::string(8000, 'a'), half}) {
    EXPECT_EQ(op(CreateCard{"d", "f", side}).kind, Kind::Done) << side.size();
    EXPECT_EQ(op(UpdateCard{"n", side, "", std::nullopt}).kind, Kind::Done) << side.size();
    EXPECT_EQ(data("flashcards", "n").at("front"), json::value(side));
  }
}

// The content checks of one question, rule by rule, each with its message.
TEST(OwnTestQuestions, EveryCheckHasItsMessage) {
  // Builds the JSON of a question whose stem is "S"; extra goes in after the options, so it has to
  // bring its own leading comma.
  auto question = [](std::string type, std::string options, std::string extra = "") {
    return "{\"type\": \"" + type + "\", \"stem\": \"S\", \"options\": " + options + extra + "}";
  };
  // The names give the number of options and of correct ones: four options with one, two or no
  // correct answer.
  const std::string four_one = R"([{"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": false},
      {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": false}])";
  const std::string four_two = R"([{"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": true},
      {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": false}])";
  const std::string four_none = R"([{"text": "a", "isCorrect": false}, {"text": "b", "isCorrect": false},
      {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": false}])";
  struct Case {
    std::string item;
    // The exact message expected, or none when the question passes.
    std::optional<std::string> message;
  } cases[] = {
      {question("single", four_one), std::nullopt},
      {R"({"type": "single", "stem": " \t", "options": [{"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": false}]})",
       "Write the question stem."},
      {R"({"type": "single", "stem": " ", "stemImage": "t1/s.png", "options": [{"text": "a", "isCorrect": true},
          {"text": "b", "isCorrect": false}]})",
       std::nullopt},
      {question("single", "[]"), "Use 2\u201310 options."},
      {question("single", R"([{"text": "a", "isCorrect": true}])"), "Use 2\u201310 options."},
      {question("single", R"([{"text": "a", "isCorrect": true}, {"text": " ", "isCorrect": false}])"),
       "Every option needs text or an image."},
      {question("single", R"([{"text": "a", "isCorrect": true}, {"text": "", "isCorrect": false, "image": "t1/o.webp"}])"),
       std::nullopt},
      {question("single", four_two), "Mark exactly one correct option."},
      {question("single", four_none), "Mark exactly one correct option."},
      {question("sata", four_none), "Mark at least one correct option."},
      {question("sata", four_two), std::nullopt},
      {question("select_n", four_two, R"(, "selectN": 4)"), "N must be between 1 and 3."},
      {question("select_n", four_two, R"(, "selectN": 0)"), "N must be between 1 and 3."},
      {question("select_n", four_two, R"(, "selectN": 2.5)"), "N must be between 1 and 3."},
      {question("select_n", four_two), "N must be between 1 and 3."},
      {question("select_n", four_two, R"(, "selectN": 1)"), "Mark exactly 1 correct option."},
      {question("select_n", four_one, R"(, "selectN": 2)"), "Mark exactly 2 correct options."},
      {question("select_n", four_two, R"(, "selectN": 2)"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto read = parse_question_items(json::array{parse_value(c.item)}, "t1");
    // Reading must succeed even for the faulty items: these are faults an editor reports with a
    // message, not items that cannot be read.
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(check_question_item(read->front()), c.message);
  }

  // The limits that the reading already enforces, checked on records made by hand.
  QuestionItem long_one;
  // Only the first fault found is reported, so each one is repaired before the next is set. The
  // record has no options at this point, yet the stem is named, so the stem is checked before the
  // option count.
  long_one.type = "single";
  long_one.stem = std::string(8001, 's');
  EXPECT_EQ(check_question_item(long_one), "The stem is too long.");
  long_one.stem = "S";
  long_one.explanation = std::string(12001, 'e');
  EXPECT_EQ(check_question_item(long_one), "The explanation is too long.");
  // Without this the explanation would be reported again and the option would not be reached.
  long_one.explanation.clear();
  long_one.options = {ItemOption{std::string(2001, 'o'), true, std::nullopt}};
  EXPECT_EQ(check_question_item(long_one), "A choice is too long.") << "before the option count";
}

// The reading's own limits at both edges: what is too long or too many makes the item unreadable.
TEST(OwnTestQuestions, ReadingLimitsAtTheirEdges) {
  // The first option takes the given text and is the correct one; the others are "b", so one
  // option at a time is put to the length limit.
  const auto item = [](std::string stem, std::string explanation, std::string option, int n_options) {
    json::array options;
    for (int i = 0; i < n_options; ++i) {
      options.emplace_back(json::object{{"text", i == 0 ? option : "b"}, {"isCorrect", i == 0}});
    }
    json::object o{{"type", "single"}, {"explanation", explanation}, {"options", options}};
    // An empty stem leaves the member out. A question without a stem member cannot be read, while
    // a blank stem reads and is left to check_question_item.
    if (!stem.empty()) o["stem"] = stem;
    return json::value(o);
  };
  // The cases come in pairs, the limit itself and one past it, so a limit moved by one in either
  // direction fails.
  struct Case {
    const char* name;
    json::value item;
    bool reads;
  } cases[] = {
      {"an ordinary item", item("S", "", "a", 4), true},
      {"no stem", item("", "", "a", 4), false},
      {"a stem of 8,000 units", item(std::string(8000, 's'), "", "a", 4), true},
      {"a stem of 8,001 units", item(std::string(8001, 's'), "", "a", 4), false},
      {"an explanation of 12,000 units", item("S", std::string(12000, 'e'), "a", 4), true},
      {"an explanation of 12,001 units", item("S", std::string(12001, 'e'), "a", 4), false},
      {"an option of 2,000 units", item("S", "", std::string(2000, 'o'), 4), true},
      {"an option of 2,001 units", item("S", "", std::string(2001, 'o'), 4), false},
      {"10 options", item("S", "", "a", 10), true},
      {"11 options", item("S", "", "a", 11), false},
  };
  for (const Case& c : cases) {
    // Too many options already stop the reading, whereas too few are read and get their message
    // from check_question_item.
    EXPECT_EQ(parse_question_items(json::array{c.item}, "t1").has_value(), c.reads) << c.name;
  }

  // The pictures read are the pictures stored.
  const std::string pictured = R"({"type": "single", "stem": "S", "explanationImage": "t1/e.png",
      "options": [{"text": "a", "isCorrect": true, "image": "t1/o.png"}, {"text": "b", "isCorrect": false}]})";
  // Goes through reading and storing, so a picture dropped on either side shows up here.
  auto read = parse_question_items(json::array{parse_value(pictured)}, "t1");
  ASSERT_TRUE(read);
  const json::array stored = store_question_items(*read, "letter");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("explanationImage"), "t1/e.png");
  // The picture has to stay with its own option; the second option has none.
  EXPECT_EQ(stored[0].at("options").at(0).at("image"), "t1/o.png");
}

// Pictures of a question live in the test's own store: anything else is refused while reading.
TEST(OwnTestQuestions, PicturePathsBelongToTheTest) {
  // The value goes into the JSON as it stands, so a case brings its own quotes and can also be
  // null or a number.
  auto with_stem_image = [](std::string image) {
    return R"({"type": "single", "stem": "S", "stemImage": )" + image + R"(, "options": [{"text": "a", "isCorrect": true},
        {"text": "b", "isCorrect": false}]})";
  };
  struct Case {
    std::string image;
    bool reads;
    // The path read back; null and an empty string both read as no picture, without an error.
    std::optional<std::string> kept;
  } cases[] = {
      {"null", true, std::nullopt},
      {R"("")", true, std::nullopt},
      {R"("t1/a1.png")", true, "t1/a1.png"},
      {R"("t1/a1.jpg")", true, "t1/a1.jpg"},
      {R"("t2/a1.png")", false, std::nullopt},
      {R"("t1/a1.bmp")", false, std::nullopt},
      {R"("t1a1.png")", false, std::nullopt},
      {R"("a1.png")", false, std::nullopt},
      {"5", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    auto read = parse_question_items(json::array{parse_value(with_stem_image(c.image))}, "t1");
    // Asserted, not just expected, so that a case read against expectation stops here.
    ASSERT_EQ(read.has_value(), c.reads);
    if (read) {
      EXPECT_EQ(read->front().stem_image, c.kept);
    }
  }
  // Option pictures and the explanation's follow the same rule.
  EXPECT_FALSE(parse_question_items(json::array{parse_value(R"({"type": "single", "stem": "S", "explanationImage": "t2/x.png",
      "options": []})")}, "t1"));
  // A single option reads without trouble elsewhere, so the refusal comes from the picture of
  // another test and not from the option count.
  EXPECT_FALSE(parse_question_items(json::array{parse_value(R"({"type": "single", "stem": "S",
      "options": [{"text": "a", "isCorrect": true, "image": "t2/x.png"}]})")}, "t1"));
}

}  // namespace
}  // namespace vexa::cards
