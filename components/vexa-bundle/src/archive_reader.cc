/*
 * Unpacks a zip archive held in memory into its parsed JSON data and its kept image and handout
 * files. Members are handled one at a time in index order: the header is checked, the declared
 * size is held against the limits, the content is read through a hard cap and counted again, and
 * only then does the name decide what becomes of it. The first failure ends the whole read, so no
 * partial result is returned.
 */
#include "vexa/bundle/archive_reader.h"

#include "vexa/bundle/member_name.h"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace vexa::bundle {
namespace {

// One byte above the limit, so that a member of exactly kMaxEntryBytes can be told from a longer
// one, which fills the cap and is then refused.
constexpr std::uint64_t kReadCap = kMaxEntryBytes + 1;
constexpr std::size_t kReadChunk = 64 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The 0 passed to zip_source_buffer_create leaves the bytes with the caller, uncopied, so they
// must outlive the returned archive.
BundleResult<ArchivePtr> open_archive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    BundleError failure = BundleError::archive(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    BundleError failure = BundleError::archive(zip_error_strerror(&error));
    zip_error_fini(&error);
    // The archive takes over the source only when opening succeeds; after a failure it has to be
    // freed here.
    zip_source_free(source);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

// Reads the open member into out, stopping once out holds kReadCap bytes.
BundleResult<void> read_capped(zip_file_t* file, std::uint64_t declared, std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(std::min(declared, kReadCap)));
  std::optional<std::string> failure;
  bool done = false;
  while (!done && out.size() < kReadCap) {
    const std::size_t at = out.size();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, kReadCap - at));
    if (out.capacity() < at + want) {
      // Grow geometrically, but never past the cap: a lying small declared size must not make
      // a capped read reserve twice the cap.
      out.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(2 * out.capacity(), at + want), kReadCap)));
    }
    // The new bytes are written by the reader, not zero-filled first.
    out.resize_and_overwrite(at + want, [&](char* p, std::size_t) {
      const zip_int64_t got = zip_fread(file, p + at, want);
      if (got < 0) {
        failure = zip_file_strerror(file);
        done = true;
        // The returned length becomes the string's size, so a failed read leaves out as it was
        // before this chunk.
        return at;
      }
      // A short read is not the end: the loop goes on until a read gives 0 bytes, a read fails or
      // out reaches the cap.
      done = got == 0;
      return at + static_cast<std::size_t>(got);
    });
  }
  if (failure) return std::unexpected(BundleError::io(std::move(*failure)));
  return {};
}

}  // namespace

BundleResult<ArchiveMembers> read_archive_members(std::span<const std::uint8_t> bytes) {
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  zip_t* zip = archive->get();

  ArchiveMembers members;
  std::uint64_t total = 0;
  std::string buffer;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    // 1. Open the member: its header must read, and it must be stored or deflated, unencrypted.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0) {
      return std::unexpected(BundleError::archive(zip_strerror(zip)));
    }
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // libzip sets a bit in valid for each field it filled in, so the fields below are read only
    // once their bits are known to be set.
    if ((stat.valid & kNeeded) != kNeeded) {
      return std::unexpected(BundleError::archive(error_text(ZIP_ER_INCONS)));
    }
    if (stat.encryption_method != ZIP_EM_NONE) {
      return std::unexpected(BundleError::archive(error_text(ZIP_ER_ENCRNOTSUPP)));
    }
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
      return std::unexpected(BundleError::archive(error_text(ZIP_ER_COMPNOTSUPP)));
    }
    FilePtr file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
    if (!file) return std::unexpected(BundleError::archive(zip_strerror(zip)));

    // 2. Declared-size limits; every member counts, skipped ones included.
    const std::uint64_t declared = stat.size;
    // Checked before the sum, so a single member's declared size adds at most kMaxEntryBytes to
    // total.
    if (declared > kMaxEntryBytes) return std::unexpected(BundleError::archive("entry too large"));
    total += declared;
    if (total > kMaxBundleBytes) return std::unexpected(BundleError::archive("bundle too large"));

    // 3. The whole member, through the cap.
    if (auto read = read_capped(file.get(), declared, buffer); !read) {
      return std::unexpected(std::move(read.error()));
    }
    file.reset();
    if (buffer.size() > kMaxEntryBytes) {
      return std::unexpected(BundleError::archive("entry too large"));
    }
    // A member counts with the larger of its declared and read sizes: declared 10 but read 25 adds
    // 10 above and 15 here.
    if (buffer.size() > declared) {
      total += buffer.size() - declared;
      if (total > kMaxBundleBytes) {
        return std::unexpected(BundleError::archive("bundle too large"));
      }
    }

    // 4. Classify by name.
    const std::string_view name = stat.name;
    const MemberClass cls = classify_member(name);
    switch (cls.kind) {
      case MemberKind::Directory:
      case MemberKind::Skipped:
        break;
      case MemberKind::Data: {
        auto parsed = json::parse_json(buffer);
        if (!parsed) return std::unexpected(BundleError::invalid(std::move(parsed.error().message)));
        // A later data member replaces an earlier one, and an archive without one is not an error
        // here.
        members.data = std::move(*parsed);
        break;
      }
      case MemberKind::Image:
      case MemberKind::Handout:
        // The names are copied into strings of their own because stat.name lives only as long as
        // the archive.
        members.kept.push_back(KeptMember{cls.kind == MemberKind::Image, std::string(cls.rel),
                                          std::string(cls.file), std::move(buffer)});
        buffer = std::string();
        break;
    }
  }
  return members;
}

}  // namespace vexa::bundle
