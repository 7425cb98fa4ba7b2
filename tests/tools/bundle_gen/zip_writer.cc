/*
 * Turns a list of members into archive bytes by one of two routes, which build_zip chooses.
 * write_zip encodes each member, writes its local header and data, and builds the matching central
 * directory entry alongside, appending the directory and end record last. write_zip_with_libzip
 * hands the list to libzip and reads the finished archive back from a memory buffer. Encodings of
 * zero-filled members are shared through a cache guarded by a mutex.
 */
#include "bundle_gen/zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vexa::testing {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 30;  // Unix, zip 3.0
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kDosTime = 0;
// Months and days count from 1 in DOS dates, so zero would name no valid day. The fixed stamp
// keeps the output independent of the clock.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;  // 1980-01-01
// Unix mode bits sit in the upper half of the external attributes; this is a regular file with
// rw-r--r--.
constexpr std::uint32_t kRegularFileMode = 0100644u << 16;

// Zip numbers are little-endian: 0x0800 is written as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t to32(std::uint64_t v) {
  // Sizes and offsets have 32-bit fields here, so a larger value throws rather than wrapping.
  if (v > 0xffffffffu) throw std::runtime_error("zip member too large for the test writer");
  return static_cast<std::uint32_t>(v);
}

struct Encoded {
  std::string compressed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Raw deflate (no zlib header) of the member's bytes, fed in chunks, with their CRC-32.
Encoded encode_uncached(const ZipMember& member) {
  Encoded encoded;
  // A non-zero zero_fill takes precedence over `data`.
  const bool zeros = member.zero_fill > 0;
  encoded.size = zeros ? member.zero_fill : member.data.size();
  encoded.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  const std::string zero_chunk(zeros ? 1 << 20 : 0, '\0');
  const bool stored = member.method == ZipMethod::Stored;

  // Zeroed allocator fields select zlib's own. The negative window bits below are what leave out
  // the zlib header and trailer.
  z_stream z{};
  // Zeros compress best (and fastest) with run-length matching.
  if (!stored && deflateInit2(&z, zeros ? 1 : 6, Z_DEFLATED, -15, 8, zeros ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  char out[1 << 16];
  // `last` must be true on the final call and on no earlier one, as it ends the deflate stream.
  // The CRC covers the uncompressed bytes.
  auto feed = [&](const char* p, std::size_t n, bool last) {
    encoded.crc = static_cast<std::uint32_t>(crc32(encoded.crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
    if (stored) {
      encoded.compressed.append(p, n);
      return;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z.avail_in = static_cast<uInt>(n);
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full output buffer may mean more is pending, so the loop goes on; when finishing, it also
    // runs until zlib reports the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      rc = deflate(&z, flush);
      encoded.compressed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  if (!zeros) {
    // Empty data is fed too, so that a deflated empty member still gets a complete stream.
    feed(member.data.data(), member.data.size(), true);
  } else {
    for (std::uint64_t left = member.zero_fill; left > 0;) {
      // For 268,435,457 zeros this gives 256 chunks of 1 MiB, then a single byte with `last` set.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zero_chunk.size()));
      left -= n;
      feed(zero_chunk.data(), n, left == 0);
    }
  }
  if (!stored) deflateEnd(&z);
  return encoded;
}

// Large zero members recur across a test run (one per fixture); they are compressed once.
Encoded encode(const ZipMember& member) {
  // Ordinary members bypass the cache because its key does not include their data.
  if (member.zero_fill == 0) return encode_uncached(member);
  static std::mutex mutex;
  static std::map<std::pair<std::uint64_t, ZipMethod>, Encoded> cache;
  // Held while compressing, so a second thread waiting for the same member finds it ready.
  std::lock_guard lock(mutex);
  // Name and declared size are left out: they affect only the headers, not the encoding.
  const auto key = std::make_pair(member.zero_fill, member.method);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, encode_uncached(member)).first;
  return it->second;
}

std::uint16_t method_code(ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored: return 0;
    case ZipMethod::Deflate: return 8;
    case ZipMethod::Bzip2: return 12;
  }
  return 8;
}

}  // namespace

std::string write_zip(const std::vector<ZipMember>& members) {
  std::string out;
  std::string central;
  for (const ZipMember& member : members) {
    if (member.method == ZipMethod::Bzip2 || member.encrypted) {
      throw std::runtime_error("write_zip: bzip2 and encrypted members need write_zip_with_libzip");
    }
    const Encoded encoded = encode(member);
    // Only the uncompressed size can be overridden; the CRC and the compressed size still describe
    // the real data.
    const std::uint32_t declared = to32(member.declared_size.value_or(encoded.size));
    const std::uint32_t compressed = to32(encoded.compressed.size());
    // Must be taken before the local header is appended, because the central entry points at the
    // header's first byte.
    const std::uint32_t offset = to32(out.size());
    const std::uint16_t name_length = static_cast<std::uint16_t>(member.name.size());

    put32(out, 0x04034b50);
    put16(out, kVersionNeeded);
    put16(out, kUtf8Flag);
    put16(out, method_code(member.method));
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, encoded.crc);
    put32(out, compressed);
    put32(out, declared);
    put16(out, name_length);
    put16(out, 0);
    out += member.name;
    out += encoded.compressed;

    // Repeats the local header's values and has to stay in step with them. Field order and widths
    // are fixed by the zip format.
    put32(central, 0x02014b50);
    put16(central, kVersionMadeBy);
    put16(central, kVersionNeeded);
    put16(central, kUtf8Flag);
    put16(central, method_code(member.method));
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, encoded.crc);
    put32(central, compressed);
    put32(central, declared);
    put16(central, name_length);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // A name ending in a slash gets a directory's mode.
    put32(central, member.name.ends_with('/') ? (040755u << 16) : kRegularFileMode);
    put32(central, offset);
    central += member.name;
  }
  // Read before the append below, while out.size() is still where the directory starts.
  const std::uint32_t central_offset = to32(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive, which are the same
  // here.
  put16(out, static_cast<std::uint16_t>(members.size()));
  put16(out, static_cast<std::uint16_t>(members.size()));
  put32(out, to32(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string write_zip_with_libzip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error(zip_error_strerror(&error));
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    throw std::runtime_error(zip_error_strerror(&error));
  }
  // The extra reference keeps the buffer alive after zip_close, which releases the archive's own.
  zip_source_keep(buffer);
  for (const ZipMember& member : members) {
    // libzip borrows these bytes and reads them in zip_close, so `members` must stay unchanged
    // until then.
    zip_source_t* data = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds.
      zip_source_free(data);
      throw std::runtime_error(zip_strerror(archive));
    }
    const zip_int32_t method = member.method == ZipMethod::Stored  ? ZIP_CM_STORE
                               : member.method == ZipMethod::Bzip2 ? ZIP_CM_BZIP2
                                                                   : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
    if (member.encrypted &&
        zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "vexa-test") != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) {
    // Copied first, because the text belongs to the archive that is discarded next. A failed close
    // leaves the archive open.
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error(message);
  }
  std::string out;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) {
    zip_source_free(buffer);
    throw std::runtime_error("reading the written archive");
  }
  out.resize(stat.size);
  const zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  // A partial read counts as a failure, so no truncated archive is returned.
  if (got < 0 || static_cast<std::uint64_t>(got) != stat.size) throw std::runtime_error("short archive read");
  return out;
}

std::string build_zip(const std::vector<ZipMember>& members) {
  // A single such member moves the whole list to libzip, where zero_fill and declared_size have no
  // effect, so the two kinds should not be mixed in one archive.
  const bool needs_libzip = std::any_of(members.begin(), members.end(), [](const ZipMember& m) {
    return m.method == ZipMethod::Bzip2 || m.encrypted;
  });
  return needs_libzip ? write_zip_with_libzip(members) : write_zip(members);
}

}  // namespace vexa::testing
