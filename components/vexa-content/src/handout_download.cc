/*
 * Brings handout documents and their images into local storage and keeps them current. A single
 * lookup and the refresh of a whole exam both lead to fetch_handout_content, which takes the
 * handout's lock, compares the stored copy with the wanted version and downloads if it is out of
 * date. A download requests the document, plans its images, fetches those not stored, and writes
 * the images before the document. Locks are taken in one order: first the handout's, then the
 * exam's images lock.
 */
#include "vexa/content/handout_download.h"

#include "vexa/account/account_status.h"
#include "vexa/account/session.h"
#include "vexa/base/bounded_tasks.h"
#include "vexa/base/run_blocking.h"
#include "vexa/base/try.h"
#include "vexa/content/member_name.h"
#include "vexa/content/storage/content_rows.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vexa::content {

namespace asio = boost::asio;

namespace {

using ImageKind = account::ImageDownload::Kind;

template <class F>
auto blocking(const HandoutDownloadDeps& deps, asio::any_io_executor exec, F fn) {
  return base::run_blocking(*deps.blocking, std::move(exec), std::move(fn));
}

// A failed request passes on the backend's own code, the other kinds get fixed words.
// fetch_handout_content compares against "handout_gone", so that word must stay the same in both
// places.
std::string fetch_error_code(const account::HandoutFetchError& e) {
  switch (e.kind) {
    case account::HandoutFetchError::Kind::offline: return "offline";
    case account::HandoutFetchError::Kind::gone: return "handout_gone";
    case account::HandoutFetchError::Kind::busy: return "busy";
    case account::HandoutFetchError::Kind::failed: return e.code;
  }
  return "error";
}

bool is_device_refusal(const account::HandoutFetchError& e) {
  return e.kind == account::HandoutFetchError::Kind::failed && (e.code == "device_unknown" || e.code == "device_revoked");
}

// One image to fetch: its key as the backend names it, its file name in the exam's img folder
// and its signed link.
struct ImageToFetch {
  std::string key;
  std::string name;
  std::string url;
};

// What the document's image list becomes before any download: the names it will use, the keys
// that are missing, and the images not stored yet.
struct ImagePlan {
  std::vector<std::string> images;
  std::vector<std::string> missing;
  std::vector<ImageToFetch> downloads;
};

// The file name of an image key: after "images/", then after its last "/".
std::string_view image_name_of(std::string_view key) {
  // The min keeps a key shorter than the seven characters of "images/" from being cut past its
  // end. "images/ab/c.png" becomes "ab/c.png" here and "c.png" below.
  key.remove_prefix(std::min(key.size(), std::string_view("images/").size()));
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// Reads the storage but writes nothing. The payload's own missing keys come first in the missing
// list, and the keys rejected here follow them.
ImagePlan plan_images(const std::filesystem::path& root, const std::string& exam,
                      const account::HandoutPayload& payload) {
  ImagePlan plan;
  plan.missing = payload.missing;
  for (const auto& [key, url] : payload.images) {
    const std::string name(image_name_of(key));
    // The name becomes a file name in storage, so one that is not a single safe segment, or that
    // ends in ".json", is recorded as missing and not fetched.
    if (!is_safe_path_segment(name) || name.ends_with(".json")) {
      plan.missing.push_back(key);
      continue;
    }
    // Keys that differ only in their folders, such as "images/a/x.png" and "images/b/x.png", share
    // one name; the first is planned and its link used.
    if (std::find(plan.images.begin(), plan.images.end(), name) != plan.images.end()) continue;
    plan.images.push_back(name);
    // A stored image still belongs in plan.images, because Meta lists the names the document uses
    // and not just the ones fetched this time.
    if (!stored_image_exists(root, exam, name)) plan.downloads.push_back({key, name, url});
  }
  return plan;
}

struct FinishedImage {
  // Points into the plan's downloads, so that vector must outlive the results and stay unchanged;
  // store_images alters only the plan's other two lists.
  const ImageToFetch* image = nullptr;
  account::ImageDownload result;
};

// Every download of the plan, at most `kImageDownloadsAtOnce` at once, started in list order;
// the outcomes in the order they finished.
asio::awaitable<std::vector<FinishedImage>> download_images(const HandoutDownloadDeps& deps,
                                                            const std::vector<ImageToFetch>& downloads) {
  std::mutex mu;
  std::vector<FinishedImage> finished;
  // Captures by reference, which holds because this coroutine's frame waits below until every
  // download has ended. The lock is taken after the co_await, so it is not held across a
  // suspension.
  auto one = [&](std::size_t i) -> asio::awaitable<void> {
    account::ImageDownload result =
        co_await account::download_handout_image(*deps.account, downloads[i].url, deps.image_timeout);
    std::lock_guard lock(mu);
    finished.push_back({&downloads[i], std::move(result)});
  };
  co_await base::for_each_bounded(downloads.size(), kImageDownloadsAtOnce, std::move(one));
  co_return finished;
}

// The verdict on one attempt's images, after the received ones were written.
enum class ImagesVerdict { complete, transient, expired, write_failed };

// Writes the received images in the order they finished and folds the refused ones into the
// missing list. A failed write ends at once.
ImagesVerdict store_images(const std::filesystem::path& root, KeyView key, const std::string& exam,
                           std::vector<FinishedImage>& finished, ImagePlan& plan) {
  // Flags rather than early returns: the images that did arrive are still written when another one
  // failed. If one of three links has expired, the other two are stored, and the next attempt's
  // plan fetches one image.
  bool transient = false;
  bool expired = false;
  for (FinishedImage& f : finished) {
    switch (f.result.kind) {
      case ImageKind::bytes: {
        const auto* data = reinterpret_cast<const std::uint8_t*>(f.result.bytes.data());
        if (!write_handout_image(root, key, exam, f.image->name, {data, f.result.bytes.size()})) {
          return ImagesVerdict::write_failed;
        }
        break;
      }
      case ImageKind::expired: expired = true; break;
      case ImageKind::transient: transient = true; break;
      case ImageKind::refused:
        // A refused image does not stop the document; its name leaves the used images and its key
        // joins the missing ones, so Meta tells the two apart.
        std::erase(plan.images, f.image->name);
        plan.missing.push_back(f.image->key);
        break;
    }
  }
  // Transient outranks expired: new links are requested only when expiry was the sole trouble,
  // otherwise the download ends as "offline".
  if (transient) return ImagesVerdict::transient;
  if (expired) return ImagesVerdict::expired;
  return ImagesVerdict::complete;
}

// The document request, with one re-registration when the backend no longer knows the device.
asio::awaitable<std::expected<account::HandoutPayload, std::string>> request_document(const HandoutDownloadDeps& deps,
                                                                                      const std::string& handout_id,
                                                                                      bool& reregistered) {
  auto payload = co_await account::fetch_handout(*deps.account, handout_id);
  if (payload) co_return std::move(*payload);
  // The flag belongs to the caller and lasts over all its attempts, so one download re-registers
  // at most once; a second device refusal is returned as an ordinary error.
  if (!is_device_refusal(payload.error()) || reregistered) co_return std::unexpected(fetch_error_code(payload.error()));
  reregistered = true;
  account::AccountStatus status = co_await account::reestablish_session(*deps.account);
  // Without a paired device the document is not requested again.
  if (!account::access_eq(status.access, account::Access::paired())) co_return std::unexpected(std::string("not_paired"));
  auto again = co_await account::fetch_handout(*deps.account, handout_id);
  if (!again) co_return std::unexpected(fetch_error_code(again.error()));
  co_return std::move(*again);
}

// The download proper (steps after the stored copy was found missing or out of date).
asio::awaitable<HandoutFetchResult> download_handout(const HandoutDownloadDeps& deps, const vault::SecretKey& key,
                                                     const std::string& user_id, const HandoutLocation& location) {
  auto exec = co_await asio::this_coro::executor;
  const std::filesystem::path root = deps.content->root();
  bool reregistered = false;
  // Each pass requests the document anew, because the signed links come with it. Only expired
  // links lead to another pass; every other outcome returns.
  for (int attempt = 1;; ++attempt) {
    auto payload = co_await request_document(deps, location.id, reregistered);
    if (!payload) co_return std::unexpected(std::move(payload.error()));

    // The jobs may refer to payload, finished and plan because the coroutine is suspended, with
    // those locals alive, until the awaited job is done.
    auto plan_job = [root, exam = location.exam_code, &payload] { return plan_images(root, exam, *payload); };
    ImagePlan plan = co_await blocking(deps, exec, std::move(plan_job));
    std::vector<FinishedImage> finished = co_await download_images(deps, plan.downloads);

    // The images, then the document and its `Meta`, while no tidy-up of this exam runs.
    NamedGuard images_turn = co_await deps.content->hold_named(images_lock_name(location.exam_code));
    auto write_images = [root, k = key.copy(), exam = location.exam_code, &finished, &plan] {
      return store_images(root, k.bytes(), exam, finished, plan);
    };
    const ImagesVerdict verdict = co_await blocking(deps, exec, std::move(write_images));
    switch (verdict) {
      case ImagesVerdict::write_failed: co_return std::unexpected(std::string("failed"));
      case ImagesVerdict::transient: co_return std::unexpected(std::string("offline"));
      case ImagesVerdict::expired:
        // Leaving the pass destroys images_turn, so the exam's images lock is free during the next
        // request and its downloads.
        if (attempt < kHandoutAttempts) continue;  // new signed links
        co_return std::unexpected(std::string("busy"));
      // Leaves the switch, not the loop; the document is written below.
      case ImagesVerdict::complete: break;
    }
    // Built after store_images, which may have moved refused images from one list to the other.
    Meta meta{payload->content_version, payload->hash, std::move(plan.images), std::move(plan.missing)};
    // Written last, so a stored document does not name images that are still to be written. If the
    // work stops before this point, the images already stored are found by the next download's
    // plan.
    auto write_doc = [root, k = key.copy(), exam = location.exam_code, user_id, id = payload->id, &meta, &payload] {
      return write_stored_handout(root, k.bytes(), exam, user_id, id, meta, payload->doc);
    };
    if (!co_await blocking(deps, exec, std::move(write_doc))) co_return std::unexpected(std::string("failed"));
    co_return HandoutFetchResult{};
  }
}

}  // namespace

asio::awaitable<HandoutFetchResult> fetch_handout_content(HandoutDownloadDeps deps, std::string user_id,
                                                          HandoutLocation location) {
  auto exec = co_await asio::this_coro::executor;
  // A second caller for the same handout waits here, then finds the copy the first one stored and
  // returns without a download.
  NamedGuard turn = co_await deps.content->hold_named(handout_lock_name(user_id, location.id));
  auto read_key = [content = deps.content] { return content->content_key(); };
  VEXA_CO_TRY_ASSIGN(auto key, co_await blocking(deps, exec, std::move(read_key)));

  // Opens the stored copy but passes on only its Meta; a copy that cannot be opened counts as
  // none, which leads to a download.
  auto read_meta = [root = deps.content->root(), k = key.copy(), location, user_id]() -> std::optional<Meta> {
    auto stored = open_stored_handout(root, k.bytes(), location.exam_code, user_id, location.id);
    if (!stored) return std::nullopt;
    return std::move(stored->meta);
  };
  const std::optional<Meta> stored = co_await blocking(deps, exec, std::move(read_meta));
  // Either test is enough. A stored version 4 satisfies a wanted 3 whatever the hashes say, but
  // satisfies a wanted 5 only if the hashes are equal.
  if (stored && ((location.hash && *location.hash == stored->hash) || stored->content_version >= location.version)) {
    co_return HandoutFetchResult{};
  }

  // The error is looked at before it is returned, since an older copy can stand in for a failed
  // download. "handout_gone" is the exception and reaches the caller even when a copy exists.
  HandoutFetchResult result = co_await download_handout(deps, key, user_id, location);
  // The backend could not help, but a complete older copy is there: it stays in use.
  if (!result && stored && result.error() != "handout_gone") result = HandoutFetchResult{};
  co_return result;
}

// Success does not promise a stored document: a failed lookup, an unknown handout and a document
// with a local path also end as success.
asio::awaitable<HandoutFetchResult> ensure_handout_content(HandoutDownloadDeps deps, store::StoreHandle database,
                                                           std::string user_id, std::string handout_id) {
  auto exec = co_await asio::this_coro::executor;
  auto find = [database, handout_id] {
    return store::run_store_job(database, [&handout_id](store::Connection& c) { return find_handout_doc(c, handout_id); });
  };
  auto found = co_await blocking(deps, exec, std::move(find));
  // Nothing to fetch: the reader reports a handout it cannot find, and bundle documents are local.
  if (!found || !*found || !(*found)->doc_path.empty()) co_return HandoutFetchResult{};
  co_return co_await fetch_handout_content(std::move(deps), std::move(user_id), std::move(**found));
}

// Works without reporting: a missing key or a failed listing ends it quietly, before anything is
// pruned.
asio::awaitable<void> refresh_handout_documents(HandoutDownloadDeps deps, store::StoreHandle database,
                                                std::string user_id, std::string exam_code) {
  auto exec = co_await asio::this_coro::executor;
  auto read_key = [content = deps.content] { return content->content_key(); };
  auto key = co_await blocking(deps, exec, std::move(read_key));
  if (!key) co_return;
  auto list = [database, exam_code] {
    return store::run_store_job(database,
                                [&exam_code](store::Connection& c) { return list_downloadable_handouts(c, exam_code); });
  };
  auto rows = co_await blocking(deps, exec, std::move(list));
  if (!rows) co_return;

  std::vector<std::string> stale;
  {
    // The block must end before the fetches start. Each download takes this same images lock, and
    // this coroutine waits for the downloads, so holding the lock any longer would leave both
    // waiting for each other.
    NamedGuard images_turn = co_await deps.content->hold_named(images_lock_name(exam_code));
    auto prune = [root = deps.content->root(), k = key->copy(), exam_code, user_id, &rows] {
      return prune_stored_handouts(root, k.bytes(), exam_code, user_id, *rows);
    };
    stale = co_await blocking(deps, exec, std::move(prune));
  }
  // Wiped as soon as pruning is over; every fetch below gets its own key from content_key.
  key->clear();

  std::vector<HandoutLocation> due;
  for (HandoutLocation& row : *rows) {
    // Keeps the order of the rows and moves out only the stale ones.
    if (std::find(stale.begin(), stale.end(), row.id) != stale.end()) due.push_back(std::move(row));
  }
  // The result is dropped on purpose, so one handout that fails does not keep the others from
  // being fetched. The references hold because the frame waits for all of them.
  auto one = [&](std::size_t i) -> asio::awaitable<void> {
    (void)co_await fetch_handout_content(deps, user_id, due[i]);
  };
  co_await base::for_each_bounded(due.size(), kHandoutDownloadsAtOnce, std::move(one));
}

}  // namespace vexa::content
