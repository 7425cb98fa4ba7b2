#include "vexa/content/install_job.h"

#include "vexa/base/try.h"
#include "vexa/content/member_name.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace vexa::content {

namespace fs = std::filesystem;

namespace {

bool fsync_opened(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}
}  // namespace

bool InstallFiles::sync_file(const fs::path& path) const { return fsync_opened(path, O_RDONLY); }
bool InstallFiles::create_synced(const fs::path& path) const { return fsync_opened(path, O_WRONLY | O_CREAT | O_TRUNC); }
bool InstallFiles::sync_folder(const fs::path& path) const { return fsync_opened(path, O_RDONLY | O_DIRECTORY); }
std::error_code InstallFiles::rename(const fs::path& from, const fs::path& to) const {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

const InstallFiles& system_install_files() {
  static const InstallFiles files;
  return files;
}

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kProgressEvery = 64;
constexpr std::string_view kCompleteMarker = ".complete";

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The zip reader's view of a spool: random access to the authenticated plaintext.
struct SpoolSource {
  BundleSpool* spool;
  std::uint64_t pos = 0;
  zip_error_t error;
};

zip_int64_t spool_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SpoolSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto got = s->spool->read_at(s->pos, std::span(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(len)));
      if (!got) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      s->pos += *got;
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->spool->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t next = zip_source_seek_compute_offset(s->pos, s->spool->size(), data, len, &s->error);
      if (next < 0) return -1;
      s->pos = static_cast<std::uint64_t>(next);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

BundleResult<ArchivePtr> open_archive(const ArchiveSource& source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = nullptr;
  if (const auto* spool = std::get_if<std::shared_ptr<BundleSpool>>(&source)) {
    auto* state = new SpoolSource{spool->get()};
    zip_error_init(&state->error);
    src = zip_source_function_create(spool_callback, state, &error);
    if (src == nullptr) {
      zip_error_fini(&state->error);
      delete state;
    }
  } else {
    src = zip_source_file_create(std::get<fs::path>(source).c_str(), 0, -1, &error);
  }
  if (src == nullptr) {
    BundleError failure = BundleError::archive(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    BundleError failure = BundleError::archive(zip_error_strerror(&error));
    zip_error_fini(&error);
    zip_source_free(src);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

// One member to store: where it is in the archive and the file name it gets.
struct KeptEntry {
  zip_uint64_t index = 0;
  bool is_image = false;
  std::string rel;   // images: the name after "images/"
  std::string file;  // unique among the stored files of this version (images)
};

struct Scan {
  std::optional<json::value> data;
  std::vector<KeptEntry> kept;
};

// `file` made unique among `used`: "<stem>-<k><ext>", the stem shortened so the name stays a
// safe segment of at most 200 bytes.
std::string name_apart(const std::string& file, const std::set<std::string, std::less<>>& used) {
  const auto dot = file.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
  for (std::uint64_t k = 2;; ++k) {
    const std::string suffix = "-" + std::to_string(k) + ext;
    std::string candidate = stem.substr(0, std::min(stem.size(), 200 - std::min<std::size_t>(200, suffix.size()))) + suffix;
    if (is_safe_path_segment(candidate) && !used.contains(candidate)) return candidate;
  }
}

// Reads every member's header and declared size in order (the limits count every member),
// parses "data.json" (the last one wins) and lists the members to keep.
BundleResult<Scan> scan_archive(zip_t* zip, const ArchiveLimits& limits) {
  Scan scan;
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<KeptEntry> images;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return std::unexpected(BundleError::archive(zip_strerror(zip)));
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & kNeeded) != kNeeded) return std::unexpected(BundleError::archive(zip_error_text(ZIP_ER_INCONS)));
    if (stat.encryption_method != ZIP_EM_NONE) {
      return std::unexpected(BundleError::archive(zip_error_text(ZIP_ER_ENCRNOTSUPP)));
    }
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
      return std::unexpected(BundleError::archive(zip_error_text(ZIP_ER_COMPNOTSUPP)));
    }
    FilePtr file(zip_fopen_index(zip, index, 0));
    if (!file) return std::unexpected(BundleError::archive(zip_strerror(zip)));
    if (stat.size > limits.max_entry) return std::unexpected(BundleError::archive("entry too large"));
    total += stat.size;
    if (total > limits.max_total) return std::unexpected(BundleError::archive("bundle too large"));

    const MemberClass cls = classify_member(stat.name);
    switch (cls.kind) {
      case MemberKind::Directory:
      case MemberKind::Skipped:
        break;
      case MemberKind::Data: {
        // Read through the cap: a member that inflates past its declared size stops there.
        std::string text;
        text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, limits.max_entry)));
        std::vector<char> buf(kReadChunk);
        for (;;) {
          const zip_int64_t got = zip_fread(file.get(), buf.data(), buf.size());
          if (got < 0) return std::unexpected(BundleError::io(zip_file_strerror(file.get())));
          if (got == 0) break;
          if (text.size() + static_cast<std::uint64_t>(got) > limits.max_entry) {
            return std::unexpected(BundleError::archive("entry too large"));
          }
          text.append(buf.data(), static_cast<std::size_t>(got));
        }
        auto parsed = json::parse_json(text);
        if (!parsed) return std::unexpected(BundleError::invalid(std::move(parsed.error().message)));
        scan.data = std::move(*parsed);
        break;
      }
      case MemberKind::Image:
        images.push_back(KeptEntry{index, true, std::string(cls.rel), std::string(cls.file)});
        scan.kept.push_back(images.back());
        break;
      case MemberKind::Handout:
        scan.kept.push_back(KeptEntry{index, false, {}, std::string(cls.file)});
        break;
    }
  }
  // Handout documents keep their names (their records point at them by name); images that
  // would land on a name already taken are kept apart under a derived one.
  std::set<std::string, std::less<>> used;
  for (const KeptEntry& k : scan.kept) {
    if (!k.is_image) used.insert(k.file);
  }
  for (KeptEntry& k : scan.kept) {
    if (!k.is_image) continue;
    if (used.contains(k.file)) k.file = name_apart(k.file, used);
    used.insert(k.file);
  }
  return scan;
}

BundleError io_error(const std::error_code& ec) { return BundleError::io(ec.message()); }

// Streams one member through the sealing writer into `path`, reading at most the entry limit.
BundleResult<std::uint64_t> extract_member(zip_t* zip, const KeptEntry& entry, const fs::path& path,
                                           const vault::SecretKey& key, const ArchiveLimits& limits,
                                           std::vector<std::uint8_t>& buf) {
  FilePtr file(zip_fopen_index(zip, entry.index, 0));
  if (!file) return std::unexpected(BundleError::archive(zip_strerror(zip)));
  auto writer = SealedFileWriter::create(key.bytes(), path);
  if (!writer) return std::unexpected(BundleError::io(writer.error()));
  std::uint64_t size = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buf.data(), buf.size());
    if (got < 0) return std::unexpected(BundleError::io(zip_file_strerror(file.get())));
    if (got == 0) break;
    size += static_cast<std::uint64_t>(got);
    if (size > limits.max_entry) return std::unexpected(BundleError::archive("entry too large"));
    if (!(*writer)->write_in_place(std::span(buf.data(), static_cast<std::size_t>(got)))) {
      return std::unexpected(BundleError::io("cannot write " + path.filename().string()));
    }
  }
  if (!(*writer)->finish()) return std::unexpected(BundleError::io("cannot write " + path.filename().string()));
  return size;
}

void report(const ExamProgress& progress, ExamPhase phase, float fraction) {
  if (progress) progress(phase, fraction);
}

// Extraction runs beside the import, yet the events keep their order: the import's events wait
// until the last file is in place, then follow (and are dropped when extraction fails, as no
// import starts after a failed extraction). One event at a time reaches the caller.
class ProgressGate {
 public:
  explicit ProgressGate(const ExamProgress& progress) : progress_(progress) {}

  void extracting(float fraction) {
    std::lock_guard lock(mu_);
    report(progress_, ExamPhase::Extracting, fraction);
  }
  void extracted(bool ok) {
    std::lock_guard lock(mu_);
    extracted_ = true;
    failed_ = !ok;
    if (ok) {
      for (const auto& [phase, fraction] : held_) report(progress_, phase, fraction);
    }
    held_.clear();
  }
  // The import's progress, in its order.
  ExamProgress importing() {
    return [this](ExamPhase phase, float fraction) {
      std::lock_guard lock(mu_);
      if (failed_) return;
      if (extracted_) {
        report(progress_, phase, fraction);
      } else {
        held_.emplace_back(phase, fraction);
      }
    };
  }

 private:
  const ExamProgress& progress_;
  std::mutex mu_;
  bool extracted_ = false;
  bool failed_ = false;
  std::vector<std::pair<ExamPhase, float>> held_;
};

struct VersionDirs {
  fs::path final_dir;
  fs::path tmp_dir;
};

VersionDirs version_dirs(const InstallInput& in) {
  VersionDirs d;
  d.final_dir = in.bundles_dir / in.code / ("v" + std::to_string(in.version));
  d.tmp_dir = d.final_dir;
  d.tmp_dir += ".tmp";
  return d;
}

// Extraction, once the version folder is known to be missing or incomplete: every kept member
// into the staging folder, marked complete, then moved into place.
BundleResult<void> extract(zip_t* zip, const Scan& scan, const InstallInput& in, ProgressGate& gate) {
  const VersionDirs dirs = version_dirs(in);
  std::error_code ec;
  fs::remove_all(dirs.tmp_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  fs::create_directories(dirs.tmp_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  const std::size_t n = scan.kept.size();
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buf(kReadChunk);
  for (std::size_t i = 0; i < n; ++i) {
    VEXA_TRY_ASSIGN(auto size,
                    extract_member(zip, scan.kept[i], dirs.tmp_dir / scan.kept[i].file, in.key, in.limits, buf));
    total += size;
    if (total > in.limits.max_total) return std::unexpected(BundleError::archive("bundle too large"));
    if (i % kProgressEvery == 0) {
      gate.extracting(static_cast<float>(i + 1) / static_cast<float>(std::max<std::size_t>(n, 1)));
    }
  }
  // Durable before it is marked: the members' data, then the marker, then the folder's entries.
  const InstallFiles& files = in.files != nullptr ? *in.files : system_install_files();
  for (const KeptEntry& k : scan.kept) {
    if (!files.sync_file(dirs.tmp_dir / k.file)) return std::unexpected(BundleError::io("cannot sync " + k.file));
  }
  if (!files.create_synced(dirs.tmp_dir / kCompleteMarker)) return std::unexpected(BundleError::io(std::strerror(errno)));
  if (!files.sync_folder(dirs.tmp_dir)) return std::unexpected(BundleError::io("cannot sync the version folder"));
  // A final folder here lacks ".complete" (a complete one is reused, never extracted again).
  fs::remove_all(dirs.final_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (ec = files.rename(dirs.tmp_dir, dirs.final_dir); ec) return std::unexpected(io_error(ec));
  // The rename is on disk once the exam folder is (and the exam folder's own entry, when this
  // install made it).
  const fs::path exam_dir = dirs.final_dir.parent_path();
  if (!files.sync_folder(exam_dir) || !files.sync_folder(exam_dir.parent_path())) {
    return std::unexpected(BundleError::io("cannot sync the exam folder"));
  }
  gate.extracting(1.0f);
  return {};
}

// Steps 1 to 10; the caller adds the installed map.
BundleResult<ImportOutcome> install(store::Connection& connection, const InstallInput& in) {
  if (safe_file_name(in.code) != std::optional<std::string_view>(in.code)) {
    return std::unexpected(BundleError::invalid("exam code"));
  }
  report(in.progress, ExamPhase::Verifying, 0.0f);
  if (in.checksum) {
    std::optional<std::string> actual;
    if (const auto* spool = std::get_if<std::shared_ptr<BundleSpool>>(&in.archive)) {
      actual = (*spool)->checksum();
    } else {
      actual = file_checksum(std::get<fs::path>(in.archive));
    }
    if (!actual || *actual != *in.checksum) return std::unexpected(BundleError::checksum_mismatch());
  }
  report(in.progress, ExamPhase::Verifying, 1.0f);

  VEXA_TRY_ASSIGN(auto archive, open_archive(in.archive));
  auto scan = scan_archive(archive.get(), in.limits);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (!scan->data) return std::unexpected(BundleError::missing_data());
  if (auto named = check_bundle_names(*scan->data, in.code, in.version); !named) {
    return std::unexpected(std::move(named.error()));
  }

  BundleContents contents;
  for (const KeptEntry& k : scan->kept) {
    if (!k.is_image) continue;
    contents.image_map.insert_or_assign(k.rel, k.file);
    ++contents.images;
  }
  contents.data = std::move(*scan->data);

  // A complete version folder is used as it is; else its files are extracted on a thread of their
  // own while the import fills the database, and the import commits only once every file is in
  // place (extraction is mostly sealing and writing files, the import mostly SQLite: together
  // they take about as long as the longer of the two).
  ProgressGate gate(in.progress);
  std::error_code ec;
  contents.files_reused = fs::exists(version_dirs(in).final_dir / kCompleteMarker, ec);
  std::optional<BundleResult<void>> extracted;
  std::jthread extraction;
  if (contents.files_reused) {
    archive.reset();
    gate.extracting(1.0f);
    gate.extracted(true);
  } else {
    extraction = std::jthread([&, zip = std::move(archive)]() mutable {
      BundleResult<void> done = extract(zip.get(), *scan, in, gate);
      zip.reset();
      gate.extracted(done.has_value());
      extracted = std::move(done);
    });
  }
  // The extraction's result, once: waits for the thread, then hands its outcome over.
  auto extraction_result = [&]() -> BundleResult<void> {
    if (extraction.joinable()) extraction.join();
    BundleResult<void> result = extracted ? std::move(*extracted) : BundleResult<void>{};
    extracted.reset();
    return result;
  };

  std::optional<BundleError> refused;
  auto framed = store::run_in_write_frame(connection, [&](store::Connection& c) -> store::StoreResult<ImportOutcome> {
    BundleResult<ImportOutcome> imported = import_bundle(c, in.code, in.version, contents, gate.importing());
    // A failed extraction wins over the import's outcome: it came first in the sequence.
    BundleResult<void> files = extraction_result();
    if (!files) {
      refused = std::move(files.error());
    } else if (imported) {
      return std::move(*imported);
    } else {
      refused = std::move(imported.error());
    }
    return std::unexpected(store::StoreError::conversion("import refused"));
  });
  // The frame never ran its body when the transaction did not begin.
  if (BundleResult<void> files = extraction_result(); !files && !refused) refused = std::move(files.error());
  if (refused) return std::unexpected(std::move(*refused));
  if (!framed) return std::unexpected(BundleError::from_store(std::move(framed.error())));
  report(in.progress, ExamPhase::Done, 1.0f);
  return std::move(*framed);
}

}  // namespace

store::StoreResult<InstallReply> install_bundle(store::Connection& connection, InstallInput input) {
  BundleResult<ImportOutcome> result = install(connection, input);
  input.key.clear();
  VEXA_TRY_ASSIGN(auto installed, installed_bundles(connection));
  return InstallReply{std::move(result), std::move(installed)};
}

store::StoreResult<InstallReply> run_install_job(const store::StoreHandle& store, InstallInput input) {
  return store::run_store_job(store, [input = std::move(input)](store::Connection& c) mutable {
    return install_bundle(c, std::move(input));
  });
}

}  // namespace vexa::content
