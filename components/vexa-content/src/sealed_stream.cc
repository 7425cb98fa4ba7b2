/*
 * Encrypts data with AES-256-GCM piece by piece, so it need not be in memory as a whole.
 * SealedFileWriter produces one sealed file through create, any number of writes and finish.
 * BundleSpool keeps its data in an unlinked temporary file, sealed in chunks under a random key of
 * its own; it is filled by append, closed by finish and then read at any offset. Both remember a
 * failure and refuse further writing. The spool also hashes the plaintext as it arrives, and
 * file_checksum gives the same form of SHA-256 for a file on disk.
 */
#include "vexa/content/sealed_stream.h"

#include "vexa/vault/sealed_file.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

namespace vexa::content {

namespace fs = std::filesystem;

namespace {

// Frees the OpenSSL context on every way out of a scope. Creation can fail and leave null, so
// users test ctx before the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

struct DigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
};

// A write may take fewer bytes than it was given, so the loop goes on from where it stopped. A
// call interrupted by a signal is repeated and not counted as a failure.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Like write_all, but at a given position and without moving the descriptor's own offset, so the
// spool's reads and writes do not disturb each other.
bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool pread_all(int fd, std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, at);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The end of the file before n bytes is a failure; without this test the loop would not end,
    // as n would stop shrinking.
    if (r == 0) return false;
    p += r;
    at += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The spool and file_checksum both build their text here, so their results can be compared
// directly.
std::string hex_checksum(const unsigned char* digest, unsigned len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

constexpr std::size_t kTag = 16;
constexpr std::size_t kSealSlice = 64 * 1024;

// Puts the index big-endian into the last eight bytes and leaves the first four zero: index 258
// sets byte 10 to 1 and byte 11 to 2. GCM must not see a nonce twice under one key, which holds
// because a spool has its own random key and its chunk number grows with each sealed chunk.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t index) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(index >> (8 * i));
  return nonce;
}

}  // namespace

// ---- SealedFileWriter ----

struct SealedFileWriter::Impl {
  // -1 means there is nothing to close; finish puts it back so the destructor does not close the
  // descriptor twice.
  int fd = -1;
  CipherCtx cipher;
  std::vector<std::uint8_t> out;
  // Stays set once a step fails, because a stream with a lost piece can no longer be completed.
  bool failed = false;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

SealedFileWriter::~SealedFileWriter() = default;

// An existing file at the path is emptied, and a new one is readable and writable by its owner
// alone. On an error after opening, the descriptor is closed by the destructor but the file stays
// in place.
std::expected<std::unique_ptr<SealedFileWriter>, std::string> SealedFileWriter::create(
    std::span<const std::uint8_t, vault::kKeySize> key, const fs::path& path) {
  std::unique_ptr<SealedFileWriter> w(new SealedFileWriter());
  w->impl_ = std::make_unique<Impl>();
  Impl& impl = *w->impl_;
  if (impl.cipher.ctx == nullptr) return std::unexpected("cipher");
  impl.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (impl.fd < 0) return std::unexpected(std::string("open: ") + std::strerror(errno));
  std::array<std::uint8_t, vault::kNonceSize> nonce{};
  vault::random_bytes(nonce);
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce given, since the nonce is read with the length in force.
  if (EVP_EncryptInit_ex(impl.cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(impl.cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(impl.cipher.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::unexpected("cipher");
  }
  // The magic and the nonce go to the front unencrypted, because a reader needs the nonce before
  // it can decrypt what follows.
  if (!write_all(impl.fd, vault::kMagic, vault::kMagicSize) || !write_all(impl.fd, nonce.data(), nonce.size())) {
    return std::unexpected(std::string("write: ") + std::strerror(errno));
  }
  return w;
}

// Encrypts into a buffer kept between calls and leaves the caller's bytes unchanged, unlike
// write_in_place.
bool SealedFileWriter::write(std::span<const std::uint8_t> piece) {
  Impl& impl = *impl_;
  if (impl.failed) return false;
  impl.out.resize(piece.size() + 16);
  int n = 0;
  if (EVP_EncryptUpdate(impl.cipher.ctx, impl.out.data(), &n, piece.data(), static_cast<int>(piece.size())) != 1 ||
      !write_all(impl.fd, impl.out.data(), static_cast<std::size_t>(n))) {
    impl.failed = true;
  }
  return !impl.failed;
}

// Saves the second buffer by overwriting the caller's plaintext, so the piece must not be used as
// plaintext afterwards.
bool SealedFileWriter::write_in_place(std::span<std::uint8_t> piece) {
  Impl& impl = *impl_;
  if (impl.failed) return false;
  // GCM is a stream mode: every byte in gives one byte out at once, so the piece can take its
  // own ciphertext.
  int n = 0;
  if (EVP_EncryptUpdate(impl.cipher.ctx, piece.data(), &n, piece.data(), static_cast<int>(piece.size())) != 1 ||
      static_cast<std::size_t>(n) != piece.size() || !write_all(impl.fd, piece.data(), piece.size())) {
    impl.failed = true;
  }
  return !impl.failed;
}

// Must be called after the last piece: the tag depends on all the bytes before it and is appended
// here. A file without it cannot be authenticated.
bool SealedFileWriter::finish() {
  Impl& impl = *impl_;
  if (impl.failed) return false;
  std::array<std::uint8_t, 16> tail{};
  std::array<std::uint8_t, kTag> tag{};
  int n = 0;
  if (EVP_EncryptFinal_ex(impl.cipher.ctx, tail.data(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(impl.cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
      !write_all(impl.fd, tail.data(), static_cast<std::size_t>(n)) || !write_all(impl.fd, tag.data(), tag.size())) {
    impl.failed = true;
    return false;
  }
  // The descriptor is taken out before closing, so the destructor leaves it alone even if close
  // fails. The result of close counts, as a late write error can show up there.
  const int fd = impl.fd;
  impl.fd = -1;
  return ::close(fd) == 0;
}

// ---- BundleSpool ----

struct BundleSpool::Impl {
  int fd = -1;
  // Held in memory alone, so the spooled bytes cannot be decrypted once this object is gone.
  vault::SecretKey key = vault::SecretKey::random();
  DigestCtx digest;
  std::string checksum;
  std::vector<std::uint8_t> pending;  // plaintext of the chunk being filled (kSpoolChunk bytes)
  std::size_t filled = 0;             // how much of it holds data
  // Counts plaintext bytes; the file is longer by one tag for each sealed chunk.
  std::uint64_t size = 0;
  // Also gives the next chunk its nonce and its place in the file.
  std::uint64_t chunks = 0;  // sealed chunks written
  bool failed = false;
  // The chunk last opened for reading.
  std::optional<std::uint64_t> cached_index;
  std::vector<std::uint8_t> cached;
  std::vector<std::uint8_t> sealed;

  // Wipes the two buffers that can hold plaintext. The sealed buffer holds ciphertext and tags and
  // needs no wiping.
  ~Impl() {
    if (fd >= 0) ::close(fd);
    vault::wipe(std::span(pending));
    vault::wipe(std::span(cached));
  }

  // Seals one chunk where it lies (the plaintext turns into its ciphertext) and writes it, a slice
  // at a time: each slice goes to the file while it is still in the processor's cache.
  bool seal_chunk(std::span<std::uint8_t> plain) {
    CipherCtx c;
    const auto nonce = chunk_nonce(chunks);
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1) {
      return false;
    }
    // Right only if all earlier chunks are full, so a short chunk may come just once, at the end.
    // Chunk 2 starts at twice the sum of chunk and tag size.
    off_t at = static_cast<off_t>(chunks * (kSpoolChunk + kTag));
    for (std::size_t done = 0; done < plain.size();) {
      const std::size_t len = std::min(kSealSlice, plain.size() - done);
      std::uint8_t* slice = plain.data() + done;
      int n = 0;
      if (EVP_EncryptUpdate(c.ctx, slice, &n, slice, static_cast<int>(len)) != 1 || static_cast<std::size_t>(n) != len ||
          !pwrite_all(fd, slice, len, at)) {
        return false;
      }
      done += len;
      at += static_cast<off_t>(len);
    }
    // After the last slice, at already points past the ciphertext, which is where open_chunk
    // expects the tag.
    std::array<std::uint8_t, kTag> tag{};
    int f = 0;
    if (EVP_EncryptFinal_ex(c.ctx, tag.data(), &f) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
        !pwrite_all(fd, tag.data(), tag.size(), at)) {
      return false;
    }
    // Raised only after the tag is written, so a chunk that failed halfway is not counted.
    ++chunks;
    return true;
  }

  // Decrypts one chunk and keeps it, so a run of small reads within the same chunk costs one
  // decryption.
  bool open_chunk(std::uint64_t index) {
    if (cached_index == index) return true;
    const std::uint64_t start = index * kSpoolChunk;
    if (start >= size) return false;
    // The last chunk may be short. If size is one chunk plus 10 bytes, index 1 has 10 bytes of
    // plaintext and takes 26 in the file.
    const std::size_t plain = static_cast<std::size_t>(std::min<std::uint64_t>(kSpoolChunk, size - start));
    sealed.resize(plain + kTag);
    if (!pread_all(fd, sealed.data(), sealed.size(), static_cast<off_t>(index * (kSpoolChunk + kTag)))) return false;
    CipherCtx c;
    const auto nonce = chunk_nonce(index);
    cached.resize(plain);
    int n = 0, f = 0;
    std::uint8_t* tag = sealed.data() + plain;
    if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.ctx, cached.data(), &n, sealed.data(), static_cast<int>(plain)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, cached.data() + n, &f) != 1) {
      // Decryption fills the buffer before the final call checks the tag. Forgetting the index
      // keeps a later read from serving bytes that failed the check.
      cached_index.reset();
      return false;
    }
    cached_index = index;
    return true;
  }
};

BundleSpool::~BundleSpool() = default;

std::expected<std::unique_ptr<BundleSpool>, std::string> BundleSpool::create(const fs::path& folder) {
  std::error_code ec;
  // The error is not tested here, because without the folder the open below fails and reports it.
  fs::create_directories(folder, ec);
  std::unique_ptr<BundleSpool> spool(new BundleSpool());
  spool->impl_ = std::make_unique<Impl>();
  Impl& impl = *spool->impl_;
  // A hidden name, removed at once: the descriptor keeps the file, a crash leaves nothing.
  std::random_device rd;
  const fs::path path = folder / (".spool-" + std::to_string(rd()) + std::to_string(::getpid()) + ".vtmp");
  // O_EXCL makes a name that is already taken an error, so two spools cannot share one file.
  impl.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (impl.fd < 0) return std::unexpected(std::string("open: ") + std::strerror(errno));
  ::unlink(path.c_str());
  if (impl.digest.ctx == nullptr || EVP_DigestInit_ex(impl.digest.ctx, EVP_sha256(), nullptr) != 1) {
    return std::unexpected("digest");
  }
  impl.pending.resize(kSpoolChunk);
  return spool;
}

// Hashes the plaintext and collects it into full chunks. If a chunk lacks 10 bytes and 25 arrive,
// 10 complete it, it is sealed, and 15 begin the next.
bool BundleSpool::append(std::string_view piece) {
  Impl& impl = *impl_;
  if (impl.failed) return false;
  if (EVP_DigestUpdate(impl.digest.ctx, piece.data(), piece.size()) != 1) impl.failed = true;
  impl.size += piece.size();
  while (!impl.failed && !piece.empty()) {
    const std::size_t take = std::min(piece.size(), kSpoolChunk - impl.filled);
    std::memcpy(impl.pending.data() + impl.filled, piece.data(), take);
    impl.filled += take;
    piece.remove_prefix(take);
    if (impl.filled == kSpoolChunk) {
      if (!impl.seal_chunk(impl.pending)) impl.failed = true;
      // The buffer now holds ciphertext, which the following bytes overwrite from the start.
      impl.filled = 0;
    }
  }
  return !impl.failed;
}

// Seals the short last chunk and fixes the checksum. It must come before read_at, since bytes
// still pending are not in the file, and no append may follow, as buffer and digest are used up.
// An empty spool writes no chunk but still gets a checksum.
bool BundleSpool::finish() {
  Impl& impl = *impl_;
  if (impl.failed) return false;
  if (impl.filled > 0 && !impl.seal_chunk(std::span(impl.pending.data(), impl.filled))) impl.failed = true;
  vault::wipe(std::span(impl.pending));
  impl.pending = {};
  impl.filled = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (impl.failed || EVP_DigestFinal_ex(impl.digest.ctx, digest, &len) != 1) {
    impl.failed = true;
    return false;
  }
  impl.checksum = hex_checksum(digest, len);
  return true;
}

std::uint64_t BundleSpool::size() const { return impl_->size; }
// Empty until finish has succeeded.
const std::string& BundleSpool::checksum() const { return impl_->checksum; }

// Copies across chunk borders until the output is full or the data ends. The count is therefore
// smaller than asked near the end, and zero at or past it.
std::expected<std::size_t, std::string> BundleSpool::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  Impl& impl = *impl_;
  std::size_t done = 0;
  while (done < out.size() && offset < impl.size) {
    const std::uint64_t index = offset / kSpoolChunk;
    if (!impl.open_chunk(index)) return std::unexpected("spool chunk does not open");
    const std::size_t within = static_cast<std::size_t>(offset % kSpoolChunk);
    // Takes the smaller of what is still wanted and what is left in this chunk, so the next round
    // starts at a chunk border.
    const std::size_t n = std::min(out.size() - done, impl.cached.size() - within);
    std::memcpy(out.data() + done, impl.cached.data() + within, n);
    done += n;
    offset += n;
  }
  return done;
}

std::optional<std::string> file_checksum(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  DigestCtx d;
  if (d.ctx == nullptr || EVP_DigestInit_ex(d.ctx, EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually hits the end and fails, yet still delivers bytes, so gcount decides
    // what is hashed and not the stream state.
    if (in.gcount() > 0 && EVP_DigestUpdate(d.ctx, buf.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      return std::nullopt;
    }
  }
  // Tells a real read error from the normal end of the file, so a partly read file gives no
  // checksum.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(d.ctx, digest, &len) != 1) return std::nullopt;
  return hex_checksum(digest, len);
}

}  // namespace vexa::content
