// The engine's client against the fake backend (URL, headers, refusals, blobs) and its pure
// tables: retry-after values and the classification of errors.
#include "vexa/sync/engine_client.h"
#include "vexa/sync/testing/sync_fixture.h"

#include "vexa/records/canonical.h"

namespace vexa::sync {
namespace {

using testing::parse;

// Tests the engine client at two levels: plain tests feed tables of inputs to the retry-after
// parser and the error classifier, and fixture tests send requests to the fake backend, then look
// at its request log or at the result that came back. A scripted reply stands in for the fake's
// normal answer on one path, so each refusal is posted just before the request meant to meet it.
// That request uses the script up, and later calls get normal answers again. Errors are classified
// both when built by hand and when they came through a real exchange.
std::vector<std::string> header_names(const json::value& entry) {
  std::vector<std::string> names;
  // A logged header is a name and value pair, and the log's order is kept, so callers can check
  // order as well as presence.
  for (const auto& h : entry.as_object().at("headers").as_array()) names.emplace_back(h.as_array()[0].as_string());
  return names;
}

TEST(RetryAfter, ReadsOnlyWholeSeconds) {
  // One leading plus and surrounding spaces or tabs are accepted; a minus, a fraction, a date or a
  // stray control character is not. The largest accepted value is 18446744073709551615, the top of
  // uint64, and one more gives no value instead of wrapping round to 0.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"120", 120},      {"+5", 5},       {" 7\t", 7},     {"-5", std::nullopt}, {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},     {"", std::nullopt},   {"++5", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},    {"18446744073709551616", std::nullopt},
      {"5\x01", std::nullopt}, {"5\x7f", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_retry_after(text), want) << text.value_or("(none)");
}

TEST(Classify, FirstMatchingRule) {
  auto refusal = [](RefusalClass r, std::optional<std::string> code) { return EngineError::http(r, std::move(code)); };
  struct Case {
    EngineError error;
    SyncIssue issue;
  };
  // The refusal class alone settles some rows, while others depend on the code. A forbidden reply
  // can mean a revoked device, a lost account or an ended session, and with an unknown code or
  // none it is transient. Codes match by exact case, so "Device_Revoked" is unknown. An
  // unavailable reply counts as paused only with "sync_paused".
  const std::vector<Case> cases = {
      {EngineError::network(), SyncIssue::offline},
      {EngineError::full_resync(3), SyncIssue::transient},
      {EngineError::store_failure(store::StoreError::gone()), SyncIssue::transient},
      {EngineError::malformed("x"), SyncIssue::transient},
      {EngineError::auth_unavailable(), SyncIssue::transient},
      {refusal(RefusalClass::unauthorized, std::nullopt), SyncIssue::sign_in_again},
      {refusal(RefusalClass::unauthorized, "session_ended"), SyncIssue::sign_in_again},
      {refusal(RefusalClass::forbidden, "device_revoked"), SyncIssue::device_revoked},
      {refusal(RefusalClass::forbidden, "device_unknown"), SyncIssue::device_revoked},
      {refusal(RefusalClass::forbidden, "no_vexa_profile"), SyncIssue::account_gone},
      {refusal(RefusalClass::forbidden, "session_revoked"), SyncIssue::sign_in_again},
      {refusal(RefusalClass::forbidden, "Device_Revoked"), SyncIssue::transient},
      {refusal(RefusalClass::forbidden, std::nullopt), SyncIssue::transient},
      {refusal(RefusalClass::update_required, std::nullopt), SyncIssue::update_required},
      {refusal(RefusalClass::unavailable, "sync_paused"), SyncIssue::paused},
      {refusal(RefusalClass::unavailable, std::nullopt), SyncIssue::transient},
      {refusal(RefusalClass::conflict, "full_resync_required"), SyncIssue::transient},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_engine_error(c.error).issue, c.issue) << describe(c.error);
  EngineError paused = refusal(RefusalClass::unavailable, "sync_paused");
  paused.retry_after_secs = 600;
  // The issue comes first, then the minimum version, then the retry delay. Each extra value must
  // pass through unchanged, and the one that does not apply stays empty.
  EXPECT_EQ(classify_engine_error(paused), (ClassifiedError{SyncIssue::paused, std::nullopt, 600}));
  EngineError update = refusal(RefusalClass::update_required, "update_required");
  update.min_version = "0.2.0";
  EXPECT_EQ(classify_engine_error(update), (ClassifiedError{SyncIssue::update_required, "0.2.0", std::nullopt}));
}

class EngineClientTest : public testing::SyncFixture {
 protected:
  // Runs the request to its end, so a test gets the reply or the error as a plain value.
  EngineResult<json::value> post(std::string path, json::value body) {
    return run(engine_post(ctx->client, std::move(path), std::move(body)));
  }
  // The text is a JSON object that names a path and the reply to give there.
  void script(std::string_view text) { fake.post("scripts", parse(text)); }
};

TEST_F(EngineClientTest, PostsWithTheEngineHeadersToOneJoinedUrl) {
  auto reply = post("/v1/premium-sync-pull", parse(R"({"cursor":0,"epoch":null,"limit":500})"));
  ASSERT_TRUE(reply) << describe(reply.error());
  EXPECT_TRUE(reply->as_object().contains("rows"));
  const json::value logged = fake.requests("/v1/premium-sync-pull").at(0);
  EXPECT_EQ(logged.as_object().at("target").as_string(), "/v1/premium-sync-pull") << "the base's slash is dropped";
  // The whole list is compared in order, so a header added, dropped, renamed or moved fails here.
  EXPECT_EQ(header_names(logged), (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version",
                                                            "x-vexa-device", "content-type", "Content-Length"}));
  const auto& headers = logged.as_object().at("headers").as_array();
  // The positions follow the list above: 1 is User-Agent and 4 is x-vexa-device.
  EXPECT_EQ(headers[1].as_array()[1].as_string(), "VEXA-Desktop/0.1.7");
  EXPECT_EQ(headers[4].as_array()[1].as_string(), device_id);
  // The body goes out as the same text, with the null epoch written out and not left off.
  EXPECT_EQ(logged.as_object().at("body").as_string(), R"({"cursor":0,"epoch":null,"limit":500})");
}

TEST_F(EngineClientTest, RefusalsKeepTheirCodeVersionAndRetryAfter) {
  // A full-resync case is judged by its epoch alone and any other by refusal and code, so the
  // fields that do not apply hold fillers.
  struct Case {
    const char* script;
    EngineError::Kind kind;
    RefusalClass refusal;
    std::optional<std::string> code;
    std::int64_t epoch;
  };
  // A conflict turns into a full resync only with the right code and a whole-number epoch. 3 and
  // 3.0 both give 3, while 3.5 or no epoch leaves an ordinary conflict that keeps its code. 1e300
  // is whole but too big for int64, so it is held at INT64_MAX. A "busy" conflict stays ordinary
  // even with an epoch, and an HTML body yields no code.
  const std::vector<Case> cases = {
      {R"({"status": 409, "json": {"error": "full_resync_required", "epoch": 3}})", EngineError::Kind::FullResyncRequired,
       RefusalClass::other, std::nullopt, 3},
      {R"({"status": 409, "json": {"error": "full_resync_required", "epoch": 3.0}})",
       EngineError::Kind::FullResyncRequired, RefusalClass::other, std::nullopt, 3},
      {R"({"status": 409, "json": {"error": "full_resync_required", "epoch": 3.5}})", EngineError::Kind::Http,
       RefusalClass::conflict, "full_resync_required", 0},
      {R"({"status": 409, "json": {"error": "full_resync_required"}})", EngineError::Kind::Http, RefusalClass::conflict,
       "full_resync_required", 0},
      {R"({"status": 409, "json": {"error": "full_resync_required", "epoch": 1e300}})",
       EngineError::Kind::FullResyncRequired, RefusalClass::other, std::nullopt, INT64_MAX},
      {R"({"status": 409, "json": {"error": "busy", "epoch": 3}})", EngineError::Kind::Http, RefusalClass::conflict,
       "busy", 0},
      {R"({"status": 503, "json": {"error": "sync_paused"}, "headers": {"retry-after": "600"}})", EngineError::Kind::Http,
       RefusalClass::unavailable, "sync_paused", 0},
      {R"({"status": 502, "text": "<html>bad gateway</html>"})", EngineError::Kind::Http, RefusalClass::server_error,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    json::value s = parse(c.script);
    // Added here so that the table shows only what differs between replies.
    s.as_object()["path"] = "/v1/premium-sync-pull";
    fake.post("scripts", s);
    auto reply = post("/v1/premium-sync-pull", parse("{}"));
    ASSERT_FALSE(reply) << c.script;
    EXPECT_EQ(reply.error().kind, c.kind) << c.script;
    if (c.kind == EngineError::Kind::FullResyncRequired) {
      EXPECT_EQ(reply.error().epoch, c.epoch) << c.script;
    } else {
      EXPECT_EQ(reply.error().refusal, c.refusal) << c.script;
      EXPECT_EQ(reply.error().code, c.code) << c.script;
    }
  }
  // From here the values go all the way from the wire to the classified error: min_version from
  // the body, and the retry-after header "+600" as 600.
  script(R"({"path": "/v1/premium-sync-pull", "status": 426, "json": {"error": "update_required", "min_version": "0.3.0"}})");
  auto update = post("/v1/premium-sync-pull", parse("{}"));
  ASSERT_FALSE(update);
  EXPECT_EQ(classify_engine_error(update.error()), (ClassifiedError{SyncIssue::update_required, "0.3.0", std::nullopt}));
  script(R"({"path": "/v1/premium-sync-pull", "status": 503, "json": {"error": "sync_paused"}, "headers": {"retry-after": "+600"}})");
  auto paused = post("/v1/premium-sync-pull", parse("{}"));
  ASSERT_FALSE(paused);
  EXPECT_EQ(classify_engine_error(paused.error()), (ClassifiedError{SyncIssue::paused, std::nullopt, 600}));
}

TEST_F(EngineClientTest, NoDeviceOrNoSessionSendsNothing) {
  // Taken first because the fixture may already have made requests; only the difference matters.
  const std::size_t before = fake.requests().size();
  // The session is still there, but the user's known device has no id.
  account->with_state([](account::AccountState& s) { s.known_device = account::KnownDevice{testing::kUser, std::nullopt}; });
  auto no_device = post("/v1/premium-sync-pull", parse("{}"));
  ASSERT_FALSE(no_device);
  EXPECT_EQ(classify_engine_error(no_device.error()).issue, SyncIssue::device_revoked);
  // The device id is still missing, yet the answer is now to sign in again, so the lack of a
  // session takes precedence.
  account->with_state([](account::AccountState& s) { s.session.reset(); });
  auto signed_out = post("/v1/premium-sync-pull", parse("{}"));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(classify_engine_error(signed_out.error()).issue, SyncIssue::sign_in_again);
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(EngineClientTest, APassingSignInServiceFailureIsTransientAndKeepsTheSession) {
  // An expiry of 0 makes the session long expired, so the client must ask for a new token before
  // it can send the pull.
  account->with_state([](account::AccountState& s) { s.session->expires_at = 0; });
  script(R"({"path": "/auth/v1/token", "status": 500, "json": {"msg": "upstream"}})");
  auto reply = post("/v1/premium-sync-pull", parse("{}"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, EngineError::Kind::AuthUnavailable);
  EXPECT_EQ(classify_engine_error(reply.error()).issue, SyncIssue::transient);
  // A failing token service says nothing about the user's rights, so neither the sign-in nor the
  // pairing may be dropped.
  EXPECT_TRUE(account->snapshot().user.has_value()) << "still signed in";
  EXPECT_EQ(account->snapshot().access.state, account::Access::State::paired);
}

TEST_F(EngineClientTest, BlobsAreFetchedCheckedAndClassified) {
  const std::string sha = seed_blobs({"a long text"})[0];
  auto got = run(fetch_blob(ctx->client, sha));
  ASSERT_TRUE(got) << describe(got.error());
  EXPECT_EQ(got->kind, BlobFetch::Kind::bytes);
  EXPECT_EQ(got->bytes, "a long text");

  // The right length for a sha, but no blob has it. A missing blob is a successful result with its
  // own kind, not an error.
  auto missing = run(fetch_blob(ctx->client, std::string(64, 'a')));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, BlobFetch::Kind::missing);

  script(R"({"path": "/v1/premium-blobs-download", "status": 403, "json": {"error": "blob_corrupt"}})");
  auto corrupt = run(fetch_blob(ctx->client, sha));
  ASSERT_TRUE(corrupt);
  // The backend answered, but this blob cannot be had, so the caller gets a result and not a
  // failed request.
  EXPECT_EQ(corrupt->kind, BlobFetch::Kind::unavailable);

  // Bytes that do not hash to the sha are never taken.
  json::object signed_req;
  // Signs a genuine URL for the first blob, then has the download call hand it out for a different
  // sha. The storage serves the bytes normally, so only the hash check can turn them down.
  signed_req["bucket"] = "vexa-premium-blobs";
  signed_req["path"] = std::string(testing::kUser) + "/" + sha;
  const std::string url(fake.post("storage/sign", signed_req).as_object().at("url").as_string());
  json::object lie;
  lie["path"] = "/v1/premium-blobs-download";
  lie["json"] = json::object{{"url", url}};
  fake.post("scripts", lie);
  auto other = run(fetch_blob(ctx->client, std::string(64, 'b')));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, BlobFetch::Kind::unavailable);

  // The reply is valid JSON with a url in it, but not one the client accepts, so the whole call
  // fails as malformed.
  script(R"({"path": "/v1/premium-blobs-download", "json": {"url": "http://127.0.0.1/x"}})");
  auto plain = run(fetch_blob(ctx->client, sha));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, EngineError::Kind::MalformedReply);

  // The backend's other refusals of a blob it cannot hand out, and the storage's own answers.
  const std::string get_path = "/storage/v1/object/sign/vexa-premium-blobs/" + std::string(testing::kUser) + "/" + sha;
  struct Refused {
    std::string script;
    std::optional<BlobFetch::Kind> kind;  // none: an error with `code`
    std::optional<std::string> code;
  };
  // The status alone does not decide: a backend 403 with "blob_get_failed" makes the blob
  // unavailable, while one with "not_yours" is an error. From the storage, a 403 also means
  // unavailable, but a 500 is an error, and the code it carries is "blob_get_failed".
  const std::vector<Refused> refusals = {
      {R"({"path": "/v1/premium-blobs-download", "status": 403, "json": {"error": "blob_get_failed"}})",
       BlobFetch::Kind::unavailable, std::nullopt},
      {R"({"path": "/v1/premium-blobs-download", "status": 413, "json": {"error": "blob_too_large"}})",
       BlobFetch::Kind::unavailable, std::nullopt},
      {R"({"path": "/v1/premium-blobs-download", "status": 403, "json": {"error": "not_yours"}})", std::nullopt, "not_yours"},
      {R"({"path": ")" + get_path + R"(", "status": 403, "json": {}})", BlobFetch::Kind::unavailable, std::nullopt},
      {R"({"path": ")" + get_path + R"(", "status": 500, "json": {}})", std::nullopt, "blob_get_failed"},
  };
  for (const Refused& r : refusals) {
    script(r.script);
    auto got_now = run(fetch_blob(ctx->client, sha));
    // An expected kind means the fetch must succeed with that kind; without one it must fail with
    // the given code.
    if (r.kind) {
      ASSERT_TRUE(got_now) << r.script << ": " << describe(got_now.error());
      EXPECT_EQ(got_now->kind, *r.kind) << r.script;
    } else {
      ASSERT_FALSE(got_now) << r.script;
      EXPECT_EQ(got_now.error().code, r.code) << r.script;
    }
  }
  // A script left over would refuse this fetch. Its success also shows that the refusals before it
  // are not remembered against the sha.
  auto after = run(fetch_blob(ctx->client, sha));
  ASSERT_TRUE(after) << describe(after.error());
  EXPECT_EQ(after->bytes, "a long text") << "every script was used";
}

}  // namespace
}  // namespace vexa::sync
