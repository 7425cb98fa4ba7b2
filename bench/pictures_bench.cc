// The picture pass of a first sync: 600 pictures of 50 KB each, downloaded from the fake backend's
// storage over loopback (two requests each: the signed link, then the bytes), checked against
// their hash and sealed into the picture store, eight at once, with no pause between batches.
//
// Setup: a user signed in through the fake's control plane, the install registered, the 600
// contents stored at the fake as confirmed blobs and one pending file reference for each in a
// fresh encrypted database. Timed: one `download_pending_pictures` over the whole page.
// Last line: pictures_600_s=<n>
#include "bench_account.h"
#include "vexa/base/base64.h"
#include "vexa/store/store.h"
#include "vexa/sync/picture_download.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

namespace asio = boost::asio;
using namespace vexa;

constexpr int kPictures = 600;
constexpr std::size_t kPictureBytes = 50 * 1024;
constexpr int kSeedChunk = 100;
constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace

int main() {
  testing::FakeBackend fake;
  bench::seed_fake_user(fake, kUser);
  std::mt19937_64 rng(7);
  std::vector<std::string> shas;
  for (int start = 0; start < kPictures; start += kSeedChunk) {
    json::array b64;
    for (int i = start; i < start + kSeedChunk; ++i) {
      std::string bytes(kPictureBytes, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      b64.emplace_back(base::base64_encode(bytes));
    }
    json::value seeded = fake.post("sync/blobs", json::object{{"user_id", kUser}, {"b64", std::move(b64)}});
    for (const auto& s : seeded.as_object().at("shas").as_array()) shas.emplace_back(s.as_string());
  }
  if (shas.size() != static_cast<std::size_t>(kPictures)) return 1;

  // A store without the storage units' indexes: the pass reads and writes only its own tables.
  bench::SignedInAccount signed_in(fake, kUser, "pictures",
                                   {.trust_fake_ca = true, .blocking_threads = 4, .store = store::StoreOptions{}});
  auto& io = signed_in.io;
  auto& blocking = signed_in.blocking;
  auto& account = signed_in.account;
  const store::StoreHandle& handle = signed_in.store();
  auto refs = store::run_write_job(handle, [&shas](store::Connection& c) -> store::StoreResult<void> {
    for (int i = 0; i < kPictures; ++i) {
      const std::string path = "deck-" + std::to_string(i / 50) + "/picture-" + std::to_string(i) + ".webp";
      if (auto r = sync::upsert_file_ref(c, "deck", path, shas[i], 0, true); !r) return r;
    }
    return {};
  });
  if (!refs) return 1;
  const sync::PictureStore pictures = sync::picture_store_at(signed_in.dir() / "pictures", bench::LocalAccount::store_key());

  sync::PicturePass pass{.pictures = &pictures,
                         .client = sync::EngineClient{account},
                         .store = handle,
                         .account_id = kUser,
                         .cursor = std::nullopt,
                         .pause = std::nullopt,
                         .page_size = sync::kPicturePage,
                         .progress = {},
                         .blocking = &blocking,
                         .now = base::system_now_ms};
  const auto t0 = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(io, sync::download_pending_pictures(std::move(pass)), asio::use_future);
  io.restart();
  io.run();
  const sync::PicturePassSummary summary = done.get();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (summary.downloaded != static_cast<std::uint64_t>(kPictures)) {
    std::fprintf(stderr, "picture pass: %llu of %d stored (%llu failed)\n",
                 static_cast<unsigned long long>(summary.downloaded), kPictures,
                 static_cast<unsigned long long>(summary.failed));
    return 1;
  }

  std::printf("picture pass: %d pictures of %zu KB fetched, checked and sealed in %.3f s\n", kPictures,
              kPictureBytes / 1024, wall);
  std::printf("pictures_600_s=%.3f\n", wall);
  return 0;
}
