// Updater: checks the maker's release manifest and installs a newer release for this user.
//
// Layout below the install root (the user's application-data folder):
//   versions/<version>/...   one folder per installed version, the program at <entry> inside
//   current -> versions/<v>  the version that starts; switched by renaming a new link over it
// An install downloads the package beside the versions (reporting progress), checks its
// signature against the build's public key, unpacks it into a new folder, renames that folder
// to its version and only then switches "current". Any failure before the switch removes what
// it made and leaves the running version and "current" as they were; the switch itself is one
// rename, so "current" always names a whole version.
//
// Threads: `check` and `install` are asynchronous; file work runs on the blocking pool given at
// creation, the download on the HTTP client's network thread. One updater may serve any number
// of calls; keeping two installs apart is the caller's business.
#pragma once

#include "vexa/net/http_client.h"
#include "vexa/update/manifest.h"
#include "vexa/update/signature.h"
#include "vexa/update/update_error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexa::update {

struct UpdaterSettings {
  std::string endpoint;         // the release manifest's URL (a build setting)
  std::string public_key;       // base64 minisign public key (a build setting)
  std::string running_version;  // "major.minor.patch"
  std::filesystem::path install_root;
  std::filesystem::path entry;  // the program inside a version folder, e.g. "bin/vexa"
  std::chrono::milliseconds check_timeout{30'000};
  std::uint64_t max_package_bytes = 1ull << 30;
};

// Called after every received piece: bytes so far, and the package size from the reply's
// Content-Length (none when it has none). Runs on the network thread; must be quick.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // A config error when the endpoint is empty or the key does not read.
  static std::expected<std::shared_ptr<const Updater>, UpdateError> create(UpdaterSettings settings,
                                                                          std::shared_ptr<net::HttpClient> http,
                                                                          boost::asio::thread_pool& blocking);

  const UpdaterSettings& settings() const { return settings_; }

  // The newer release the manifest offers, or nothing (no release, or none newer).
  boost::asio::awaitable<std::expected<std::optional<Release>, UpdateError>> check() const;

  // Installs the release and answers the path of its program (through "current"), to be
  // started in place of this one. A release that is already current (installed by an earlier
  // run that did not hand over to it) is a success too.
  boost::asio::awaitable<std::expected<std::filesystem::path, UpdateError>> install(Release release,
                                                                                   DownloadProgress progress) const;

  std::filesystem::path versions_folder() const { return settings_.install_root / "versions"; }
  std::filesystem::path current_link() const { return settings_.install_root / "current"; }

  Updater(UpdaterSettings settings, PublicKey key, std::shared_ptr<net::HttpClient> http,
          boost::asio::thread_pool& blocking);

 private:
  UpdaterSettings settings_;
  PublicKey key_;
  std::shared_ptr<net::HttpClient> http_;
  boost::asio::thread_pool* blocking_;
};

// The blocking steps after the download, for tests: verify, unpack into a new folder, switch
// "current" to it. Failure removes what it made.
std::expected<std::filesystem::path, UpdateError> install_downloaded(const UpdaterSettings& settings,
                                                                     const PublicKey& key, const Release& release,
                                                                     const std::filesystem::path& package);

// At start: the program of the version "current" names, when that version is newer than the
// running one and its program is a file that can be run; none otherwise (no update installed,
// this program is that version or a newer one, or the link is not one an install made).
std::optional<std::filesystem::path> installed_newer_program(const UpdaterSettings& settings);

// At start, before any install can run: removes what an install that never finished left behind
// (".download-*.vtmp" packages and ".unpack-*.vtmp" folders under "versions", ".current-*.vtmp"
// links in the install root). Blocking; failures are ignored.
void sweep_stale_install_files(const UpdaterSettings& settings);

}  // namespace vexa::update
