/*
 * Unpacks a zip archive held in memory into one parsed JSON document and a list of kept image and
 * handout members. read_archive_members opens the archive over the caller's bytes, then takes the
 * members in index order: it checks the header and the size limits, reads the content through
 * read_member and sorts it by the class of its name. A running size total and a read buffer are
 * shared across the members. The first failure ends the whole read with an error, so a partial
 * result is never returned.
 */
#include "vexa/content/archive_reader.h"

#include "vexa/base/try.h"
#include "vexa/content/member_name.h"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace vexa::content {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Discarding closes the archive without writing anything back, which suits one opened read-only,
// and unlike zip_close it reports no failure.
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
  // The message belongs to the error object, so it is copied into a string before zip_error_fini
  // releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

BundleResult<ArchivePtr> open_archive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so the bytes must
  // outlive the returned archive.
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
    // A failed open leaves the source with the caller. After a successful one the archive owns it,
    // so it is freed on this path only.
    zip_source_free(source);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

struct ReadFailure {
  std::string message;
};

// Reads up to n bytes into p, stopping early only at the member's end.
std::expected<std::size_t, ReadFailure> fill(zip_file_t* file, char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = std::min(kReadChunk, n - done);
    const zip_int64_t got = zip_fread(file, p + done, want);
    if (got < 0) return std::unexpected(ReadFailure{zip_file_strerror(file)});
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Reads the open member `index` whole through read_cap and returns how many bytes it yielded (at most
// read_cap); out holds them when that is below read_cap. The declared size is only a hint: the
// bytes up to it go straight into place, and a member that runs on past it is first only
// counted, so data inflating to the cap never sits in memory, and read again into place when
// it ends below the cap.
BundleResult<std::uint64_t> read_member(zip_t* zip, zip_uint64_t index, FilePtr file,
                                        std::uint64_t declared, std::uint64_t read_cap,
                                        std::string& out) {
  auto read_into_place = [&](zip_file_t* file, std::uint64_t n) -> BundleResult<void> {
    // The overwrite callback can return only a length, so a read error is carried out through this
    // variable while the string is left empty.
    std::optional<ReadFailure> failure;
    out.clear();
    out.resize_and_overwrite(static_cast<std::size_t>(n), [&](char* p, std::size_t size) {
      auto got = fill(file, p, size);
      if (!got) {
        failure = std::move(got.error());
        return std::size_t{0};
      }
      return *got;
    });
    if (failure) return std::unexpected(BundleError::io(std::move(failure->message)));
    return {};
  };

  const std::uint64_t expected = std::min(declared, read_cap);
  VEXA_TRY(read_into_place(file.get(), expected));
  // The member ended before its declared size, so out already holds all of it.
  if (out.size() < expected) return out.size();

  std::uint64_t total = out.size();
  const auto scratch = std::make_unique<char[]>(kReadChunk);
  // With 10 bytes declared and a cap of 101, a member of 40 bytes is counted up to 40 and then
  // read again in full, while one of 500 stops at 101 with out still holding its first 10.
  while (total < read_cap) {
    auto got = fill(file.get(), scratch.get(),
                    static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, read_cap - total)));
    if (!got) return std::unexpected(BundleError::io(std::move(got.error().message)));
    if (*got == 0) break;
    total += *got;
  }
  // Either the member ended exactly at its declared size and out is whole, or the cap was reached
  // and out must not be used.
  if (total == out.size() || total >= read_cap) return total;

  // The counting pass has consumed the stream, so the member is opened afresh to read it from its
  // start.
  file.reset(zip_fopen_index(zip, index, 0));
  if (!file) return std::unexpected(BundleError::archive(zip_strerror(zip)));
  VEXA_TRY(read_into_place(file.get(), total));
  return out.size();
}

}  // namespace

BundleResult<ArchiveMembers> read_archive_members(std::span<const std::uint8_t> bytes,
                                                  ArchiveLimits limits) {
  VEXA_TRY_ASSIGN(auto archive, open_archive(bytes));
  zip_t* zip = archive.get();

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
    // libzip sets a bit in valid for each field it filled in; the checks below mean nothing for a
    // field whose bit is missing.
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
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
    if (declared > limits.max_entry) return std::unexpected(BundleError::archive("entry too large"));
    total += declared;
    if (total > limits.max_total) return std::unexpected(BundleError::archive("bundle too large"));

    // 3. The whole member, through the cap.
    VEXA_TRY_ASSIGN(auto size, read_member(zip, static_cast<zip_uint64_t>(index), std::move(file), declared,
                                           limits.max_entry + 1, buffer));
    if (size > limits.max_entry) return std::unexpected(BundleError::archive("entry too large"));
    if (size > declared) {
      // Only the excess is added, since the declared size is already in the total: 10 declared and
      // 40 read add 30 here. A member shorter than declared still counts at its declared size.
      total += size - declared;
      if (total > limits.max_total) return std::unexpected(BundleError::archive("bundle too large"));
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
        // A later data member replaces the document of an earlier one.
        members.data = std::move(*parsed);
        break;
      }
      case MemberKind::Image:
      case MemberKind::Handout:
        members.kept.push_back(KeptMember{cls.kind == MemberKind::Image, std::string(cls.rel),
                                          std::string(cls.file), std::move(buffer)});
        // A moved-from string has an unspecified value, so the next member starts with a fresh
        // one.
        buffer = std::string();
        break;
    }
  }
  return members;
}

}  // namespace vexa::content
