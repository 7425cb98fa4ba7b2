// The install job over a real encrypted database: names kept apart, unsafe references dropped,
// extraction progress, staging leftovers, reuse and the checksum; and the version store.
#include "vexa/content/install_job.h"
#include "vexa/content/content_store.h"
#include "vexa/content/testing/exam_fixture.h"
#include "vexa/content/version_store.h"
#include "vexa/store/statement_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexa::content {
namespace {

namespace fs = std::filesystem;

class InstallJob : public testing::ExamStore {
 protected:
  InstallJob() : ExamStore({"vexa-install-job", 3, 5, 9}) {}

  fs::path root() const { return dir_ / "bundles"; }

  fs::path write_zip(const vexa::testing::GeneratedBundle& bundle) {
    const fs::path path = dir_ / ("b" + std::to_string(++zips_) + ".zip");
    std::ofstream(path, std::ios::binary) << bundle.zip();
    return path;
  }

  InstallReply install(const fs::path& zip, std::string code, std::int64_t version,
                       std::optional<std::string> checksum = std::nullopt) {
    InstallInput in;
    in.code = std::move(code);
    in.version = version;
    in.archive = zip;
    in.checksum = std::move(checksum);
    in.bundles_dir = root();
    in.key = key_.copy();
    in.progress = [this](ExamPhase phase, float f) { events_.emplace_back(std::string(exam_phase_name(phase)), f); };
    auto reply = install_bundle(db(), std::move(in));
    EXPECT_TRUE(reply);
    return std::move(*reply);
  }

  std::string stem_images(std::string_view id) {
    auto s = db().prepare("SELECT stem_image_paths_json FROM questions WHERE id = ?1");
    EXPECT_TRUE(s && s->bind_all(id));
    auto v = store::first_row(*s, [](store::Statement& r) { return r.column_optional_text(0); });
    return v && *v && **v ? ***v : "";
  }

  // The phases of events_ in the order they came, each once.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (out.empty() || out.back() != e.first) out.push_back(e.first);
    }
    return out;
  }

  std::int64_t exam_rows() {
    auto s = db().prepare("SELECT COUNT(*) FROM exams");
    EXPECT_TRUE(s);
    auto n = store::first_row(*s, [](store::Statement& r) { return r.column_int64(0); });
    return n && *n ? **n : -1;
  }

  vault::SecretKey key_ = vault::SecretKey::random();
  std::vector<std::pair<std::string, float>> events_;
  int zips_ = 0;
};

TEST_F(InstallJob, SameImageNamesInTwoFoldersAreKeptApart) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 2;
  spec.images = 0;
  auto bundle = vexa::testing::generate_bundle(spec);
  bundle.members.push_back({"images/a/x.png", "first"});
  bundle.members.push_back({"images/b/x.png", "second"});
  bundle.members.push_back({"handouts/x-2.png", "not a handout"});  // skipped: not ".json"
  auto& questions = bundle.data["questions"].as_array();
  questions[0].as_object()["stem_image_paths"] = json::array{"a/x.png", "b/x.png", "../../up.png", "c/a b.png"};
  auto reply = install(write_zip(bundle), "EX1", 2);
  ASSERT_TRUE(reply.result) << describe(reply.result.error());
  EXPECT_EQ(reply.installed, (InstalledMap{{"EX1", 2}}));
  EXPECT_EQ(stem_images("q0"), R"(["EX1/v2/x.png","EX1/v2/x-2.png","EX1/v2/up.png"])");
  auto first = read_content_file(key_.bytes(), root() / "EX1" / "v2" / "x.png");
  auto second = read_content_file(key_.bytes(), root() / "EX1" / "v2" / "x-2.png");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::string(first->begin(), first->end()), "first");
  EXPECT_EQ(std::string(second->begin(), second->end()), "second");
}

TEST_F(InstallJob, ExtractionProgressStagingAndReuse) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 3;
  spec.images = 130;
  spec.image_bytes = 8;
  auto bundle = vexa::testing::generate_bundle(spec);
  const fs::path zip = write_zip(bundle);
  fs::create_directories(root() / "EX1" / "v3.tmp");
  std::ofstream(root() / "EX1" / "v3.tmp" / "stale.png") << "old";

  auto reply = install(zip, "EX1", 3);
  ASSERT_TRUE(reply.result) << describe(reply.result.error());
  std::vector<std::pair<std::string, float>> extracting;
  for (auto& e : events_) {
    if (e.first == "extracting") extracting.push_back(e);
  }
  EXPECT_EQ(extracting, (std::vector<std::pair<std::string, float>>{
                            {"extracting", 1.0f / 130}, {"extracting", 65.0f / 130}, {"extracting", 129.0f / 130},
                            {"extracting", 1.0f}}));
  // The files are written while the database fills, yet the phases reach the caller in order.
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying", "extracting", "installing", "done"}));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v3.tmp"));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v3" / "stale.png"));
  EXPECT_TRUE(fs::exists(root() / "EX1" / "v3" / ".complete"));

  events_.clear();
  auto again = install(zip, "EX1", 3);
  ASSERT_TRUE(again.result);
  EXPECT_TRUE(again.result->files_reused);
  EXPECT_TRUE(again.result->changed_keys.empty());
  EXPECT_EQ(events_[2], (std::pair<std::string, float>{"extracting", 1.0f}));
}

TEST_F(InstallJob, FailedExtractionCommitsNothing) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.images = 3;
  const fs::path zip = write_zip(vexa::testing::generate_bundle(spec));
  // The exam's folder cannot be made: a file stands at its name.
  fs::create_directories(root());
  std::ofstream(root() / "EX1") << "in the way";

  auto failed = install(zip, "EX1", 1);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().kind, BundleError::Kind::Io);
  EXPECT_TRUE(failed.installed.empty());
  EXPECT_EQ(exam_rows(), 0) << "the import ran beside the extraction and was rolled back";
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying"}));

  fs::remove(root() / "EX1");
  events_.clear();
  auto installed = install(zip, "EX1", 1);
  ASSERT_TRUE(installed.result) << describe(installed.result.error());
  EXPECT_EQ(exam_rows(), 1);
  EXPECT_EQ(installed.result->images, 3u);
  EXPECT_TRUE(fs::exists(root() / "EX1" / "v1" / ".complete"));
}

TEST_F(InstallJob, ChecksumIsLowerCaseSha256OfTheArchive) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  const fs::path zip = write_zip(vexa::testing::generate_bundle(spec));
  auto sum = file_checksum(zip);
  ASSERT_TRUE(sum);
  std::string upper = *sum;
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  auto refused = install(zip, "EX1", 1, upper);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, BundleError::Kind::ChecksumMismatch);
  EXPECT_TRUE(refused.installed.empty());
  EXPECT_FALSE(fs::exists(root() / "EX1"));
  EXPECT_TRUE(install(zip, "EX1", 1, *sum).result);

  auto unsafe = install(zip, "../EX1", 1);
  ASSERT_FALSE(unsafe.result);
  EXPECT_EQ(unsafe.result.error(), BundleError::invalid("exam code"));
  EXPECT_EQ(unsafe.installed, (InstalledMap{{"EX1", 1}}));
}

TEST(BundleSpool, ReadsBackWhatWasWrittenAnywhere) {
  auto spool = BundleSpool::create(fs::temp_directory_path() / "vexa-spool-test");
  ASSERT_TRUE(spool);
  std::string data(3 * kSpoolChunk + 123, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  for (std::size_t at = 0; at < data.size(); at += 10007) {
    ASSERT_TRUE((*spool)->append(std::string_view(data).substr(at, 10007)));
  }
  ASSERT_TRUE((*spool)->finish());
  EXPECT_EQ((*spool)->size(), data.size());
  EXPECT_EQ((*spool)->checksum().size(), 7u + 64u);
  for (std::uint64_t at : {0ull, 1ull, kSpoolChunk - 5ull, 2ull * kSpoolChunk, data.size() - 10ull}) {
    std::vector<std::uint8_t> out(100);
    auto got = (*spool)->read_at(at, out);
    ASSERT_TRUE(got);
    const std::size_t want = std::min<std::size_t>(100, data.size() - at);
    ASSERT_EQ(*got, want);
    EXPECT_EQ(std::string(out.begin(), out.begin() + want), data.substr(at, want)) << at;
  }
  // Nothing of the spool stays in its folder.
  EXPECT_TRUE(fs::is_empty(fs::temp_directory_path() / "vexa-spool-test"));
}

TEST(VersionStore, PruneKeepsCurrentAndOtherAccountsVersions) {
  const fs::path root = fs::temp_directory_path() / ("vexa-versions-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"v5", "v6", "v7.tmp", "v7", "version2", "v3a", "v+4"}) fs::create_directories(root / "EX1" / d);
  std::ofstream(root / "EX1" / "notes.txt") << "x";
  ASSERT_TRUE(prune_versions(root, "EX1", 7, {5}));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(root / "EX1")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "v3a", "v5", "v7", "version2"}));
  EXPECT_TRUE(prune_versions(root, "NOPE", 1, {}));

  vault::SecretKey key = vault::SecretKey::random();
  VersionStore vs = open_version_store(root, key);
  EXPECT_TRUE(load_versions_in_use(vs).empty());
  ASSERT_TRUE(record_versions_in_use(vs, "u2", {{"EX1", 6}}));
  ASSERT_TRUE(record_versions_in_use(vs, "u1", {{"EX1", 7}}));
  ASSERT_TRUE(record_versions_in_use(vs, "u3", {}));
  EXPECT_EQ(versions_used_elsewhere(vs, "u1", "EX1"), (std::vector<std::int64_t>{6}));
  auto raw = read_content_file(key.bytes(), root / ".versions_in_use");
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()), R"({"u1":{"EX1":7},"u2":{"EX1":6},"u3":{}})");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vexa::content
