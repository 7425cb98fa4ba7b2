// The picture store: where files go, which paths a store takes, how they are sealed and served.
#include "vexa/sync/picture_store.h"

#include "vexa/account/account_files.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/records/canonical.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

namespace vexa::sync {
namespace {

// A full 36-character UUID. The last test shows that an id without this form gets no store at all.
constexpr const char* kAccount = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Views the caller's characters without copying them, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class PictureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and dir
    // is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-pictures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    auto opened = account::open_secret_store(dir / "secrets", credentials, "vexa-picture-test");
    ASSERT_TRUE(opened);
    secrets.emplace(std::move(*opened));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  // Declared before secrets and so destroyed after it: the credentials outlive the secret store
  // opened with them.
  account::testing::MemoryCredentialStore credentials;
  std::optional<account::SecretStore> secrets;
};

TEST(PicturePaths, EachStoreTakesOnlyItsOwnPaths) {
  const std::filesystem::path root = "/p";
  // The refused rows each break a rule: store names match by exact case, a path is one folder and
  // one file name, the extension is lower case, and the name before it may not be empty.
  struct Case {
    std::string_view store;
    std::string_view path;
    bool ok;
  } cases[] = {
      {"deck", "abc/1.webp", true},
      {"quiz", "q_1-x/name.jpeg", true},
      {"avatar", "me/a.heic", true},
      {"attachment", "att/file.pdf", true},
      {"deck", "att/file.pdf", false},  // pdf only in the attachment store
      {"Quiz", "q/1.png", false},
      {"pictures", "q/1.png", false},
      {"deck", "../1.png", false},
      {"deck", "a/../1.png", false},
      {"deck", "a\\b.png", false},
      {"deck", "a/b/c.png", false},
      {"deck", "a/b.PNG", false},
      {"deck", "a/.png", false},
      {"deck", "/a/b.png", false},
  };
  for (const Case& c : cases) {
    auto path = store_file_path(root, c.store, c.path);
    EXPECT_EQ(path.has_value(), c.ok) << c.store << " " << c.path;
    // An accepted path is plainly joined: "deck" and "abc/1.webp" under /p give
    // /p/deck/abc/1.webp. Nothing is created there, so acceptance can't depend on the file
    // existing.
    if (path) EXPECT_EQ(*path, root / c.store / c.path);
  }
}

TEST(PicturePaths, ContentTypeByExtension) {
  // Looser than the path check: upper-case JPEG still gets its type, and an unknown or absent
  // extension falls back to application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b.webp", "image/webp"}, {"a/b.jpg", "image/jpeg"},  {"a/b.JPEG", "image/jpeg"},
      {"a/b.png", "image/png"},   {"a/b.gif", "image/gif"},   {"a/b.heic", "image/heic"},
      {"a/b.pdf", "application/pdf"}, {"a/b.bmp", "application/octet-stream"}, {"a/b", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(picture_content_type(path), type) << path;
}

TEST_F(PictureStoreTest, TheStoreKeyComesFromTheDatabaseKeyAndSealsEveryFile) {
  auto store = picture_store_for(dir, *secrets, kAccount);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->directory, account::account_folder(dir, kAccount) / "pictures");
  // The same key the account database opens with.
  auto db_key = secrets->load_or_create_key(account::database_key_name(kAccount));
  ASSERT_TRUE(db_key);
  // False proves that picture_store_for had already made and saved this key; asking for it before
  // that call would create it here instead.
  EXPECT_FALSE(db_key->created);
  PictureStore same = picture_store_at(store->directory, db_key->key.bytes());

  const std::string picture = "\x89PNG\r\n\x1a\n pixels";
  auto sha = write_picture(*store, "deck", "d1/one.png", bytes_of(picture));
  ASSERT_TRUE(sha);
  // The returned digest is that of the plain picture, not of the sealed bytes on disk.
  EXPECT_EQ(*sha, records::sha256_hex(picture));
  auto back = read_picture(same, "deck", "d1/one.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), picture);

  // Sealed on disk: the plaintext is nowhere in the file.
  std::ifstream in(store->directory / "deck" / "d1" / "one.png", std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The explicit length 7 keeps the trailing zero byte in the expected prefix; without it the
  // string would end after six characters.
  EXPECT_TRUE(on_disk.starts_with(std::string("VEXAV1\0", 7)));
  EXPECT_EQ(on_disk.find("pixels"), std::string::npos);

  // Another account's key cannot open it; the file counts as unreadable, a missing one does not.
  std::array<std::uint8_t, 32> other{};
  other.fill(9);
  PictureStore foreign = picture_store_at(store->directory, other);
  EXPECT_FALSE(read_picture(foreign, "deck", "d1/one.png"));
  EXPECT_TRUE(picture_file_unreadable(foreign, "deck", "d1/one.png"));
  EXPECT_FALSE(picture_file_unreadable(*store, "deck", "d1/one.png"));
  EXPECT_FALSE(picture_file_unreadable(*store, "deck", "d1/none.png"));
}

// The store key never changes for a database key: files sealed by an earlier version of the app
// must still open. SHA-256 of the fixed label, a zero byte, and the database key.
TEST(PictureStoreKey, IsTheDigestOfTheFixedLabelAndTheDatabaseKey) {
  std::array<std::uint8_t, 32> db_key{};
  // Gives 1, 8, 15 up to 218: all distinct and within a byte, so a dropped or swapped key byte
  // would change the digest.
  for (std::size_t i = 0; i < db_key.size(); ++i) db_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::string message = "vexa-picture-store-v1";
  // Appended separately because building the string from a literal stops at its first zero byte.
  message.push_back('\0');
  message.append(reinterpret_cast<const char*>(db_key.data()), db_key.size());
  // 21 label characters, 1 zero byte and 32 key bytes.
  ASSERT_EQ(message.size(), 54u);
  const PictureStore store = picture_store_at("unused", db_key);
  std::string key_hex;
  for (std::uint8_t b : store.key.bytes()) {
    // High half first, in lower-case digits, so 0xaf becomes "af".
    key_hex.push_back("0123456789abcdef"[b >> 4]);
    key_hex.push_back("0123456789abcdef"[b & 15]);
  }
  EXPECT_EQ(key_hex, records::sha256_hex(message));
}

TEST_F(PictureStoreTest, AnIdThatIsNotAUuidHasNoStoreAndCreatesNoKey) {
  // The third id is a UUID one digit short; the last tries to step up a folder.
  for (std::string_view id : {"", "abc", "7c9e6679-7425-40de-944b-e07fc1f90ae", "../7c9e6679-7425-40de-944b-e07fc1f9"}) {
    EXPECT_FALSE(picture_store_for(dir, *secrets, id)) << id;
    // The id must be refused before any key is made, or a sealed file would be left behind under
    // its name.
    EXPECT_FALSE(std::filesystem::exists(dir / "secrets" / (account::database_key_name(id) + ".sealed"))) << id;
  }
}

}  // namespace
}  // namespace vexa::sync
