/*
 * Encrypts byte strings with AES-256-GCM into one layout (magic, nonce, ciphertext, tag) and keeps
 * them in files that are replaced atomically. `write_sealed` runs `seal`, writes the result to a
 * temporary file, syncs it and renames it over the target. `read_sealed` loads a file into wiping
 * memory and hands it to `open_sealed` when the magic is there, or returns it unchanged.
 * `seal_stamp` and `read_seal_stamp` pick out nonce, tag and size without needing a key. File
 * errors and refused data come back as values, while a failing cipher setup ends the process.
 */
#include "vexa/vault/sealed_file.h"
#include "vexa/vault/seal_stamp.h"

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::vault {
namespace fs = std::filesystem;

namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

// An unrecoverable fault of the crypto library (allocation, a bad cipher context): sealing with a
// broken cipher could only produce unreadable files, so the process stops.
[[noreturn]] void crypto_failed() {
  std::fputs("vexa: AES-GCM failed\n", stderr);
  std::abort();
}

// Owns one OpenSSL cipher context. Not copyable, since two owners would free the same context
// twice.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherContext() {
    if (ctx == nullptr) crypto_failed();
  }
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }  // also cleanses the expanded key
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
};

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Gives up ownership: the destructor then sees -1 and closes nothing.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// 16 random hex digits: the unique part of a temporary file's name.
std::string temp_name_part() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint8_t random[8];
  random_bytes(random);
  std::string out;
  for (std::uint8_t b : random) {
    // High digit first: the byte 0xA7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool has_magic(std::span<const std::uint8_t> content) {
  // The size is checked first, so memcmp never reads past content shorter than the magic.
  return content.size() >= kMagicSize && std::memcmp(content.data(), kMagic, kMagicSize) == 0;
}

// Writes all of `data`, retrying interrupted and partial writes.
std::expected<void, VaultError> write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, std::min<std::size_t>(data.size() - done, 1 << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(VaultError::from_io(last_errno()));
    }
    // No progress without an error would otherwise keep this loop running forever.
    if (n == 0) return std::unexpected(VaultError::from_io(std::make_error_code(std::errc::io_error)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads a whole file into wiping memory (an unsealed file is its own plaintext).
std::expected<SecretBytes, VaultError> read_all(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(VaultError::from_io(last_errno()));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(VaultError::from_io(last_errno()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(VaultError::from_io(std::make_error_code(std::errc::is_a_directory)));
  SecretBytes content;
  // The size is only a hint that saves regrowth; the loop below reads until end of file, whatever
  // fstat reported.
  content.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before the wipe and the closing of the file, either of which could change
      // it.
      const auto ec = last_errno();
      wipe(chunk, sizeof chunk);
      return std::unexpected(VaultError::from_io(ec));
    }
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  // The stack buffer may still hold plaintext, which the allocator of `content` does not cover.
  wipe(chunk, sizeof chunk);
  return content;
}

}  // namespace

std::string to_string(const VaultError& error) {
  switch (error.kind) {
    case VaultError::Kind::TooShort:
      return "sealed data too short";
    case VaultError::Kind::WrongKey:
      return "sealed data does not open with this key (wrong key or tampered)";
    case VaultError::Kind::Io:
      return "io: " + error.io.message();
  }
  return "io: unknown error";
}

// Returns a buffer of plaintext size plus kSealOverhead, filled in place: the three pointers mark
// where nonce, ciphertext and tag go.
std::vector<std::uint8_t> seal(KeyView key, std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(kSealOverhead + plaintext.size());
  std::memcpy(out.data(), kMagic, kMagicSize);
  std::uint8_t* nonce = out.data() + kMagicSize;
  std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t* tag = cipher + plaintext.size();
  // Every call draws a new nonce. Under GCM, using one nonce twice with the same key exposes
  // relations between the plaintexts and lets tags be forged.
  random_bytes({nonce, kNonceSize});

  CipherContext c;
  // The order matters: choose the cipher, set the nonce length, and only then load key and nonce,
  // because the nonce is read with the length set before.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1) {
    crypto_failed();
  }
  std::size_t done = 0;
  while (done < plaintext.size()) {
    // OpenSSL takes an int length, so large input goes in pieces of up to 1 GiB: 2.5 GiB is passed
    // as 1, 1 and 0.5 GiB.
    const int chunk = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
    int written = 0;
    if (EVP_EncryptUpdate(c.ctx, cipher + done, &written, plaintext.data() + done, chunk) != 1) crypto_failed();
    done += static_cast<std::size_t>(written);
  }
  int final_len = 0;
  // GCM adds no bytes here, but the tag can be fetched only after the final call.
  if (EVP_EncryptFinal_ex(c.ctx, cipher + done, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    crypto_failed();
  }
  return out;
}

// Content without the magic is returned as plain data. With it, at least kSealOverhead bytes are
// needed; exactly that many give an empty plaintext.
std::expected<SecretBytes, VaultError> open_sealed(KeyView key, std::span<const std::uint8_t> content) {
  if (!has_magic(content)) return SecretBytes(content.begin(), content.end());
  if (content.size() < kSealOverhead) return std::unexpected(VaultError::too_short());

  const std::uint8_t* nonce = content.data() + kMagicSize;
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = content.size() - kSealOverhead;
  std::uint8_t tag[kTagSize];
  // Copied out because EVP_CIPHER_CTX_ctrl takes a non-const pointer, while `content` is
  // read-only.
  std::memcpy(tag, cipher + cipher_size, kTagSize);

  SecretBytes plain(cipher_size);
  CipherContext c;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1) {
    crypto_failed();
  }
  std::size_t done = 0;
  while (done < cipher_size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(cipher_size - done, 1 << 30));
    int written = 0;
    if (EVP_DecryptUpdate(c.ctx, plain.data() + done, &written, cipher + done, chunk) != 1) crypto_failed();
    done += static_cast<std::size_t>(written);
  }
  int final_len = 0;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) crypto_failed();
  // This is where the tag is checked. Until it succeeds, the bytes in `plain` are decrypted but
  // unproven, so nothing may use them earlier.
  if (EVP_DecryptFinal_ex(c.ctx, plain.data() + done, &final_len) != 1) {
    wipe(std::span(plain));  // unauthenticated output is never handed out
    return std::unexpected(VaultError::wrong_key());
  }
  return plain;
}

// Replaces `path` in one step: a reader sees the old content or the new, never a mix. A failure
// before the rename leaves the target untouched.
std::expected<void, VaultError> write_sealed(KeyView key, const fs::path& path,
                                             std::span<const std::uint8_t> plaintext) {
  const std::vector<std::uint8_t> sealed = seal(key, plaintext);

  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(VaultError::from_io(ec));
  }

  // A temporary file of this write's own: a fresh random name, created new (O_EXCL: never an
  // earlier file or its mode; O_NOFOLLOW: never through a link planted at the name), 0600.
  fs::path temp;
  Fd file(-1);
  for (int attempt = 0; file.fd < 0; ++attempt) {
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // "a.sealed" the name is "a.sealed.", 16 hex digits and kTempSuffix.
    temp = path;
    temp += "." + temp_name_part() + kTempSuffix;
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name collision is retried, with a new random name, for at most nine attempts (0 to
    // 8); other errors return at once.
    if (file.fd < 0 && (errno != EEXIST || attempt == 8)) return std::unexpected(VaultError::from_io(last_errno()));
  }
  struct RemoveUnlessRenamed {
    const fs::path& temp;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) (void)::unlink(temp.c_str());
    }
  } cleanup{temp};
  // The umask may have taken bits away from 0600 (never added any).
  if (::fchmod(file.fd, 0600) != 0) return std::unexpected(VaultError::from_io(last_errno()));
  // From here on, each early return lets `cleanup` delete the temporary file.
  if (auto written = write_all(file.fd, sealed); !written) return written;
  // The data must be on the device before the rename makes it the file's content.
  if (::fsync(file.fd) != 0) return std::unexpected(VaultError::from_io(last_errno()));
  // Released before closing, so the destructor cannot close the same number again after another
  // thread has reused it. A close error still counts as a failed write.
  if (::close(file.release()) != 0) return std::unexpected(VaultError::from_io(last_errno()));

  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(VaultError::from_io(last_errno()));
  // Set only after the rename succeeded; from then on the temporary name no longer belongs to this
  // call.
  cleanup.renamed = true;

  // Make the rename itself durable. Best effort: the new content is already in place.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

std::expected<SecretBytes, VaultError> read_sealed(KeyView key, const fs::path& path) {
  auto content = read_all(path);
  if (!content) return std::unexpected(content.error());
  // Moves the plain content out, sparing the copy that `open_sealed` would make of it.
  if (!has_magic(*content)) return std::move(*content);
  return open_sealed(key, *content);
}

// Copies the nonce from just after the magic and the tag from the last kTagSize bytes. Nothing is
// decrypted, so a stamp does not prove that the content opens with a key.
std::optional<SealStamp> seal_stamp(std::span<const std::uint8_t> content) {
  if (content.size() < kSealOverhead || !has_magic(content)) return std::nullopt;
  SealStamp stamp;
  std::memcpy(stamp.nonce.data(), content.data() + kMagicSize, kNonceSize);
  std::memcpy(stamp.tag.data(), content.data() + content.size() - kTagSize, kTagSize);
  stamp.size = content.size();
  return stamp;
}

// Gives the same stamp as `seal_stamp` on the whole file, but reads only its two ends, so the cost
// does not grow with the file.
std::optional<SealStamp> read_seal_stamp(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kSealOverhead) return std::nullopt;
  // The head (magic and nonce) and the tail (tag), laid side by side as seal_stamp reads them.
  std::array<std::uint8_t, kSealOverhead> ends{};
  auto read_at = [&](std::uint8_t* out, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
      // pread may return fewer bytes than asked, so the loop continues at the offset reached. Zero
      // means the file ended early, for instance because it shrank after fstat.
      const ssize_t got = ::pread(file.fd, out + done, n - done, at + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  if (!read_at(ends.data(), kMagicSize + kNonceSize, 0) ||
      !read_at(ends.data() + kMagicSize + kNonceSize, kTagSize, static_cast<off_t>(size - kTagSize))) {
    return std::nullopt;
  }
  auto stamp = seal_stamp(ends);
  // `seal_stamp` saw only the 35 bytes in `ends`, so its size is replaced by that of the file.
  if (stamp) stamp->size = size;
  return stamp;
}

// Empties `folder` but keeps the folder itself; a missing folder counts as already empty. An entry
// that cannot be removed does not stop the others.
std::expected<void, VaultError> clear_dir(const fs::path& folder) {
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (ec) return {};

  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(VaultError::from_io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // symlink_status: a link to a folder is removed as a link, never followed.
    if (it->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::remove_all(it->path(), ignored);
    } else {
      fs::remove(it->path(), ignored);
    }
  }
  // A failed increment turns `it` into the end iterator, so the loop ends as if finished; only
  // `ec` tells the two apart.
  if (ec) return std::unexpected(VaultError::from_io(ec));
  return {};
}

// Copies the key bytes into a SecretKey of its own, so the caller's view need not outlive this
// call.
Vault::Vault(KeyView key) : key_(std::make_unique<SecretKey>(key)) {}

}  // namespace vexa::vault
