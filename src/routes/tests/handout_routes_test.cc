// The handout routes: the reader view after the content fetch, the mark, bookmark, reading and read
// state replies, the index, notes and book, on a real store with a generated handout.
#include "vexa/routes/testing/route_harness.h"

#include "vexa/handouts/content_documents.h"
#include "vexa/handouts/testing/handout_fixture.h"
#include "vexa/records/kinds.h"
#include "vexa/vault/sealed_file.h"

#include <boost/asio/awaitable.hpp>

namespace vexa::routes {
namespace {

namespace ht = handouts::testing;

// Sends JSON bodies to the handout routes through the harness and checks the reply text, status
// and error code included. SetUp loads content rows into the store and sets two hooks on
// handout_content(): one supplies documents, the other reports how the content fetch went. Both
// read the fixture's members when they are called, so a test steers the reader by changing a
// member between requests. Fixed replies are compared whole, while those with a new id or a long
// view are compared by their start. State builds up within a test, so the order of requests
// matters.
class HandoutRoutes : public testing::RouteHarness {
 protected:
  // A fatal failure in here keeps the test body from running, so no test goes on without the
  // content rows.
  void SetUp() override {
    RouteHarness::SetUp();
    auto done = job([](store::Connection& c) { return c.exec(ht::kContentSql); });
    ASSERT_TRUE(done);
    documents.docs[std::string(ht::kH1)] = {ht::shared_doc(ht::generated_document()), std::nullopt};
    // Captures the fixture itself, so the hook must not be called after the test object is gone.
    handout_content().documents = [this](const RouteCall&) { return documents.source(); };
    // An empty result means the fetch succeeded. The captured pointer lives in the lambda and not
    // in the coroutine's frame, so the hook must stay in place until the awaitable has finished.
    handout_content().fetch = [this](const RouteCall&, std::string) -> asio::awaitable<std::optional<std::string>> {
      co_return fetch_failure;
    };
  }

  // Documents keyed by handout id; SetUp puts in one, for kH1.
  ht::FakeDocuments documents;
  // The failure code the fetch hook returns; empty for a fetch that works.
  std::optional<std::string> fetch_failure;
};

TEST_F(HandoutRoutes, ReaderViewAndFetchFailures) {
  // The request names the handout as st1, and the reply gives the handout's own id.
  const std::string ok = route_text("local/handout", R"({"id":"st1"})");
  EXPECT_TRUE(ok.starts_with(R"({"status":200,"body":{"handout":{"id":"00000000-0000-4000-8000-000000000011","kind":"subtopic",)")) << ok;
  // Offline and busy keep their code under 503, a handout that is gone reads like an unknown one,
  // and the other two share one 502 reply, so a client cannot tell them apart.
  struct Case {
    std::optional<std::string> failure;
    const char* reply;
  } cases[] = {
      {"offline", R"({"status":503,"body":{"error":"offline"}})"},
      {"busy", R"({"status":503,"body":{"error":"busy"}})"},
      {"handout_gone", R"({"status":404,"body":{"error":"not_found"}})"},
      {"keychain_unavailable", R"({"status":502,"body":{"error":"handout_unavailable"}})"},
      {"malformed", R"({"status":502,"body":{"error":"handout_unavailable"}})"},
  };
  // The document stays available during the loop, so a failed fetch decides the reply even when
  // there is something to show.
  for (const Case& c : cases) {
    fetch_failure = c.failure;
    EXPECT_EQ(route_text("local/handout", R"({"id":"st1"})"), c.reply) << *c.failure;
  }
  // Otherwise "malformed" would stay set from the last row and could hide the replies expected
  // below.
  fetch_failure.reset();
  EXPECT_EQ(route_text("local/handout", R"({"id":"00000000-0000-4000-8000-0000000000ff"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(route_text("local/handout", R"({"id":5})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");
  // A store that can no longer read the handout's marks fails the view; the handout is not missing.
  ASSERT_TRUE(job([](store::Connection& c) { return c.exec("DROP INDEX rows_handout_marks_by_kind"); }));
  // Dropping an index loses no rows. SQLite rejects a statement that names a missing index with
  // INDEXED BY, but just plans around it otherwise, so this expectation depends on the marks query
  // naming its index. It comes last because the index is not restored.
  EXPECT_EQ(route_text("local/handout", R"({"id":"st1"})"), R"({"status":500,"body":{"error":"failed"}})");
}

TEST_F(HandoutRoutes, MarkReplies) {
  const std::string add =
      R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":0,"end":3,"color":0})";
  // Only the start is compared, since the id of the new mark follows.
  const std::string saved = route_text("/api/vexa/handout-marks", add);
  EXPECT_TRUE(saved.starts_with(R"({"status":200,"body":{"ok":true,"id":")")) << saved;
  EXPECT_EQ(route_text("/api/vexa/handout-marks", R"({"op":"add"})"), R"({"status":400,"body":{"error":"invalid_body"}})");
  // Colour 9 is a whole number, so the body parses and the value is refused afterwards: "invalid",
  // as against "invalid_body" for a body of the wrong shape.
  EXPECT_EQ(route_text("/api/vexa/handout-marks",
                       R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":0,"end":3,"color":9})"),
            R"({"status":400,"body":{"error":"invalid"}})");
  // A range without its end, or without the path inside the block, is no highlight body at all.
  for (const char* members : {R"("path":"text","start":0,"color":0)", R"("start":0,"end":3,"color":0)"}) {
    EXPECT_EQ(route_text("/api/vexa/handout-marks",
                         R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2",)" +
                             std::string(members) + "}"),
              R"({"status":400,"body":{"error":"invalid_body"}})")
        << members;
  }
  // One mark is already saved and the refused bodies added none, so 499 more make 500 and the next
  // add is the 501st. The bodies are identical, which shows that repeats count towards the limit.
  for (int i = 0; i < 499; ++i) ASSERT_EQ(route("/api/vexa/handout-marks", add).status, 200);
  EXPECT_EQ(route_text("/api/vexa/handout-marks", add), R"({"status":429,"body":{"error":"too_many"}})");
  // No bookmark was added in this test, so removing an id that matches none still answers ok.
  EXPECT_EQ(route_text("/api/vexa/handout-bookmark",
                       R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000011","ids":["00000000-0000-4000-8000-000000000011"]})"),
            R"({"status":200,"body":{"ok":true}})");
  // One removal names at most 50 bookmarks.
  std::string ids;
  // One growing string serves both sides of the limit: the first 49 rounds only add ids, then 50
  // are accepted and 51 refused.
  for (int n = 1; n <= 51; ++n) {
    ids += (n > 1 ? ",\"" : "\"") + std::string(ht::kH1) + "\"";
    if (n < 50) continue;
    EXPECT_EQ(route_text("/api/vexa/handout-bookmark",
                         R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000011","ids":[)" + ids + "]}"),
              n == 50 ? R"({"status":200,"body":{"ok":true}})" : R"({"status":400,"body":{"error":"invalid_body"}})")
        << n;
  }
}

TEST_F(HandoutRoutes, ReadingAndReadStateBodies) {
  // The rows run in order on one store, and the checks after the loop rest on what the accepted
  // ones wrote. A block id that is missing or badly formed is "invalid_field" with the member's
  // name, while the well-formed "zz", which fits no block, is plain "invalid". For handout-mark
  // the last block may be null, but a value that is given must still be valid.
  struct Case {
    const char* path;
    const char* body;
    const char* reply;
  } cases[] = {
      {"/api/vexa/handout-reading", R"({"handoutId":"x","lastBlockId":"b2"})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"handoutId"}})"},
      {"/api/vexa/handout-reading", R"({"handoutId":"00000000-0000-4000-8000-000000000011"})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {"/api/vexa/handout-reading", R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2"})",
       R"({"status":200,"body":{"ok":true}})"},
      {"/api/vexa/handout-reading", R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"zz"})",
       R"({"status":400,"body":{"error":"invalid"}})"},
      // A position names a block by its id: 1 to 64 bytes.
      {"/api/vexa/handout-reading", R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":""})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":1})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"read"}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":true,"lastBlockId":"bbbbbbbbbbbbbbbbb"})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":true,"lastBlockId":""})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":true,"lastBlockId":5})",
       R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":true,"lastBlockId":null})",
       R"({"status":200,"body":{"ok":true}})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000012","read":true})",
       R"({"status":404,"body":{"error":"not_found"}})"},
      {"local/handouts/book", R"({"subject":""})", R"({"status":400,"body":{"error":"invalid_field","reason":"subject"}})"},
      {"local/handouts/book", R"({"subject":"nope"})", R"({"status":404,"body":{"error":"not_found"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(route_text(c.path, c.body), c.reply) << c.path << " " << c.body;
  // The reading row is found under the handout's own id, so a later request for the same handout
  // has one known row to update.
  auto reading = row(records::kHandoutReadingKind, ht::kH1);
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading->at("completedAt").is_null());
  // The index shows the handout read; the notes path answers the overview.
  const std::string index = route_text("local/handouts", R"({"exam":"e1"})");
  EXPECT_TRUE(index.starts_with(R"({"status":200,"body":{"exam":{"id":"e1","name":"Exam One"},"total":5,"read":1,)")) << index;
  // An empty body is enough here and still answers for e1, whereas the index request names its
  // exam. The totals are zero because this test adds no marks or bookmarks.
  const std::string notes = route_text("local/handouts/notes", "{}");
  EXPECT_TRUE(notes.starts_with(R"({"status":200,"body":{"exam":{"id":"e1","name":"Exam One"},"total":0,"withNotes":0,)")) << notes;
}

// A store that refuses the write: each mutation answers 500 "failed", never done.
TEST_F(HandoutRoutes, RefusedWritesAnswerFailed) {
  // RAISE(ABORT) makes the statement fail and undoes its changes, while reads go on working. Both
  // triggers are needed, since a save may insert a row or update one. They come after SetUp, when
  // the content is already loaded.
  ASSERT_TRUE(job([](store::Connection& c) {
    return c.exec("CREATE TRIGGER no_rows BEFORE INSERT ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                  "CREATE TRIGGER no_row_updates BEFORE UPDATE ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  // These bodies are well formed, so a 400 would mean the request was turned down before it
  // reached the store.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/vexa/handout-marks",
       R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":0,"end":3,"color":0})"},
      {"/api/vexa/handout-bookmark", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2"})"},
      {"/api/vexa/handout-mark", R"({"handoutId":"00000000-0000-4000-8000-000000000011","read":true})"},
      {"/api/vexa/handout-reading", R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2"})"},
  };
  for (const auto& [path, body] : cases) {
    EXPECT_EQ(route_text(path, body), R"({"status":500,"body":{"error":"failed"}})") << path;
  }
  // Both the read mark and the reading position were refused, so a row here would mean a write got
  // through behind a 500 reply.
  EXPECT_FALSE(row(records::kHandoutReadingKind, ht::kH1));
}

// The content store's reader behind the seam: a document sealed with the content key into the
// installed bundle's folder opens in the reader; a downloaded handout without a stored copy does
// not.
TEST_F(HandoutRoutes, DocumentsFromTheContentStore) {
  auto content = ht::content_store_with_h1(dir_);
  ASSERT_TRUE(content);
  // Replaces the hook from SetUp, so `documents` is no longer consulted. The fetch hook stays and
  // reports success, which leaves the sealed files to decide what opens.
  handout_content().documents = [content](const RouteCall& call) {
    return handouts::content_documents(content, call.user.id);
  };
  const std::string view = route_text("local/handout", R"({"id":"00000000-0000-4000-8000-000000000011"})");
  EXPECT_TRUE(view.starts_with(R"({"status":200,"body":{"handout":{"id":"00000000-0000-4000-8000-000000000011",)")) << view;
  EXPECT_NE(view.find(R"("doc":{"hash":"d1","blocks":[)"), std::string::npos);
  EXPECT_EQ(route_text("local/handout", R"({"id":"00000000-0000-4000-8000-000000000012"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // Only the block varies, so the reply tells whether the document now in use has that block.
  auto add_on = [&](std::string_view block) {
    return route_text("/api/vexa/handout-marks", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":")" +
                                                     std::string(block) + R"(","path":"text","start":0,"end":3,"color":1})");
  };
  // Has to succeed before the update: it shows that b2 exists in the first document, which gives
  // the later refusal its meaning.
  const std::string added = add_on("b2");
  EXPECT_TRUE(added.starts_with(R"({"status":200,"body":{"ok":true,"id":")")) << added;

  // A content update replaces the sealed file: the next mark reads the new document, not the
  // one the store kept from the reads before.
  auto key = content->content_key();
  ASSERT_TRUE(key);
  // The new document has b9 and no b2. Its text is 13 characters long, so the range 0 to 3 fits.
  const std::string updated = R"({"hash":"d2","blocks":[{"type":"para","id":"b9","h":"h9","text":[{"v":"Gloves first."}]}]})";
  // Writes to the path of the installed document, so the update changes the file's content and not
  // its name.
  ASSERT_TRUE(vault::write_sealed(key->bytes(), dir_ / "bundles" / "EX1" / "v7" / "h1.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size())));
  // The two replies work as a pair: a kept copy of the old document would accept b2 and refuse b9.
  EXPECT_EQ(add_on("b2"), R"({"status":400,"body":{"error":"invalid"}})");
  EXPECT_TRUE(add_on("b9").starts_with(R"({"status":200,"body":{"ok":true,"id":")"));
}

}  // namespace
}  // namespace vexa::routes
