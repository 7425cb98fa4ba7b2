// The handout tests' fixture: a real encrypted account database with installed content (one
// exam with two subjects and a quick reference, handouts with UUID ids), generated handout
// documents and a document source that serves them and counts its reads.
#pragma once

#include "vexa/account/secret_store.h"
#include "vexa/content/content_store.h"
#include "vexa/handouts/document_source.h"
#include "vexa/handouts/storage/indexes.h"
#include "vexa/store/testing/encrypted_store.h"
#include "vexa/vault/sealed_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexa::handouts::testing {

using store::testing::parse;
using store::testing::parse_object;

// Handout ids.
inline constexpr std::string_view kQuickRef = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kH1 = "00000000-0000-4000-8000-000000000011";  // st1 (topic t1)
inline constexpr std::string_view kH2 = "00000000-0000-4000-8000-000000000012";  // st2 (topic t1)
inline constexpr std::string_view kH3 = "00000000-0000-4000-8000-000000000013";  // st3 (topic t2)
inline constexpr std::string_view kH4 = "00000000-0000-4000-8000-000000000021";  // subject s2, no subtopic
inline constexpr std::string_view kInactive = "00000000-0000-4000-8000-000000000099";
inline constexpr std::string_view kMissing = "00000000-0000-4000-8000-0000000000ff";

// The content tables of exam e1 ("EX1", bundle version 7): subjects s0 (inactive, position 1),
// s1 (position 2), s2 (position 3).
inline constexpr std::string_view kContentSql = R"(
INSERT INTO exams(id, code, name, short_name, display_order, is_active) VALUES ('e1', 'EX1', 'Exam One', 'E1', 0, 1);
INSERT INTO bundles_imported(exam_code, version) VALUES ('EX1', 7);
INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s0', 'e1', 'Zero', 0, 0), ('s1', 'e1', 'Fundamentals', 1, 1), ('s2', 'e1', 'Care', 2, 1);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t1', 's1', 'Hygiene', 1), ('t2', 's1', 'Isolation', 2), ('t3', 's2', 'Vitals', 1);
INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('st1', 't1', 'Hand hygiene', 1), ('st2', 't1', 'Gloves', 2), ('st3', 't2', 'Droplets', 1);
INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active) VALUES
  ('00000000-0000-4000-8000-000000000001', 'quick_reference', NULL, 's1', 'QR', 'EX1/v7/qr.json', 0, 1),
  ('00000000-0000-4000-8000-000000000011', 'subtopic', 'st1', NULL, 'One', 'EX1/v7/h1.json', 0, 1),
  ('00000000-0000-4000-8000-000000000012', 'subtopic', 'st2', NULL, 'Two', '', 0, 1),
  ('00000000-0000-4000-8000-000000000013', 'subtopic', 'st3', NULL, 'Three', 'EX1/v7/h3.json', 0, 1),
  ('00000000-0000-4000-8000-000000000021', 'subtopic', NULL, 's2', 'Four', 'EX1/v7/h4.json', 0, 1),
  ('00000000-0000-4000-8000-000000000099', 'subtopic', 'st3', NULL, 'Gone', 'EX1/v7/x.json', 1, 0);
)";

// A document whose blocks carry formatting: a para of a bold run, a formula and plain text; a
// list; a table; figures (one with an unsafe name); a page marker.
inline std::string generated_document() {
  return R"({"hash":"d1","blocks":[
    {"type":"header","id":"b0","h":"h0","subtitle":[{"k":"t","v":"Essentials"}],"chips":[[{"v":"Quick"}]]},
    {"type":"heading","id":"b1","h":"h1","level":2,"text":[{"v":"Hand hygiene"}]},
    {"type":"para","id":"b2","h":"h2","text":[{"v":"Rub for ","b":true},{"k":"math","v":"\\frac{1}{2}"},{"v":" a minute, every surface."}]},
    {"type":"list","id":"b3","h":"h3","items":[[{"v":"Alcohol rub"}],"x",[{"v":"Soap and water"}]]},
    {"type":"page","id":"p1"},
    {"type":"table","id":"b4","h":"h4","caption":[{"v":"Routes"}],"head":[[{"v":"Route"}]],"rows":[[[{"v":"Air"}]],"no",[[{"v":"A"}],[{"v":"B"}],[{"v":"Droplet"}]]]},
    {"type":"figure","id":"b5","h":"h5","src":"images/sub/hands.png","caption":[{"v":"Five moments"}]},
    {"type":"figure","id":"b6","src":"images/.."},
    {"type":"figure","id":"b7","src":"img/x.png"},
    {"type":"defs","id":"b8","items":[{"term":[{"v":"Asepsis"}],"def":[{"v":"Free of germs"}]}]}
  ]})";
}

// A document of about `bytes` bytes of paragraphs (ids b0, b1, ...).
inline std::string large_document(std::size_t bytes) {
  std::string doc = R"({"hash":"big","blocks":[)";
  for (std::size_t i = 0; doc.size() < bytes; ++i) {
    if (i > 0) doc += ',';
    doc += R"({"type":"para","id":"b)" + std::to_string(i) + R"(","h":"x)" + std::to_string(i) +
           R"(","text":[{"v":"Paragraph )" + std::to_string(i) +
           R"( explains hand hygiene, gloves, gowns and the five moments of care in plain words. "},{"v":"Bold part.","b":true}]})";
  }
  return doc + "]}";
}

// A document as sources hand it out.
inline std::shared_ptr<const json::value> shared_doc(std::string_view text) {
  return std::make_shared<const json::value>(parse(text));
}

// A content store under `dir` (bundles in "bundles", secrets in "secrets") whose installed bundle
// holds the generated document of h1 ("EX1/v7/h1.json"), sealed with the store's content key;
// none when it cannot be made.
inline std::shared_ptr<content::ContentStore> content_store_with_h1(const std::filesystem::path& dir) {
  std::array<std::uint8_t, 32> master{};
  master.fill(5);
  auto secrets = std::make_shared<const account::SecretStore>(dir / "secrets", master);
  auto content = std::make_shared<content::ContentStore>(dir / "bundles", secrets);
  auto key = content->content_key();
  if (!key) return nullptr;
  const std::string doc = generated_document();
  if (!vault::write_sealed(key->bytes(), dir / "bundles" / "EX1" / "v7" / "h1.json",
                           std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()))) {
    return nullptr;
  }
  return content;
}

// Serves documents by handout id and counts each read, as the content store would decrypt and
// parse one.
struct FakeDocuments {
  std::map<std::string, LoadedDocument, std::less<>> docs;
  mutable int reads = 0;

  DocumentSource source() const {
    return [this](const HandoutLocation& where) -> std::optional<LoadedDocument> {
      ++reads;
      auto it = docs.find(where.handout_id);
      if (it == docs.end()) return std::nullopt;
      return it->second;
    };
  }
};

class HandoutFixture : public store::testing::EncryptedStore {
 protected:
  HandoutFixture()
      : EncryptedStore({"vexa-handouts", 41, 3, 11,
                        std::vector<std::string_view>(storage_indexes().begin(), storage_indexes().end())}) {}

  void SetUp() override {
    EncryptedStore::SetUp();
    sql(kContentSql);
    const auto doc = shared_doc(generated_document());
    for (std::string_view id : {kQuickRef, kH1, kH3, kH4}) documents.docs[std::string(id)] = {doc, std::nullopt};
    documents.docs[std::string(kH2)] = {doc, 12};  // downloaded, content version 12
  }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    STORE_ASSERT_OK(store::put_row(db(), kind, id, parse(data)));
  }
  std::optional<json::object> row(std::string_view kind, std::string_view id) {
    auto got = store::get_row(db(), kind, id);
    if (!got || !*got || !(*got)->data.is_object()) return std::nullopt;
    return (*got)->data.get_object();
  }

  FakeDocuments documents;
  const std::int64_t now = 1'718'000'000'500;  // 2024-06-10T06:13:20.500Z
};

}  // namespace vexa::handouts::testing
