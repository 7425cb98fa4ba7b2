// Handout reads and writes on the real encrypted store with a large handout and a busy store.
//
// Content: one exam of 20 handouts; the measured handout's document is about 500 KB, sealed with
// the content key into the installed bundle's folder and read through the content store's reader
// as the routes read it (which keeps the parsed document of a file whose sealing is unchanged: the
// first read after a content update decrypts and parses, shown apart as mark_add_first_ms). Marks: 20,000 handoutMarks rows, of which 500 are live highlights of the measured
// handout (one is added and removed per round) and the rest highlights, bookmarks and text boxes
// of the other handouts. Measured through the store thread, as the routes run them:
//   - adding a highlight ("/api/vexa/handout-marks" op add), in its write frame;
//   - the reader's view ("local/handout") written as the reply text;
//   - the notes overview ("local/handouts/notes") written as the reply text.
// Last line: mark_add_p99_ms=<n> handout_view_p99_ms=<n> notes_overview_p99_ms=<n>
#include "bench_support.h"
#include "latency.h"
#include "vexa/content/content_store.h"
#include "vexa/handouts/content_documents.h"
#include "vexa/handouts/marks.h"
#include "vexa/handouts/shelves.h"
#include "vexa/handouts/view.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/vault/sealed_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr int kHandouts = 20;
constexpr int kMarks = 20'000;
constexpr int kMeasuredHighlights = 500;
constexpr std::size_t kDocumentBytes = 500 * 1024;
constexpr std::int64_t kNow = 1'780'000'000'000;

std::string handout_id(int k) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", k);
  return buf;
}

std::string document_text() {
  std::string doc = R"({"hash":"big","blocks":[)";
  for (std::size_t i = 0; doc.size() < kDocumentBytes; ++i) {
    if (i > 0) doc += ',';
    const std::string n = std::to_string(i);
    doc += i % 25 == 0 ? R"({"type":"heading","level":2,"id":"b)" + n + R"(","h":"x)" + n + R"(","text":[{"v":"Section )" + n + R"("}]})"
                       : R"({"type":"para","id":"b)" + n + R"(","h":"x)" + n + R"(","text":[{"v":"Paragraph )" + n +
                             R"( explains hand hygiene, gloves, gowns and the five moments of care in plain words. "},{"v":"Bold part.","b":true},{"k":"math","v":"x^2"}]})";
  }
  return doc + "]}";
}

std::string content_sql() {
  std::string sql =
      "INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'EX1', 'Exam One', 0, 1);"
      "INSERT INTO bundles_imported(exam_code, version) VALUES ('EX1', 7);"
      "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s1', 'e1', 'One', 1), ('s2', 'e1', 'Two', 2);"
      "INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t1', 's1', 'T1', 1), ('t2', 's2', 'T2', 1);";
  for (int k = 0; k < kHandouts; ++k) {
    const std::string st = "st" + std::to_string(k);
    sql += "INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('" + st + "', '" + (k < 10 ? "t1" : "t2") +
           "', 'Subtopic " + std::to_string(k) + "', " + std::to_string(k) + ");";
    sql += "INSERT INTO handouts(id, kind, subtopic_id, title, doc_path, display_order) VALUES ('" + handout_id(k) +
           "', 'subtopic', '" + st + "', 'H', 'EX1/v7/h" + std::to_string(k) + ".json', 0);";
  }
  return sql;
}

// The marks: 499 live highlights on handout 0 (the add makes the 500th), the rest elsewhere.
store::StoreResult<void> populate(store::Connection& db) {
  if (auto done = db.exec(content_sql()); !done) return done;
  const char* kinds[] = {"highlight", "bookmark", "textbox"};
  for (int i = 0; i < kMarks - 1; ++i) {
    const bool measured = i < kMeasuredHighlights - 1;
    const std::string id = "10000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    const std::string handout = handout_id(measured ? 0 : 1 + i % (kHandouts - 1));
    const char* kind = measured ? "highlight" : kinds[i % 3];
    const std::string block = "b" + std::to_string(1 + (i % 400));
    json::object row = json::parse_json(
        R"({"anchorJson":"{\"blockId\":\")" + block + R"(\",\"blockHash\":\"x\",\"path\":\"text\",\"start\":0,\"end\":9,)"
        R"(\"quote\":\"Paragraph\",\"prefix\":\"\",\"suffix\":\" explains hand hygiene, gloves, g\"}","color":1,)"
        R"("note":"A note that the user wrote about this passage.","snapshot":"Paragraph","contentVersion":7})")->get_object();
    row["id"] = id;
    row["handoutId"] = handout;
    row["blockId"] = block;
    row["kind"] = kind;
    row["createdAt"] = kNow - 1'000'000 + i;
    row["updatedAt"] = kNow - 1'000'000 + i;
    row["deletedAt"] = nullptr;
    if (auto put = store::put_row(db, "handoutMarks", id, row); !put) return std::unexpected(put.error());
  }
  return {};
}

void fail(const char* what) {
  std::fprintf(stderr, "handouts_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  const bench::LocalAccount account("handouts", bench::program_store_options(5));
  const store::StoreHandle& store = account.store();

  // The sealed document in the installed bundle's folder of the content store.
  auto content_store = account.content_store();
  auto content_key = content_store->content_key();
  if (!content_key) fail("no content key");
  const std::string text = document_text();
  auto seal_document = [&] {
    if (!vault::write_sealed(content_key->bytes(), account.dir() / "bundles" / "EX1" / "v7" / "h0.json",
                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
      fail("document not sealed");
    }
  };
  seal_document();
  const handouts::DocumentSource source = handouts::content_documents(content_store, "bench-user");

  bench::StoreSeeder(account).write(populate);

  const std::string h0 = handout_id(0);
  std::vector<double> add_ms, view_ms, notes_ms, first_ms;
  for (int round = 0; round < 200; ++round) {
    // Every 50th round follows a content update (the file sealed anew): its add reads afresh.
    const bool first = round % 50 == 0;
    if (first) seal_document();
    const handouts::MarkRequest add =
        handouts::AddHighlight{h0, "b" + std::to_string(1 + round % 300), "text", 0, 9, 2, std::nullopt};
    const auto start = Clock::now();
    auto added = store::run_write_job(store, [&](store::Connection& c) {
      return handouts::apply_mark_op(c, add, kNow + round * 1000, source);
    });
    (first ? first_ms : add_ms).push_back(bench::ms_since(start));
    const auto* saved = added ? std::get_if<handouts::MarkSaved>(&*added) : nullptr;
    if (saved == nullptr) fail("add refused");
    const handouts::MarkRequest remove = handouts::DeleteHighlight{saved->id};
    if (!store::run_write_job(store, [&](store::Connection& c) { return handouts::apply_mark_op(c, remove, kNow + round * 1000, source); })) {
      fail("delete failed");
    }
  }
  std::size_t reply_bytes = 0;
  for (int round = 0; round < 60; ++round) {
    const auto start = Clock::now();
    auto view = store::run_store_job(store, [&](store::Connection& c) { return handouts::build_handout_view(c, h0, source); });
    if (!view || !*view) fail("no view");
    // Moved into the reply's value, as the route does, and written.
    reply_bytes = json::write_json(json::value(std::move(**view))).size();
    view_ms.push_back(bench::ms_since(start));
  }
  std::size_t notes_bytes = 0;
  for (int round = 0; round < 40; ++round) {
    const auto start = Clock::now();
    auto notes = store::run_store_job(store, [&](store::Connection& c) {
      return handouts::build_handouts_index(c, std::nullopt, true);
    });
    if (!notes) fail("no overview");
    notes_bytes = json::write_json(json::value(std::move(*notes))).size();
    notes_ms.push_back(bench::ms_since(start));
  }
  const auto add = bench::stats(add_ms), view = bench::stats(view_ms), notes = bench::stats(notes_ms);
  std::printf("document_bytes=%zu view_reply_bytes=%zu notes_reply_bytes=%zu mark_add_first_ms=%.2f\n", text.size(),
              reply_bytes, notes_bytes, bench::stats(first_ms).p50);
  std::printf("mark_add p50=%.2f p99=%.2f | handout_view p50=%.2f p99=%.2f | notes_overview p50=%.2f p99=%.2f\n",
              add.p50, add.p99, view.p50, view.p99, notes.p50, notes.p99);
  std::printf("mark_add_p99_ms=%.2f handout_view_p99_ms=%.2f notes_overview_p99_ms=%.2f\n", add.p99, view.p99, notes.p99);
  return 0;
}
