/*
 * Finds, installs and picks up newer versions of the program. check() fetches the manifest and
 * yields a release only when it is newer than the running version; install() streams that
 * release's package into a temporary file and passes it to install_downloaded, which verifies it,
 * unpacks it into a staging folder, renames that to the version's folder and points the "current"
 * link at it. installed_newer_program later reads that link to find what to start, and
 * sweep_stale_install_files removes the temporary names an interrupted install leaves behind.
 */
#include "vexa/update/updater.h"

#include "vexa/base/json.h"
#include "vexa/base/run_blocking.h"
#include "vexa/base/try.h"
#include "vexa/update/package.h"

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace vexa::update {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::unexpected<UpdateError> fail(UpdateError::Kind kind, std::string text) {
  return std::unexpected(UpdateError{kind, std::move(text)});
}

// Joins process id, a random number and a per-process counter, such as "4711-90210-0". The counter
// is atomic, so two installs on different threads of one process still get different names.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  return std::to_string(::getpid()) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++);
}

// Makes `dir` and its parents; false when it cannot.
bool ensure_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

// Removes a file or a whole tree. Errors are dropped because the callers use it for cleanup, often
// while already returning an error of their own.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Works for folders too, since a read-only descriptor is enough for fsync; flushing a folder makes
// a rename inside it durable.
bool fsync_path(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The version folder's name: the version text when it is plain (letters, digits, ".", "-", "+").
bool plain_version_name(std::string_view v) {
  // A leading dot is refused, which rules out ".." and keeps a version from sharing a name with
  // the ".download-" and ".unpack-" entries beside it. With "/" refused below, versions / v is a
  // direct child of the versions folder.
  if (v.empty() || v.front() == '.') return false;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Where the download goes. The install discards it however it ends (the HTTP client may keep
// its request, and so this object, a while longer).
struct DownloadFile {
  fs::path path;
  FILE* file = nullptr;
  // May be called repeatedly: the handle is nulled once closed, and removing a path that is
  // already gone is no error. The destructor relies on this after an explicit discard.
  void discard() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
  ~DownloadFile() { discard(); }
};

}  // namespace

// Only the pool's address is kept, so the pool must outlive the updater. The coroutines read
// members after they resume, so the updater must also live until they finish.
Updater::Updater(UpdaterSettings settings, PublicKey key, std::shared_ptr<net::HttpClient> http,
                 asio::thread_pool& blocking)
    : settings_(std::move(settings)), key_(key), http_(std::move(http)), blocking_(&blocking) {}

// Rejects incomplete settings before anything is built, so check() and install() need not test for
// a missing endpoint or client. A public key that does not parse returns the parser's own error.
std::expected<std::shared_ptr<const Updater>, UpdateError> Updater::create(UpdaterSettings settings,
                                                                          std::shared_ptr<net::HttpClient> http,
                                                                          asio::thread_pool& blocking) {
  if (settings.endpoint.empty()) return fail(UpdateError::Kind::config, "no update endpoint");
  if (!http) return fail(UpdateError::Kind::config, "no HTTP client");
  if (settings.install_root.empty() || settings.entry.empty()) return fail(UpdateError::Kind::config, "no install folder");
  VEXA_TRY_ASSIGN(auto key, parse_public_key(settings.public_key));
  return std::make_shared<const Updater>(std::move(settings), key, std::move(http), blocking);
}

// An empty optional means there is nothing to install, either because the server answered 204 or
// because its version is not newer; an error means the question could not be answered.
asio::awaitable<std::expected<std::optional<Release>, UpdateError>> Updater::check() const {
  net::Request request;
  request.url = settings_.endpoint;
  request.headers = {{"accept", "application/json"}};
  request.timeout = settings_.check_timeout;
  // A manifest is small text, so 1 MiB (1 << 20 bytes) is the limit here, while the package
  // download has its own limit from the settings.
  request.max_body_bytes = 1u << 20;
  auto reply = co_await http_->send(std::move(request));
  if (!reply) co_return fail(UpdateError::Kind::offline, std::string(net::to_string(reply.error().kind)) + ": " + reply.error().detail);
  if (reply->status == 204) co_return std::optional<Release>();
  if (reply->status != 200 || reply->body_error) {
    co_return fail(UpdateError::Kind::http, "manifest answered " + std::to_string(reply->status));
  }
  auto manifest = json::parse_json(reply->body);
  if (!manifest) co_return fail(UpdateError::Kind::manifest, "the manifest is not JSON");
  VEXA_CO_TRY_ASSIGN(auto release, parse_manifest(*manifest));
  if (!is_newer(release.version, settings_.running_version)) co_return std::optional<Release>();
  co_return std::optional<Release>(std::move(release));
}

asio::awaitable<std::expected<fs::path, UpdateError>> Updater::install(Release release, DownloadProgress progress) const {
  auto exec = co_await asio::this_coro::executor;
  // Checked again because the caller supplies the release. Both tests are needed: is_newer accepts
  // " 0.2.0-beta+7 " with its spaces, which plain_version_name refuses as a folder name.
  if (!plain_version_name(release.version) || !is_newer(release.version, settings_.running_version)) {
    co_return fail(UpdateError::Kind::manifest, "not a newer version: " + release.version);
  }
  // 1. The package, streamed into a file beside the versions.
  auto download = std::make_shared<DownloadFile>();
  // (Lambdas are named and moved into the co_await: g++ 12 destroys temporaries there twice.)
  auto open_file = [versions = versions_folder(), download]() -> bool {
    if (!ensure_folder(versions)) return false;
    download->path = versions / (".download-" + random_suffix() + ".vtmp");
    // The "x" makes fopen fail when the name already exists, so the download never writes into a
    // file that was there before.
    download->file = std::fopen(download->path.c_str(), "wbx");
    return download->file != nullptr;
  };
  const bool opened = co_await base::run_blocking(*blocking_, exec, std::move(open_file));
  if (!opened) co_return fail(UpdateError::Kind::disk, "cannot write into " + versions_folder().string());
  net::Request request;
  request.url = release.url;
  request.timeout = std::chrono::minutes(30);
  request.max_body_bytes = settings_.max_package_bytes;
  // Shared with the request's callback, so it stays valid for as long as the client keeps the
  // request.
  auto written_ok = std::make_shared<std::atomic<bool>>(true);
  request.on_chunk = [download, written_ok](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), download->file) == piece.size()) return true;
    written_ok->store(false);
    return false;
  };
  // Called after every piece with the running count and the declared Content-Length.
  request.on_progress = [progress](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (progress) progress(received, total);
  };
  auto reply = co_await http_->send(std::move(request));
  // The order of the tests decides what is reported: a failed fwrite comes before status and
  // body_error, so a full disk shows as disk and not as a broken transfer.
  std::optional<UpdateError> failed;
  if (!reply) {
    failed = UpdateError{UpdateError::Kind::offline, std::string(net::to_string(reply.error().kind)) + ": " + reply.error().detail};
  } else if (!written_ok->load()) {
    failed = UpdateError{UpdateError::Kind::disk, "cannot write the package"};
  } else if (reply->status != 200) {
    failed = UpdateError{UpdateError::Kind::http, "package answered " + std::to_string(reply->status)};
  } else if (reply->body_error) {
    failed = UpdateError{UpdateError::Kind::offline, "the package broke off"};
  }
  if (failed) {
    download->discard();
    co_return std::unexpected(std::move(*failed));
  }

  // 2. Verify, unpack and switch, on the blocking pool.
  auto finish = [settings = settings_, key = key_, release = std::move(release), download]() {
    // fwrite only fills a buffer, so a write error may first show here. The flush must also come
    // before install_downloaded, which reads the package by its path.
    const bool closed = std::fflush(download->file) == 0 && ::fsync(::fileno(download->file)) == 0;
    std::fclose(download->file);
    // Nulled so that the discard below only deletes the file and does not close it a second time.
    download->file = nullptr;
    auto installed = closed ? install_downloaded(settings, key, release, download->path)
                            : std::expected<fs::path, UpdateError>(fail(UpdateError::Kind::disk, "cannot write the package"));
    download->discard();
    return installed;
  };
  co_return co_await base::run_blocking(*blocking_, exec, std::move(finish));
}

// Needs the versions folder to exist, as install() ensures, because mkdir below creates a single
// level. The package file stays the caller's to delete.
std::expected<fs::path, UpdateError> install_downloaded(const UpdaterSettings& settings, const PublicKey& key,
                                                        const Release& release, const fs::path& package) {
  const fs::path versions = settings.install_root / "versions";
  if (!plain_version_name(release.version)) return fail(UpdateError::Kind::manifest, "not a version: " + release.version);
  // Comes before unpacking, so nothing is extracted from a package whose signature fails. The
  // version is passed along so that a package signed as 0.1.5 cannot be installed as 0.3.0.
  VEXA_TRY(verify_package(package, release.signature, key, release.version));
  // Unpacked into a folder of its own, which becomes the version's folder once complete.
  const fs::path staging = versions / (".unpack-" + random_suffix() + ".vtmp");
  // mkdir fails on an existing name, so the staging folder is new and empty.
  if (::mkdir(staging.c_str(), 0755) != 0) return fail(UpdateError::Kind::disk, "cannot create " + staging.string());
  auto unpacked = unpack_package(package, staging);
  if (!unpacked) {
    remove_quietly(staging);
    return std::unexpected(unpacked.error());
  }
  struct stat st {};
  const fs::path program = staging / settings.entry;
  // lstat does not follow links, so the entry itself must be a regular file with at least one
  // execute bit. Testing it in staging means a package without a program never becomes current.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    remove_quietly(staging);
    return fail(UpdateError::Kind::package, "the package holds no program at " + settings.entry.string());
  }
  const fs::path target = versions / release.version;
  const fs::path current = settings.install_root / "current";
  std::error_code ec;
  // A folder of this version left by an earlier attempt that never became current goes; the
  // current version's folder is never touched.
  if (fs::exists(target, ec)) {
    const fs::path now = fs::read_symlink(current, ec);
    // Matches the relative link written below as well as an absolute link to the same folder.
    if (!ec && (now == fs::path("versions") / release.version || now == target)) {
      // Installed before (this program is older and did not hand over to it): nothing to switch,
      // the version is there to start.
      remove_quietly(staging);
      return current / settings.entry;
    }
    // Has to go first, since rename cannot replace a folder that is not empty.
    remove_quietly(target);
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    remove_quietly(staging);
    return fail(UpdateError::Kind::disk, "cannot move the new version into place");
  }
  // Flushes the new folder's name before the link refers to it, so the switch is not made durable
  // ahead of its target.
  fsync_path(versions);
  // The switch: a new link renamed over "current" (one step; "current" is never missing).
  const fs::path link = settings.install_root / (".current-" + random_suffix() + ".vtmp");
  // Relative, so the link still works if the install root is moved; installed_newer_program
  // accepts only this form.
  const fs::path relative = fs::path("versions") / release.version;
  if (::symlink(relative.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), current.c_str()) != 0) {
    // Either step may have failed, so the link may or may not exist. The new folder goes as well,
    // since "current" still names the previous version.
    fs::remove(link, ec);
    remove_quietly(target);
    return fail(UpdateError::Kind::disk, "cannot switch to the new version");
  }
  fsync_path(settings.install_root);
  return current / settings.entry;
}

// Yields nothing on every doubt (no link, a foreign target, a version not newer, no runnable
// program), which leaves the caller with the program already running.
std::optional<fs::path> installed_newer_program(const UpdaterSettings& settings) {
  if (settings.install_root.empty() || settings.entry.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path link = fs::read_symlink(settings.install_root / "current", ec);
  if (ec) return std::nullopt;
  // "current" names "versions/<version>" (as an install makes it); anything else is not ours.
  const fs::path versions("versions");
  // "versions/0.2.0" has the parent "versions" and passes. An absolute target, or
  // "versions/../versions/0.2.0", has another parent and is refused even where it leads to the
  // same folder.
  if (link.parent_path() != versions) return std::nullopt;
  const std::string version = link.filename().string();
  if (!plain_version_name(version) || !is_newer(version, settings.running_version)) return std::nullopt;
  // The version's own folder, not "current": a switch made meanwhile cannot change what starts.
  fs::path program = settings.install_root / versions / version / settings.entry;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
  return program;
}

// Goes by names alone and cannot tell a leftover from a running install's files, so call it before
// an install starts.
void sweep_stale_install_files(const UpdaterSettings& settings) {
  // With an empty root the paths below would be relative and the sweep would run in the working
  // directory.
  if (settings.install_root.empty()) return;
  auto stale = [](const fs::path& name, std::string_view prefix) {
    const std::string n = name.filename().string();
    return n.starts_with(prefix) && n.ends_with(".vtmp");
  };
  std::error_code ec;
  // Downloads and unpack folders beside the versions.
  for (fs::directory_iterator it(settings.install_root / "versions", ec), end; !ec && it != end; it.increment(ec)) {
    if (stale(it->path(), ".download-") || stale(it->path(), ".unpack-")) remove_quietly(it->path());
  }
  // Links made for a switch that never happened.
  ec.clear();
  // Looks at the root's direct entries only, so a ".vtmp" name deeper down is left alone.
  for (fs::directory_iterator it(settings.install_root, ec), end; !ec && it != end; it.increment(ec)) {
    if (stale(it->path(), ".current-")) {
      // A separate error code, because the loop stops once ec is set and one link that cannot be
      // removed should not end the sweep.
      std::error_code gone;
      fs::remove(it->path(), gone);
    }
  }
}

}  // namespace vexa::update
