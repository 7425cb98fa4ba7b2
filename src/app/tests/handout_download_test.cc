// Handouts downloaded from the fake backend into the content store: the first open downloads the
// document and its images and the next one makes no request; image keys that cannot be file
// names go to the missing list; the 20 MiB image limit; the error codes of the backend's and the
// image links' failures, and an older stored copy that stands in for them; the refresh that
// tidies an exam's files and downloads stale copies again.
#include "signed_in_account.h"
#include "vexa/base/base64.h"
#include "vexa/content/handout_download.h"
#include "vexa/vault/sealed_file.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;
// The generated bundle's downloadable handouts: h0 (quick reference of s0), h1 (subtopic st1).
constexpr std::string_view kImagePath = "/storage/v1/object/sign/vexa-content-assets/TEST/";

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

class HandoutDownload : public testing::SignedInAccountTest {
 protected:
  // Seeds handout `id` with a one-paragraph document and the given images ({key: bytes}).
  void seed_handout(std::string_view id, std::string_view hash, int content_version,
                    const std::vector<std::pair<std::string, std::string>>& images, std::string_view extra = "") {
    std::string list;
    for (const auto& [key, bytes] : images) {
      if (!list.empty()) list += ',';
      list += "\"" + key + "\": {\"b64\": \"" + b64(bytes) + "\"}";
    }
    fake_.post("seed", parse(std::string(R"({"handouts": [{"id": ")") + std::string(id) +
                             R"(", "exam_code": "TEST", "hash": ")" + std::string(hash) +
                             R"(", "contentVersion": )" + std::to_string(content_version) +
                             R"(, "doc": {"blocks": [{"type": "para", "id": "b1", "text": [{"v": "Downloaded"}]}]},
                                 "images": {)" + list + "}" + std::string(extra) + "}]}"));
  }

  content::HandoutDownloadDeps deps() { return {parts_.account.get(), parts_.content.get(), &blocking_}; }
  content::HandoutFetchResult open(std::string id) {
    return run(content::ensure_handout_content(deps(), *db_, std::string(kUser), std::move(id)));
  }
  void refresh() { run(content::refresh_handout_documents(deps(), *db_, std::string(kUser), "TEST")); }

  content::ContentDoc stored(std::string_view id) {
    return content::read_content_doc(*parts_.content, kUser, {std::string(id), "TEST", "", std::nullopt, 0});
  }
  std::optional<content::Meta> meta(std::string_view id) {
    auto key = parts_.content->content_key();
    return content::read_content_meta(parts_.content->root(), key->bytes(), "TEST", kUser, id);
  }
  fs::path docs_dir() { return *content::handout_docs_dir(parts_.content->root(), "TEST", kUser); }
  fs::path img_dir() { return *content::handouts_dir(parts_.content->root(), "TEST") / "img"; }

  std::size_t documents_asked() { return fake_.requests("/v1/app-handout").size(); }
  std::size_t images_asked() {
    std::size_t n = 0;
    for (const json::value& r : fake_.requests()) {
      if (r.as_object().at("path").as_string().starts_with(kImagePath)) ++n;
    }
    return n;
  }
  void script(std::string_view json) { fake_.post("scripts", parse(json)); }
};

TEST_F(HandoutDownload, FirstOpenDownloadsThenTheStoredCopyServesWithoutARequest) {
  seed_handout("h1", "d1", 1,
               {{"images/a.png", "A"}, {"images/sub/b.png", "B"}, {"images/b.png", "B"}, {"images/x.json", "X"},
                {"images/", "E"}},
               R"(, "missing": ["images/m.png"])");
  // An id no row has passes without a request; the subtopic st1 resolves to its handout h1.
  EXPECT_TRUE(open("nothing-here"));
  EXPECT_EQ(documents_asked(), 0u);
  auto first = open("st1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(documents_asked(), 1u);
  EXPECT_EQ(images_asked(), 2u) << "a.png and the first b.png; the same name again is skipped";

  auto doc = stored("h1");
  ASSERT_TRUE(std::holds_alternative<content::ContentDocDownloaded>(doc));
  EXPECT_EQ(std::get<content::ContentDocDownloaded>(doc).content_version, 1);
  auto m = meta("h1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->hash, "d1");
  EXPECT_EQ(m->images, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(m->missing, (std::vector<std::string>{"images/m.png", "images/x.json", "images/"}));
  auto key = parts_.content->content_key();
  auto a = content::read_content_file(key->bytes(), img_dir() / "a.png");
  ASSERT_TRUE(a) << "images are sealed with the content key";
  EXPECT_EQ(std::string(a->begin(), a->end()), "A");

  EXPECT_TRUE(open("h1"));
  EXPECT_EQ(documents_asked(), 1u) << "a current stored copy needs no request";

  // Another handout of the exam with an image already stored: only the document is fetched.
  seed_handout("h0", "d0", 1, {{"images/a.png", "A"}});
  EXPECT_TRUE(open("h0"));
  EXPECT_EQ(documents_asked(), 2u);
  EXPECT_EQ(images_asked(), 2u);

  // A version whose bundle carries the documents: opening one asks nothing of the backend.
  install_bundle(2, 2, vexa::testing::HandoutForm::Docs);
  EXPECT_TRUE(open("h1"));
  EXPECT_EQ(documents_asked(), 2u);
}

TEST_F(HandoutDownload, ImagesUpToTwentyMebibytesAreStoredLargerOnesGoMissing) {
  const std::size_t limit = 20'971'520;
  seed_handout("h1", "d1", 1, {{"images/fits.png", std::string(limit, 'f')}, {"images/big.png", std::string(limit + 1, 'g')}});
  ASSERT_TRUE(open("h1"));
  auto m = meta("h1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->images, (std::vector<std::string>{"fits.png"}));
  EXPECT_EQ(m->missing, (std::vector<std::string>{"images/big.png"}));
  EXPECT_FALSE(fs::exists(img_dir() / "big.png"));
}

TEST_F(HandoutDownload, FailuresGiveTheirCodesAndAnOlderCopyStandsIn) {
  // The backend's document is newer than nothing but older than the installed bundle: every open
  // asks again, so the stored copy is always "older".
  seed_handout("h1", "d1", 0, {{"images/a.png", "A"}, {"images/b.png", "B"}});
  const std::string doc = R"("path": "/v1/app-handout")";
  const std::string a = std::string(R"("path": ")") + std::string(kImagePath) + "a.png\"";
  const std::string b = std::string(R"("path": ")") + std::string(kImagePath) + "b.png\"";
  struct Case {
    std::string name;
    std::vector<std::string> scripts;
    std::string code;
    bool old_copy_serves;  // with a stored copy; image failures need images that are not stored
  };
  const std::vector<Case> cases = {
      {"busy 503", {"{" + doc + R"(, "status": 503, "json": {"error": "down"}})"}, "busy", true},
      {"busy 429", {"{" + doc + R"(, "status": 429})"}, "busy", true},
      {"own code", {"{" + doc + R"(, "status": 500, "json": {"error": "boom"}})"}, "boom", true},
      {"no code", {"{" + doc + R"(, "status": 502, "text": "bad gateway"})"}, "http_502", true},
      {"malformed", {"{" + doc + R"(, "json": {"id": "other", "hash": "", "contentVersion": 1, "doc": {"blocks": []}}})"},
       "malformed", true},
      {"gone", {"{" + doc + R"(, "status": 404, "json": {"error": "handout_gone"}})"}, "handout_gone", false},
      {"links expired twice", {"{" + a + R"(, "status": 403, "times": 2})"}, "busy", false},
      {"transient wins over expired", {"{" + a + R"(, "status": 403})", "{" + b + R"(, "status": 500})"}, "offline", false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(docs_dir(), ec);
    fs::remove_all(img_dir(), ec);
    for (const std::string& s : c.scripts) script(s);
    const std::size_t asked = documents_asked();
    auto result = open("h1");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.code) << c.name;
    EXPECT_GT(documents_asked(), asked) << c.name;
    EXPECT_TRUE(std::holds_alternative<content::ContentDocUnavailable>(stored("h1"))) << c.name;
    fake_.control("DELETE", "scripts");

    // A complete older copy, then the same failure of the document request.
    ASSERT_TRUE(open("h1")) << c.name;
    if (c.scripts.front().starts_with("{" + doc)) {
      for (const std::string& s : c.scripts) script(s);
      auto again = open("h1");
      EXPECT_EQ(again.has_value(), c.old_copy_serves) << c.name;
      EXPECT_TRUE(std::holds_alternative<content::ContentDocDownloaded>(stored("h1"))) << c.name << ": nothing removed";
      fake_.control("DELETE", "scripts");
    }
  }
  // An expired link once: the second attempt gets new links and completes.
  fs::remove_all(docs_dir());
  fs::remove_all(img_dir());
  script("{" + a + R"(, "status": 403})");
  const std::size_t asked = documents_asked();
  ASSERT_TRUE(open("h1"));
  EXPECT_EQ(documents_asked(), asked + 2);
  EXPECT_EQ(meta("h1")->images, (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(HandoutDownload, RefreshTidiesTheExamAndDownloadsStaleCopiesAgain) {
  seed_handout("h1", "d1", 1, {{"images/a.png", "A"}});
  ASSERT_TRUE(open("h1"));
  // Leftovers: a document of a handout the exam no longer offers, an image nobody lists.
  auto key = parts_.content->content_key();
  const std::string old = R"({"blocks":[]})";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(old.data()), old.size());
  ASSERT_TRUE(vault::write_sealed(key->bytes(), docs_dir() / "retired.json", bytes));
  ASSERT_TRUE(vault::write_sealed(key->bytes(), img_dir() / "orphan.png", bytes));

  refresh();
  EXPECT_FALSE(fs::exists(docs_dir() / "retired.json"));
  EXPECT_FALSE(fs::exists(img_dir() / "orphan.png"));
  EXPECT_TRUE(fs::exists(img_dir() / "a.png")) << "listed by h1's Meta";
  EXPECT_EQ(documents_asked(), 1u) << "h1's copy is current";

  // A new bundle version with a new hash for h1, and a newer document on the backend.
  install_bundle(2);
  seed_handout("h1", "d2", 2, {{"images/c.png", "C"}});
  refresh();
  EXPECT_EQ(documents_asked(), 2u);
  EXPECT_EQ(meta("h1")->hash, "d2");
  EXPECT_TRUE(fs::exists(img_dir() / "c.png"));
  refresh();
  EXPECT_FALSE(fs::exists(img_dir() / "a.png")) << "no Meta lists it any more";
  EXPECT_EQ(documents_asked(), 2u);
}

// Stale copies are downloaded again two at a time: with five of them and every document reply
// held back a little, two requests overlap and never a third.
TEST_F(HandoutDownload, RefreshDownloadsAtMostTwoDocumentsAtOnce) {
  install_bundle(1, 5);
  const std::vector<std::string> ids = {"h0", "h1", "h2", "h3", "h4"};
  for (const std::string& id : ids) {
    seed_handout(id, "d1", 1, {});
    ASSERT_TRUE(open(id)) << id;
  }
  install_bundle(2, 5);
  for (const std::string& id : ids) seed_handout(id, "d2", 2, {});
  script(R"({"path": "/v1/app-handout", "delay_ms": 400, "pass": true, "times": 5})");
  fake_.post("inflight/reset", json::object{});
  refresh();
  EXPECT_EQ(documents_asked(), 10u);
  for (const std::string& id : ids) EXPECT_EQ(meta(id)->hash, "d2") << id;
  EXPECT_EQ(fake_.control("GET", "inflight").as_object().at("peak").as_object().at("/v1/app-handout"), 2);
}

}  // namespace
}  // namespace vexa::app
