// The install job over a real encrypted database: names kept apart, unsafe references dropped,
// extraction progress, staging leftovers, reuse and the checksum; and the version store.
#include "vexa/content/install_job.h"
#include "vexa/content/content_store.h"
#include "vexa/content/testing/exam_fixture.h"
#include "vexa/content/version_store.h"
#include "vexa/store/statement_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vexa::content {
namespace {

namespace fs = std::filesystem;

// Builds small exam bundles as zip files, runs install_bundle on them against the fixture's
// database, and checks the outcome in three places: the reply, the content tables, and the version
// folder EX1/vN under root(). Tests pass the requested code and version separately from those
// inside the bundle, so the two can be made to disagree. Progress reports gather in events_ across
// installs, so a test that inspects a second run clears them first. The BundleSpool and
// VersionStore tests do not use this fixture and work in temporary folders of their own.
class InstallJob : public testing::ExamStore {
 protected:
  InstallJob() : ExamStore({"vexa-install-job", 3, 5, 9}) {}

  fs::path root() const { return dir_ / "bundles"; }

  fs::path write_zip(const vexa::testing::GeneratedBundle& bundle) {
    // The counter is raised before use, giving b1.zip, b2.zip and so on, so archives written by
    // one test do not overwrite each other.
    const fs::path path = dir_ / ("b" + std::to_string(++zips_) + ".zip");
    // The stream is a temporary that closes at the end of this statement, so the archive is
    // flushed before its path is handed to an install.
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
    // The input is moved into the install, so it gets its own copy of the key; key_ stays usable
    // for reading files back and for the next install.
    in.key = key_.copy();
    in.progress = [this](ExamPhase phase, float f) { events_.emplace_back(std::string(exam_phase_name(phase)), f); };
    auto reply = install_bundle(db(), std::move(in));
    // There are two layers of result. This outer one is expected to hold even when a bundle is
    // refused; the refusal itself is in reply.result, next to the installed map.
    EXPECT_TRUE(reply);
    return std::move(*reply);
  }

  std::string stem_images(std::string_view id) {
    auto s = db().prepare("SELECT stem_image_paths_json FROM questions WHERE id = ?1");
    EXPECT_TRUE(s && s->bind_all(id));
    auto v = store::first_row(*s, [](store::Statement& r) { return r.column_optional_text(0); });
    // Three layers are checked before the text is reached: the query worked, a row was found, and
    // the column is not NULL. If one of them is missing the result is an empty string.
    return v && *v && **v ? ***v : "";
  }

  // The phases of events_ in the order they came, each once.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // Only neighbouring repeats are folded. A phase that came back after another one would be
      // listed twice, so the comparisons below also catch phases arriving out of order.
      if (out.empty() || out.back() != e.first) out.push_back(e.first);
    }
    return out;
  }

  std::int64_t exam_rows() {
    auto s = db().prepare("SELECT COUNT(*) FROM exams");
    EXPECT_TRUE(s);
    auto n = store::first_row(*s, [](store::Statement& r) { return r.column_int64(0); });
    // A failed count gives -1 rather than 0, so it cannot pass for an empty table in the tests
    // that expect no rows.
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
  // No generated images: the two members added by hand below are then the ones competing for the
  // name x.png.
  spec.images = 0;
  auto bundle = vexa::testing::generate_bundle(spec);
  bundle.members.push_back({"images/a/x.png", "first"});
  bundle.members.push_back({"images/b/x.png", "second"});
  // This has the very name the second image will be given. Being skipped, it must neither take
  // that name nor overwrite the image.
  bundle.members.push_back({"handouts/x-2.png", "not a handout"});  // skipped: not ".json"
  auto& questions = bundle.data["questions"].as_array();
  // The folders are stripped, so a/x.png becomes x.png and b/x.png becomes x-2.png, following the
  // order of the members. "../../up.png" is cut down to up.png inside the version folder, though
  // this test adds no such image. "c/a b.png" is dropped, so four references become three.
  questions[0].as_object()["stem_image_paths"] = json::array{"a/x.png", "b/x.png", "../../up.png", "c/a b.png"};
  auto reply = install(write_zip(bundle), "EX1", 2);
  ASSERT_TRUE(reply.result) << describe(reply.result.error());
  EXPECT_EQ(reply.installed, (InstalledMap{{"EX1", 2}}));
  EXPECT_EQ(stem_images("q0"), R"(["EX1/v2/x.png","EX1/v2/x-2.png","EX1/v2/up.png"])");
  // Reading both files back ties the rewritten references to the right bytes: the member that came
  // first kept the plain name.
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
  // Enough images to see how progress is thinned out: 130 files give four reports, not 130.
  spec.images = 130;
  spec.image_bytes = 8;
  auto bundle = vexa::testing::generate_bundle(spec);
  const fs::path zip = write_zip(bundle);
  fs::create_directories(root() / "EX1" / "v3.tmp");
  // If the staging folder were filled without being emptied first, the rename would carry this
  // file into the finished v3.
  std::ofstream(root() / "EX1" / "v3.tmp" / "stale.png") << "old";
  // A version folder without its marker is not a finished one: it is written afresh, not reused.
  fs::create_directories(root() / "EX1" / "v3");
  std::ofstream(root() / "EX1" / "v3" / "partial.png") << "old";

  auto reply = install(zip, "EX1", 3);
  ASSERT_TRUE(reply.result) << describe(reply.result.error());
  EXPECT_FALSE(reply.result->files_reused);
  std::vector<std::pair<std::string, float>> extracting;
  for (auto& e : events_) {
    if (e.first == "extracting") extracting.push_back(e);
  }
  // Reports come after files 1, 65 and 129, which is 64 apart, and then at completion. The floats
  // can be compared exactly because the expected values are plain float divisions of the same
  // small whole numbers.
  EXPECT_EQ(extracting, (std::vector<std::pair<std::string, float>>{
                            {"extracting", 1.0f / 130}, {"extracting", 65.0f / 130}, {"extracting", 129.0f / 130},
                            {"extracting", 1.0f}}));
  // The files are written while the database fills, yet the phases reach the caller in order.
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying", "extracting", "installing", "done"}));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v3.tmp"));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v3" / "stale.png"));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v3" / "partial.png"));
  EXPECT_TRUE(fs::exists(root() / "EX1" / "v3" / ".complete"));

  // Without this the index used below would point into the first run's reports.
  events_.clear();
  auto again = install(zip, "EX1", 3);
  ASSERT_TRUE(again.result);
  EXPECT_TRUE(again.result->files_reused);
  EXPECT_TRUE(again.result->changed_keys.empty());
  // With the files reused, the third report already says that extraction is complete; no fractions
  // lead up to it.
  EXPECT_EQ(events_[2], (std::pair<std::string, float>{"extracting", 1.0f}));
}

TEST_F(InstallJob, FailedExtractionCommitsNothing) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  // The version is left at the generator's default, which matches the version 1 requested below,
  // as the second install shows.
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
  // The import had started, but its phase is not passed on: the caller never hears "installing"
  // for work that was then rolled back.
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying"}));

  // With the obstacle gone, the same archive and database must succeed, which shows that the
  // failed run left nothing that blocks a retry.
  fs::remove(root() / "EX1");
  events_.clear();
  auto installed = install(zip, "EX1", 1);
  ASSERT_TRUE(installed.result) << describe(installed.result.error());
  EXPECT_EQ(exam_rows(), 1);
  EXPECT_EQ(installed.result->images, 3u);
  EXPECT_TRUE(fs::exists(root() / "EX1" / "v1" / ".complete"));
}

// The file layer as the install uses it, each step recorded (paths relative to the bundles root),
// then done for real; a step named in `fail` fails instead.
class RecordingFiles final : public InstallFiles {
 public:
  explicit RecordingFiles(fs::path root) : root_(std::move(root)) {}
  // The step is recorded first, and the real call is made only if it is not the one chosen to
  // fail. A failing step therefore leaves the disk untouched.
  bool sync_file(const fs::path& p) const override { return step("sync_file", p) && InstallFiles::sync_file(p); }
  bool create_synced(const fs::path& p) const override { return step("create_synced", p) && InstallFiles::create_synced(p); }
  bool sync_folder(const fs::path& p) const override { return step("sync_folder", p) && InstallFiles::sync_folder(p); }
  std::error_code rename(const fs::path& from, const fs::path& to) const override {
    if (!step("rename", from)) return std::make_error_code(std::errc::io_error);
    // The target is added after the check in step(), so `fail` has to name a rename by its source
    // alone, as in "rename EX1/v4.tmp". A rename made to fail is recorded without the arrow.
    steps.back() += " -> " + fs::relative(to, root_).string();
    return InstallFiles::rename(from, to);
  }
  // Mutable because the overridden methods are const yet have to record their calls.
  mutable std::vector<std::string> steps;
  std::string fail;

 private:
  bool step(const char* what, const fs::path& p) const {
    // The root itself comes out as ".", which is how its sync appears in the expected list.
    steps.push_back(std::string(what) + " " + fs::relative(p, root_).string());
    return steps.back() != fail;
  }
  fs::path root_;
};

TEST_F(InstallJob, TheMarkerIsWrittenOnlyOnceTheMembersAreOnDiskAndTheRenameIsSynced) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 4;
  spec.images = 3;
  const fs::path zip = write_zip(vexa::testing::generate_bundle(spec));
  fs::create_directories(root());
  RecordingFiles files(root());
  // `files` is held by reference, so clearing its steps or setting `fail` between runs affects the
  // next call.
  auto run = [&] {
    InstallInput in;
    in.code = "EX1";
    in.version = 4;
    in.archive = zip;
    in.bundles_dir = root();
    in.key = key_.copy();
    in.files = &files;
    return std::move(install_bundle(db(), std::move(in))->result);
  };
  ASSERT_TRUE(run());
  std::vector<std::string> members;
  for (const auto& e : fs::directory_iterator(root() / "EX1" / "v4")) {
    // File names are taken from the finished folder rather than assumed, then written as the
    // staging paths under which they were synced before the rename.
    if (e.path().filename() != ".complete") members.push_back("sync_file EX1/v4.tmp/" + e.path().filename().string());
  }
  ASSERT_EQ(members.size(), 3u);
  // Guards the iterator arithmetic below, which would run past the end if fewer steps had been
  // recorded.
  ASSERT_GE(files.steps.size(), members.size());
  std::vector<std::string> synced(files.steps.begin(), files.steps.begin() + static_cast<std::ptrdiff_t>(members.size()));
  // The order among the members is left open, so both lists are sorted. The steps after them are
  // compared in exact order.
  std::sort(synced.begin(), synced.end());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(synced, members) << "every member first";
  // The order is what makes the marker trustworthy after a crash. It is created once the members
  // are synced, and the staging folder is synced so that its entry lasts. After the rename, EX1 is
  // synced to keep the new name v4, and the root to keep the entry of EX1 itself.
  EXPECT_EQ(std::vector<std::string>(files.steps.begin() + static_cast<std::ptrdiff_t>(members.size()), files.steps.end()),
            (std::vector<std::string>{"create_synced EX1/v4.tmp/.complete", "sync_folder EX1/v4.tmp",
                                      "rename EX1/v4.tmp -> EX1/v4", "sync_folder EX1", "sync_folder ."}));

  // A member that cannot be synced: no marker, no version folder (the install fails).
  fs::remove_all(root() / "EX1");
  files.steps.clear();
  // A step text from the first run can be used again because the same archive yields the same file
  // names.
  files.fail = members[1];
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, BundleError::Kind::Io);
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v4"));
  EXPECT_FALSE(fs::exists(root() / "EX1" / "v4.tmp" / ".complete"));
  for (const std::string& step : files.steps) EXPECT_TRUE(step.starts_with("sync_file ")) << "stopped at the failed sync";
}

TEST_F(InstallJob, ChecksumIsLowerCaseSha256OfTheArchive) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  const fs::path zip = write_zip(vexa::testing::generate_bundle(spec));
  auto sum = file_checksum(zip);
  ASSERT_TRUE(sum);
  std::string upper = *sum;
  // Starts past the seven-character prefix, so only the hash digits change case and the refusal is
  // due to nothing else.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  auto refused = install(zip, "EX1", 1, upper);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, BundleError::Kind::ChecksumMismatch);
  EXPECT_TRUE(refused.installed.empty());
  // The mismatch is found before a folder is made for the exam.
  EXPECT_FALSE(fs::exists(root() / "EX1"));
  EXPECT_TRUE(install(zip, "EX1", 1, *sum).result);

  auto unsafe = install(zip, "../EX1", 1);
  ASSERT_FALSE(unsafe.result);
  EXPECT_EQ(unsafe.result.error(), BundleError::invalid("exam code"));
  // The installed map tells what the database holds, not what this call did: the refused install
  // still reports the EX1 v1 put in just before.
  EXPECT_EQ(unsafe.installed, (InstalledMap{{"EX1", 1}}));
}

TEST_F(InstallJob, ABundleNamingAnotherExamOrVersionIsNotInstalled) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 4;
  const fs::path zip = write_zip(vexa::testing::generate_bundle(spec));
  struct Case {
    std::string code;
    std::int64_t version;
    std::string expected;
  };
  // The bundle says EX1 v4. The requests ask for a newer version, an older one, and another exam
  // with the right version; a refusal names what was asked for first and what was found second.
  for (const Case& c : {Case{"EX1", 5, "EX1 v5"}, Case{"EX1", 3, "EX1 v3"}, Case{"EX2", 4, "EX2 v4"}}) {
    auto refused = install(zip, c.code, c.version);
    ASSERT_FALSE(refused.result) << c.expected;
    EXPECT_EQ(refused.result.error(), BundleError::wrong_bundle(c.expected, "EX1 v4"));
    EXPECT_TRUE(refused.installed.empty()) << c.expected;
    EXPECT_EQ(exam_rows(), 0) << c.expected;
    EXPECT_FALSE(fs::exists(root() / c.code)) << c.expected;
  }
  // The same archive goes in once the request matches, so the refusals above came from the
  // mismatch alone.
  auto installed = install(zip, "EX1", 4);
  ASSERT_TRUE(installed.result) << describe(installed.result.error());
  EXPECT_EQ(installed.installed, (InstalledMap{{"EX1", 4}}));
}

// An archive holding data.json more than once is read with the last one: an earlier copy naming
// another version neither refuses the bundle nor reaches the content tables.
TEST_F(InstallJob, TheLastDataJsonOfTheArchiveIsInstalled) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.version = 2;
  vexa::testing::GeneratedBundle bundle = vexa::testing::generate_bundle(spec);
  bundle.data["version"] = 1;
  bundle.data["exam"].as_object()["name"] = "Earlier copy";
  // The members are taken while the data still says version 1. The data is changed afterwards and
  // appended as a second data.json, so the order of these statements decides which copy is the
  // earlier one.
  std::vector<vexa::testing::ZipMember> members = bundle.all_members();
  bundle.data["version"] = 2;
  bundle.data["exam"].as_object()["name"] = "Later copy";
  members.push_back({"data.json", json::write_json(bundle.data)});
  const fs::path zip = dir_ / "two-data.zip";
  std::ofstream(zip, std::ios::binary) << vexa::testing::write_zip(members);
  auto reply = install(zip, "EX1", 2);
  ASSERT_TRUE(reply.result) << describe(reply.result.error());
  EXPECT_EQ(reply.installed, (InstalledMap{{"EX1", 2}}));
  EXPECT_EQ(exam_rows(), 1);
  auto s = db().prepare("SELECT name FROM exams");
  ASSERT_TRUE(s);
  auto name = store::first_row(*s, [](store::Statement& r) { return r.column_optional_text(0); });
  ASSERT_TRUE(name && *name && **name);
  EXPECT_EQ(***name, "Later copy");
}

// The declared sizes count member by member, skipped members included, and a refused archive
// leaves no trace (small limits keep the archives small; equal to a limit is still within it).
TEST_F(InstallJob, DeclaredSizesPastTheLimitsInstallNothing) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  spec.images = 0;
  const std::vector<vexa::testing::ZipMember> bundle = vexa::testing::generate_bundle(spec).all_members();
  const std::uint64_t data_size = bundle.front().data.size();
  // Worked through with a data size of 1000: an entry may have 1100 bytes and the total 2200. The
  // data plus one entry at its limit make 2100, leaving exactly 100 for a further member; 101
  // would be one too many.
  const ArchiveLimits limits{.max_entry = data_size + 100, .max_total = 2 * data_size + 200};
  auto sized = [](std::string name, std::uint64_t declared) {
    // Has to be read before the name is moved into the member on the next line.
    const bool folder = name.ends_with('/');
    vexa::testing::ZipMember m{std::move(name), folder ? "" : "x"};
    // The declared size is set apart from the real content of one byte or none, so the limits are
    // tested on what the archive claims without writing large files.
    m.declared_size = declared;
    return m;
  };
  auto install_with = [&](std::vector<vexa::testing::ZipMember> extra) {
    // Starts from a copy of the base members, so one case's extras do not carry over into the
    // next.
    std::vector<vexa::testing::ZipMember> members = bundle;
    members.insert(members.end(), extra.begin(), extra.end());
    const fs::path zip = dir_ / ("sized" + std::to_string(++zips_) + ".zip");
    std::ofstream(zip, std::ios::binary) << vexa::testing::write_zip(members);
    InstallInput in;
    in.code = "EX1";
    in.version = 1;
    in.archive = zip;
    in.bundles_dir = root();
    in.key = key_.copy();
    in.limits = limits;
    auto reply = install_bundle(db(), std::move(in));
    EXPECT_TRUE(reply);
    return std::move(reply->result);
  };
  struct Case {
    const char* what;
    std::vector<vexa::testing::ZipMember> extra;
    const char* error;
  };
  // Each case crosses one limit alone. The first stays 99 bytes below the total; in the second
  // both extras are within the entry limit and only the sum is a byte over, which shows that a
  // directory's declared size counts too.
  const Case refusals[] = {
      {"one entry a byte past its limit", {sized("notes/a.txt", limits.max_entry + 1)}, "entry too large"},
      {"a directory a byte past the total",
       {sized("notes/a.txt", limits.max_entry), sized("notes/", 101)},
       "bundle too large"},
  };
  for (const Case& c : refusals) {
    auto refused = install_with(c.extra);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), BundleError::archive(c.error)) << c.what;
    EXPECT_EQ(exam_rows(), 0) << c.what;
    EXPECT_FALSE(fs::exists(root() / "EX1")) << c.what;
  }
  // The same members as the second refusal with one byte less. Their false sizes do no harm to the
  // install because these members are skipped, not unpacked.
  auto at_limits = install_with({sized("notes/a.txt", limits.max_entry), sized("notes/", 100)});
  ASSERT_TRUE(at_limits) << describe(at_limits.error());
  EXPECT_EQ(exam_rows(), 1);
}

// Members are read only when stored or deflated and not encrypted: any other member fails the whole
// install with the archive reader's message, even one the reader could unpack.
TEST_F(InstallJob, MembersNeitherStoredNorDeflatedOrEncryptedInstallNothing) {
  vexa::testing::BundleSpec spec;
  spec.code = "EX1";
  const std::pair<const char*, const char*> cases[] = {
      {"bzip2-member", "Compression method not supported"},
      {"encrypted-member", "Encryption method not supported"},
  };
  for (const auto& [fixture, message] : cases) {
    // Adds the fixture's name to a failure message, since both cases run through the same checks.
    SCOPED_TRACE(fixture);
    const fs::path zip = dir_ / (std::string(fixture) + ".zip");
    std::ofstream(zip, std::ios::binary) << vexa::testing::fixture_zip(fixture, spec);
    auto refused = install(zip, "EX1", 1);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(), BundleError::archive(message)) << describe(refused.result.error());
    EXPECT_TRUE(refused.installed.empty());
    EXPECT_EQ(exam_rows(), 0);
    EXPECT_FALSE(fs::exists(root() / "EX1"));
  }
}

TEST(BundleSpool, ReadsBackWhatWasWrittenAnywhere) {
  auto spool = BundleSpool::create(fs::temp_directory_path() / "vexa-spool-test");
  ASSERT_TRUE(spool);
  // Three full chunks and a partial one, so the short last chunk is covered as well.
  std::string data(3 * kSpoolChunk + 123, '\0');
  // The first term repeats after 256 bytes; the second shifts the pattern by one for each block of
  // 4096. Byte 0 is 0 and byte 4096 is 1, so a read from a neighbouring block would be noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  for (std::size_t at = 0; at < data.size(); at += 10007) {
    ASSERT_TRUE((*spool)->append(std::string_view(data).substr(at, 10007)));
  }
  // The size, the checksum and the reads below are taken after the spool is finished.
  ASSERT_TRUE((*spool)->finish());
  EXPECT_EQ((*spool)->size(), data.size());
  // A prefix of seven characters and the 64 hex digits of a SHA-256, the same form file_checksum
  // gives.
  EXPECT_EQ((*spool)->checksum().size(), 7u + 64u);
  // The reads cover the start, an odd offset, a range across a chunk boundary, an exact chunk
  // start, and the end, where only 10 of the 100 bytes asked for exist. The suffixes keep the
  // list's elements of one type, which the loop needs.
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

TEST(VersionStore, StagingFoldersLeftByAnInterruptedInstallAreSweptAtStart) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("vexa-sweep-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Beside real staging folders, one of them not empty, stand names that must survive: a finished
  // version, a handouts folder, vx.tmp, which has no number, and a staging name below a hidden
  // folder.
  for (const char* d : {"EX1/v5", "EX1/v6.tmp/images", "EX1/v12.tmp", "EX1/handouts/docs", "EX1/vx.tmp", "EX2/v1.tmp",
                        ".hidden/v1.tmp"}) {
    fs::create_directories(root / d);
  }
  std::ofstream(root / "EX1" / "v6.tmp" / "images" / "a.png") << "x";
  // A staging name may also belong to a plain file; it is swept like a folder.
  std::ofstream(root / "EX1" / "v7.tmp") << "a half-made staging entry";
  std::ofstream(root / ".versions_in_use") << "x";
  sweep_stale_versions(root);
  std::set<std::string> left;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    left.insert(fs::relative(it->path(), root).string());
  }
  // EX2 stays although its only entry was removed: the sweep takes staging entries, not the exam
  // folders around them.
  EXPECT_EQ(left, (std::set<std::string>{".hidden", ".hidden/v1.tmp", ".versions_in_use", "EX1", "EX1/handouts",
                                         "EX1/handouts/docs", "EX1/v5", "EX1/vx.tmp", "EX2"}));
  sweep_stale_versions(root / "missing");  // nothing there: nothing to do
  fs::remove_all(root);
}

TEST(VersionStore, PruneKeepsCurrentAndOtherAccountsVersions) {
  const fs::path root = fs::temp_directory_path() / ("vexa-versions-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"v5", "v6", "v6.tmp.tmp", "v7.tmp", "v7", "version2", "v3a", "v+4"}) {
    fs::create_directories(root / "EX1" / d);
  }
  std::ofstream(root / "EX1" / "notes.txt") << "x";
  // Version 7 is current and 5 is protected. Version 6 goes, and so do the staging names, even
  // v7.tmp, and "v+4". Names such as v3a and version2 do not count as versions and stay.
  ASSERT_TRUE(prune_versions(root, "EX1", 7, {5}));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(root / "EX1")) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "v3a", "v5", "v7", "version2"}));
  // An exam without a folder counts as success, not as an error.
  EXPECT_TRUE(prune_versions(root, "NOPE", 1, {}));

  vault::SecretKey key = vault::SecretKey::random();
  VersionStore vs = open_version_store(root, key);
  // No record has been written under this root yet, and that reads as an empty one.
  EXPECT_TRUE(load_versions_in_use(vs).empty());
  ASSERT_TRUE(record_versions_in_use(vs, "u2", {{"EX1", 6}}));
  ASSERT_TRUE(record_versions_in_use(vs, "u1", {{"EX1", 7}}));
  ASSERT_TRUE(record_versions_in_use(vs, "u3", {}));
  ASSERT_TRUE(record_versions_in_use(vs, "u4", {{"EX1", 0}}));  // set back for re-import: protects nothing
  // The asking account's own version 7 is left out and so is the 0 of u4, which leaves the 6 of
  // u2.
  EXPECT_EQ(versions_used_elsewhere(vs, "u1", "EX1"), (std::vector<std::int64_t>{6}));
  // An account's new record replaces its whole entry.
  ASSERT_TRUE(record_versions_in_use(vs, "u2", {{"EX2", 1}}));
  EXPECT_TRUE(versions_used_elsewhere(vs, "u1", "EX1").empty());
  auto raw = read_content_file(key.bytes(), root / ".versions_in_use");
  ASSERT_TRUE(raw);
  // Accounts are written in sorted order, not in the order recorded. An empty record and a version
  // 0 are both kept in the file; the 0 is passed over only when versions in use are looked up.
  EXPECT_EQ(std::string(raw->begin(), raw->end()), R"({"u1":{"EX1":7},"u2":{"EX2":1},"u3":{},"u4":{"EX1":0}})");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vexa::content
