/*
 * Reads a gzip-compressed tar archive from front to back and recreates its files and folders below
 * a target. unpack_package checks each 512-byte header, picks up long names from extended headers,
 * and puts the resulting name through safe_relative before make_folders or write_member touches
 * the disk. Headers and contents come from one stream that only moves forward, so each step has to
 * consume content and padding exactly, or the next header is read from the wrong place. The first
 * failure ends the run and leaves what was already written.
 */
#include "vexa/update/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::update {

namespace {

constexpr std::size_t kBlock = 512;

std::unexpected<UpdateError> refuse(std::string text) {
  return std::unexpected(UpdateError{UpdateError::Kind::package, std::move(text)});
}
std::unexpected<UpdateError> disk(std::string text) {
  return std::unexpected(UpdateError{UpdateError::Kind::disk, std::move(text)});
}

struct GzClose {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

// Reads exactly `n` bytes; false at the end of the stream or on a damaged stream.
bool read_exact(gzFile f, char* out, std::size_t n) {
  while (n > 0) {
    // gzread may deliver less than asked, so the loop runs until n is used up. The 1 MiB cap keeps
    // each request within gzread's unsigned count and int result.
    const int got = gzread(f, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 20)));
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string field(const char* header, std::size_t offset, std::size_t size) {
  const char* begin = header + offset;
  return std::string(begin, strnlen(begin, size));
}

// Octal (NUL or space terminated), or base-256 when the first byte has its high bit set.
std::optional<std::uint64_t> number_field(const char* header, std::size_t offset, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(header + offset);
  std::uint64_t v = 0;
  if (p[0] & 0x80) {
    for (std::size_t i = 1; i < size; ++i) {
      // Another byte fits only while the top eight bits are still empty; shifting past that would
      // silently lose them.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    // Value bits in the first byte mean a negative number or one beyond this reader, and both give
    // none.
    return (p[0] & 0x7f) == 0 ? std::optional(v) : std::nullopt;
  }
  std::size_t i = 0;
  while (i < size && p[i] == ' ') ++i;
  bool any = false;
  for (; i < size && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  if (i < size && p[i] != 0 && p[i] != ' ') return std::nullopt;
  // A field without digits, such as one full of NULs, reads as 0 and not as damaged.
  return any ? std::optional(v) : std::optional<std::uint64_t>(0);
}

bool checksum_ok(const char* header) {
  auto stored = number_field(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum is defined with its own eight bytes taken as spaces, so they add 8 * 32 = 256
    // whatever they hold. The cast matters for bytes above 127, which a signed char would
    // subtract.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// The member's relative path: segments without "" and "."; none when absolute or holding "..".
std::optional<std::filesystem::path> safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  // Rebuilt segment by segment: "./bin//vexa" becomes "bin/vexa" and "bin/" becomes "bin". A name
  // like "./" leaves an empty path, which unpack_package accepts for a folder and refuses for a
  // file.
  std::filesystem::path out;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    std::string_view seg = name.substr(0, slash);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

// The "path" record of a pax header ("<len> path=<value>\n" records).
std::optional<std::string> pax_path(std::string_view data) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      len = len * 10 + static_cast<std::size_t>(c - '0');
      // Tested after each digit, so a long run of digits cannot overflow len, and data[len - 1]
      // below stays inside the data.
      if (len > data.size()) return std::nullopt;
    }
    if (len <= space + 1 || data[len - 1] != '\n') return std::nullopt;
    // The length counts the whole record, its own digits and the newline included. For "12
    // path=a/b\n" the space is at 2, so 12 - 2 - 2 = 8 characters from offset 3 give "path=a/b".
    std::string_view record = data.substr(space + 1, len - space - 2);
    if (record.starts_with("path=")) return std::string(record.substr(5));
    data.remove_prefix(len);
  }
  return std::nullopt;
}

// Every folder from `target` down to `rel` (not following links: none are ever made).
std::expected<void, UpdateError> make_folders(const std::filesystem::path& target, const std::filesystem::path& rel) {
  std::filesystem::path at = target;
  for (const auto& seg : rel) {
    at /= seg;
    // An existing name is no error yet, since several members share parent folders. The lstat
    // below then tells a folder from a file of that name.
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return disk("cannot create " + at.string());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse("a file and a folder share a name");
  }
  return {};
}

std::expected<void, UpdateError> write_member(gzFile f, const std::filesystem::path& file, std::uint64_t size,
                                              bool executable) {
  // O_EXCL makes an existing name fail instead of being overwritten, which is how a repeated file
  // member is noticed. Only these two modes are requested, so set-user-id and similar bits of the
  // archive are not carried over.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return errno == EEXIST ? refuse("a member appears twice") : disk("cannot create " + file.string());
  std::vector<char> buf(1 << 16);
  std::uint64_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (!read_exact(f, buf.data(), n)) {
      ::close(fd);
      return refuse("the archive ends inside a member");
    }
    for (std::size_t done = 0; ok && done < n;) {
      // A short write is continued from where it stopped; a result of 0 or less ends both loops
      // and becomes a disk error after the close.
      const ssize_t w = ::write(fd, buf.data() + done, n - done);
      ok = w > 0;
      done += ok ? static_cast<std::size_t>(w) : 0;
    }
    left -= n;
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return disk("cannot write " + file.string());
  // The padding to the next block.
  const std::size_t pad = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
  std::array<char, kBlock> skip{};
  if (pad && !read_exact(f, skip.data(), pad)) return refuse("the archive ends inside a member");
  return {};
}

}  // namespace

std::expected<void, UpdateError> unpack_package(const std::filesystem::path& archive, const std::filesystem::path& target) {
  {
    std::array<unsigned char, 2> magic{};
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return disk("cannot open the package");
    // zlib's gzread hands through a file without a gzip header unchanged, so without this test a
    // plain tar archive would be accepted.
    const bool gz = ::read(fd, magic.data(), magic.size()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    ::close(fd);
    if (!gz) return refuse("not a gzip archive");
  }
  std::unique_ptr<gzFile_s, GzClose> f(gzopen(archive.c_str(), "rb"));
  if (!f) return disk("cannot open the package");
  std::uint64_t total = 0;
  std::size_t members = 0;
  std::optional<std::string> long_name;
  std::array<char, kBlock> header{};
  for (;;) {
    if (!read_exact(f.get(), header.data(), kBlock)) return refuse("the archive has no end");
    // An all-zero block marks the end and is the only way to succeed. It has to be recognised
    // before the checksum test, which such a block fails: its sum is 256 but its stored value
    // reads as 0.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) return {};
    if (!checksum_ok(header.data())) return refuse("a damaged member header");
    // Extended headers count as members too, so a long run of them also meets the limit.
    if (++members > kMaxMembers) return refuse("too many members");
    auto size = number_field(header.data(), 124, 12);
    if (!size) return refuse("a damaged member size");
    const char type = header[156];
    if (type == 'x' || type == 'L' || type == 'g') {
      if (*size > (1u << 20)) return refuse("an oversized extended header");
      // Rounded up to whole blocks, so that the padding is consumed with the data: 600 bytes
      // become 1024.
      const std::size_t padded = static_cast<std::size_t>((*size + kBlock - 1) / kBlock * kBlock);
      std::string block(padded, '\0');
      if (!read_exact(f.get(), block.data(), padded)) return refuse("the archive ends inside a header");
      const std::string data = block.substr(0, static_cast<std::size_t>(*size));
      if (type == 'x') {
        // The name waits in long_name for the next ordinary member; a later extended header with a
        // name replaces it. Global headers ('g') are read past without effect.
        if (auto p = pax_path(data)) long_name = *p;
      } else if (type == 'L') {
        long_name = std::string(data.c_str());
      }
      continue;
    }
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      // Cleared after one use, or the next member would take this name as well.
      long_name.reset();
    } else {
      name = field(header.data(), 0, 100);
      if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && header[345] != 0) {
        name = field(header.data(), 345, 155) + "/" + name;
      }
    }
    auto rel = safe_relative(name);
    if (!rel) return refuse("an unsafe member name: " + name);
    if (type == '5') {
      if (auto made = make_folders(target, *rel); !made) return made;
      if (*size != 0) return refuse("a folder with content");
      continue;
    }
    if (type != '0' && type != '\0') return refuse("a member that is not a file or folder: " + name);
    if (rel->empty()) return refuse("a file without a name");
    total += *size;
    if (total > kMaxUnpackedBytes) return refuse("the package is too large");
    // Parents are made on demand, because an archive may list a file without listing its folder
    // first.
    if (auto made = make_folders(target, rel->parent_path()); !made) return made;
    auto mode = number_field(header.data(), 100, 8);
    // Any one execute bit is enough: 0755 & 0111 is not 0, 0644 & 0111 is. An unreadable mode
    // gives a plain file and no error.
    const bool executable = mode && (*mode & 0111) != 0;
    if (auto written = write_member(f.get(), target / *rel, *size, executable); !written) return written;
  }
}

}  // namespace vexa::update
