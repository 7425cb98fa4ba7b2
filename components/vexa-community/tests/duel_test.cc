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

TEST(DuelRequests, ActionCopiesItsMembersInOrderKeepingNulls) {
  EXPECT_EQ(text(duel_action_body(parse(R"({"tz":null,"junk":1,"picks":["a"],"match_id":"m","action":"submit",
                                            "index":2,"session_token":"s","accept":false,"code":"C","exam":"e"})"))),
            R"({"action":"submit","exam":"e","match_id":"m","code":"C","accept":false,"index":2,"picks":["a"],"tz":null,"session_token":"s"})");
  EXPECT_EQ(text(duel_action_body(parse("[1]"))), "{}");
  EXPECT_EQ(text(duel_question_body(parse(R"({"match_id":"m"})"))), R"({"match_id":"m","index":null})");
  EXPECT_EQ(text(duel_question_body(parse(R"({"index":[3],"match_id":7,"x":1})"))), R"({"match_id":7,"index":[3]})");
}

TEST(DuelRequests, OnlyTheExactWordRecordAsksForSync) {
  const struct {
    const char* body;
    bool record;
  } cases[] = {{R"({"action":"record"})", true},   {R"({"action":"Record"})", false},
               {R"({"action":"record "})", false}, {R"({"action":["record"]})", false},
               {R"({})", false},                   {R"("record")", false}};
  for (const auto& c : cases) EXPECT_EQ(is_record_action(parse(c.body)), c.record) << c.body;
}

TEST(DuelRequests, ReadsNameTheExamAndLoseAccess) {
  const DuelExam exam{"exam one&two", "NLE", "NLE"};
  EXPECT_EQ(duel_read_path(account::api::kWebPvpLadder, exam), "/v1/web-pvp-ladder?exam=exam+one%26two");
  EXPECT_EQ(text(duel_read_reply(exam, parse(R"({"enabled":true,"access":{"x":1},"rank":{"tier":2}})"))),
            R"({"exam":{"id":"exam one&two","shortName":"NLE"},"data":{"enabled":true,"rank":{"tier":2}}})");
  EXPECT_EQ(text(duel_read_reply(exam, parse(R"({"ok":true})"))),
            R"({"exam":{"id":"exam one&two","shortName":"NLE"},"data":{"ok":true}})");
}

TEST(DuelStreamRequest, TokenMatchAndSinceRules) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string t64(64, 't');
  const struct {
    std::string body;
    const char* sent;  // nullptr: invalid_body
  } cases[] = {
      {R"({"token":"a","match_id":")" + uuid + R"("})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":"a","match_id":")" + upper + R"("})", R"({"match_id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"},
      {R"({"token":"a","match_id":"{)" + uuid.substr(0, 34) + R"(}"})", nullptr},
      {R"({"token":"a","match_id":"0f8fad5bd9cb469fa16570867728950e"})", nullptr},
      {R"({"token":"a","match_id":")" + uuid.substr(1) + R"("})", nullptr},
      {R"({"token":")" + t64 + R"(","match_id":")" + uuid + R"("})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":")" + t64 + R"(t","match_id":")" + uuid + R"("})", nullptr},
      {R"({"token":"","match_id":")" + uuid + R"("})", nullptr},
      {R"({"token":5,"match_id":")" + uuid + R"("})", nullptr},
      {R"({"match_id":")" + uuid + R"("})", nullptr},
      {R"(["a"])", nullptr},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":")" + std::string(64, 's') + R"("})",
       R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e","since":"ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss"})"},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":")" + std::string(65, 's') + R"("})",
       R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":12})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
  };
  for (const auto& c : cases) {
    auto request = duel_stream_request(parse(c.body));
    if (c.sent == nullptr) {
      EXPECT_FALSE(request) << c.body;
    } else {
      ASSERT_TRUE(request) << c.body;
      EXPECT_EQ(text(request->body), c.sent);
    }
  }
}

class DuelStreamTest : public ::testing::Test {
 protected:
  void script(std::string_view members) {
    fake.post("scripts", parse(std::string(R"({"path": "/v1/web-pvp-events", )") + std::string(members) + "}"));
  }
  std::string stream(account::StreamLimits limits = kDuelStreamLimits) {
    sent.clear();
    json::object body;
    body["match_id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto end = account.run(stream_duel(account.ctx(), body, [this](json::value m) { sent.push_back(text(m)); }, limits));
    if (!end) return "(cancelled)";
    const char* kinds[] = {"complete", "signed out", "offline", "refused"};
    std::string out = kinds[static_cast<int>(end->kind)];
    if (end->kind == account::StreamEnd::Kind::Refused) out += " " + end->code;
    return out;
  }
  vexa::testing::FakeBackend fake;
  SignedInAccount account{fake};
  std::vector<std::string> sent;
};

TEST_F(DuelStreamTest, EndsByTheReplyAndHandsEveryEventOn) {
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "event: sync\ndata: {\"now\":1,\"cursor\":\"a\"}\n\nevent: ev"}, {"text": "ent\ndata: {\"id\":\"e1\"}\n\n"}])");
  EXPECT_EQ(stream(), "complete");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"sync","data":{"now":1,"cursor":"a"}})",
                                            R"({"event":"event","data":{"id":"e1"}})"}));
  const auto logged = fake.requests("/v1/web-pvp-events").back().as_object();
  EXPECT_EQ(text(logged.at("body_json")), R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");

  script(R"("status": 401, "json": {"error": "match_over"})");
  EXPECT_EQ(stream(), "signed out") << "a 401 is a sign-out whatever its body";
  script(R"("status": 404, "json": {"error": "not_found"})");
  EXPECT_EQ(stream(), "refused not_found");
  script(R"("status": 202, "text": "no json")");
  EXPECT_EQ(stream(), "refused failed");
}

TEST_F(DuelStreamTest, SilenceEndsTheStreamAsOffline) {
  script(R"("headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "data: 1\n\n"}, {"text": "data: 2\n\n", "wait": "never"}])");
  EXPECT_EQ(stream({std::chrono::seconds(30), std::chrono::milliseconds(200)}), "offline");
  EXPECT_EQ(sent, std::vector<std::string>{R"({"event":"message","data":1})"});
  fake.post("gates/never/open", json::object{});
}

class DuelExamStore : public content::testing::ExamStore {
 protected:
  DuelExamStore() : ExamStore({"vexa-community-duel", 5, 7, 3}) {}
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
  sql("INSERT INTO device_settings(key, value) VALUES ('duelExams', 'exam-TEST')");
  EXPECT_EQ(duel_exam(), "exam-TEST TEST TEST");
}

}  // namespace
}  // namespace vexa::community
