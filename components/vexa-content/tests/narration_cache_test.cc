// The narration cache: paths and their checks, metas, digests, the cue sheet, the lookup of a
// cached episode, the index file with its pruning, and the local listing of the handout screens.
#include "vexa/content/narration_cache.h"
#include "vexa/content/narration_cues.h"
#include "vexa/vault/sealed_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vexa::content {
namespace {

namespace fs = std::filesystem;

// Digests in the accepted form, 64 lower-case hex digits; they are not computed from the episode
// bytes.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Dereferences the result unchecked, so the text must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

// Gives each test its own temporary folder and one fixed key, so that everything sealed in a test
// opens again in it.
class NarrationCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern must be a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "vexa-narration-cache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    key_.fill(9);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // This folder is not made in SetUp; the first write creates it.
  fs::path root() const { return dir_ / "bundles"; }
  KeyView key() const { return key_; }

  // A failed assertion here ends only this helper: the test is marked failed but runs on.
  void episode(std::string_view sha) { ASSERT_TRUE(write_episode(root(), key(), "EX", sha, std::vector<std::uint8_t>{1, 2, 3})); }
  void meta(std::string_view user, std::string_view handout, std::string_view sha) {
    ASSERT_TRUE(write_audio_meta(root(), key(), "EX", user, handout, AudioMeta{std::string(sha), 1000, parse("{}"), ""}));
  }
  // The path is dereferenced unchecked, so pass only names that audio_meta_path accepts.
  bool has_meta(std::string_view user, std::string_view handout) {
    return fs::exists(*audio_meta_path(root(), "EX", user, handout));
  }
  bool has_episode(std::string_view sha) { return episode_exists(root(), "EX", sha); }

  fs::path dir_;
  std::array<std::uint8_t, 32> key_{};
};

TEST_F(NarrationCache, PathsRefuseWhatIsNotASafeName) {
  EXPECT_EQ(episode_path(root(), "EX", kA), root() / "EX" / "handouts" / "audio" / (kA + ".opus"));
  // One upper-case digit is enough to refuse a digest, and so is a length of 63 or 65.
  EXPECT_FALSE(episode_path(root(), "EX", std::string(kA).replace(3, 1, "A")));
  EXPECT_FALSE(episode_path(root(), "EX", kA.substr(1)));
  EXPECT_FALSE(episode_path(root(), "EX", kA + "a"));
  // A handout id ending in ".json" is refused, but the check goes by case, so "h.JSON" passes.
  EXPECT_FALSE(audio_meta_path(root(), "EX", "u1", "h.json"));
  EXPECT_EQ(audio_meta_path(root(), "EX", "u1", "h.JSON"), root() / "EX" / "handouts" / "audio" / "u1" / "h.JSON.meta.json");
  EXPECT_FALSE(audio_meta_path(root(), "EX", ".u", "h"));
  EXPECT_FALSE(narration_folder(root(), "../EX", "u1"));
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(to_hex(bytes), "00ab10");
  EXPECT_EQ(to_hex({}), "");
}

TEST_F(NarrationCache, MetasAndCueSheets) {
  const AudioMeta m{kA, 4200, parse(R"({"cues":[{"t":1,"block":"b"}],"v":2})"), "doc1"};
  // The text is compared whole, so the order of the members is part of the format.
  EXPECT_EQ(audio_meta_json(m), R"({"sha256":")" + kA + R"(","durationMs":4200,"cues":{"cues":[{"t":1,"block":"b"}],"v":2},"sourceDocHash":"doc1"})");
  EXPECT_EQ(parse_audio_meta(audio_meta_json(m)), m);
  EXPECT_EQ(parse_audio_meta(R"({"durationMs":1,"cues":[],"sha256":"x"})")->source_doc_hash, "");
  // The array form is read by position: digest, duration, cues. The digest's form is not checked
  // here, so "x" is accepted.
  EXPECT_EQ(parse_audio_meta(R"(["x",1,{}])")->sha256, "x");
  // A source hash may be absent but not null. A repeated member, a negative duration or text after
  // the object also refuses the whole meta.
  EXPECT_FALSE(parse_audio_meta(R"({"sha256":"x","durationMs":1,"cues":{},"sourceDocHash":null})"));
  EXPECT_FALSE(parse_audio_meta(R"({"sha256":"x","sha256":"y","durationMs":1,"cues":{}})"));
  EXPECT_FALSE(parse_audio_meta(R"({"sha256":"x","durationMs":-1,"cues":{}})"));
  EXPECT_FALSE(parse_audio_meta(R"({"sha256":"x","durationMs":1,"cues":{}} x)"));

  // Times are seconds, turned into rounded milliseconds before the sign is checked: -0.0001
  // becomes 0 and stays, -0.4 becomes -400 and is dropped. A text time or a missing block drops
  // only that cue. Sorting is stable, so b1 stays before b0 at 1000.
  auto cues = parse_cues(parse(R"({"cues":[{"t":2.5,"block":"b2"},{"t":1,"block":"b1"},{"t":1,"block":"b0"},
    {"t":-0.0001,"block":"z"},{"t":-0.4,"block":"neg"},{"t":"3","block":"s"},{"t":4},{"t":0.0625,"block":"h"}]})"));
  std::string got;
  for (const auto& c : cues) got += std::to_string(c.t_ms) + ":" + c.block + " ";
  EXPECT_EQ(got, "0:z 63:h 1000:b1 1000:b0 2500:b2 ");  // 62.5 ms rounds away from zero
  EXPECT_TRUE(parse_cues(parse("[]")).empty());
  EXPECT_TRUE(parse_cues(parse(R"({"cues":{}})")).empty());
}

TEST_F(NarrationCache, LookupNeedsTheEpisodeFileAndReadsTheFirstIndexEntry) {
  meta("u1", "h1", kA);
  EXPECT_FALSE(lookup_cached_episode(root(), key(), "EX", "u1", "h1").meta) << "no episode file: no cache";
  episode(kA);
  EXPECT_EQ(lookup_cached_episode(root(), key(), "EX", "u1", "h1").meta->sha256, kA);

  write_audio_index(root(), key(), "EX", "u1", {{"h1", kA, 5, false}});
  auto index = read_narration_index(root(), key(), "EX", "u1");
  ASSERT_TRUE(index);
  EXPECT_EQ(json::write_json(*index), R"([{"handoutId":"h1","sha256":")" + kA + R"(","durationMs":5,"stale":false}])");
  EXPECT_EQ(lookup_cached_episode(root(), key(), "EX", "u1", "h1").index_digest, kA);

  // The first entry for the handout decides, even without a digest.
  auto folder = *narration_folder(root(), "EX", "u1");
  // Sealed by hand to get an entry with a null digest and a repeated handout. The lookup stops at
  // the first h1 and does not go on to "x".
  const std::string text = R"([{"handoutId":"h1","sha256":null},{"handoutId":"h1","sha256":"x"}])";
  ASSERT_TRUE(vault::write_sealed(key(), folder / "index.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  EXPECT_FALSE(lookup_cached_episode(root(), key(), "EX", "u1", "h1").index_digest);
}

TEST_F(NarrationCache, TheIndexPrunesStaleMetasAndUnreferencedEpisodes) {
  episode(kA);
  episode(kB);
  episode(kC);
  meta("u1", "h1", kA);  // stays: same digest in the new index
  meta("u1", "h2", kB);  // goes: the backend changed its digest
  meta("u2", "h9", kC);  // another user's: keeps kC
  // A stray file in the audio folder, which the pruning is expected to remove as well.
  std::ofstream(*narration_dir(root(), "EX") / "notes.txt") << "x";
  // h2 appears twice, first with a digest that differs from its meta and then with the matching
  // kB. Pruning takes the last item, whereas the lookup takes the first.
  write_audio_index(root(), key(), "EX", "u1", {{"h1", kA, 5, false}, {"h2", "ffff", 5, false}, {"h2", kB, 6, true}});
  EXPECT_TRUE(has_meta("u1", "h1"));
  EXPECT_TRUE(has_meta("u1", "h2")) << "the later item of a handout decides";

  // The backend changed h2's episode: its description goes, and with it the episode no one names.
  write_audio_index(root(), key(), "EX", "u1", {{"h1", kA, 5, false}, {"h2", kC, 6, false}});
  EXPECT_TRUE(has_meta("u1", "h1"));
  EXPECT_FALSE(has_meta("u1", "h2"));
  // kA is still named by h1 of u1 and kC by h9 of u2, while kB lost its only meta. Episodes are
  // shared between users, so the metas of all of them count.
  EXPECT_TRUE(has_episode(kA));
  EXPECT_FALSE(has_episode(kB));
  EXPECT_TRUE(has_episode(kC));
  EXPECT_FALSE(fs::exists(*narration_dir(root(), "EX") / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(*narration_folder(root(), "EX", "u2")));

  // A description that does not open suspends the removal of episode files.
  std::ofstream(*narration_folder(root(), "EX", "u2") / "h8.meta.json") << "plain";
  write_audio_index(root(), key(), "EX", "u1", {});
  EXPECT_FALSE(has_meta("u1", "h1")) << "narration off: every meta of the user goes";
  // No readable meta names kA any more, yet it stays, because the unreadable one might.
  EXPECT_TRUE(has_episode(kA));
  // An empty index is written as an empty list; the file is not removed.
  EXPECT_EQ(json::write_json(*read_narration_index(root(), key(), "EX", "u1")), "[]");

  // An unsafe user writes and removes nothing.
  write_audio_index(root(), key(), "EX", "..", {{"h1", kA, 5, false}});
  EXPECT_TRUE(has_episode(kA));
}

TEST_F(NarrationCache, ListingFollowsExamCodesAndIndexOrder) {
  const std::vector<account::AudioIndexItem> a = {{"h2", kA, 20, false}, {"h1", kA, 10, true}};
  write_audio_index(root(), key(), "EXA", "u1", a);
  write_audio_index(root(), key(), "EXB", "u1", {{"h2", kB, 99, false}, {"h3", kB, 30, false}});
  write_audio_index(root(), key(), "EXC", "u1", {{"h4", kB, 1, false}});
  // h2 is in both exams: the later exam's 99 replaces 20, but h2 keeps its first place in the
  // order. EXC is not asked for, so h4 is absent.
  auto listed = narration_listing(root(), key(), "u1", {{"EXA", 1}, {"EXB", 2}});
  EXPECT_EQ(json::write_json(listed),
            R"({"h2":{"durationMs":99,"stale":false},"h1":{"durationMs":10,"stale":true},"h3":{"durationMs":30,"stale":false}})");
  // A user without an index file gets an empty object.
  EXPECT_EQ(json::write_json(narration_listing(root(), key(), "u2", {{"EXA", 1}})), "{}");

  // Durations as stored, whatever their sign; only a "stale" of true is true; elements without
  // an integer duration, and elements that are not objects, are skipped.
  const std::string text = R"([{"handoutId":"f1","durationMs":1.5},{"handoutId":"f2","durationMs":"7"},
    {"handoutId":"f3","durationMs":0,"stale":"yes"},null,["f4","x",5],{"handoutId":"f5","durationMs":-5,"stale":true},
    {"handoutId":"f6","durationMs":18446744073709551615}])";
  const fs::path folder = *narration_folder(root(), "EXD", "u1");
  // write_audio_index has not run for EXD, so the folder must be made before the index is sealed
  // into it.
  fs::create_directories(folder);
  ASSERT_TRUE(vault::write_sealed(key(), folder / "index.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  // The "yes" of f3 reads as not stale. The duration of f6 is 2^64 - 1, too large for a signed
  // 64-bit integer, so it is skipped like 1.5 and "7".
  EXPECT_EQ(json::write_json(narration_listing(root(), key(), "u1", {{"EXD", 1}})),
            R"({"f3":{"durationMs":0,"stale":false},"f5":{"durationMs":-5,"stale":true}})");
}

}  // namespace
}  // namespace vexa::content
