// The content store: the content key and the emptying a new key causes, the named locks, the
// handout paths, `Meta`, stored copies and the document reader; and the handout rows.
#include "vexa/content/content_store.h"
#include "vexa/content/storage/content_rows.h"
#include "vexa/content/stored_handout.h"
#include "vexa/content/testing/exam_fixture.h"
#include "vexa/vault/sealed_file.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace vexa::content {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Creates the parent folders first, because an ofstream does not make them and would fail without
// a word. The stream is a temporary, closed at the end of the statement, so the whole text is in
// the file before the next line of a test runs. The text goes in unsealed.
void write_plain(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own temporary folder, with the content root in `bundles` and the secrets in
// `secrets` beside it. Because the two are siblings, emptying the root leaves the stored content
// key alone.
class ContentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vexa-content-store-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a mutable string; afterwards it
    // holds the name of the new folder. The store is built last because it takes the secrets made
    // just before it.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    secrets_ = make_secrets();
    store_ = std::make_unique<ContentStore>(root(), secrets_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The master key is a fixed 32 bytes of 7, so nothing here depends on a keychain or on random
  // data.
  std::shared_ptr<const account::SecretStore> make_secrets() {
    std::array<std::uint8_t, 32> master{};
    master.fill(7);
    return std::make_shared<const account::SecretStore>(dir_ / "secrets", master);
  }
  fs::path root() const { return dir_ / "bundles"; }
  // On a fresh fixture the first call creates the content key and thereby empties the root. Tests
  // that need their files to stay call this before they write them.
  vault::SecretKey key() {
    auto k = store_->content_key();
    EXPECT_TRUE(k) << (k ? "" : k.error());
    return std::move(*k);
  }

  fs::path dir_;
  std::shared_ptr<const account::SecretStore> secrets_;
  std::unique_ptr<ContentStore> store_;
};

TEST_F(ContentStoreTest, NewKeyEmptiesTheRootAndLaterCallsKeepIt) {
  // Three kinds of entry stand in the root before any key exists: a nested version folder, a loose
  // file and a link to a folder outside. All must go, since nothing sealed under an unknown key
  // could be opened again.
  write_plain(root() / "EX1" / "v3" / ".complete", "");
  write_plain(root() / "loose.bin", "x");
  const fs::path outside = dir_ / "outside";
  write_plain(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, root() / "link");

  vault::SecretKey first = key();
  EXPECT_TRUE(fs::exists(root()));
  EXPECT_TRUE(fs::is_empty(root()));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "a link is removed, never followed";

  // The same marker as before, written now that a key exists. The second call finds the stored
  // key, so it must return an equal one and leave the root untouched.
  write_plain(root() / "EX1" / "v3" / ".complete", "");
  vault::SecretKey again = key();
  EXPECT_EQ(first, again);
  EXPECT_TRUE(fs::exists(root() / "EX1" / "v3" / ".complete"));

  // A store over the same secrets (keychain_retry) gets the same key.
  ContentStore retried(root(), secrets_);
  auto third = retried.content_key();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, first);
}

// Creating a key empties the root, so a race has two ways to lose data: a second creation could
// delete a file that a faster caller just sealed, or a caller could seal under a key that was then
// replaced. Eight first calls at once test both.
TEST_F(ContentStoreTest, ConcurrentFirstCallsShareOneKeyAndLoseNoFile) {
  constexpr int kCallers = 8;
  // Sized before the threads start, so each thread moves its key into its own slot without a lock
  // and the vector never reallocates under them.
  std::vector<vault::SecretKey> keys(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop changes `i` while earlier threads still run.
    // A failed ASSERT inside the lambda ends only that lambda, not the test.
    threads.emplace_back([&, i] {
      auto k = store_->content_key();
      ASSERT_TRUE(k);
      // Each caller seals a file with the key it got, as a download would.
      ASSERT_TRUE(write_handout_image(root(), k->bytes(), "EX1", "img" + std::to_string(i) + ".png", bytes("png")));
      keys[i] = std::move(*k);
    });
  }
  // Joining comes before any key is compared; until then the slots may still be written.
  for (auto& t : threads) t.join();
  for (int i = 1; i < kCallers; ++i) EXPECT_EQ(keys[i], keys[0]);
  vault::SecretKey k = key();
  // Equal keys alone would not show that no file was deleted, so each image is also opened with
  // the key fetched afterwards.
  for (int i = 0; i < kCallers; ++i) {
    auto path = handout_image_path(root(), "EX1", "img" + std::to_string(i) + ".png");
    ASSERT_TRUE(path);
    EXPECT_TRUE(read_content_file(k.bytes(), *path)) << "file " << i << " sealed under a lost key or removed";
  }
}

// Two ways to have no usable key end in one error: a secret that exists but has five bytes, and no
// secret store at all. The first case must not be answered by replacing the secret, since the call
// has to fail.
TEST_F(ContentStoreTest, UnusableSecretStoreIsKeychainUnavailable) {
  // A stored content key of the wrong length.
  ASSERT_TRUE(secrets_->write_secret(kContentKeySecret, bytes("short")));
  auto k = store_->content_key();
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "keychain_unavailable");
  ContentStore without(root(), nullptr);
  EXPECT_EQ(without.content_key().error(), "keychain_unavailable");
}

TEST_F(ContentStoreTest, NamedLocksAreSharedPerNameAndSweptAfterUse) {
  boost::asio::io_context io;
  // A plain vector is enough: the three coroutines run on the one thread that calls io.run().
  std::vector<std::string> order;
  auto worker = [&](std::string name, std::string tag) -> boost::asio::awaitable<void> {
    // The guard lives in the coroutine frame, so the lock is held across the suspension below and
    // released when the worker ends, after its "-" entry.
    NamedGuard guard = co_await store_->hold_named(name);
    order.push_back(tag + "+");
    co_await boost::asio::post(io, boost::asio::use_awaitable);  // let the others run meanwhile
    order.push_back(tag + "-");
  };
  boost::asio::co_spawn(io, worker("u1/h1", "a"), boost::asio::detached);
  boost::asio::co_spawn(io, worker("u1/h1", "b"), boost::asio::detached);
  boost::asio::co_spawn(io, worker("u1/h2", "c"), boost::asio::detached);
  io.run();
  // a and b take turns on one lock; c (another name) runs beside a.
  ASSERT_EQ(order.size(), 6u);
  auto pos = [&](std::string_view t) { return std::find(order.begin(), order.end(), t) - order.begin(); };
  // The first check shows exclusion on one name: b enters after a has left. The second shows that
  // names do not block each other: c enters while a is still inside. The rest of the order is left
  // open.
  EXPECT_LT(pos("a-"), pos("b+"));
  EXPECT_LT(pos("c+"), pos("a-"));

  // Every user is done: one more call for any name leaves only that name.
  auto other = store_->lock_named("u2/h9");
  EXPECT_EQ(store_->named_lock_count(), 1u);
  // The first handle is still held while the second is asked for, so both must refer to one lock;
  // two separate locks for "x" would let two holders in together.
  auto same1 = store_->lock_named("x");
  auto same2 = store_->lock_named("x");
  EXPECT_EQ(same1, same2);
}

TEST(ContentPaths, SegmentsAndSuffixesAreChecked) {
  const fs::path root = "/r";
  // 200 characters is the longest segment accepted; adding one more, 201, is refused.
  const std::string s200(200, 'a');
  EXPECT_TRUE(handout_image_path(root, "EX1", s200));
  EXPECT_FALSE(handout_image_path(root, "EX1", s200 + "a"));
  // Covers an empty name, a leading dot, both kinds of slash, a space, a percent sign, bytes
  // outside ASCII, the parent folder and a name ending in `.json`.
  for (std::string_view bad : {"", ".hidden", "a/b", "a\\b", "a b", "a%41", "caf\xc3\xa9", "..", "x.json"}) {
    EXPECT_FALSE(handout_image_path(root, "EX1", bad)) << bad;
  }
  // The suffix test is case sensitive: `x.json` is refused above, while `x.JSON` passes and keeps
  // its spelling in the path.
  EXPECT_EQ(*handout_image_path(root, "EX1", "x.JSON"), fs::path("/r/EX1/handouts/img/x.JSON"));
  // Each of the three segments is checked on its own, so one bad handout id, user or exam code is
  // enough to get no path. The id comes without `.json` because the function adds the suffixes
  // itself.
  EXPECT_FALSE(handout_doc_path(root, "EX1", "u1", "abc.json"));
  EXPECT_FALSE(handout_doc_path(root, "EX1", "../u", "h1"));
  EXPECT_FALSE(handout_doc_path(root, "E X", "u1", "h1"));
  auto doc = handout_doc_path(root, "EX1", "u1", "h1");
  ASSERT_TRUE(doc);
  // The pair holds the document first and its Meta second; both are built from the same id, h1.
  EXPECT_EQ(doc->first, fs::path("/r/EX1/handouts/docs/u1/h1.json"));
  EXPECT_EQ(doc->second, fs::path("/r/EX1/handouts/docs/u1/h1.meta.json"));
}

TEST(ContentMeta, ReadsRequiredKeysAndRefusesRepeats) {
  Meta meta{7, "abc", {"a.png", "b.png"}, {"images/c.png"}};
  // Pins the exact text, including the key order, and then the way back from it. `missing` may be
  // absent when read and then counts as an empty list, while the other three keys are required.
  EXPECT_EQ(meta_json(meta), R"({"contentVersion":7,"hash":"abc","images":["a.png","b.png"],"missing":["images/c.png"]})");
  EXPECT_EQ(parse_meta(meta_json(meta)), meta);
  auto no_missing = parse_meta(R"({"contentVersion":1,"hash":"","images":[]})");
  ASSERT_TRUE(no_missing);
  EXPECT_TRUE(no_missing->missing.empty());
  // In turn: no images, a version that is not whole, a repeated key, a hash of the wrong type, an
  // array at the top and text that is not JSON. A repeated key is refused rather than letting one
  // of its values win.
  for (std::string_view bad : {R"({"contentVersion":1,"hash":""})", R"({"contentVersion":1.5,"hash":"","images":[]})",
                               R"({"contentVersion":1,"hash":"","images":[],"hash":"x"})",
                               R"({"contentVersion":1,"hash":3,"images":[]})", "[]", "not json"}) {
    EXPECT_FALSE(parse_meta(bad)) << bad;
  }
}

TEST_F(ContentStoreTest, StoredCopyIsCompleteOnlyWithEveryImageAndABlocksArray) {
  vault::SecretKey k = key();
  json::value doc = store::testing::parse(R"({"blocks":[{"id":"b1"}]})");
  // The Meta lists a.png, so the copy counts as complete only while that image file can be found;
  // the write below supplies it.
  Meta meta{3, "h", {"a.png"}, {}};
  ASSERT_TRUE(write_handout_image(root(), k.bytes(), "EX1", "a.png", bytes("img")));
  ASSERT_TRUE(write_stored_handout(root(), k.bytes(), "EX1", "u1", "h1", meta, doc));
  auto stored = open_stored_handout(root(), k.bytes(), "EX1", "u1", "h1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->meta, meta);
  EXPECT_EQ(*stored->doc, doc);

  // The empty document path means the handout is not part of an installed bundle, so the reader
  // turns to the stored copy of the given user. The version it reports, 3, matches the Meta.
  HandoutLocation location{"h1", "EX1", "", std::nullopt, 3};
  auto read = read_content_doc(*store_, "u1", location);
  ASSERT_TRUE(std::holds_alternative<ContentDocDownloaded>(read));
  EXPECT_EQ(std::get<ContentDocDownloaded>(read).content_version, 3);
  // Copies belong to one user: u2 asks for the same handout of the same exam and finds nothing.
  EXPECT_TRUE(std::holds_alternative<ContentDocUnavailable>(read_content_doc(*store_, "u2", location)));

  // A missing image makes the whole copy unavailable.
  fs::remove(*handout_image_path(root(), "EX1", "a.png"));
  EXPECT_FALSE(open_stored_handout(root(), k.bytes(), "EX1", "u1", "h1"));

  // A document without a blocks array is not a stored copy.
  ASSERT_TRUE(write_stored_handout(root(), k.bytes(), "EX1", "u1", "h2", Meta{1, "", {}, {}},
                                   store::testing::parse(R"({"blocks":{}})")));
  EXPECT_FALSE(open_stored_handout(root(), k.bytes(), "EX1", "u1", "h2"));

  // Files that are plain, or sealed under another key, count as missing.
  auto paths = *handout_doc_path(root(), "EX1", "u1", "h3");
  write_plain(paths.first, R"({"blocks":[]})");
  write_plain(paths.second, meta_json(Meta{1, "", {}, {}}));
  EXPECT_FALSE(read_content_meta(root(), k.bytes(), "EX1", "u1", "h3"));
  vault::SecretKey other = vault::SecretKey::random();
  // Replaces the plain Meta with one that is properly sealed, but under a random key. The content
  // key cannot open it, so the answer is the same as for a plain file.
  ASSERT_TRUE(vault::write_sealed(other.bytes(), paths.second, bytes(meta_json(Meta{1, "", {}, {}}))));
  EXPECT_FALSE(read_content_meta(root(), k.bytes(), "EX1", "u1", "h3"));
}

TEST_F(ContentStoreTest, PruneTidiesDocumentsAndImagesAndNamesStaleCopies) {
  const vault::SecretKey k = key();
  const json::value doc = *json::parse_json(R"({"blocks":[]})");
  // Writes the images a Meta lists before the document itself, so each copy is complete when
  // pruning starts. All images of the exam share one folder, whichever user's document lists them.
  auto store_doc = [&](std::string_view user, std::string_view id, Meta meta) {
    for (const std::string& image : meta.images) {
      ASSERT_TRUE(write_handout_image(root(), k.bytes(), "EX1", image, bytes("png")));
    }
    ASSERT_TRUE(write_stored_handout(root(), k.bytes(), "EX1", user, id, meta, doc));
  };
  const fs::path docs = *handout_docs_dir(root(), "EX1", "u1");
  const fs::path img = *handouts_dir(root(), "EX1") / "img";
  // The last argument group is version, hash, images and missing images. With the rows below at
  // version 5, "keep" has version 1 and hash "old" against "new", so it is stale; "newer" has
  // version 9 and "equal" version 5, so neither is lower.
  store_doc("u1", "keep", {1, "old", {"a.png"}, {}});
  store_doc("u1", "same-hash", {1, "h2", {}, {}});
  store_doc("u1", "newer", {9, "x", {}, {}});
  store_doc("u1", "equal", {5, "e", {}, {}});  // another hash, but not an older version
  store_doc("u1", "no-hash", {1, "n", {}, {}});  // the row has no hash to match the stored one
  store_doc("u1", "gone", {1, "g", {"g.png"}, {}});
  store_doc("u2", "keep", {1, "old", {"shared.png"}, {}});  // another user's document
  write_plain(docs / "notes.txt", "stray");
  write_plain(img / "orphan.png", "stray");
  // These rows are what the user should have. "gone" is not among them, so its files are removed;
  // "absent" has a row but no stored copy, and is not named as stale, because there is nothing old
  // to replace.
  std::vector<HandoutLocation> rows = {{"keep", "EX1", "", "new", 5},
                                       {"same-hash", "EX1", "", "h2", 5},
                                       {"newer", "EX1", "", std::nullopt, 5},
                                       {"equal", "EX1", "", "e2", 5},
                                       {"no-hash", "EX1", "", std::nullopt, 5},
                                       {"absent", "EX1", "", std::nullopt, 5}};

  // Stale copies are reported but stay on disk, as the check on keep.json below shows. Only
  // documents without a row and stray files are deleted.
  EXPECT_EQ(prune_stored_handouts(root(), k.bytes(), "EX1", "u1", rows), (std::vector<std::string>{"keep", "no-hash"}))
      << "a stored copy is stale when its hash differs (or the row has none) and its version is lower";
  EXPECT_FALSE(fs::exists(docs / "gone.json"));
  EXPECT_FALSE(fs::exists(docs / "gone.meta.json"));
  EXPECT_FALSE(fs::exists(docs / "notes.txt"));
  EXPECT_TRUE(fs::exists(docs / "keep.json"));
  EXPECT_FALSE(fs::exists(img / "orphan.png"));
  EXPECT_FALSE(fs::exists(img / "g.png")) << "only the removed document listed it";
  EXPECT_TRUE(fs::exists(img / "a.png"));
  EXPECT_TRUE(fs::exists(img / "shared.png")) << "another user's document lists it";

  // A Meta that cannot be read might list any image: then no image is removed.
  write_plain(img / "orphan.png", "stray");
  // The unreadable Meta belongs to u2 while u1 is pruned. It still blocks the removal of images,
  // because the image folder is shared; the stale list does not depend on it.
  write_plain(*handout_docs_dir(root(), "EX1", "u2") / "broken.meta.json", "not sealed");
  EXPECT_EQ(prune_stored_handouts(root(), k.bytes(), "EX1", "u1", rows), (std::vector<std::string>{"keep", "no-hash"}));
  EXPECT_TRUE(fs::exists(img / "orphan.png"));

  // No rows: every document of this user goes, and nothing is stale.
  EXPECT_TRUE(prune_stored_handouts(root(), k.bytes(), "EX1", "u1", {}).empty());
  EXPECT_FALSE(fs::exists(docs / "keep.json"));
  EXPECT_TRUE(fs::exists(*handout_docs_dir(root(), "EX1", "u2") / "keep.json"));
}

TEST_F(ContentStoreTest, InstalledDocumentsAreReadOnlyFromThreeSafeParts) {
  vault::SecretKey k = key();
  ASSERT_TRUE(vault::write_sealed(k.bytes(), root() / "EX1" / "v2" / "doc.json", bytes(R"({"blocks":[1]})")));
  // The document path is relative to the root and has exactly three parts: exam, version folder
  // and file name.
  auto installed = read_content_doc(*store_, "u1", {"h1", "EX1", "EX1/v2/doc.json", std::nullopt, 2});
  ASSERT_TRUE(std::holds_alternative<ContentDocInstalled>(installed));
  EXPECT_EQ(*std::get<ContentDocInstalled>(installed).doc, store::testing::parse(R"({"blocks":[1]})"));
  // Too few parts, too many, an empty one, a name that is only a suffix, a suffix in capitals, a
  // step to the parent folder, and last a well-formed path with no file behind it. All give the
  // same answer.
  for (std::string_view bad : {"EX1/doc.json", "EX1/v2/x/doc.json", "EX1//doc.json", "EX1/v2/.json",
                               "EX1/v2/doc.JSON", "EX1/../doc.json", "EX1/v2/missing.json"}) {
    auto doc = read_content_doc(*store_, "u1", {"h1", "EX1", std::string(bad), std::nullopt, 2});
    EXPECT_TRUE(std::holds_alternative<ContentDocUnavailable>(doc)) << bad;
  }
}

// Documents are parsed once per sealing: reading an unchanged file again hands out the same value,
// while a rewrite (even of the same text), another key, a removed file or a plain file is never
// answered from what was kept.
TEST_F(ContentStoreTest, KeptDocumentsFollowEverySealingOfTheirFile) {
  const vault::SecretKey k = key();
  const fs::path path = root() / "EX1" / "v2" / "doc.json";
  ASSERT_TRUE(vault::write_sealed(k.bytes(), path, bytes(R"({"blocks":[1]})")));
  auto first = store_->read_content_json(k.bytes(), path);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, store::testing::parse(R"({"blocks":[1]})"));
  EXPECT_EQ(store_->read_content_json(k.bytes(), path), first) << "an unchanged file is not parsed again";

  ASSERT_TRUE(vault::write_sealed(k.bytes(), path, bytes(R"({"blocks":[2]})")));
  auto updated = store_->read_content_json(k.bytes(), path);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, store::testing::parse(R"({"blocks":[2]})"));
  // The same text is sealed a second time. Values compared by content would be equal here, so the
  // check that follows can pass only because the results are compared by identity.
  ASSERT_TRUE(vault::write_sealed(k.bytes(), path, bytes(R"({"blocks":[2]})")));
  EXPECT_NE(store_->read_content_json(k.bytes(), path), updated) << "a new sealing is read afresh";

  const vault::SecretKey other = vault::SecretKey::random();
  // The file is unchanged and its parsed value was just kept under `k`. Serving it here would hand
  // out content to a caller whose key cannot open the file.
  EXPECT_FALSE(store_->read_content_json(other.bytes(), path)) << "the kept value is only for the key that opened it";

  fs::remove(path);
  EXPECT_FALSE(store_->read_content_json(k.bytes(), path));
  write_plain(path, R"({"blocks":[3]})");
  EXPECT_FALSE(store_->read_content_json(k.bytes(), path)) << "plain files are never content";

  // Bounded: once more documents than are kept have been read, the first is parsed again.
  std::vector<fs::path> docs;
  // The `<=` makes one file more than the store keeps: with a limit of n, the files are d0 to dn.
  for (std::size_t i = 0; i <= ContentStore::kKeptDocuments; ++i) {
    docs.push_back(root() / "EX1" / "v2" / ("d" + std::to_string(i) + ".json"));
    ASSERT_TRUE(vault::write_sealed(k.bytes(), docs.back(), bytes(R"({"blocks":[]})")));
  }
  // `oldest` is held until the comparison, so the second parse of docs[0] is a separate object and
  // cannot be mistaken for the first. Reading the others in between pushes docs[0] out, while the
  // newest one is still kept.
  auto oldest = store_->read_content_json(k.bytes(), docs[0]);
  for (std::size_t i = 1; i < docs.size(); ++i) ASSERT_TRUE(store_->read_content_json(k.bytes(), docs[i]));
  EXPECT_NE(store_->read_content_json(k.bytes(), docs[0]), oldest);
  EXPECT_EQ(store_->read_content_json(k.bytes(), docs.back()), store_->read_content_json(k.bytes(), docs.back()));
}

class HandoutRows : public testing::ExamStore {
 protected:
  HandoutRows() : ExamStore({"vexa-content-rows", 9, 3, 5}) {}
};

TEST_F(HandoutRows, LookupsPreferTheHandoutIdAndListDownloadsById) {
  // Three handouts under the code EX1: h0 hangs on a subject, h1 and h2 on subtopics. They carry
  // no document path, which is what makes them downloadable.
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 4;
  spec.handouts = 3;
  import(spec);
  // h1 belongs to subtopic st1: the subtopic id finds it, its own id wins over a subtopic match.
  auto by_subtopic = find_handout_doc(db(), "st1");
  STORE_ASSERT_OK(by_subtopic);
  ASSERT_TRUE(*by_subtopic);
  EXPECT_EQ((*by_subtopic)->id, "h1");
  EXPECT_EQ((*by_subtopic)->exam_code, "EX1");
  EXPECT_EQ((*by_subtopic)->version, 4);
  EXPECT_EQ((*by_subtopic)->doc_path, "");
  auto exact = find_handout_doc(db(), "h0");
  STORE_ASSERT_OK(exact);
  ASSERT_TRUE(*exact);
  EXPECT_EQ((*exact)->id, "h0");
  // An unknown id is not an error: the outer result succeeds and the optional inside it is empty.
  // The lookups for hidden handouts further down answer in the same way.
  auto none = find_handout_doc(db(), "nope");
  STORE_ASSERT_OK(none);
  EXPECT_FALSE(*none);

  auto rows = list_downloadable_handouts(db(), "EX1");
  STORE_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "h0");
  EXPECT_EQ((*rows)[2].id, "h2");

  auto version = installed_bundle_version(db(), "EX1");
  STORE_ASSERT_OK(version);
  EXPECT_EQ(*version, 4);
  auto exam = exam_id_for_code(db(), "EX1");
  STORE_ASSERT_OK(exam);
  // The exam id is read from the stored row, not put together from the code: EX1 belongs to
  // `exam-TEST`.
  EXPECT_EQ(*exam, "exam-TEST");

  // The marking runs inside a transaction that its caller opens and commits. BEGIN IMMEDIATE takes
  // the write lock at once instead of at the first write.
  ASSERT_TRUE(db().exec("BEGIN IMMEDIATE"));
  STORE_ASSERT_OK(mark_bundles_for_reimport(db(), {"EX1"}));
  ASSERT_TRUE(db().exec("COMMIT"));
  auto installed = installed_bundles(db());
  STORE_ASSERT_OK(installed);
  EXPECT_TRUE(installed->empty());
  auto gone = installed_bundle_version(db(), "EX1");
  STORE_ASSERT_OK(gone);
  EXPECT_FALSE(*gone);
  // A bundle waiting for its re-import hides its handouts, even from a lookup by their own id.
  for (std::string_view id : {"h0", "h1", "st1"}) {
    auto hidden = find_handout_doc(db(), id);
    STORE_ASSERT_OK(hidden);
    EXPECT_FALSE(*hidden) << id;
  }
  auto hidden_rows = list_downloadable_handouts(db(), "EX1");
  STORE_ASSERT_OK(hidden_rows);
  EXPECT_TRUE(hidden_rows->empty());
}

}  // namespace
}  // namespace vexa::content
