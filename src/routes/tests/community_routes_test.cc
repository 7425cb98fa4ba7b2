// The duel and bayanihan families through the real dispatcher, the account's backend client and
// the fake backend: which exam they work on, what they send, how answers map, and which of them
// run a sync.
#include "bundle_gen/bundle_gen.h"
#include "vexa/content/importer.h"
#include "vexa/routes/testing/backend_routes.h"
#include "vexa/store/row_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vexa::routes {
namespace {

// Has the form of a UUID because the routes turn down ids such as "xyz" or "nope" before anything
// is sent.
constexpr const char* kListing = "5a1e0000-0000-4000-8000-0000000000b1";

std::string text(const json::value& v) { return json::write_json(v); }

// Each test scripts or seeds the fake backend, calls a route, and then checks three things: the
// reply text, the requests the fake received, and how many syncs ran. The helpers below prepare
// the account's local store and read the recorded requests.
class CommunityRoutes : public testing::BackendRoutes {
 protected:
  void SetUp() override { start("vexa-community-", R"("name": "Rosa")"); }
  std::string call(std::string_view path, std::string_view body = "{}") { return call_text(path, body); }

  // Runs f on the signed-in account's store, the one the routes read. It returns void because the
  // ASSERT macros need that; a failed one leaves only this helper, and the calling test goes on.
  template <class F>
  void job(F f) {
    auto store = parts_.store->account_store(kUser);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store::run_store_job(*store, std::move(f)));
  }
  // Duels need this device setting besides an installed exam. It names the exam by id, here the
  // one that install_exam() brings in.
  void enable_duels() {
    job([](store::Connection& c) { return store::set_device_setting(c, "duelExams", "exam-TEST"); });
  }
  // Uses the real import path, from a generated zip on disk, so the routes find an active exam
  // just as after a normal installation. The code "TEST" matches the id exam-TEST expected in the
  // replies.
  void install_exam() {
    const std::filesystem::path file = dir_ / "bundle.zip";
    {
      const std::string bytes = vexa::testing::generate_bundle({}).zip();
      // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
      // and closed before the import opens it. Binary mode keeps the zip's bytes unchanged on each
      // platform.
      std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto store = parts_.store->account_store(kUser);
    ASSERT_TRUE(store);
    ASSERT_TRUE(content::import_bundle_file(*store, file, "TEST", 1));
  }
  json::array requests(std::string_view path) { return fake_.requests(path); }
  // Looks requests up by path without the query but returns the full target of the latest one,
  // query included. The "(none)" text makes a missing request show up as a readable mismatch and
  // avoids calling back() on an empty array.
  std::string last_target(std::string_view path) {
    auto r = requests(path);
    return r.empty() ? "(none)" : std::string(r.back().as_object().at("target").as_string());
  }
  std::string last_body(std::string_view path) {
    auto r = requests(path);
    return r.empty() ? "(none)" : std::string(r.back().as_object().at("body").as_string());
  }
};

// Opens the gate in steps: no exam gives 404, an installed exam that is not enabled still gives
// 404, and only both together reach the backend.
TEST_F(CommunityRoutes, DuelReadsNeedAnActiveExamThatTakesPartInDuels) {
  EXPECT_EQ(call("local/duel"), R"({"status":404,"body":{"error":"not_found"}})") << "no exam installed";
  install_exam();
  EXPECT_EQ(call("local/duel"), R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(call("local/duel/ladder"), R"({"status":404,"body":{"error":"not_found"}})");
  // The 404 replies above were decided locally; neither the lobby nor the ladder was asked for.
  EXPECT_TRUE(requests("/v1/web-pvp").empty() && requests("/v1/web-pvp-ladder").empty());

  enable_duels();
  const std::string lobby = call("local/duel");
  EXPECT_TRUE(lobby.starts_with(R"({"status":200,"body":{"exam":{"id":"exam-TEST","shortName":"TEST"},"data":{"enabled":true,"rules":{)"))
      << lobby;
  EXPECT_EQ(lobby.find("access"), std::string::npos) << "the backend's access member is removed";
  EXPECT_EQ(last_target("/v1/web-pvp"), "/v1/web-pvp?exam=exam-TEST");
  EXPECT_NE(call("local/duel/ladder").find(R"("entries":[{"rank":1,"name":"Amihan")"), std::string::npos);

  // A success without a body still needs data for the UI, so a 204 becomes {"ok":true}.
  script(R"({"path": "/v1/web-pvp", "status": 204})");
  EXPECT_EQ(call("local/duel"), R"({"status":200,"body":{"exam":{"id":"exam-TEST","shortName":"TEST"},"data":{"ok":true}}})");
  // A refused read passes on the backend's status and error as they are, without the exam and data
  // wrapper of a success.
  script(R"({"path": "/v1/web-pvp-ladder", "status": 503, "json": {"error": "pvp_disabled"}})");
  EXPECT_EQ(call("local/duel/ladder"), R"({"status":503,"body":{"error":"pvp_disabled"}})");
}

// A sync needs both the exact action "record" and a successful answer. The third row shows the
// second half: the action is right, but the 409 means no result was stored, so no sync runs.
TEST_F(CommunityRoutes, ActionsForwardTheirMembersAndOnlyARecordedResultSyncs) {
  const struct {
    const char* body;
    int status;
    int syncs;
  } cases[] = {{R"({"action": "record", "match_id": "m", "tz": null, "extra": 1})", 200, 1},
               {R"({"action": "Record", "match_id": "m"})", 200, 0},
               {R"({"action": "record", "match_id": "m"})", 409, 0},
               {R"({"action": "heartbeat"})", 200, 0}};
  for (const auto& c : cases) {
    // Reset for each row, so that the one sync of the first row is not counted again in the later
    // ones.
    sync_runs_ = 0;
    script(std::string(R"({"path": "/v1/web-pvp-action", "status": )") + std::to_string(c.status) + R"(, "json": {"ok": true}})");
    call("/api/vexa/duel/action", c.body);
    EXPECT_EQ(sync_runs_.load(), c.syncs) << c.body << " " << c.status;
  }
  EXPECT_EQ(last_body("/v1/web-pvp-action"), R"({"action":"heartbeat"})");
  // The fake keeps the requests of all four rows, so the front one is the first row's: "extra" is
  // gone, while the null "tz" was sent on.
  EXPECT_EQ(text(requests("/v1/web-pvp-action").front().as_object().at("body_json")),
            R"({"action":"record","match_id":"m","tz":null})");
}

// The backend gives pictures as signed storage addresses. The reply must not contain that address,
// yet it must keep the picture's own path, TEST/pic.png, so that the UI can load it locally.
TEST_F(CommunityRoutes, QuestionsComeWithLocalPicturesForTheActiveExam) {
  install_exam();
  enable_duels();
  script(R"({"path": "/v1/web-pvp-question", "json": {"stem": "s", "stemImages":
    ["https://x.test/storage/v1/object/sign/vexa-content-assets/TEST/pic.png?token=t"]}})");
  const std::string reply = call("/api/vexa/duel/question", R"({"match_id": "m"})");
  EXPECT_EQ(last_body("/v1/web-pvp-question"), R"({"match_id":"m","index":null})");
  EXPECT_EQ(reply.find("storage/v1/object/sign"), std::string::npos) << reply;
  EXPECT_NE(reply.find("TEST/pic.png"), std::string::npos) << reply;
  script(R"({"path": "/v1/web-pvp-question", "status": 409, "json": {"error": "too_early"}})");
  EXPECT_EQ(call("/api/vexa/duel/question", R"({"match_id": "m", "index": 0})"),
            R"({"status":409,"body":{"error":"too_early"}})");
}

// The read itself answers 200 even when the backend fails. The outcome is carried in "main" as ok
// with data, or not ok with a code, so the exam and held listings stay available to the screen.
TEST_F(CommunityRoutes, TheCatalogueReadCarriesHeldListingsAndBackendFailures) {
  // Without an exam there is neither a tab nor a "main" member, only null and an empty map.
  EXPECT_EQ(call("local/bayanihan"), R"({"status":200,"body":{"exam":null,"held":{}}})");
  install_exam();
  // A deck counts as held through its sourceListingId, and its sourceVersion becomes the value in
  // the map: kListing maps to 2.
  job([](store::Connection& c) {
    return store::put_row(c, "flashcardDecks", "d1",
                          parse(std::string(R"({"id":"d1","updatedAt":1,"sourceListingId":")") + kListing + R"(","sourceVersion":2})"));
  });
  const std::string held = std::string(R"("held":{")") + kListing + R"(":2})";
  // A blank search is no search, so this still asks for the shelves.
  const std::string shelves = call("local/bayanihan", R"({"q": "  "})");
  EXPECT_TRUE(shelves.starts_with(R"({"status":200,"body":{"exam":{"id":"exam-TEST","code":"TEST","name":)")) << shelves;
  EXPECT_NE(shelves.find(held + R"(,"tab":"browse","main":{"ok":true,"data":{"top":[],"shelves":[]}}})"), std::string::npos)
      << shelves;
  EXPECT_EQ(last_target("/v1/community-shelves"), "/v1/community-shelves?exam_id=exam-TEST&packs=1");

  EXPECT_NE(call("local/bayanihan", R"({"tab": "mine", "q": "x"})").find(R"("tab":"mine","main":{"ok":true,"data":{"listings":[]}})"),
            std::string::npos);
  EXPECT_EQ(last_target("/v1/community-my-listings"), "/v1/community-my-listings");
  // This tab asks for held listings by id, so its request depends on the deck stored above.
  call("local/bayanihan", R"({"tab": "library"})");
  EXPECT_EQ(last_target("/v1/community-catalog"),
            std::string("/v1/community-catalog?exam_id=exam-TEST&ids=") + kListing + "&limit=50&packs=1");

  // A 401 means signed out even without a body, and rate_limited keeps its own code. The other
  // failures here collapse into "failed", whether the body has an unknown error or is an empty
  // array.
  const struct {
    const char* script;
    const char* main;
  } failures[] = {{R"({"path": "/v1/community-shelves", "status": 401})", R"({"ok":false,"code":"signed_out"})"},
                  {R"({"path": "/v1/community-shelves", "status": 502, "json": {"error": "x"}})", R"({"ok":false,"code":"failed"})"},
                  {R"({"path": "/v1/community-shelves", "status": 500, "json": {"error": "x"}})", R"({"ok":false,"code":"failed"})"},
                  {R"({"path": "/v1/community-shelves", "status": 429, "json": {"error": "rate_limited"}})",
                   R"({"ok":false,"code":"rate_limited"})"},
                  {R"({"path": "/v1/community-shelves", "status": 404, "json": []})", R"({"ok":false,"code":"failed"})"}};
  for (const auto& f : failures) {
    script(f.script);
    EXPECT_NE(call("local/bayanihan").find(std::string(R"("main":)") + f.main), std::string::npos) << f.script;
  }
  // A malformed id and, on the next line, an id the backend does not know look the same to the UI:
  // 200 with the code not_found.
  EXPECT_EQ(call("local/bayanihan/listing", R"({"id": "xyz"})"), R"({"status":200,"body":{"ok":false,"code":"not_found"}})");
  EXPECT_EQ(call("local/bayanihan/listing", std::string(R"({"id": ")") + kListing + "\"}"),
            R"({"status":200,"body":{"ok":false,"code":"not_found"}})");

  // Nothing is expected to listen on port 1 of the local machine, so the connection fails and the
  // client counts as offline. The read reports that inside a 200 reply, the change right after it
  // as a 503.
  open("http://127.0.0.1:1");
  EXPECT_NE(call("local/bayanihan").find(R"("main":{"ok":false,"code":"offline"})"), std::string::npos);
  EXPECT_EQ(call("/api/vexa/bayanihan/get", std::string(R"({"listingId": ")") + kListing + "\"}"),
            R"({"status":503,"body":{"error":"offline"}})");

  // The session ended while the app was away: the token renewal before the read is refused, so
  // the read is signed out and nothing is sent.
  open(fake_.api_base());
  // Taken before the session ends and compared after the call, to prove that the listing request
  // was never sent.
  const std::size_t reads = count(std::string("/v1/community-listing/") + kListing);
  fake_.post("auth/revoke", parse(std::string(R"({"user_id": ")") + kUser + "\"}"));
  // Starts from the real system time and adds 24 hours, or 86,400,000 ms. That makes the client
  // renew its token first, which the revoked session refuses.
  now_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         24 * 3'600'000;  // past the token's expiry by the fake's clock
  EXPECT_EQ(call("local/bayanihan/listing", std::string(R"({"id": ")") + kListing + "\"}"),
            R"({"status":200,"body":{"ok":false,"code":"signed_out"}})");
  EXPECT_EQ(count(std::string("/v1/community-listing/") + kListing), reads);
}

TEST_F(CommunityRoutes, CatalogueChangesMapAnswersAndSyncWhereRowsChanged) {
  // The fake needs this listing before it can be added; without such a seed the get below could
  // not answer "added".
  fake_.post("community/listings", parse(std::string(R"({"listings": [{"id": ")") + kListing +
                                         R"(", "exam_id": "exam-TEST", "title": "Vitals", "version": 3}]})"));
  // Left without its closing brace on purpose, so that each use can end it with "}" or add a
  // further member first.
  const std::string get = std::string(R"({"listingId": ")") + kListing + "\"";
  // A malformed id is stopped locally with 400, and the next check shows that no request left.
  EXPECT_EQ(call("/api/vexa/bayanihan/get", R"({"listingId": "nope"})"), R"({"status":400,"body":{"error":"invalid_body"}})");
  EXPECT_TRUE(requests("/v1/web-bayanihan-get").empty());

  const std::string added = call("/api/vexa/bayanihan/get", get + "}");
  EXPECT_TRUE(added.starts_with(R"({"status":200,"body":{"status":"added","kind":"deck","id":")")) << added;
  EXPECT_EQ(last_body("/v1/web-bayanihan-get"), std::string(R"({"listingId":")") + kListing + R"(","update":false})");
  EXPECT_EQ(sync_runs_.load(), 1);
  EXPECT_EQ(syncs_before_reply_, 1) << "the added rows are pulled before the reply";
  script(R"({"path": "/v1/web-bayanihan-get", "json": {"status": "update_available", "kind": "deck", "id": "d"}})");
  call("/api/vexa/bayanihan/get", get + R"(, "update": true})");
  EXPECT_EQ(sync_runs_.load(), 1) << "an offer to update changes nothing locally";

  sync_runs_ = 0;
  // The refusal carries no error of its own, so the reply keeps the backend's members and adds
  // "error":"failed", giving the UI a code to show.
  script(R"({"path": "/v1/web-bayanihan-publish", "status": 409, "json": {"listingId": "l"}})");
  // A description of the wrong type is dropped, not refused: the body sent holds only kind and id.
  EXPECT_EQ(call("/api/vexa/bayanihan/publish", R"({"kind": "deck", "id": "d1", "description": 5})"),
            R"({"status":409,"body":{"listingId":"l","error":"failed"}})");
  EXPECT_EQ(last_body("/v1/web-bayanihan-publish"), R"({"kind":"deck","id":"d1"})");
  EXPECT_EQ(sync_runs_.load(), 1) << "one sync before publishing, none after a refusal";
  EXPECT_EQ(call("/api/vexa/bayanihan/publish", R"({"kind": "folder", "id": "d1"})"),
            R"({"status":400,"body":{"error":"invalid_body"}})");

  sync_runs_ = 0;
  // The fake does not know this listing as published by the account, so the refusal changes
  // nothing and no sync runs.
  EXPECT_EQ(call("/api/vexa/bayanihan/unpublish", get + "}"), R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(sync_runs_.load(), 0);
  script(R"({"path": "/v1/web-bayanihan-unpublish", "status": 204})");
  EXPECT_EQ(call("/api/vexa/bayanihan/unpublish", get + "}"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(sync_runs_.load(), 1);
  EXPECT_EQ(syncs_before_reply_, 1) << "the catalogue's change is pulled before the reply";

  // Sent twice unchanged. The second answer is "already_reported" with status 200, so repeating a
  // report is not an error.
  const std::string report = std::string(R"({"listingId": ")") + kListing + R"(", "reason": "spam", "comment": "x"})";
  EXPECT_EQ(call("/api/vexa/bayanihan/report", report), R"({"status":200,"body":{"ok":true,"status":"received"}})");
  EXPECT_EQ(call("/api/vexa/bayanihan/report", report), R"({"status":200,"body":{"ok":true,"status":"already_reported"}})");
  EXPECT_EQ(last_body("/v1/community-report"), std::string(R"({"listing_id":")") + kListing + R"(","reason":"spam","comment":"x"})");
  EXPECT_EQ(call("/api/vexa/bayanihan/report", std::string(R"({"listingId": ")") + kListing + R"(", "reason": "meh"})"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
  script(R"({"path": "/v1/community-report", "status": 429, "json": {"error": "daily_limit_reached"}})");
  EXPECT_EQ(call("/api/vexa/bayanihan/report", report), R"({"status":429,"body":{"error":"daily_limit_reached"}})");
  EXPECT_EQ(sync_runs_.load(), 1) << "reports run no sync";

  // A change answered 401 is signed out whatever its body says; once the session has ended, so
  // are the changes and the reads.
  script(R"({"path": "/v1/web-bayanihan-unpublish", "status": 401, "json": {"error": "nope", "x": 1}})");
  EXPECT_EQ(call("/api/vexa/bayanihan/unpublish", get + "}"), R"({"status":401,"body":{"error":"signed_out"}})");
  // Needed for the last read only: without an exam the catalogue reply has no "main" in which
  // signed_out could appear.
  install_exam();
  // Here the clock is not moved past the token's expiry as in the catalogue test. The change
  // answers 401, while the read still answers with its "main" wrapper.
  fake_.post("auth/revoke", parse(std::string(R"({"user_id": ")") + kUser + "\"}"));
  EXPECT_EQ(call("/api/vexa/bayanihan/report", report), R"({"status":401,"body":{"error":"signed_out"}})");
  EXPECT_NE(call("local/bayanihan").find(R"("main":{"ok":false,"code":"signed_out"})"), std::string::npos);
}

}  // namespace
}  // namespace vexa::routes
