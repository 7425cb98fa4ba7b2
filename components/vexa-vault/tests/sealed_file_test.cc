/*
 * Checks the sealed layout, the file handling and the key types against real files in a folder of
 * each test's own. The fixture builds that folder and two keys that differ in one bit, and removes
 * the folder afterwards. Most file tests write with `write_sealed` or `spit`, damage or block
 * something, and then read back through `read_sealed` or `slurp`. Expected sizes and offsets are
 * mostly literal numbers (7, 12, 16, 35), so a change to the format's constants fails here instead
 * of passing unnoticed.
 */
#include "vexa/vault/sealed_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vexa::vault {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Returns the raw bytes as stored, still sealed. A file that cannot be opened gives an empty
// vector.
std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class SealedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vexa-vault-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would otherwise leak files into
    // this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so all the bytes differ and fit without
    // wrapping.
    for (std::size_t i = 0; i < kKeySize; ++i) key_bytes_[i] = static_cast<std::uint8_t>(i * 7 + 1);
    other_key_ = key_bytes_;
    // One flipped bit in the last byte (218 becomes 219) is the smallest possible difference
    // between two keys.
    other_key_[31] ^= 1;
  }
  void TearDown() override { fs::remove_all(dir_); }

  KeyView key() const { return KeyView(key_bytes_); }
  KeyView other_key() const { return KeyView(other_key_); }

  fs::path dir_;
  std::array<std::uint8_t, kKeySize> key_bytes_{};
  std::array<std::uint8_t, kKeySize> other_key_{};
};

TEST_F(SealedFileTest, LayoutIsMagicNonceCiphertextTagAndOpensWithPlainAesGcm) {
  const auto plain = bytes("the quick brown fox");
  const auto sealed = seal(key(), plain);
  // 19 characters plus 35 make 54 bytes: magic 0 to 6, nonce 7 to 18, ciphertext 19 to 37, tag 38
  // to 53.
  ASSERT_EQ(sealed.size(), plain.size() + 35);
  const std::uint8_t magic[] = {0x56, 0x45, 0x58, 0x41, 0x56, 0x31, 0x00};  // "VEXAV1\0"
  EXPECT_TRUE(std::equal(std::begin(magic), std::end(magic), sealed.begin()));

  // Decrypt independently of the vault: nonce at 7..18, ciphertext at 19.., tag in the last 16.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_bytes_.data(), sealed.data() + 7), 1);
  std::vector<std::uint8_t> out(plain.size());
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data() + 19, static_cast<int>(plain.size())), 1);
  std::vector<std::uint8_t> tag(sealed.end() - 16, sealed.end());
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  int fin = 0;
  // Success here means the tag matches, so any AES-GCM implementation that knows the layout can
  // open the data.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out, plain);
}

// With no ciphertext, only magic, nonce and tag remain: 7 + 12 + 16 = 35 bytes, the smallest input
// that `open_sealed` accepts as sealed.
TEST_F(SealedFileTest, EmptyPlaintextIs35BytesAndSealingsDiffer) {
  const auto a = seal(key(), {});
  EXPECT_EQ(a.size(), 35u);
  auto opened = open_sealed(key(), a);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  const auto plain = bytes("same text");
  const auto s1 = seal(key(), plain);
  const auto s2 = seal(key(), plain);
  EXPECT_NE(s1, s2);
  // Compares bytes 7 to 18 alone, since a difference in the whole buffers would not show that the
  // nonce is what changed.
  EXPECT_FALSE(std::equal(s1.begin() + 7, s1.begin() + 19, s2.begin() + 7));  // fresh nonce
}

TEST_F(SealedFileTest, WriteThenReadRoundTripsThroughPrivateFile) {
  // Neither parent folder exists yet, so this also covers their creation by `write_sealed`.
  const fs::path path = dir_ / "nested" / "deeper" / "a.sealed";
  const auto plain = bytes(std::string(5000, 'x') + "end");
  ASSERT_TRUE(write_sealed(key(), path, plain));
  EXPECT_FALSE(fs::exists(fs::path(path.string() + ".vtmp")));
  // 5000 + 3 characters plus 35 give 5038 bytes on disk.
  EXPECT_EQ(fs::file_size(path), plain.size() + 35);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto read = read_sealed(key(), path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::equal(read->begin(), read->end(), plain.begin(), plain.end()));
}

TEST_F(SealedFileTest, WrongKeyAndEveryFlippedByteFailWithoutTouchingTheFile) {
  const fs::path path = dir_ / "k.sealed";
  ASSERT_TRUE(write_sealed(key(), path, bytes("secret value")));
  const auto before = slurp(path);
  const auto mtime = fs::last_write_time(path);

  auto wrong = read_sealed(other_key(), path);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), VaultError::wrong_key());
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(fs::last_write_time(path), mtime);

  // Starts after the magic: a flip in bytes 0 to 6 would turn the content into plain data, which
  // opens. The 12-character secret gives 47 bytes, so the loop covers 12 bytes of nonce, 12 of
  // ciphertext and 16 of tag.
  for (std::size_t i = 7; i < before.size(); ++i) {
    auto tampered = before;
    tampered[i] ^= 0x01;
    auto opened = open_sealed(key(), tampered);
    ASSERT_FALSE(opened) << "byte " << i;
    EXPECT_EQ(opened.error().kind, VaultError::Kind::WrongKey) << "byte " << i;
  }
}

// The magic alone decides between plain and sealed; the length counts only once the magic matches.
// 34 bytes is one short of the minimum, so the same length is refused with the magic and returned
// unchanged without it.
TEST_F(SealedFileTest, FilesWithoutMagicAreDataAndShortSealedFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    bool too_short;
  };
  std::vector<std::uint8_t> magic34(34, 0xAB);
  std::copy(std::begin(kMagic), std::end(kMagic), magic34.begin());
  std::vector<std::uint8_t> other34(34, 0xAB);
  std::vector<std::uint8_t> wrong_magic = seal(key(), bytes("hello"));
  // Index 5 is the digit after "VEXAV". The rest stays a valid sealing, yet all 40 bytes must come
  // back unopened.
  wrong_magic[5] = '2';  // "VEXAV2": not ours, so plain data
  const Case cases[] = {
      {"empty", {}, false},
      {"short plain", bytes("VEXA"), false},
      {"magic only", std::vector<std::uint8_t>(std::begin(kMagic), std::end(kMagic)), true},
      {"34 bytes with magic", magic34, true},
      {"34 bytes without magic", other34, false},
      {"wrong magic", wrong_magic, false},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / "plain";
    // Each case overwrites the same file; `spit` truncates it, so nothing of a longer earlier case
    // remains.
    spit(path, c.content);
    auto read = read_sealed(key(), path);
    if (c.too_short) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), VaultError::too_short()) << c.name;
      EXPECT_EQ(to_string(read.error()), "sealed data too short");
    } else {
      ASSERT_TRUE(read) << c.name;
      EXPECT_TRUE(std::equal(read->begin(), read->end(), c.content.begin(), c.content.end())) << c.name;
    }
  }
}

// The text has 23 characters, so the whole file has 58 bytes. From 35 bytes up a cut file still
// has room for a tag and fails the tag check; below that it is refused by length.
TEST_F(SealedFileTest, TruncatedSealedFilesAreRefused) {
  const fs::path path = dir_ / "t.sealed";
  ASSERT_TRUE(write_sealed(key(), path, bytes("a secret of some length")));
  const auto whole = slurp(path);
  struct Case {
    std::size_t keep;
    VaultError::Kind kind;
  };
  // With 57 bytes the supposed tag starts one byte early, at 41, on the last ciphertext byte. With
  // 35 the first 16 ciphertext bytes are taken for the tag of an empty text.
  for (const Case c : {Case{whole.size() - 1, VaultError::Kind::WrongKey}, Case{35, VaultError::Kind::WrongKey},
                       Case{34, VaultError::Kind::TooShort}, Case{19, VaultError::Kind::TooShort},
                       Case{7, VaultError::Kind::TooShort}}) {
    spit(path, std::span(whole.data(), c.keep));
    auto read = read_sealed(key(), path);
    ASSERT_FALSE(read) << c.keep;
    EXPECT_EQ(read.error().kind, c.kind) << c.keep;
  }
}

TEST_F(SealedFileTest, ErrorTexts) {
  auto missing = read_sealed(key(), dir_ / "missing.sealed");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, VaultError::Kind::Io);
  // The part after "io: " is the system's message for ENOENT, passed through by `to_string`.
  EXPECT_EQ(to_string(missing.error()), "io: No such file or directory");
  EXPECT_EQ(to_string(VaultError::wrong_key()),
            "sealed data does not open with this key (wrong key or tampered)");
}

// The names in `folder` that end in ".vtmp".
std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".vtmp") names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(SealedFileTest, CrashLeftoverVtmpNeverReplacesAGoodFile) {
  const fs::path path = dir_ / "s.sealed";
  const fs::path temp = dir_ / "s.sealed.vtmp";
  ASSERT_TRUE(write_sealed(key(), path, bytes("good")));
  const auto good = slurp(path);

  // A crash between writing the temporary file and the rename leaves a half-written ".vtmp".
  spit(temp, std::vector<std::uint8_t>(good.begin(), good.begin() + 20));
  auto read = read_sealed(key(), path);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "good");

  // A write that cannot replace the target fails, leaves it as it was and no temporary file.
  const fs::path blocked = dir_ / "blocked.sealed";
  // A regular file cannot be renamed over a directory, so this write gets through every step up to
  // the rename and fails there.
  fs::create_directories(blocked / "inside");
  auto failed = write_sealed(key(), blocked, bytes("newer"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // Only the file planted above is left, so the failed write removed its own temporary file.
  EXPECT_EQ(temp_files(dir_), std::vector<std::string>{"s.sealed.vtmp"});

  // The next good write replaces the target; the stray file is never read.
  ASSERT_TRUE(write_sealed(key(), path, bytes("newest")));
  read = read_sealed(key(), path);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "newest");
}

// A write the file system refuses part-way (here: past the process's file size limit) is Io, and
// the target keeps what it held.
TEST_F(SealedFileTest, RefusedWriteIsIoAndKeepsThePreviousContent) {
  const fs::path path = dir_ / "w.sealed";
  ASSERT_TRUE(write_sealed(key(), path, bytes("before")));
  const auto before = slurp(path);

  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit previous = limit;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  limit.rlim_cur = 1024;
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);  // a refused write, not a signal
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Sealed, this is 4096 + 35 = 4131 bytes, well past the limit of 1024, so the failure comes
  // while the temporary file is being written and the target is not yet involved.
  auto written = write_sealed(key(), path, std::vector<std::uint8_t>(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  // Limit and handler are restored before these checks, because a failing ASSERT leaves the test
  // at once and would keep the limit for the tests after it.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, VaultError::Kind::Io);
  EXPECT_EQ(slurp(path), before);
}

// The temporary file is the writer's own: created new (never through a link someone placed at a
// predictable name, never an earlier file with its mode), 0600 whatever the umask, and unique, so
// writers of one path never write into each other's file.
TEST_F(SealedFileTest, TemporaryFileIsCreatedExclusivelyAndPrivately) {
  const fs::path path = dir_ / "t.sealed";
  const fs::path outside = dir_ / "outside";
  spit(outside, bytes("not yours"));
  fs::create_symlink(outside, dir_ / "t.sealed.vtmp");
  // This umask takes the owner's write bit as well: 0600 becomes 0400 at creation, so the 0600
  // expected below shows that the mode is set again explicitly.
  const mode_t old_umask = ::umask(0277);
  auto written = write_sealed(key(), path, bytes("secret"));
  ::umask(old_umask);
  ASSERT_TRUE(written);
  // Had the write gone through the link, this file would now hold sealed bytes.
  EXPECT_EQ(slurp(outside), bytes("not yours"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "t.sealed.vtmp"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The link's name ends in ".vtmp" too and would be counted by the `temp_files` check at the end.
  fs::remove(dir_ / "t.sealed.vtmp");

  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 8; ++w) {
    // `w` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference, which holds because they are joined below.
    writers.emplace_back([&, w] {
      // Length and letter both follow from `w`: writer 2 stores 4002 times 'c'. Any mix of two
      // writers' data would break that pairing.
      const auto value = bytes(std::string(4000 + w, static_cast<char>('a' + w)));
      for (int i = 0; i < 40; ++i) {
        if (!write_sealed(key(), path, value)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto last = read_sealed(key(), path);
  ASSERT_TRUE(last);
  ASSERT_GE(last->size(), 4000u);
  // The first letter tells the expected length, so whichever of the 320 writes came last, the file
  // must be exactly one writer's value.
  EXPECT_EQ(last->size(), 4000u + static_cast<std::size_t>((*last)[0] - 'a'));
  EXPECT_TRUE(std::all_of(last->begin(), last->end(), [&](std::uint8_t c) { return c == (*last)[0]; }));
  EXPECT_TRUE(temp_files(dir_).empty());
}

TEST_F(SealedFileTest, ClearDirEmptiesTheFolderButNeverFollowsLinks) {
  // A missing folder is a success and must not be created by the call.
  EXPECT_TRUE(clear_dir(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  const fs::path folder = dir_ / "secrets";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(folder / "sub" / "deep");
  fs::create_directories(outside);
  spit(outside / "keep", bytes("keep"));
  spit(folder / "a.sealed", bytes("a"));
  spit(folder / ".secrets_canary", bytes("c"));
  spit(folder / "sub" / "deep" / "b", bytes("b"));
  // A link to a folder inside the cleared folder: following it would delete "keep" outside.
  fs::create_directory_symlink(outside, folder / "link");

  ASSERT_TRUE(clear_dir(folder));
  // The folder itself stays; only its content goes.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(SecretKeyTest, MovesWipeTheSourceAndWipingAllocatorKeepsValues) {
  SecretKey a = SecretKey::random();
  // A separate object, so the original value can still be compared after `a` is moved from.
  const SecretKey copy = a.copy();
  SecretKey b = std::move(a);
  EXPECT_TRUE(b == copy);
  // A default-constructed key is all zeros, which is what a move leaves behind.
  EXPECT_TRUE(a == SecretKey{});  // NOLINT(bugprone-use-after-move): moved-from keys are zero

  SecretBytes grow;
  // Growing one by one forces several reallocations, each wiping the old block. The values survive
  // only if they reach the new block before that.
  for (int i = 0; i < 1000; ++i) grow.push_back(static_cast<std::uint8_t>(i));
  // 999 wraps to 999 - 3 * 256 = 231, the same cast as in the loop.
  EXPECT_EQ(grow[999], static_cast<std::uint8_t>(999));
}

}  // namespace
}  // namespace vexa::vault
