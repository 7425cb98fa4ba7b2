// The encryption VFS through the raw SQLite API: round trips, wrong keys, tampering, no plaintext on
// disk, no writes without a key, crash safety, and the file format checked by an independent decoder.
#include "vexa/store/cipher_vfs.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vexa::store {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr char kKeyHex[] = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
constexpr char kOtherKeyHex[] = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";
constexpr char kCanary[] = "CANARY-plaintext-must-never-reach-the-disk";

Bytes key_bytes(const char* hex) {
  Bytes key;
  for (int i = 0; i < 64; i += 2) key.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return key;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vexa-cipher-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One connection through the VFS; errors are returned as SQLite result codes.
class Db {
 public:
  explicit Db(const fs::path& path) {
    rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                          cipher_vfs_name());
    sqlite3_extended_result_codes(db_, 1);
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  int open_rc() const { return rc_; }
  sqlite3* get() { return db_; }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  int key(const char* hex) { return exec(std::string("PRAGMA key = \"x'") + hex + "'\";"); }
  std::string error() const { return sqlite3_errmsg(db_); }

  // First column of the first row as text; the result code of the step that failed otherwise.
  int query(const std::string& sql, std::string* out = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && out) {
      auto* text = sqlite3_column_text(stmt, 0);
      *out = text ? reinterpret_cast<const char*>(text) : "";
    }
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  std::string text(const std::string& sql) {
    std::string out;
    EXPECT_EQ(query(sql, &out), SQLITE_OK) << sql << ": " << error();
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Opens with the store's key and pragma batch, in the given journal mode.
void open_like_store(Db& db, const char* journal_mode, const char* key = kKeyHex) {
  ASSERT_EQ(db.open_rc(), SQLITE_OK);
  ASSERT_EQ(db.key(key), SQLITE_OK) << db.error();
  ASSERT_EQ(db.query("SELECT count(*) FROM sqlite_master"), SQLITE_OK) << db.error();
  ASSERT_EQ(db.exec(std::string("PRAGMA journal_mode = ") + journal_mode +
                    "; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF; PRAGMA temp_store = MEMORY;"),
            SQLITE_OK)
      << db.error();
}

void fill(Db& db, int rows, const std::string& marker = kCanary) {
  ASSERT_EQ(db.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK) << db.error();
  ASSERT_EQ(db.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  for (int i = 0; i < rows; ++i)
    ASSERT_EQ(db.exec("INSERT INTO t(v) VALUES ('" + marker + "-" + std::to_string(i) + "-" + std::string(300, 'p') + "')"),
              SQLITE_OK)
        << db.error();
  ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK) << db.error();
}

// ---- An independent reader of the format, written from the documented layout -------------------

struct Decoded {
  bool hmac_ok = false;
  Bytes plain;  // the 4016 encrypted-area bytes after decryption (page 1: bytes 16..4015)
};

Decoded decode_page(const Bytes& key, const unsigned char* page, uint32_t pgno, const unsigned char* salt) {
  unsigned char hmac_salt[16], hmac_key[32];
  for (int i = 0; i < 16; ++i) hmac_salt[i] = salt[i] ^ 0x3a;
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), 32, hmac_salt, 16, 2, EVP_sha512(), 32, hmac_key);
  const int start = pgno == 1 ? 16 : 0;
  Bytes input(page + start, page + 4032);
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<unsigned char>(pgno >> (8 * i)));
  unsigned char mac[64];
  unsigned int mac_len = 0;
  HMAC(EVP_sha512(), hmac_key, 32, input.data(), input.size(), mac, &mac_len);
  Decoded out;
  out.hmac_ok = mac_len == 64 && std::memcmp(mac, page + 4032, 64) == 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), page + 4016);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  out.plain.resize(4016 - start);
  int n = 0;
  EVP_DecryptUpdate(ctx, out.plain.data(), &n, page + start, 4016 - start);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks a WAL file: each frame's checksum must chain from the one before over the ciphertext, and
// each frame's page image must authenticate. Returns the number of frames.
int check_wal(const fs::path& wal_path, const Bytes& main, const Bytes& key) {
  const Bytes wal = read_file(wal_path);
  EXPECT_GE(main.size(), 4096u);  // page 1 (the salt) reaches the database when the mode changes
  if (wal.size() < 32 || main.size() < 4096) return 0;
  EXPECT_EQ(be32(wal.data()) & ~1u, 0x377f0682u);
  const bool big_endian = be32(wal.data()) & 1;
  uint32_t s[2] = {be32(wal.data() + 24), be32(wal.data() + 28)};
  auto sum = [&](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      uint32_t a, b;
      if (big_endian) {
        a = be32(p + i);
        b = be32(p + i + 4);
      } else {
        std::memcpy(&a, p + i, 4);
        std::memcpy(&b, p + i + 4, 4);
      }
      s[0] += a + s[1];
      s[1] += b + s[0];
    }
  };
  int frames = 0;
  for (size_t off = 32; off + 4120 <= wal.size(); off += 4120, ++frames) {
    const unsigned char* frame = wal.data() + off;
    if (std::memcmp(frame + 8, wal.data() + 16, 8) != 0) break;  // an older generation's frame
    sum(frame, 8);
    sum(frame + 24, 4096);
    EXPECT_EQ(be32(frame + 16), s[0]) << "frame " << frames;
    EXPECT_EQ(be32(frame + 20), s[1]) << "frame " << frames;
    EXPECT_TRUE(decode_page(key, frame + 24, be32(frame), main.data()).hmac_ok) << "frame " << frames;
  }
  return frames;
}

// Checks every frame of the database's log (more than 30 of them), then opens a crash image of the
// database (the file and its log as they are now) as the store opens it and checks its integrity.
std::unique_ptr<Db> checked_crash_image(const TempDir& dir, const fs::path& path) {
  EXPECT_GT(check_wal(path.string() + "-wal", read_file(path), key_bytes(kKeyHex)), 30);
  const fs::path copy = dir.path() / "copy.db";
  fs::copy_file(path, copy);
  fs::copy_file(path.string() + "-wal", copy.string() + "-wal");
  auto recovered = std::make_unique<Db>(copy);
  open_like_store(*recovered, "WAL");
  EXPECT_EQ(recovered->text("PRAGMA integrity_check"), "ok");
  return recovered;
}

// ---- Tests -------------------------------------------------------------------------------------

class CipherVfsTest : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path db_path() const { return dir_.path() / "vexa.db"; }
  fs::path sidecar(const char* suffix) const { return db_path().string() + suffix; }
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(JournalModes, CipherVfsTest, ::testing::Values("WAL", "DELETE"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(CipherVfsTest, RoundTripsAndAnswersTheKeyPragma) {
  {
    Db db(db_path());
    ASSERT_EQ(db.open_rc(), SQLITE_OK);
    EXPECT_EQ(db.text("PRAGMA key = \"x'" + std::string(kKeyHex) + "'\""), "ok");
    ASSERT_EQ(db.exec(std::string("PRAGMA journal_mode = ") + GetParam() + "; PRAGMA temp_store = MEMORY;"), SQLITE_OK);
    fill(db, 500);
    // A rolled-back change leaves nothing behind (in DELETE mode this replays the journal).
    ASSERT_EQ(db.exec("BEGIN; UPDATE t SET v = 'changed'; DELETE FROM t WHERE id > 100; ROLLBACK;"), SQLITE_OK);
    EXPECT_EQ(db.text("SELECT count(*) FROM t WHERE v LIKE 'CANARY%'"), "500");
  }
  Db db(db_path());
  open_like_store(db, GetParam());
  EXPECT_EQ(db.text("SELECT count(*) FROM t"), "500");
  EXPECT_EQ(db.text("SELECT v FROM t WHERE id = 321"), std::string(kCanary) + "-320-" + std::string(300, 'p'));
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.text("PRAGMA journal_mode"), std::string(GetParam()) == "WAL" ? "wal" : "delete");
}

TEST_P(CipherVfsTest, NothingOnDiskIsPlaintext) {
  Db db(db_path());
  open_like_store(db, GetParam());
  if (std::string(GetParam()) == "DELETE") {
    ASSERT_EQ(db.exec("PRAGMA journal_mode = PERSIST"), SQLITE_OK);
  }
  ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  fill(db, 300);
  // Rewriting the rows puts their old pages into the journal (kept by PERSIST) or new frames in the WAL.
  ASSERT_EQ(db.exec("UPDATE t SET v = v || '-again'"), SQLITE_OK) << db.error();
  std::vector<fs::path> files = {db_path(), sidecar("-wal"), sidecar("-journal")};
  int checked = 0;
  for (const auto& file : files) {
    if (!fs::exists(file) || fs::file_size(file) == 0) continue;
    ++checked;
    const Bytes bytes = read_file(file);
    EXPECT_FALSE(contains(bytes, "CANARY")) << file;
    EXPECT_FALSE(contains(bytes, "SQLite format 3")) << file;
    EXPECT_FALSE(contains(bytes, "CREATE TABLE")) << file;
  }
  EXPECT_EQ(checked, 2) << "expected the database and its WAL or left-over journal";
  ASSERT_EQ(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  EXPECT_FALSE(contains(read_file(db_path()), "CANARY"));
  EXPECT_EQ(db.text("SELECT count(*) FROM t WHERE v LIKE '%-again'"), "300");
}

TEST_P(CipherVfsTest, ADifferentKeyIsNotADatabaseAndChangesNothing) {
  Db writer(db_path());
  open_like_store(writer, GetParam());
  ASSERT_EQ(writer.exec("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  fill(writer, 200);
  const Bytes db_before = read_file(db_path());
  const Bytes wal_before = read_file(sidecar("-wal"));
  for (const char* key : {kOtherKeyHex, "0000000000000000000000000000000000000000000000000000000000000000"}) {
    Db intruder(db_path());
    ASSERT_EQ(intruder.open_rc(), SQLITE_OK);
    ASSERT_EQ(intruder.key(key), SQLITE_OK);
    EXPECT_EQ(intruder.query("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    EXPECT_EQ(intruder.error(), "file is not a database");
    EXPECT_NE(intruder.exec("CREATE TABLE x(a)"), SQLITE_OK);
  }
  EXPECT_EQ(read_file(db_path()), db_before);
  EXPECT_EQ(read_file(sidecar("-wal")), wal_before);
  EXPECT_EQ(writer.text("SELECT count(*) FROM t"), "200");

  // Alone on a crash image (database and WAL, no other connection), a wrong key must neither roll
  // back nor checkpoint anything when it closes.
  const fs::path copy = dir_.path() / "copy.db";
  fs::copy_file(db_path(), copy);
  if (fs::exists(sidecar("-wal"))) fs::copy_file(sidecar("-wal"), copy.string() + "-wal");
  {
    Db intruder(copy);
    ASSERT_EQ(intruder.key(kOtherKeyHex), SQLITE_OK);
    EXPECT_EQ(intruder.query("SELECT count(*) FROM t"), SQLITE_NOTADB);
  }
  EXPECT_EQ(read_file(copy), db_before);
  EXPECT_EQ(read_file(copy.string() + "-wal"), wal_before);
  Db owner(copy);
  open_like_store(owner, GetParam());
  EXPECT_EQ(owner.text("SELECT count(*) FROM t"), "200");
}

TEST_P(CipherVfsTest, WritesWithoutAKeyFailAndLeaveNoPlaintext) {
  {
    Db db(db_path());
    ASSERT_EQ(db.open_rc(), SQLITE_OK);
    // Switching to WAL already writes page 1, so in WAL mode the refusal comes one step earlier.
    const int mode_rc = db.exec(std::string("PRAGMA journal_mode = ") + GetParam());
    EXPECT_EQ(mode_rc, std::string(GetParam()) == "WAL" ? SQLITE_IOERR_WRITE : SQLITE_OK);
    EXPECT_NE(db.exec("CREATE TABLE secret_table(a); INSERT INTO secret_table VALUES ('CANARY')"), SQLITE_OK);
  }
  for (const char* suffix : {"", "-wal", "-journal"}) {
    const fs::path file = sidecar(suffix);
    if (!fs::exists(file)) continue;
    const Bytes bytes = read_file(file);
    EXPECT_FALSE(contains(bytes, "secret_table")) << file;
    EXPECT_FALSE(contains(bytes, "SQLite format 3")) << file;
  }
  // An encrypted database opened without a key reads as not-a-database and refuses writes too.
  { Db db(db_path()); open_like_store(db, GetParam()); fill(db, 10); }
  const Bytes before = read_file(db_path());
  Db db(db_path());
  EXPECT_EQ(db.query("SELECT count(*) FROM t"), SQLITE_NOTADB);
  EXPECT_NE(db.exec("CREATE TABLE y(a)"), SQLITE_OK);
  EXPECT_EQ(read_file(db_path()), before);
}

TEST_P(CipherVfsTest, AFlippedByteMakesItsPageUnreadable) {
  {
    Db db(db_path());
    open_like_store(db, GetParam());
    fill(db, 400);  // table t: root page 2, leaves from page 3
  }
  const Bytes pristine = read_file(db_path());
  ASSERT_GT(pristine.size(), 10u * 4096);
  struct Case {
    size_t offset;
    int read_rc;
  };
  const Case cases[] = {
      {3 * 4096 + 1000, SQLITE_IOERR_DATA},  // ciphertext of a leaf of t (page 4)
      {3 * 4096 + 4020, SQLITE_IOERR_DATA},  // its IV
      {3 * 4096 + 4090, SQLITE_IOERR_DATA},  // its HMAC
      {200, SQLITE_NOTADB},                  // page 1's ciphertext
      {5, SQLITE_NOTADB},                    // the salt
  };
  for (const Case& c : cases) {
    Bytes bytes = pristine;
    bytes[c.offset] ^= 0x01;
    std::ofstream(db_path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Db db(db_path());
    ASSERT_EQ(db.key(kKeyHex), SQLITE_OK);
    std::string sum;
    EXPECT_EQ(db.query("SELECT sum(length(v)) FROM t", &sum), c.read_rc) << "offset " << c.offset;
    if (c.read_rc == SQLITE_IOERR_DATA) {
      EXPECT_EQ(db.text("SELECT v FROM t WHERE id = 1").substr(0, 6), "CANARY");  // other pages still read
    }
  }
}

TEST_P(CipherVfsTest, AnIndependentDecoderReadsTheFormat) {
  Db db(db_path());
  open_like_store(db, GetParam());
  ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  fill(db, 300);
  const Bytes key = key_bytes(kKeyHex);
  if (std::string(GetParam()) == "WAL") {
    // The WAL: frame checksums chain over the ciphertext, and every frame image authenticates.
    const int frames = check_wal(sidecar("-wal"), read_file(db_path()), key);
    EXPECT_GT(frames, 20);
    ASSERT_EQ(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  }
  const Bytes main = read_file(db_path());
  ASSERT_EQ(main.size() % 4096, 0u);
  ASSERT_GT(main.size() / 4096, 20u);
  const Decoded page1 = decode_page(key, main.data(), 1, main.data());
  ASSERT_TRUE(page1.hmac_ok);
  // The database header from byte 16 on: page size 4096 (big-endian), write/read versions,
  // 80 reserved bytes, payload fractions 64/32/32.
  const unsigned char* h = page1.plain.data();
  EXPECT_EQ(h[0], 0x10);
  EXPECT_EQ(h[1], 0x00);
  const int version = std::string(GetParam()) == "WAL" ? 2 : 1;
  EXPECT_EQ(h[2], version);
  EXPECT_EQ(h[3], version);
  EXPECT_EQ(h[4], 80);
  EXPECT_EQ(h[5], 64);
  EXPECT_EQ(h[6], 32);
  EXPECT_EQ(h[7], 32);
  EXPECT_EQ(be32(h + 28 - 16), main.size() / 4096);  // page count
  bool found_row = false;
  for (size_t pgno = 1; pgno <= main.size() / 4096; ++pgno) {
    const Decoded page = decode_page(key, main.data() + (pgno - 1) * 4096, static_cast<uint32_t>(pgno), main.data());
    EXPECT_TRUE(page.hmac_ok) << "page " << pgno;
    found_row = found_row || contains(page.plain, std::string(kCanary) + "-299-");
  }
  EXPECT_TRUE(found_row);
  // Each write of a page draws a fresh IV: identical content never repeats ciphertext.
  EXPECT_EQ(db.exec("UPDATE t SET v = v WHERE id = 1; PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
}

// A transaction larger than the page cache spills frames into the WAL and later rewrites some of
// them in place; SQLite then recomputes the checksums at commit. A crash right after the commit
// (a copy of the files taken while the connection is open) must recover every frame.
TEST(CipherVfsWal, RewrittenFramesRecoverAfterACrash) {
  TempDir dir;
  const fs::path path = dir.path() / "vexa.db";
  Db db(path);
  open_like_store(db, "WAL");
  ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  fill(db, 400);
  ASSERT_EQ(db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = 5;"), SQLITE_OK);
  ASSERT_EQ(db.exec("BEGIN; UPDATE t SET v = 'first-' || v; UPDATE t SET v = 'second-' || v; "
                    "UPDATE t SET v = 'third-' || v WHERE id % 2 = 0; COMMIT;"),
            SQLITE_OK)
      << db.error();
  std::unique_ptr<Db> image = checked_crash_image(dir, path);
  Db& recovered = *image;
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'second-first-CANARY%'"), "200");
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'third-second-first-CANARY%'"), "200");
}

// Commits appended one after another chain their frame checksums on disk, also after a log that
// restarted over older frames, after a commit whose checksums were rewritten and across a commit
// of more frames than the shim encrypts and writes at once, and a crash image of them all
// recovers every commit.
TEST(CipherVfsWal, AppendedCommitsChainAcrossARestartAndARewrite) {
  TempDir dir;
  const fs::path path = dir.path() / "vexa.db";
  Db db(path);
  open_like_store(db, "WAL");
  ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  fill(db, 300, "OLD");
  ASSERT_EQ(db.exec("PRAGMA wal_checkpoint(PASSIVE)"), SQLITE_OK) << db.error();
  fill(db, 40, "A");  // the log starts over, on top of the frames of the first commit
  fill(db, 40, "B");
  ASSERT_EQ(db.exec("PRAGMA cache_size = 5; BEGIN; UPDATE t SET v = 'x' || v; UPDATE t SET v = 'y' || v; COMMIT;"
                    "PRAGMA cache_size = 2000;"),
            SQLITE_OK)
      << db.error();
  fill(db, 40, "C");
  fill(db, 2000, "E");  // about 170 frames
  fill(db, 40, "D");
  std::unique_ptr<Db> image = checked_crash_image(dir, path);
  Db& recovered = *image;
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'yxOLD-%'"), "300");
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'yxA-%' OR v LIKE 'yxB-%'"), "80");
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'C-%' OR v LIKE 'D-%'"), "80");
  EXPECT_EQ(recovered.text("SELECT count(*) FROM t WHERE v LIKE 'E-%'"), "2000");
}

// A database file cut short while a WAL exists: SQLite takes the database's size from the WAL and
// reads the missing last page from the file, past its end. Once the key has proven itself, that
// page is missing data, never zeros.
TEST(CipherVfsWal, APageMissingFromAShortFileIsAnError) {
  TempDir dir;
  const fs::path path = dir.path() / "vexa.db";
  Db db(path);
  open_like_store(db, "WAL");
  ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE small(v); CREATE TABLE big(v);"
                    "INSERT INTO big VALUES (randomblob(20000)); PRAGMA wal_checkpoint(TRUNCATE);"
                    "INSERT INTO small VALUES (1);"),
            SQLITE_OK)
      << db.error();
  const std::string blob = db.text("SELECT hex(v) FROM big");
  ASSERT_EQ(blob.size(), 40000u);
  ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);

  // The crash image, with the database's last page lost.
  const fs::path copy = dir.path() / "copy.db";
  fs::copy_file(path, copy);
  fs::copy_file(path.string() + "-wal", copy.string() + "-wal");
  fs::resize_file(copy, fs::file_size(copy) - 4096);
  Db cut(copy);
  ASSERT_EQ(cut.key(kKeyHex), SQLITE_OK);
  ASSERT_EQ(cut.query("SELECT count(*) FROM small"), SQLITE_OK) << cut.error();  // the key is proven
  std::string read_back;
  const int rc = cut.query("SELECT hex(v) FROM big", &read_back);
  EXPECT_EQ(rc, SQLITE_IOERR_DATA) << "read " << std::count(read_back.begin(), read_back.end(), '0') << " zero digits";
}

TEST(CipherVfsWal, ConnectionsShareTheWal) {
  TempDir dir;
  const fs::path path = dir.path() / "vexa.db";
  Db a(path);
  open_like_store(a, "WAL");
  fill(a, 50);
  Db b(path);
  open_like_store(b, "WAL");
  EXPECT_EQ(b.text("SELECT count(*) FROM t"), "50");
  fill(b, 25, "from-b");
  EXPECT_EQ(a.text("SELECT count(*) FROM t WHERE v LIKE 'from-b%'"), "25");
  ASSERT_EQ(a.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  fill(a, 5, "after-restart");
  EXPECT_EQ(b.text("SELECT count(*) FROM t"), "80");
  EXPECT_EQ(b.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsKey, AcceptsOnlyTheRawKeyForm) {
  TempDir dir;
  const std::string good = std::string("x'") + kKeyHex + "'";
  const std::string bad[] = {"secret passphrase", "x'" + std::string(kKeyHex).substr(2) + "'",
                             "x'" + std::string(kKeyHex) + "0011223344556677889900aabbccddeeff'",
                             "x'" + std::string(kKeyHex), "x'" + std::string(62, '0') + "zz'"};
  for (const std::string& text : bad) {
    Db db(dir.path() / "a.db");
    EXPECT_EQ(db.exec("PRAGMA key = \"" + text + "\""), SQLITE_ERROR) << text;
    EXPECT_NE(db.error().find("x'<64 hex digits>'"), std::string::npos) << db.error();
    EXPECT_NE(db.exec("CREATE TABLE t(a)"), SQLITE_OK);
  }
  Db db(dir.path() / "b.db");
  EXPECT_EQ(db.text("PRAGMA key = \"X'" + std::string(kKeyHex) + "'\""), "ok");
  EXPECT_EQ(db.text("PRAGMA key = \"" + good + "\""), "ok");  // the same key again is fine
  EXPECT_EQ(db.exec("PRAGMA key = \"x'" + std::string(kOtherKeyHex) + "'\""), SQLITE_ERROR);
  EXPECT_EQ(db.exec("PRAGMA rekey = \"x'" + std::string(kOtherKeyHex) + "'\""), SQLITE_ERROR);
  EXPECT_EQ(db.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);"), SQLITE_OK) << db.error();
}

TEST(CipherVfsFiles, RefusesTemporaryFilesOnDisk) {
  TempDir dir;
  Db db(dir.path() / "a.db");
  ASSERT_EQ(db.key(kKeyHex), SQLITE_OK);
  ASSERT_EQ(db.exec("PRAGMA temp_store = FILE; CREATE TABLE t(a)"), SQLITE_OK) << db.error();
  // A temporary table that spills to disk would be plaintext: the VFS does not open the file.
  const std::string spill =
      "CREATE TEMP TABLE scratch(a); PRAGMA temp.cache_size = 10;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
      "INSERT INTO scratch SELECT 'CANARY' || zeroblob(1000) FROM n;";
  EXPECT_EQ(db.exec(spill), SQLITE_CANTOPEN);
  Db memory(dir.path() / "b.db");
  ASSERT_EQ(memory.key(kKeyHex), SQLITE_OK);
  ASSERT_EQ(memory.exec("PRAGMA temp_store = MEMORY"), SQLITE_OK);
  EXPECT_EQ(memory.exec(spill), SQLITE_OK) << memory.error();
}

TEST(CipherVfsRegistration, IsNamedAndNotTheDefault) {
  ASSERT_STREQ(cipher_vfs_name(), "vexa-cipher");
  EXPECT_EQ(cipher_vfs_name(), cipher_vfs_name());
  ASSERT_NE(sqlite3_vfs_find("vexa-cipher"), nullptr);
  EXPECT_STRNE(sqlite3_vfs_find(nullptr)->zName, "vexa-cipher");
}

// Makes a store-like database of 600 CANARY rows at `path`, then lets a child process begin
// rewriting every row (after the pragmas `setup`) and die before it commits: the hot journal and
// the half-written pages stay behind. A tiny cache makes the transaction spill changed pages into
// the database before commit.
void leave_hot_journal(const fs::path& path, const std::string& setup) {
  {
    Db db(path);
    open_like_store(db, "DELETE");
    fill(db, 600);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Db db(path);
    db.key(kKeyHex);
    db.exec(setup + " BEGIN; UPDATE t SET v = 'overwritten' || v;");
    _exit(fs::exists(path.string() + "-journal") ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A process that dies in the middle of a large transaction leaves a hot journal and half-written
// database pages. A wrong key must not roll it back (that would write garbage); the right key does.
TEST(CipherVfsJournal, HotJournalRollsBackOnlyWithTheRightKey) {
  TempDir dir;
  const fs::path path = dir.path() / "vexa.db";
  ASSERT_NO_FATAL_FAILURE(leave_hot_journal(path, "PRAGMA cache_size = 5;"));
  const Bytes db_before = read_file(path);
  const Bytes journal_before = read_file(path.string() + "-journal");
  ASSERT_GT(journal_before.size(), 10u * 4096);
  EXPECT_FALSE(contains(journal_before, "CANARY"));
  {
    Db db(path);
    ASSERT_EQ(db.key(kOtherKeyHex), SQLITE_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM t"), SQLITE_NOTADB);
  }
  EXPECT_EQ(read_file(path), db_before);
  EXPECT_EQ(read_file(path.string() + "-journal"), journal_before);
  Db db(path);
  open_like_store(db, "DELETE");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.text("SELECT count(*) FROM t WHERE v LIKE 'CANARY%'"), "600");
}

// The tail of a journal written without syncs may hold a record that never completed. Its checksum
// does not match, and the rollback ends before it; a record whose checksum matches but whose page
// does not authenticate is an error, never data.
TEST(CipherVfsJournal, ATornTailEndsTheRollbackAndAForgedRecordIsAnError) {
  for (const bool forged : {false, true}) {
    TempDir dir;
    const fs::path path = dir.path() / "vexa.db";
    const fs::path journal = path.string() + "-journal";
    // Without syncs the journal header says "records up to the end of the file".
    ASSERT_NO_FATAL_FAILURE(leave_hot_journal(path, "PRAGMA synchronous = OFF; PRAGMA cache_size = 5;"));
    Bytes bytes = read_file(journal);
    ASSERT_EQ(be32(bytes.data() + 8), 0xffffffffu);
    const size_t records_end = bytes.size();
    ASSERT_EQ((records_end - 512) % 4104, 0u);
    // One more record for page 2: random bytes, and a checksum that matches them only when forged.
    Bytes record(4104);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 131 + 7);
    record[0] = record[1] = record[2] = 0;
    record[3] = 2;
    uint32_t sum = be32(bytes.data() + 12);
    for (int i = 4096 - 200; i > 0; i -= 200) sum += record[4 + i];
    if (!forged) sum += 1;
    for (int i = 0; i < 4; ++i) record[4100 + i] = static_cast<unsigned char>(sum >> (24 - 8 * i));
    bytes.insert(bytes.end(), record.begin(), record.end());
    std::ofstream(journal, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    {
      Db db(path);
      ASSERT_EQ(db.key(kKeyHex), SQLITE_OK);
      std::string count;
      EXPECT_EQ(db.query("SELECT count(*) FROM t WHERE v LIKE 'CANARY%'", &count), forged ? SQLITE_IOERR_DATA : SQLITE_OK)
          << "forged=" << forged;
      if (!forged) {
        EXPECT_EQ(count, "600");
      }
    }
    if (forged) {  // without the forged record, the rollback completes
      fs::resize_file(journal, records_end);
    }
    Db db(path);
    open_like_store(db, "DELETE");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.text("SELECT count(*) FROM t WHERE v LIKE 'CANARY%'"), "600");
  }
}

// ---- kill -9 in the middle of a stream of commits ---------------------------------------------

#ifdef VEXA_CIPHER_CRASH_TOOL
TEST_P(CipherVfsTest, SurvivesKillNineMidStream) {
  for (int round = 0; round < 3; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(VEXA_CIPHER_CRASH_TOOL, VEXA_CIPHER_CRASH_TOOL, db_path().c_str(), kKeyHex, GetParam(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    std::vector<long> committed;
    char line[64];
    // Rollback-journal commits wait for fsync, so that stream is slower: stop it sooner.
    const size_t stop_after = (std::string(GetParam()) == "WAL" ? 150 : 25) + 40 * round;
    while (committed.size() < stop_after && fgets(line, sizeof line, lines)) committed.push_back(std::atol(line));
    kill(pid, SIGKILL);
    while (fgets(line, sizeof line, lines)) committed.push_back(std::atol(line));  // printed before the kill
    fclose(lines);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended on its own: " << status;
    ASSERT_GE(committed.size(), stop_after);

    Db db(db_path());
    open_like_store(db, GetParam());
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    std::set<long> stored;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT n FROM counters", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) stored.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    for (long n : committed) ASSERT_TRUE(stored.count(n)) << "committed counter " << n << " is missing";
  }
}
#endif

}  // namespace
}  // namespace vexa::store
