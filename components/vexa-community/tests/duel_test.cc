// The duel's request shapes, and the active exam as a duel exam over a real store.
#include "vexa/community/duel.h"
#include "vexa/community/duel_stream.h"

#include "vexa/account/api_paths.h"
#include "vexa/account/testing/signed_in_account.h"
#include "vexa/content/testing/exam_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::community {
namespace {

using account::testing::SignedInAccount;
json::value parse(std::string_view text) { return *json::parse_json(text); }
std::string text(const json::value& v) { return json::write_json(v); }

TEST(DuelRequests, ActionAndQuestionBodiesKeepTheBackendsOrder) {
  DuelActionRequest action;
  // The members are set in a different order from the one expected below, which shows that the
  // body's order comes from duel_action_body and not from the caller.
  action.session_token = json::value("s");
  action.tz = json::value(nullptr);
  action.action = json::value("submit");
  action.index = json::value(2);
  EXPECT_EQ(text(duel_action_body(action)), R"({"action":"submit","index":2,"tz":null,"session_token":"s"})");
  EXPECT_EQ(text(duel_action_body({})), "{}");
  EXPECT_FALSE(is_record_action(action));
  action.action = json::value("record");
  EXPECT_TRUE(is_record_action(action));
  // A default json::value is null, so a question body carries both members even when nothing was
  // given, where the action body is empty.
  EXPECT_EQ(text(duel_question_body({})), R"({"match_id":null,"index":null})");
}

TEST(DuelRequests, ReadsNameTheExamAndLoseAccess) {
  // The space and the ampersand in the id make the path test cover escaping; unescaped, the
  // ampersand would start a new query pair.
  const DuelExam exam{"exam one&two", "NLE", "nle-2026"};  // the code differs: it is not shown
  EXPECT_EQ(duel_read_path(account::api::kWebPvpLadder, exam), "/v1/web-pvp-ladder?exam=exam+one%26two");
  // The "access" member sits between two others, so the expected text also checks that removing it
  // leaves their order alone.
  EXPECT_EQ(text(duel_read_reply(exam, parse(R"({"enabled":true,"access":{"x":1},"rank":{"tier":2}})"))),
            R"({"exam":{"id":"exam one&two","shortName":"NLE"},"data":{"enabled":true,"rank":{"tier":2}}})");
  EXPECT_EQ(text(duel_read_reply(exam, parse(R"({"ok":true})"))),
            R"({"exam":{"id":"exam one&two","shortName":"NLE"},"data":{"ok":true}})");
}

TEST(DuelStreamRequest, TheBackendIsSentTheMatchAndSinceNeverTheToken) {
  DuelStreamRequest request{"tok", "0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt};
  EXPECT_EQ(text(duel_stream_body(request)), R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  request.since = "c9";
  EXPECT_EQ(text(duel_stream_body(request)), R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e","since":"c9"})");
}

// Runs stream_duel against a fake backend: a test describes the reply with script, then stream
// performs one request and sums up its end as text, with the events left in sent.
class DuelStreamTest : public ::testing::Test {
 protected:
  // The members are spliced in after the path and a comma, so the text must hold at least one
  // member and no outer braces.
  void script(std::string_view members) {
    fake.post("scripts", parse(std::string(R"({"path": "/v1/web-pvp-events", )") + std::string(members) + "}"));
  }
  std::string stream(account::StreamLimits limits = kDuelStreamLimits) {
    // Several tests call this more than once; clearing first leaves only the latest stream's
    // events.
    sent.clear();
    const DuelStreamRequest request{"tok", "0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt};
    auto end = account.run(stream_duel(account.ctx(), request, [this](json::value m) { sent.push_back(text(m)); }, limits));
    if (!end) return "(cancelled)";
    // Indexed by the enum's numeric value, so the order must follow account::StreamEnd::Kind.
    const char* kinds[] = {"complete", "signed out", "offline", "refused"};
    std::string out = kinds[static_cast<int>(end->kind)];
    if (end->kind == account::StreamEnd::Kind::Refused) out += " " + end->code;
    return out;
  }
  // Must stay declared before the account, which is built from it: members are constructed in this
  // order and destroyed in reverse.
  vexa::testing::FakeBackend fake;
  SignedInAccount account{fake};
  std::vector<std::string> sent;
};

TEST_F(DuelStreamTest, EndsByTheReplyAndHandsEveryEventOn) {
  // The second event's name is split between the chunks, "ev" and "ent", so the reader has to join
  // chunks before it cuts lines.
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "event: sync\ndata: {\"now\":1,\"cursor\":\"a\"}\n\nevent: ev"}, {"text": "ent\ndata: {\"id\":\"e1\"}\n\n"}])");
  EXPECT_EQ(stream(), "complete");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"sync","data":{"now":1,"cursor":"a"}})",
                                            R"({"event":"event","data":{"id":"e1"}})"}));
  // Checks the body that really went out: the match id is there and the token "tok" is not.
  const auto logged = fake.requests("/v1/web-pvp-events").back().as_object();
  EXPECT_EQ(text(logged.at("body_json")), R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");

  script(R"("status": 401, "json": {"error": "match_over"})");
  EXPECT_EQ(stream(), "signed out") << "a 401 is a sign-out whatever its body";
  // A refusal takes its code from the "error" member of the reply; the 202 without JSON below
  // falls back to "failed".
  script(R"("status": 404, "json": {"error": "not_found"})");
  EXPECT_EQ(stream(), "refused not_found");
  script(R"("status": 202, "text": "no json")");
  EXPECT_EQ(stream(), "refused failed");
}

TEST_F(DuelStreamTest, SilenceEndsTheStreamAsOffline) {
  // The second chunk waits at a gate that stays shut during the stream, so the connection is open
  // but silent after the first event.
  script(R"("headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "data: 1\n\n"}, {"text": "data: 2\n\n", "wait": "never"}])");
  // The 200 ms limit on silence ends the stream, long before the 30 seconds allowed for the whole
  // of it.
  EXPECT_EQ(stream({std::chrono::seconds(30), std::chrono::milliseconds(200)}), "offline");
  // An event without a name of its own is handed on as "message", the default for server-sent
  // events.
  EXPECT_EQ(sent, std::vector<std::string>{R"({"event":"message","data":1})"});
  // Opens the gate so that the fake backend is not left waiting with the unfinished reply.
  fake.post("gates/never/open", json::object{});
}

// The duel stream's own limit replaces the client's default: on a client whose requests end after
// 400 ms, a match that streams for a second runs to its end.
TEST_F(DuelStreamTest, ItsOwnLimitReplacesTheClientsDefault) {
  net::ClientOptions short_default;
  short_default.timeout = std::chrono::milliseconds(400);
  SignedInAccount quick(fake, short_default);
  // Four delays of 250 ms add up to a second, well past the 400 ms default. The lines that begin
  // with a colon are comments in the event format: they keep the stream from being silent but are
  // not events, so only two events are counted.
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "data: 1\n\n"}, {"text": ": ka\n\n", "delay_ms": 250}, {"text": ": ka\n\n", "delay_ms": 250},
    {"text": ": ka\n\n", "delay_ms": 250}, {"text": "data: 2\n\n", "delay_ms": 250}])");
  // Calls stream_duel directly because the fixture's stream helper uses the account with the
  // ordinary client options.
  const DuelStreamRequest request{"tok", "0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt};
  auto end = quick.run(stream_duel(quick.ctx(), request, [this](json::value m) { sent.push_back(text(m)); }, kDuelStreamLimits));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, account::StreamEnd::Kind::Complete);
  EXPECT_EQ(sent.size(), 2u);
}

class DuelExamStore : public content::testing::ExamStore {
 protected:
  DuelExamStore() : ExamStore({"vexa-community-duel", 5, 7, 3}) {}
  // Both a failed load and an exam without duels read as "none", but the failed load also fails
  // the test through EXPECT_TRUE.
  std::string duel_exam() {
    auto exam = load_duel_exam(db());
    EXPECT_TRUE(exam);
    if (!exam || !*exam) return "none";
    return (*exam)->id + " " + (*exam)->short_name + " " + (*exam)->code;
  }
};

TEST_F(DuelExamStore, OnlyAnActiveExamWithDuelsCounts) {
  EXPECT_EQ(duel_exam(), "none") << "nothing installed";
  import();
  EXPECT_EQ(duel_exam(), "none") << "the catalogue did not list the exam for duels";
  // Naming the exam in this device setting is all that changes between the two checks; the next
  // load sees it without a new import.
  sql("INSERT INTO device_settings(key, value) VALUES ('duelExams', 'exam-TEST')");
  EXPECT_EQ(duel_exam(), "exam-TEST TEST TEST");
}

}  // namespace
}  // namespace vexa::community
