// The session document: exact text, strict reading, and its table row.
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/quiz/session.h"
#include "vexa/quiz/storage/quiz_sessions.h"

namespace vexa::quiz {
namespace {

using quiz::testing::QuizStore;

// Every field present, in declared order, with a portable object whose member order is not
// sorted and a score: the text must come back byte for byte.
constexpr std::string_view kFull =
    R"({"id":"0b7f9c2e-4a1d-4c3e-9f00-123456789abc","examId":"exam-TEST","mode":"mistakes",)"
    R"("scopeId":"r:abc","subjectId":"s0","topicId":null,"reveal":"each","timerSeconds":null,)"
    R"("config":{"topicIds":["t1","t0"],"slice":"freshest","source":"session","fromSession":"x-1"},)"
    R"("contentVersion":3,"questionIds":["q1","q2"],"optionOrder":[["q1-o2","q1-o0"],["q2-o1","q2-o0"]],)"
    R"("answers":[{"p":["q1-o2"],"r":true,"a":1700000001000,"t":-5},{"p":null,"r":false,"a":null,"t":null}],)"
    R"("flagged":[0,1],"currentIndex":-1,"status":"finished","startedAt":1700000000000,)"
    R"("deadlineAt":null,"finishedAt":1700000002000,"localDate":"2023-11-14","ledgerEpoch":0,)"
    R"("score":{"correct":1,"total":2,"earned":1,"possible":2,"answered":1,"durationMs":2000,)"
    R"("passingPercent":70,"items":[{"e":1,"p":1,"f":true},{"e":0,"p":1,"f":false}]},)"
    R"("syncedAt":1700000003000,"portableId":"p-1","portable":{"z":1,"a":[1.5,"é"],"m":null},)"
    R"("projectedAt":1700000001000,"movedAway":true})";

// The comparison covers the whole text, so key order, nulls written out, number spelling and the
// unsorted members of `portable` all have to survive reading and writing. A change to the writer's
// field order fails here even if the values still match.
TEST(SessionDocument, RoundTripsByteForByte) {
  auto s = parse_session(kFull);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(serialize_session(*s), kFull);
  // Both values are negative in the text, so these checks hold the two fields to signed reading
  // without clamping to zero.
  EXPECT_EQ(s->answers[0].time_ms, -5);
  EXPECT_EQ(s->current_index, -1);
}

// The input leaves out the keys a session can do without and adds an unknown one, `extra`, which
// reads without error and is gone from the written text.
TEST(SessionDocument, OptionalKeysAndDefaults) {
  const std::string minimal =
      R"({"id":"a","examId":"e","mode":"practice","scopeId":"t0","reveal":"each","config":{},)"
      R"("contentVersion":1,"questionIds":[],"optionOrder":[],"answers":[{"r":false}],"flagged":[],)"
      R"("currentIndex":0,"status":"active","startedAt":5,"portable":null,"extra":{"x":[1,2]}})";
  auto s = parse_session(minimal);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->moved_away);
  // An explicit null for `portable` reads the same as a missing key.
  EXPECT_FALSE(s->portable);
  // Most absent keys come back as null and `movedAway` as false, but `portableId`, `portable` and
  // `projectedAt` are left out altogether. The answer given as only `r` gains its other three
  // members as nulls.
  EXPECT_EQ(serialize_session(*s),
            R"({"id":"a","examId":"e","mode":"practice","scopeId":"t0","subjectId":null,)"
            R"("topicId":null,"reveal":"each","timerSeconds":null,"config":{},"contentVersion":1,)"
            R"("questionIds":[],"optionOrder":[],"answers":[{"p":null,"r":false,"a":null,"t":null}],)"
            R"("flagged":[],"currentIndex":0,"status":"active","startedAt":5,"deadlineAt":null,)"
            R"("finishedAt":null,"localDate":null,"ledgerEpoch":null,"score":null,"syncedAt":null,)"
            R"("movedAway":false})");
}

TEST(SessionDocument, RefusesWhatDoesNotRead) {
  auto base = std::string(kFull);
  // Each call edits a fresh copy of the full text and replaces only the first match, so every case
  // differs from a readable document in one place. The check that `from` occurs catches a pattern
  // that no longer fits `kFull`; it is an EXPECT because ASSERT macros can't be used in a lambda
  // that returns a value.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    std::string message;  // empty: any failure
  };
  // 1.0 and 1e3 are whole in value but not written as integers, and 9223372036854775808 is 2^63,
  // one more than a signed 64-bit integer holds. An empty answer object is reported for `r` alone,
  // as its other members may be absent.
  const Case cases[] = {
      {with(R"("config":{"topicIds":["t1","t0"],"slice":"freshest","source":"session","fromSession":"x-1"},)", ""),
       "missing field `config`"},
      {with(R"("id":"0b7f9c2e-4a1d-4c3e-9f00-123456789abc",)", R"("id":"a","id":"b",)"),
       "duplicate field `id`"},
      {with(R"("startedAt":1700000000000)", R"("startedAt":1.0)"), ""},
      {with(R"("startedAt":1700000000000)", R"("startedAt":1e3)"), ""},
      {with(R"("startedAt":1700000000000)", R"("startedAt":9223372036854775808)"), ""},
      {with(R"({"p":null,"r":false,"a":null,"t":null})", "{}"), "missing field `r`"},
      {with(R"({"e":0,"p":1,"f":false})", R"({"e":0,"p":1})"), "missing field `f`"},
      {with(R"("movedAway":true)", R"("movedAway":null)"), ""},
      {with(R"("examId":"exam-TEST")", R"("examId":null)"), ""},
      {base + " x", ""},
      {"[]", ""},
      {"{}", "missing field `id`"},
  };
  for (const Case& c : cases) {
    auto s = parse_session(c.text);
    // ASSERT rather than EXPECT, because the error is read next and exists only when parsing
    // failed.
    ASSERT_FALSE(s) << c.text;
    if (!c.message.empty()) {
      EXPECT_NE(s.error().message.find(c.message), std::string::npos) << s.error().message;
    }
  }
  // Whitespace around the document is accepted, in contrast to the trailing `x` refused above.
  EXPECT_TRUE(parse_session("  \n" + base + "\t\r\n "));
}

// Each required key of the record and of its score: a document without it does not read, and
// the message names the key.
TEST(SessionDocument, EachRequiredKeyIsRequired) {
  const json::value full = *json::parse_json(kFull);
  // Works on a copy of the parsed document, so removals don't add up from key to key. The erase
  // count must be 1: a misspelled key would otherwise leave the document whole.
  auto without = [&](std::string_view key, bool in_score) {
    json::value v = full;
    json::object& o = in_score ? v.as_object()["score"].as_object() : v.as_object();
    EXPECT_EQ(o.erase(key), 1u) << key;
    return json::write_json(v);
  };
  // These are exactly the keys the minimal document above carries besides `portable` and `extra`;
  // a key that becomes optional has to leave this list.
  for (std::string_view key : {"id", "examId", "mode", "scopeId", "reveal", "config", "contentVersion", "questionIds",
                               "optionOrder", "answers", "flagged", "currentIndex", "status", "startedAt"}) {
    auto s = parse_session(without(key, false));
    ASSERT_FALSE(s) << key;
    // The backticks are part of the searched text, so a longer field name that merely contains the
    // key doesn't match.
    EXPECT_NE(s.error().message.find("missing field `" + std::string(key) + "`"), std::string::npos) << s.error().message;
  }
  // The score as a whole may be absent or null, but once it is an object each of these members
  // must be there.
  for (std::string_view key :
       {"correct", "total", "earned", "possible", "answered", "durationMs", "passingPercent", "items"}) {
    auto s = parse_session(without(key, true));
    ASSERT_FALSE(s) << key;
    EXPECT_NE(s.error().message.find("missing field `" + std::string(key) + "`"), std::string::npos) << s.error().message;
  }
}

class SessionStorage : public QuizStore {};

TEST_F(SessionStorage, SaveKeepsFirstKeysAndLoadReads) {
  auto s = parse_session(kFull);
  ASSERT_TRUE(s);
  QUIZ_ASSERT_OK(save_session(db(), *s, 100));
  s->exam_id = "other";
  s->mode = "random";
  s->scope_id = "other";
  s->status = "abandoned";
  // The id is unchanged, so this second save meets the row written by the first. The exam, mode
  // and scope columns keep their first values, while the status and update time follow the latest
  // save.
  QUIZ_ASSERT_OK(save_session(db(), *s, 200));
  auto st = db().prepare("SELECT exam_id, mode, scope_id, status, updated_at FROM quiz_sessions");
  QUIZ_ASSERT_OK(st);
  ASSERT_TRUE(st->step_row());
  EXPECT_EQ(*st->column_text(0), "exam-TEST");
  EXPECT_EQ(*st->column_text(1), "mistakes");
  EXPECT_EQ(*st->column_text(2), "r:abc");
  EXPECT_EQ(*st->column_text(3), "abandoned");
  EXPECT_EQ(*st->column_int64(4), 200);

  auto loaded = load_quiz_session(db(), s->id);
  QUIZ_ASSERT_OK(loaded);
  ASSERT_TRUE(*loaded);
  // Loading gives back the changed exam, mode and scope although the columns still hold the old
  // ones, because the session is read from the stored document and not from the columns.
  EXPECT_EQ(**loaded, *s);
  // An unknown id is a successful read with an empty result, not an error.
  auto none = load_quiz_session(db(), "missing");
  QUIZ_ASSERT_OK(none);
  EXPECT_FALSE(*none);

  // A stored document that doesn't parse surfaces as a store error of kind Sql that carries the
  // parser's message.
  sql("UPDATE quiz_sessions SET data = '{}'");
  auto broken = load_quiz_session(db(), s->id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, store::StoreError::Kind::Sql);
  EXPECT_NE(broken.error().message.find("missing field `id`"), std::string::npos);
}

}  // namespace
}  // namespace vexa::quiz
