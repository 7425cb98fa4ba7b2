// The "vexa-cipher" VFS: SQLCipher 4's page format, applied below SQLite as a shim over "unix".
//
// On-disk page (4096 bytes; SQLite sees 4016 usable bytes because 80 bytes per page are reserved):
//
//   page 1:       [0,16) salt (random, plaintext) | [16,4016) AES-256-CBC ciphertext | IV | HMAC
//   other pages:  [0,4016) AES-256-CBC ciphertext                                   | IV | HMAC
//   IV   = [4016,4032): 16 random bytes, fresh on every write of the page
//   HMAC = [4032,4096): HMAC-SHA512(hmac key, ciphertext || IV || page number as little-endian u32)
//
//   AES key  = the raw 32-byte key given as PRAGMA key = "x'<64 hex digits>'"; CBC without padding.
//   HMAC key = PBKDF2-HMAC-SHA512(raw key, salt with every byte XOR 0x3a, 2 iterations, 32 bytes).
//   SQLite's view of page 1 carries "SQLite format 3\0" where the salt is stored; the rest of the
//   database header (page size, reserved bytes = 80, ...) is inside the ciphertext.
//
// The rollback journal and the WAL hold the same encrypted page images, so a page can move between
// them and the database file unchanged. Their own headers (journal header, page numbers, WAL header,
// frame headers) stay as SQLite writes them, except that every checksum is computed over the
// ciphertext: this shim recomputes a WAL frame's checksum when the frame is appended, and translates
// journal record checksums between SQLite's plaintext view and the ciphertext on disk. Full-frame WAL
// reads (recovery, checksum rewrites) see the raw ciphertext, so SQLite's own validation of the WAL
// runs over exactly the bytes on disk, and a checkpoint copies page images from the WAL into the
// database as they are. The wal-index passes through; it holds no page content, but SQLite's own
// frame checksums in its header are computed over plaintext, so the store keeps it in memory
// (exclusive locking mode) instead of in a "-shm" file.
//
// Rules: no key, no write (nothing ever reaches the disk in plaintext); a page that fails its HMAC is
// an error, never data (page 1, or any page before the key has proven itself, reads as SQLITE_NOTADB
// so a wrong key shows as "file is not a database"; later failures are SQLITE_IOERR_DATA), and so is a
// whole page read past the end of a database file once the key has opened a page; a key that
// opens neither page 1 nor the first record of a hot journal never writes or truncates the file. Only the
// main database, its journal and its WAL may be opened through this VFS: temporary files are refused
// (the store keeps them in memory with temp_store = MEMORY). Memory-mapped I/O is never offered, so
// SQLite cannot read ciphertext pages directly.
#include "vexa/store/cipher_vfs.h"

#include "wide_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

namespace vexa::store {
namespace {

constexpr int kPageSize = 4096;
constexpr int kReserve = 80;
constexpr int kIvOffset = kPageSize - kReserve;  // 4016
constexpr int kIvSize = 16;
constexpr int kHmacOffset = kIvOffset + kIvSize;  // 4032
constexpr int kHmacSize = 64;
constexpr int kSaltSize = 16;
constexpr int kKeySize = 32;
constexpr int kWalHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;
constexpr int kFrameSize = kFrameHeaderSize + kPageSize;
constexpr int kJournalRecordSize = kPageSize + 8;
constexpr char kVfsName[] = "vexa-cipher";
constexpr unsigned char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

using Page = std::array<unsigned char, kPageSize>;

uint32_t get_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The rollback journal's record checksum samples every 200th byte from the end of the page.
uint32_t journal_sample_sum(const unsigned char* page) {
  uint32_t sum = 0;
  for (int i = kPageSize - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// SQLite's WAL checksum (Fletcher-like, over 32-bit words in the WAL's declared byte order).
void wal_checksum(bool big_endian, const unsigned char* data, int n, uint32_t s[2]) {
  for (int i = 0; i < n; i += 8) {
    uint32_t a, b;
    if (big_endian) {
      a = get_be32(data + i);
      b = get_be32(data + i + 4);
    } else {
      std::memcpy(&a, data + i, 4);
      std::memcpy(&b, data + i + 4, 4);
    }
    s[0] += a + s[1];
    s[1] += b + s[0];
  }
}

int raw_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return f->pMethods->xRead(f, buf, n, off);
}
int raw_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return f->pMethods->xWrite(f, buf, n, off);
}

// Key material and cipher state of one database connection's file set (main, journal, WAL).
// Used only by the connection's thread, so it needs no lock of its own.
class Codec {
 public:
  Codec() = default;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(hmac_key_, sizeof hmac_key_);
    OPENSSL_cleanse(recent_plain_.data(), recent_plain_.size());
    OPENSSL_cleanse(iv_pool_.data(), iv_pool_.size());
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    EVP_MAC_CTX_free(mac_ctx_);
    EVP_MAC_free(mac_);
  }

  bool keyed() const { return keyed_; }
  bool same_key(const unsigned char* key) const { return keyed_ && CRYPTO_memcmp(key, key_, kKeySize) == 0; }

  // Sets the key once; the cipher contexts keep their key schedules for the life of the file set.
  bool set_key(const unsigned char* key) {
    if (enc_ || dec_ || mac_ || mac_ctx_) return false;  // a failed set-up is not retried on this file set
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    if (!enc_ || !dec_ || !mac_ctx_) return false;
    if (EVP_EncryptInit_ex(enc_, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec_, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1)
      return false;
    EVP_CIPHER_CTX_set_padding(enc_, 0);
    EVP_CIPHER_CTX_set_padding(dec_, 0);
    if (wide::available()) {
      wide_.reset(new (std::nothrow) WideKeys);
      if (wide_) wide::expand_aes256_key(key, wide_->aes);
    }
    std::memcpy(key_, key, kKeySize);
    keyed_ = true;
    return ensure_salt();
  }

  void attach_main(sqlite3_file* real) { main_ = real; }
  void detach_main() { main_ = nullptr; }
  void attach_journal(sqlite3_file* real) { journal_ = real; }
  void detach_journal(sqlite3_file* real) {
    if (journal_ == real) journal_ = nullptr;
  }

  // Encrypts SQLite's plaintext page into its on-disk form.
  bool encrypt(uint32_t pgno, const unsigned char* plain, unsigned char* out) {
    if (!ensure_salt()) return false;
    const int off = pgno == 1 ? kSaltSize : 0;
    if (!next_iv(out + kIvOffset)) return false;
    int n = 0;
    if (EVP_EncryptInit_ex(enc_, nullptr, nullptr, nullptr, out + kIvOffset) != 1 ||
        EVP_EncryptUpdate(enc_, out + off, &n, plain + off, kIvOffset - off) != 1 || n != kIvOffset - off)
      return false;
    if (pgno == 1) std::memcpy(out, salt_, kSaltSize);
    return hmac(pgno, out, out + kHmacOffset);
  }

  // Encrypts pages in place (each buffer holds SQLite's plaintext page and receives its on-disk
  // form); false when any of them did not encrypt. Where the CPU allows, pages other than page 1
  // (whose salt makes it shorter) go through the wide kernels up to eight at a time, the lanes
  // spread evenly over the calls; OpenSSL authenticates a call of one or two pages faster.
  bool encrypt_in_place(int count, const uint32_t* pgnos, unsigned char* const* pages) {
    if (!wide_ || !ensure_salt()) {
      for (int i = 0; i < count; ++i)
        if (!encrypt(pgnos[i], pages[i], pages[i])) return false;
      return true;
    }
    int lanes = 0;
    uint32_t lane_pgnos[wide::kMaxLanes];
    unsigned char* lane_pages[wide::kMaxLanes];
    int others = 0;
    for (int i = 0; i < count; ++i) others += pgnos[i] != 1;
    int calls = (others + wide::kMaxLanes - 1) / wide::kMaxLanes;
    for (int i = 0; i < count; ++i) {
      if (pgnos[i] == 1) {
        if (!encrypt(1, pages[i], pages[i])) return false;
        continue;
      }
      lane_pgnos[lanes] = pgnos[i];
      lane_pages[lanes++] = pages[i];
      if (lanes == (others + calls - 1) / calls) {
        if (!encrypt_lanes(lanes, lane_pgnos, lane_pages)) return false;
        others -= lanes;
        --calls;
        lanes = 0;
      }
    }
    return true;
  }

  // Verifies and decrypts an on-disk page; false when its HMAC does not match (nothing is output).
  bool decrypt(uint32_t pgno, const unsigned char* in, unsigned char* out) {
    if (!verify(pgno, in)) return false;
    const int off = pgno == 1 ? kSaltSize : 0;
    int n = 0;
    if (EVP_DecryptInit_ex(dec_, nullptr, nullptr, nullptr, in + kIvOffset) != 1 ||
        EVP_DecryptUpdate(dec_, out + off, &n, in + off, kIvOffset - off) != 1 || n != kIvOffset - off)
      return false;
    if (pgno == 1) std::memcpy(out, kSqliteMagic, kSaltSize);
    std::memcpy(out + kIvOffset, in + kIvOffset, kReserve);
    verified_ = true;
    return true;
  }

  bool verify(uint32_t pgno, const unsigned char* in) {
    if (!ensure_salt()) return false;
    unsigned char mac[kHmacSize];
    return hmac(pgno, in, mac) && CRYPTO_memcmp(mac, in + kHmacOffset, kHmacSize) == 0;
  }

  // The code for a page that fails authentication. A key that has never opened a page and opens
  // neither page 1 of the database nor the first journal record is the wrong key: SQLite then says
  // "file is not a database".
  int failure_code(uint32_t pgno, const char* where) {
    int rc = SQLITE_IOERR_DATA;
    if (pgno == 1 || !key_proven()) rc = SQLITE_NOTADB;
    sqlite3_log(rc, "vexa-cipher: page %u in the %s fails authentication", pgno, where);
    return rc;
  }

  // Changing the database file needs a key that is proven (or a file with nothing to prove it by).
  bool may_modify() { return key_proven(); }

  // Whether this key has opened a page of this file set (not merely found nothing to judge by).
  bool key_verified() { return key_proven() && verified_; }

  // The last page read from the WAL or the journal, kept so that writing the same content back into
  // the database (checkpoint, rollback) stores the already-authenticated ciphertext unchanged.
  void remember(uint32_t pgno, const unsigned char* plain, const unsigned char* cipher) {
    copied_pgno_ = 0;
    recent_pgno_ = pgno;
    std::memcpy(recent_plain_.data(), plain, kPageSize);
    std::memcpy(recent_cipher_.data(), cipher, kPageSize);
  }
  const unsigned char* recent_cipher_for(uint32_t pgno, const unsigned char* plain) const {
    if (recent_pgno_ != pgno || std::memcmp(recent_plain_.data(), plain, kIvOffset) != 0) return nullptr;
    return recent_cipher_.data();
  }
  void forget_recent() { recent_pgno_ = 0; }

  // A checkpoint reads each page from the WAL only to write it into the database unchanged: between
  // SQLITE_FCNTL_CKPT_START and the end of that copy loop, WAL pages travel as ciphertext (their HMAC
  // binds them to their page number, not to the file) instead of being decrypted and encrypted again.
  // SQLite does not report a failed loop's end, so any other use of the files ends the copy first.
  void begin_checkpoint_copy() { copying_ = true; }
  void end_checkpoint_copy() {
    copying_ = false;
    copied_pgno_ = 0;
  }
  bool copying() const { return copying_; }
  void copied(uint32_t pgno, const unsigned char* cipher) {
    recent_pgno_ = 0;
    copied_pgno_ = pgno;
    std::memcpy(recent_cipher_.data(), cipher, kPageSize);
  }
  bool is_copied(uint32_t pgno, const unsigned char* data) const {
    return copying_ && copied_pgno_ == pgno && std::memcmp(recent_cipher_.data(), data, kPageSize) == 0;
  }

  void salt_written() { salt_on_disk_ = true; }

 private:
  // Fresh random IVs, drawn 256 at a time: one RAND_bytes call per page would cost as much as a
  // fifth of the page's encryption.
  bool next_iv(unsigned char* iv) {
    if (iv_used_ == iv_pool_.size()) {
      if (RAND_bytes(iv_pool_.data(), static_cast<int>(iv_pool_.size())) != 1) return false;
      iv_used_ = 0;
    }
    std::memcpy(iv, iv_pool_.data() + iv_used_, kIvSize);
    std::memset(iv_pool_.data() + iv_used_, 0, kIvSize);
    iv_used_ += kIvSize;
    return true;
  }

  // Pages other than page 1, encrypted side by side.
  bool encrypt_lanes(int lanes, const uint32_t* pgnos, unsigned char* const* pages) {
    const unsigned char* in[wide::kMaxLanes];
    const unsigned char* iv[wide::kMaxLanes];
    const unsigned char* tail[wide::kMaxLanes];
    unsigned char* mac[wide::kMaxLanes];
    unsigned char le[wide::kMaxLanes][4];
    for (int i = 0; i < lanes; ++i) {
      if (!next_iv(pages[i] + kIvOffset)) return false;
      in[i] = pages[i];
      iv[i] = pages[i] + kIvOffset;
      for (int b = 0; b < 4; ++b) le[i][b] = static_cast<unsigned char>(pgnos[i] >> (8 * b));
      tail[i] = le[i];
      mac[i] = pages[i] + kHmacOffset;
    }
    wide::aes256_cbc_encrypt(wide_->aes, lanes, in, pages, iv, kIvOffset);
    if (lanes < 3) {
      for (int i = 0; i < lanes; ++i)
        if (!hmac(pgnos[i], pages[i], mac[i])) return false;
      return true;
    }
    wide::hmac_sha512(wide_->hmac, lanes, in, kHmacOffset, tail, 4, mac);
    return true;
  }

  bool hmac(uint32_t pgno, const unsigned char* page, unsigned char* out) {
    const int off = pgno == 1 ? kSaltSize : 0;
    const unsigned char le[4] = {static_cast<unsigned char>(pgno), static_cast<unsigned char>(pgno >> 8),
                                 static_cast<unsigned char>(pgno >> 16), static_cast<unsigned char>(pgno >> 24)};
    size_t len = 0;
    return EVP_MAC_init(mac_ctx_, nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(mac_ctx_, page + off, kHmacOffset - off) == 1 && EVP_MAC_update(mac_ctx_, le, 4) == 1 &&
           EVP_MAC_final(mac_ctx_, out, &len, kHmacSize) == 1 && len == kHmacSize;
  }

  // The salt lives in the first 16 bytes of the database file. A file that has none yet gets a random
  // salt, which the first write of page 1 stores.
  bool ensure_salt() {
    if (salt_on_disk_) return true;
    unsigned char salt[kSaltSize];
    if (main_ && raw_read(main_, salt, kSaltSize, 0) == SQLITE_OK) {
      salt_on_disk_ = true;
      if (have_salt_ && std::memcmp(salt, salt_, kSaltSize) == 0) return true;
      std::memcpy(salt_, salt, kSaltSize);
    } else if (!have_salt_) {
      if (RAND_bytes(salt_, kSaltSize) != 1) return false;
    } else {
      return true;
    }
    have_salt_ = true;
    return derive_hmac_key();
  }

  bool derive_hmac_key() {
    unsigned char hmac_salt[kSaltSize];
    for (int i = 0; i < kSaltSize; ++i) hmac_salt[i] = salt_[i] ^ 0x3a;
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key_), kKeySize, hmac_salt, kSaltSize, 2, EVP_sha512(),
                          kKeySize, hmac_key_) != 1)
      return false;
    if (wide_) wide::prepare_hmac_sha512_key(hmac_key_, kKeySize, wide_->hmac);
    char digest[] = "SHA512";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    return EVP_MAC_init(mac_ctx_, hmac_key_, kKeySize, params) == 1;
  }

  // Whether this key is known to be the database's: it has opened a page, or it opens page 1 of the
  // database or the first record of a hot journal (page 1 may be torn when the journal is hot). A
  // file with neither has nothing to judge by, and any key is as good as another.
  bool key_proven() {
    if (verified_) return true;
    bool judged = false;
    Page page;
    if (main_ && raw_read(main_, page.data(), kPageSize, 0) == SQLITE_OK) {
      judged = true;
      if (verify(1, page.data())) return verified_ = true;
    }
    unsigned char header[28];
    if (journal_ && raw_read(journal_, header, sizeof header, 0) == SQLITE_OK &&
        std::memcmp(header, kJournalMagic, sizeof kJournalMagic) == 0) {
      const uint32_t sector = get_be32(header + 20);
      unsigned char pgno[4];
      if (sector >= 32 && sector <= 65536 && raw_read(journal_, pgno, 4, sector) == SQLITE_OK &&
          raw_read(journal_, page.data(), kPageSize, sector + 4) == SQLITE_OK) {
        judged = true;
        if (verify(get_be32(pgno), page.data())) return verified_ = true;
      }
    }
    return !judged;
  }

  bool keyed_ = false;
  bool have_salt_ = false;
  bool salt_on_disk_ = false;
  bool verified_ = false;
  unsigned char key_[kKeySize] = {};
  unsigned char hmac_key_[kKeySize] = {};
  unsigned char salt_[kSaltSize] = {};
  // The key schedules of the wide kernels, when this CPU runs them.
  struct WideKeys {
    wide::Aes256Key aes;
    wide::HmacSha512Key hmac;
    ~WideKeys() { OPENSSL_cleanse(this, sizeof *this); }
  };
  std::unique_ptr<WideKeys> wide_;
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* mac_ctx_ = nullptr;
  sqlite3_file* main_ = nullptr;
  sqlite3_file* journal_ = nullptr;
  uint32_t recent_pgno_ = 0;
  bool copying_ = false;
  uint32_t copied_pgno_ = 0;
  Page recent_plain_{};
  Page recent_cipher_{};
  std::array<unsigned char, 256 * kIvSize> iv_pool_{};
  size_t iv_used_ = 256 * kIvSize;
};

enum class Kind { Main, Journal, Wal };

// Per-file state of the shim (kept out of the C struct SQLite allocates).
struct FileState {
  Kind kind;
  std::shared_ptr<Codec> codec;
  const char* registered_name = nullptr;  // main: the name this file is registered under
  sqlite3** pdb = nullptr;                // main: the connection, as SQLite hands it over

  // WAL: the frame header SQLite just wrote; when the frame's page follows, header and page join
  // the batch below, the header later carrying the ciphertext's checksum. A header that appends a
  // frame right after the last one this shim appended is held back (header_held) until its page
  // comes, which in SQLite's frame writer is the very next call; any other call writes it out first.
  // Other headers (checksum rewrites within a transaction) go to the disk at once.
  bool pending = false;
  bool header_held = false;
  sqlite3_int64 pending_off = 0;
  unsigned char pending_header[kFrameHeaderSize] = {};
  int wal_big_endian = -1;  // checksum byte order of the current WAL header, -1 = not read yet
  // Where the next frame in sequence begins, -1 = not known.
  sqlite3_int64 next_frame_off = -1;
  // The checksum stored on disk at chain_off (the last appended frame's, or the WAL header's), so
  // that appending a frame needs no read of the one before; -1 = not known.
  sqlite3_int64 chain_off = -1;
  uint32_t chain[2] = {0, 0};
  // Appended frames not yet on disk (header, then SQLite's plaintext page), in file order from
  // batch_off: a transaction's frames are encrypted together and reach the disk in one write when
  // its commit frame comes, when the batch is full, or before any other use of the file.
  std::unique_ptr<unsigned char[]> batch;
  int batch_frames = 0;
  sqlite3_int64 batch_off = 0;

  // Journal: the last 4-byte record field seen (page numbers precede page images) ...
  sqlite3_int64 last_u32_off = -1;
  uint32_t last_u32 = 0;
  // ... and the checksum fix for the record whose page was just written or read.
  sqlite3_int64 cksum_write_off = -1;
  uint32_t cksum_write_delta = 0;
  sqlite3_int64 cksum_read_off = -1;
  uint32_t cksum_read_delta = 0;
  std::optional<uint32_t> cksum_read_forced;  // a value SQLite must reject (torn record)

  alignas(16) unsigned char frame[kFrameSize] = {};
  alignas(16) unsigned char page[kPageSize] = {};
};

struct CipherFile {
  sqlite3_file base;
  FileState* state;
  sqlite3_file* real;
};

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

// Main database files by the name pointer SQLite opened them with; the journal and the WAL of a
// connection carry the same database name (sqlite3_filename_database) and so find its codec.
// Never destroyed: a connection may close on its own thread while the process's static objects
// are being torn down.
struct Registry {
  std::mutex mutex;
  std::unordered_map<const char*, std::weak_ptr<Codec>> files;
};
Registry& registry() {
  static Registry* files = new Registry;
  return *files;
}

CipherFile* cf(sqlite3_file* f) { return reinterpret_cast<CipherFile*>(f); }

int refuse_write(const char* what) {
  sqlite3_log(SQLITE_IOERR_WRITE, "vexa-cipher: refusing to write %s", what);
  return SQLITE_IOERR_WRITE;
}

// ---- WAL ---------------------------------------------------------------------------------------

bool is_frame_header(sqlite3_int64 off) { return off >= kWalHeaderSize && (off - kWalHeaderSize) % kFrameSize == 0; }
bool is_frame_page(sqlite3_int64 off) {
  return off >= kWalHeaderSize && (off - kWalHeaderSize) % kFrameSize == kFrameHeaderSize;
}

constexpr int kBatchFrames = 64;
// The unix VFS writes less than 128 KiB per call.
constexpr int kFramesPerWrite = (128 * 1024 - 1) / kFrameSize;

// Encrypts the batched frames, chains their checksums over the ciphertext and writes them with one
// call. On failure nothing more is known about the file's tail, so the next append reads it again.
int flush_batch(CipherFile* p) {
  FileState& s = *p->state;
  const int count = s.batch_frames;
  if (count == 0) return SQLITE_OK;
  s.batch_frames = 0;
  unsigned char* frames = s.batch.get();
  auto fail = [&](int rc) {
    OPENSSL_cleanse(frames, size_t(count) * kFrameSize);
    s.next_frame_off = -1;
    s.chain_off = -1;
    return rc;
  };
  uint32_t pgnos[kBatchFrames];
  unsigned char* pages[kBatchFrames];
  for (int i = 0; i < count; ++i) {
    pgnos[i] = get_be32(frames + i * kFrameSize);
    pages[i] = frames + i * kFrameSize + kFrameHeaderSize;
  }
  if (!s.codec->encrypt_in_place(count, pgnos, pages)) return fail(refuse_write("a WAL frame that did not encrypt"));
  if (s.wal_big_endian < 0) {
    unsigned char magic[4];
    int rc = raw_read(p->real, magic, 4, 0);
    if (rc != SQLITE_OK) return fail(rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc);
    s.wal_big_endian = get_be32(magic) & 1;
  }
  uint32_t sum[2] = {s.chain[0], s.chain[1]};
  const sqlite3_int64 prev_off = s.batch_off == kWalHeaderSize ? 24 : s.batch_off - kFrameSize + 16;
  if (s.chain_off != prev_off) {
    unsigned char prev[8];
    int rc = raw_read(p->real, prev, 8, prev_off);
    if (rc != SQLITE_OK) return fail(rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc);
    sum[0] = get_be32(prev);
    sum[1] = get_be32(prev + 4);
  }
  for (int i = 0; i < count; ++i) {
    unsigned char* header = frames + i * kFrameSize;
    wal_checksum(s.wal_big_endian == 1, header, 8, sum);
    wal_checksum(s.wal_big_endian == 1, header + kFrameHeaderSize, kPageSize, sum);
    put_be32(header + 16, sum[0]);
    put_be32(header + 20, sum[1]);
  }
  s.chain_off = -1;
  for (int done = 0; done < count; done += kFramesPerWrite) {
    const int n = std::min(kFramesPerWrite, count - done);
    if (int rc = raw_write(p->real, frames + size_t(done) * kFrameSize, n * kFrameSize,
                           s.batch_off + sqlite3_int64(done) * kFrameSize);
        rc != SQLITE_OK)
      return fail(rc);
  }
  s.chain_off = s.batch_off + sqlite3_int64(count - 1) * kFrameSize + 16;
  s.chain[0] = sum[0];
  s.chain[1] = sum[1];
  return SQLITE_OK;
}

// Writes out what this shim holds back of the WAL (batched frames and a header waiting for its
// page) before any other use of the file. Only a header that appends a frame is held: SQLite writes
// its page in the very next call. A header rewritten without a page (checksums recomputed for
// frames rewritten within a transaction) may be followed by a commit without any sync, so it goes
// to the disk at once.
int flush_wal(CipherFile* p) {
  FileState& s = *p->state;
  const int batched = flush_batch(p);
  s.pending = false;
  if (!s.header_held) return batched;
  s.header_held = false;
  s.chain_off = -1;
  const int rc = raw_write(p->real, s.pending_header, kFrameHeaderSize, s.pending_off);
  return batched != SQLITE_OK ? batched : rc;
}

int wal_write(CipherFile* p, const unsigned char* data, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  if (n == kPageSize && is_frame_page(off)) {
    Codec& codec = *s.codec;
    if (!codec.keyed()) return refuse_write("a WAL frame without a key");
    const sqlite3_int64 frame_off = off - kFrameHeaderSize;
    if (s.pending && s.pending_off == frame_off) {
      // An appended frame joins the batch; a commit frame (its header gives the database size)
      // ends the transaction's frames, so the batch goes to the disk before SQLite publishes it.
      s.pending = false;
      s.header_held = false;
      if (get_be32(s.pending_header) == 0) return refuse_write("a WAL frame without its page number");
      if (!s.batch) {
        s.batch.reset(new (std::nothrow) unsigned char[size_t(kBatchFrames) * kFrameSize]);
        if (!s.batch) return SQLITE_NOMEM;
      }
      if (s.batch_frames > 0 && frame_off != s.batch_off + sqlite3_int64(s.batch_frames) * kFrameSize) {
        if (int rc = flush_batch(p); rc != SQLITE_OK) return rc;
      }
      if (s.batch_frames == 0) s.batch_off = frame_off;
      unsigned char* slot = s.batch.get() + size_t(s.batch_frames++) * kFrameSize;
      std::memcpy(slot, s.pending_header, kFrameHeaderSize);
      std::memcpy(slot + kFrameHeaderSize, data, kPageSize);
      s.next_frame_off = frame_off + kFrameSize;
      if (get_be32(s.pending_header + 4) != 0 || s.batch_frames == kBatchFrames) return flush_batch(p);
      return SQLITE_OK;
    }
    // A frame rewritten in place within its transaction: SQLite rewrites the checksums at commit.
    if (int rc = flush_wal(p); rc != SQLITE_OK) return rc;
    unsigned char header[kFrameHeaderSize];
    int rc = raw_read(p->real, header, kFrameHeaderSize, frame_off);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
    const uint32_t pgno = get_be32(header);
    if (pgno == 0 || !codec.encrypt(pgno, data, s.page)) return refuse_write("a WAL frame that did not encrypt");
    return raw_write(p->real, s.page, kPageSize, off);
  }
  const bool append_header = n == kFrameHeaderSize && off == s.next_frame_off && !s.header_held;
  if (!append_header) {
    if (int rc = flush_wal(p); rc != SQLITE_OK) return rc;
  }
  if (n == kFrameHeaderSize && is_frame_header(off)) {
    const bool hold = off == s.next_frame_off;
    if (!hold) {
      s.chain_off = -1;
      if (int rc = raw_write(p->real, data, n, off); rc != SQLITE_OK) return rc;
    }
    s.pending = true;
    s.header_held = hold;
    s.pending_off = off;
    std::memcpy(s.pending_header, data, kFrameHeaderSize);
    return SQLITE_OK;
  }
  if (off == 0 && n == kWalHeaderSize) {
    s.wal_big_endian = -1;
    s.next_frame_off = -1;
    s.chain_off = -1;
    if (int rc = raw_write(p->real, data, n, off); rc != SQLITE_OK) return rc;
    s.next_frame_off = kWalHeaderSize;
    s.chain_off = 24;
    s.chain[0] = get_be32(data + 24);
    s.chain[1] = get_be32(data + 28);
    return SQLITE_OK;
  }
  return refuse_write("an unrecognised range of a WAL file");
}

int wal_read(CipherFile* p, unsigned char* out, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  if (int rc = flush_wal(p); rc != SQLITE_OK) return rc;
  if (n != kPageSize || !is_frame_page(off)) return raw_read(p->real, out, n, off);  // headers, whole frames
  Codec& codec = *s.codec;
  if (!codec.keyed()) return SQLITE_NOTADB;
  int rc = raw_read(p->real, s.frame, kFrameSize, off - kFrameHeaderSize);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_IOERR_DATA;
  if (rc != SQLITE_OK) return rc;
  const uint32_t pgno = get_be32(s.frame);
  if (codec.copying()) {
    std::memcpy(out, s.frame + kFrameHeaderSize, kPageSize);
    codec.copied(pgno, out);
    return SQLITE_OK;
  }
  if (!codec.decrypt(pgno, s.frame + kFrameHeaderSize, out)) return codec.failure_code(pgno, "WAL");
  codec.remember(pgno, out, s.frame + kFrameHeaderSize);
  return SQLITE_OK;
}

// ---- Rollback journal --------------------------------------------------------------------------
//
// A record is: page number (4 bytes), page image (4096), checksum (4). Page images sit at offsets
// = 4 (mod 8) because headers are sector-sized and records 4104 bytes long; headers never do.

bool is_journal_page(int n, sqlite3_int64 off) { return n == kPageSize && off % 8 == 4; }

int journal_pgno(CipherFile* p, sqlite3_int64 page_off, uint32_t* pgno) {
  FileState& s = *p->state;
  if (s.last_u32_off == page_off - 4) {
    *pgno = s.last_u32;
  } else {
    unsigned char b[4];
    int rc = raw_read(p->real, b, 4, page_off - 4);
    if (rc != SQLITE_OK) return rc;
    *pgno = get_be32(b);
  }
  return *pgno == 0 ? SQLITE_CORRUPT : SQLITE_OK;
}

// The checksum seed of the journal header that governs the record whose page image is at page_off.
std::optional<uint32_t> journal_cksum_seed(sqlite3_file* real, sqlite3_int64 page_off) {
  const sqlite3_int64 record_off = page_off - 4;
  sqlite3_int64 header_off = 0;
  sqlite3_int64 sector = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    unsigned char h[28];
    if (raw_read(real, h, sizeof h, header_off) != SQLITE_OK) return std::nullopt;
    if (std::memcmp(h, kJournalMagic, sizeof kJournalMagic) != 0) return std::nullopt;
    const uint32_t records = get_be32(h + 8);
    if (header_off == 0) {
      sector = get_be32(h + 20);
      if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0) return std::nullopt;
    }
    const sqlite3_int64 first = header_off + sector;
    if (record_off < first) return std::nullopt;
    if (records == 0 || records == 0xffffffff) return get_be32(h + 12);
    const sqlite3_int64 end = first + sqlite3_int64(records) * kJournalRecordSize;
    if (record_off < end) return get_be32(h + 12);
    header_off = (end + sector - 1) / sector * sector;
  }
  return std::nullopt;
}

int journal_write(CipherFile* p, const unsigned char* data, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  if (is_journal_page(n, off)) {
    Codec& codec = *s.codec;
    if (!codec.keyed()) return refuse_write("a journal page without a key");
    uint32_t pgno = 0;
    if (int rc = journal_pgno(p, off, &pgno); rc != SQLITE_OK)
      return rc == SQLITE_CORRUPT ? refuse_write("a journal page without its page number") : rc;
    if (!codec.encrypt(pgno, data, s.page)) return refuse_write("a journal page that did not encrypt");
    int rc = raw_write(p->real, s.page, kPageSize, off);
    if (rc == SQLITE_OK) {
      s.cksum_write_off = off + kPageSize;
      s.cksum_write_delta = journal_sample_sum(s.page) - journal_sample_sum(data);
    }
    return rc;
  }
  if (n == 4) {
    unsigned char b[4];
    std::memcpy(b, data, 4);
    if (off == s.cksum_write_off) {
      put_be32(b, get_be32(b) + s.cksum_write_delta);
      s.cksum_write_off = -1;
    } else {
      s.last_u32_off = off;
      s.last_u32 = get_be32(b);
    }
    return raw_write(p->real, b, 4, off);
  }
  if (n >= kPageSize && off % 512 != 0) return refuse_write("an unrecognised range of a journal");
  return raw_write(p->real, data, n, off);  // headers, counts, the super-journal name
}

int journal_read(CipherFile* p, unsigned char* out, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  if (n == 4) {
    int rc = raw_read(p->real, out, 4, off);
    if (rc != SQLITE_OK) return rc;
    if (off == s.cksum_read_off) {
      put_be32(out, s.cksum_read_forced ? *s.cksum_read_forced : get_be32(out) + s.cksum_read_delta);
      s.cksum_read_off = -1;
      s.cksum_read_forced.reset();
    } else {
      s.last_u32_off = off;
      s.last_u32 = get_be32(out);
    }
    return SQLITE_OK;
  }
  if (!is_journal_page(n, off)) return raw_read(p->real, out, n, off);
  Codec& codec = *s.codec;
  if (!codec.keyed()) return SQLITE_NOTADB;
  s.cksum_read_forced.reset();
  uint32_t pgno = 0;
  int rc = journal_pgno(p, off, &pgno);
  if (rc == SQLITE_CORRUPT) {  // page number 0: SQLite ends the playback at this record itself
    std::memset(out, 0, kPageSize);
    return SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = raw_read(p->real, s.page, kPageSize, off);
  if (rc == SQLITE_IOERR_SHORT_READ) {  // a journal cut short: SQLite stops its playback there
    std::memset(out, 0, kPageSize);
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  if (rc == SQLITE_OK && codec.decrypt(pgno, s.page, out)) {
    codec.remember(pgno, out, s.page);
    s.cksum_read_off = off + kPageSize;
    s.cksum_read_delta = journal_sample_sum(out) - journal_sample_sum(s.page);
    return SQLITE_OK;
  }
  // A record that does not authenticate. If its checksum does not match either, it is the torn tail
  // of a journal cut short by a crash: SQLite's own checksum test must end the playback there, so it
  // gets zeros and a checksum that cannot match them. An intact record that fails authentication
  // means a wrong key or tampering, and is an error.
  const std::optional<uint32_t> seed = journal_cksum_seed(p->real, off);
  if (!seed) return codec.failure_code(pgno, "journal");
  unsigned char stored[4];
  const bool torn = raw_read(p->real, stored, 4, off + kPageSize) != SQLITE_OK ||
                    get_be32(stored) != *seed + journal_sample_sum(s.page);
  if (!torn) return codec.failure_code(pgno, "journal");
  std::memset(out, 0, kPageSize);
  s.cksum_read_off = off + kPageSize;
  s.cksum_read_forced = *seed + 1;
  return SQLITE_OK;
}

// ---- Main database -----------------------------------------------------------------------------

int main_read(CipherFile* p, unsigned char* out, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  Codec& codec = *s.codec;
  if (!codec.keyed()) {
    // SQLite peeks at the header when it opens the file, before any key can be set: it sees zeros
    // and assumes the defaults until page 1 is read with the key.
    if (off == 0 && n <= 100) {
      std::memset(out, 0, n);
      return SQLITE_OK;
    }
    sqlite3_int64 size = 0;
    if (p->real->pMethods->xFileSize(p->real, &size) == SQLITE_OK && size <= off) {
      std::memset(out, 0, n);
      return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_NOTADB;
  }
  while (n > 0) {
    const uint32_t pgno = static_cast<uint32_t>(off / kPageSize) + 1;
    const sqlite3_int64 page_off = sqlite3_int64(pgno - 1) * kPageSize;
    const int skip = static_cast<int>(off - page_off);
    const int take = std::min(n, kPageSize - skip);
    const bool whole = skip == 0 && take == kPageSize;
    unsigned char* plain = whole ? out : s.page;
    int rc = raw_read(p->real, s.frame, kPageSize, page_off);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      sqlite3_int64 size = 0;
      rc = p->real->pMethods->xFileSize(p->real, &size);
      if (rc != SQLITE_OK) return rc;
      if (size > page_off) return codec.failure_code(pgno, "database (short page)");
      // Past the end. SQLite reads that as zeros, which is right while a new database has no page
      // yet. Once the key has opened a page, a whole page that SQLite expects (the WAL says the
      // database is that long) and the file does not hold is lost data: an error, never zeros.
      if (whole && codec.key_verified()) return codec.failure_code(pgno, "database (past its end)");
      std::memset(out, 0, n);
      return SQLITE_IOERR_SHORT_READ;
    }
    if (rc != SQLITE_OK) return rc;
    if (!codec.decrypt(pgno, s.frame, plain)) return codec.failure_code(pgno, "database");
    if (!whole) std::memcpy(out, plain + skip, take);
    out += take;
    off += take;
    n -= take;
  }
  return SQLITE_OK;
}

int main_write(CipherFile* p, const unsigned char* data, int n, sqlite3_int64 off) {
  FileState& s = *p->state;
  Codec& codec = *s.codec;
  if (!codec.keyed()) return refuse_write("a database page without a key (run PRAGMA key first)");
  if (n != kPageSize || off % kPageSize != 0) return refuse_write("a partial database page");
  if (!codec.may_modify()) return SQLITE_NOTADB;
  const uint32_t pgno = static_cast<uint32_t>(off / kPageSize) + 1;
  if (codec.is_copied(pgno, data)) return raw_write(p->real, data, kPageSize, off);
  if (pgno == 1 && (data[16] != kPageSize >> 8 || data[17] != 0 || data[20] != kReserve))
    return refuse_write("a database without 4096-byte pages and 80 reserved bytes");
  const unsigned char* cipher = codec.recent_cipher_for(pgno, data);
  if (!cipher) {
    if (!codec.encrypt(pgno, data, s.frame)) return refuse_write("a database page that did not encrypt");
    cipher = s.frame;
  }
  int rc = raw_write(p->real, cipher, kPageSize, off);
  if (rc == SQLITE_OK && pgno == 1) codec.salt_written();
  return rc;
}

// ---- sqlite3_io_methods ------------------------------------------------------------------------

int x_close(sqlite3_file* f) {
  CipherFile* p = cf(f);
  FileState* s = p->state;
  if (s->kind == Kind::Journal) s->codec->detach_journal(p->real);
  if (s->kind == Kind::Wal) (void)flush_wal(p);  // the close's own result is the one to report
  if (s->kind == Kind::Main) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.files.erase(s->registered_name);
    s->codec->detach_main();
  }
  const int rc = p->real->pMethods->xClose(p->real);
  OPENSSL_cleanse(s->frame, sizeof s->frame);
  OPENSSL_cleanse(s->page, sizeof s->page);
  if (s->batch) OPENSSL_cleanse(s->batch.get(), size_t(kBatchFrames) * kFrameSize);
  delete s;
  p->state = nullptr;
  return rc;
}

int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  CipherFile* p = cf(f);
  auto* out = static_cast<unsigned char*>(buf);
  if (p->state->kind != Kind::Wal || n != kPageSize || !is_frame_page(off)) p->state->codec->end_checkpoint_copy();
  switch (p->state->kind) {
    case Kind::Main: return main_read(p, out, n, off);
    case Kind::Wal: return wal_read(p, out, n, off);
    case Kind::Journal: return journal_read(p, out, n, off);
  }
  return SQLITE_IOERR_READ;
}

int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  CipherFile* p = cf(f);
  auto* data = static_cast<const unsigned char*>(buf);
  if (p->state->kind != Kind::Main) p->state->codec->end_checkpoint_copy();
  switch (p->state->kind) {
    case Kind::Main: return main_write(p, data, n, off);
    case Kind::Wal: return wal_write(p, data, n, off);
    case Kind::Journal: return journal_write(p, data, n, off);
  }
  return SQLITE_IOERR_WRITE;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  CipherFile* p = cf(f);
  p->state->codec->end_checkpoint_copy();
  if (p->state->kind == Kind::Wal) {
    if (int rc = flush_wal(p); rc != SQLITE_OK) return rc;
    p->state->wal_big_endian = -1;
    p->state->next_frame_off = -1;
    p->state->chain_off = -1;
  }
  if (p->state->kind != Kind::Main) p->state->codec->forget_recent();
  // Rolling back a hot journal truncates the database first; a wrong key must not get that far.
  if (p->state->kind == Kind::Main && !p->state->codec->may_modify()) return SQLITE_NOTADB;
  return p->real->pMethods->xTruncate(p->real, size);
}

// What the WAL holds back is written before any other use of the file.
int flush_held(sqlite3_file* f) {
  CipherFile* p = cf(f);
  return p->state->kind == Kind::Wal ? flush_wal(p) : SQLITE_OK;
}

int x_sync(sqlite3_file* f, int flags) {
  if (int rc = flush_held(f); rc != SQLITE_OK) return rc;
  return cf(f)->real->pMethods->xSync(cf(f)->real, flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = flush_held(f); rc != SQLITE_OK) return rc;
  return cf(f)->real->pMethods->xFileSize(cf(f)->real, size);
}

int x_lock(sqlite3_file* f, int level) {
  cf(f)->state->codec->end_checkpoint_copy();
  if (int rc = flush_held(f); rc != SQLITE_OK) return rc;
  return cf(f)->real->pMethods->xLock(cf(f)->real, level);
}
int x_unlock(sqlite3_file* f, int level) {
  cf(f)->state->codec->end_checkpoint_copy();
  if (int rc = flush_held(f); rc != SQLITE_OK) return rc;
  return cf(f)->real->pMethods->xUnlock(cf(f)->real, level);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return cf(f)->real->pMethods->xCheckReservedLock(cf(f)->real, out);
}

// Parses x'<64 hex digits>' into 32 bytes.
bool parse_raw_key(const char* text, unsigned char* key) {
  if (!text || (text[0] != 'x' && text[0] != 'X') || text[1] != '\'') return false;
  const char* hex = text + 2;
  for (int i = 0; i < 2 * kKeySize; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return false;
  if (hex[2 * kKeySize] != '\'' || hex[2 * kKeySize + 1] != 0) return false;
  auto nibble = [](char c) -> unsigned char {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    return static_cast<unsigned char>((c | 0x20) - 'a' + 10);
  };
  for (int i = 0; i < kKeySize; ++i) key[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return true;
}

// Asks SQLite to reserve the 80 bytes per page, on whichever schema of the connection this file is.
// Takes effect for a database whose page 1 is not read yet (the key is the first statement).
bool reserve_bytes(CipherFile* p) {
  sqlite3* db = p->state->pdb ? *p->state->pdb : nullptr;
  if (!db) return false;
  for (int i = 0;; ++i) {
    const char* schema = sqlite3_db_name(db, i);
    if (!schema) return false;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file == &p->base) {
      int reserve = kReserve;
      return sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve) == SQLITE_OK;
    }
  }
}

int handle_key_pragma(CipherFile* p, char** args) {
  char* value = args[2];
  auto fail = [&](const char* message) {
    if (value) OPENSSL_cleanse(value, std::strlen(value));
    args[0] = sqlite3_mprintf("%s", message);
    return SQLITE_ERROR;
  };
  unsigned char key[kKeySize];
  if (!parse_raw_key(value, key)) {
    OPENSSL_cleanse(key, sizeof key);
    return fail("PRAGMA key needs a raw 32-byte key written as \"x'<64 hex digits>'\"");
  }
  OPENSSL_cleanse(value, std::strlen(value));
  Codec& codec = *p->state->codec;
  if (codec.keyed()) {
    const bool same = codec.same_key(key);
    OPENSSL_cleanse(key, sizeof key);
    if (!same) return fail("the database key is already set");
  } else {
    const bool ok = codec.set_key(key);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return fail("the database key could not be set up");
    if (!reserve_bytes(p)) return fail("could not reserve the bytes each encrypted page needs");
  }
  args[0] = sqlite3_mprintf("ok");
  return SQLITE_OK;
}

int x_file_control(sqlite3_file* f, int op, void* arg) {
  CipherFile* p = cf(f);
  FileState& s = *p->state;
  if (s.kind == Kind::Main) {
    if (op == SQLITE_FCNTL_CKPT_START) {
      s.codec->begin_checkpoint_copy();
    } else if (op == SQLITE_FCNTL_CKPT_DONE) {
      s.codec->end_checkpoint_copy();
    } else if (op == SQLITE_FCNTL_PDB) {
      s.pdb = static_cast<sqlite3**>(arg);
    } else if (op == SQLITE_FCNTL_PRAGMA) {
      char** args = static_cast<char**>(arg);
      if (sqlite3_stricmp(args[1], "key") == 0) return handle_key_pragma(p, args);
      if (sqlite3_stricmp(args[1], "rekey") == 0 || sqlite3_stricmp(args[1], "hexkey") == 0 ||
          sqlite3_stricmp(args[1], "hexrekey") == 0) {
        if (args[2]) OPENSSL_cleanse(args[2], std::strlen(args[2]));
        args[0] = sqlite3_mprintf("PRAGMA %s is not supported; use PRAGMA key = \"x'<64 hex digits>'\"", args[1]);
        return SQLITE_ERROR;
      }
    } else if (op == SQLITE_FCNTL_VFSNAME) {
      // Name this shim in front of the underlying VFS's own name.
      int rc = p->real->pMethods->xFileControl(p->real, op, arg);
      char** name = static_cast<char**>(arg);
      char* inner = rc == SQLITE_OK ? *name : nullptr;
      *name = inner ? sqlite3_mprintf("%s/%s", kVfsName, inner) : sqlite3_mprintf("%s", kVfsName);
      sqlite3_free(inner);
      return SQLITE_OK;
    }
  }
  return p->real->pMethods->xFileControl(p->real, op, arg);
}

int x_sector_size(sqlite3_file* f) { return cf(f)->real->pMethods->xSectorSize(cf(f)->real); }
int x_device_characteristics(sqlite3_file* f) {
  // Batch-atomic writes would bypass the journal that this shim encrypts.
  return cf(f)->real->pMethods->xDeviceCharacteristics(cf(f)->real) & ~SQLITE_IOCAP_BATCH_ATOMIC;
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return cf(f)->real->pMethods->xShmMap(cf(f)->real, region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  cf(f)->state->codec->end_checkpoint_copy();
  return cf(f)->real->pMethods->xShmLock(cf(f)->real, offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { cf(f)->real->pMethods->xShmBarrier(cf(f)->real); }
int x_shm_unmap(sqlite3_file* f, int del) { return cf(f)->real->pMethods->xShmUnmap(cf(f)->real, del); }

// Version 2: the wal-index is shared memory as usual, but there is no xFetch, so SQLite never maps
// the (encrypted) database file into memory and reads it directly.
const sqlite3_io_methods kMethods = {
    2,         x_close,      x_read,      x_write,       x_truncate,        x_sync,
    x_file_size, x_lock,     x_unlock,    x_check_reserved_lock, x_file_control, x_sector_size,
    x_device_characteristics, x_shm_map, x_shm_lock, x_shm_barrier, x_shm_unmap, nullptr, nullptr};

// ---- sqlite3_vfs -------------------------------------------------------------------------------

constexpr int real_offset() { return (sizeof(CipherFile) + 15) / 16 * 16; }

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CipherFile* p = cf(f);
  p->base.pMethods = nullptr;
  Kind kind;
  if (flags & SQLITE_OPEN_MAIN_DB) kind = Kind::Main;
  else if (flags & SQLITE_OPEN_MAIN_JOURNAL) kind = Kind::Journal;
  else if (flags & SQLITE_OPEN_WAL) kind = Kind::Wal;
  else {
    sqlite3_log(SQLITE_CANTOPEN, "vexa-cipher: refusing a temporary file (keep temp_store = MEMORY)");
    return SQLITE_CANTOPEN;
  }
  if (!name) return SQLITE_CANTOPEN;

  std::shared_ptr<Codec> codec;
  if (kind == Kind::Main) {
    codec = std::make_shared<Codec>();
  } else {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.files.find(sqlite3_filename_database(name));
    if (it != r.files.end()) codec = it->second.lock();
    if (!codec) {
      sqlite3_log(SQLITE_CANTOPEN, "vexa-cipher: %s has no open database", name);
      return SQLITE_CANTOPEN;
    }
  }

  p->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + real_offset());
  p->real->pMethods = nullptr;
  int rc = g_base->xOpen(g_base, name, p->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (p->real->pMethods) p->real->pMethods->xClose(p->real);
    return rc;
  }
  auto* state = new (std::nothrow) FileState{};
  if (!state) {
    p->real->pMethods->xClose(p->real);
    return SQLITE_NOMEM;
  }
  state->kind = kind;
  state->codec = std::move(codec);
  if (kind == Kind::Main) {
    state->registered_name = name;
    state->codec->attach_main(p->real);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.files[name] = state->codec;
  } else if (kind == Kind::Journal) {
    state->codec->attach_journal(p->real);
  }
  p->state = state;
  p->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int v_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void v_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*v_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_base->xDlSym(g_base, handle, symbol); }
void v_dl_close(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int v_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int v_sleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int v_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int v_get_last_error(sqlite3_vfs*, int n, char* out) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, out) : 0;
}
int v_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64) return g_base->xCurrentTimeInt64(g_base, out);
  double now = 0;
  int rc = g_base->xCurrentTime(g_base, &now);
  *out = static_cast<sqlite3_int64>(now * 86400000.0);
  return rc;
}

}  // namespace

const char* cipher_vfs_name() {
  static std::once_flag once;
  static const char* registered = nullptr;
  std::call_once(once, [] {
    if (sqlite3_initialize() != SQLITE_OK) return;
    g_base = sqlite3_vfs_find("unix");
    if (!g_base) g_base = sqlite3_vfs_find(nullptr);
    if (!g_base) return;
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = real_offset() + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = v_open;
    g_vfs.xDelete = v_delete;
    g_vfs.xAccess = v_access;
    g_vfs.xFullPathname = v_full_pathname;
    g_vfs.xDlOpen = v_dl_open;
    g_vfs.xDlError = v_dl_error;
    g_vfs.xDlSym = v_dl_sym;
    g_vfs.xDlClose = v_dl_close;
    g_vfs.xRandomness = v_randomness;
    g_vfs.xSleep = v_sleep;
    g_vfs.xCurrentTime = v_current_time;
    g_vfs.xGetLastError = v_get_last_error;
    g_vfs.xCurrentTimeInt64 = v_current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) registered = kVfsName;
  });
  return registered;
}

}  // namespace vexa::store
