/*
 * Coroutines that find, fetch, store and serve the audio of a handout. load_handout_audio looks up
 * the handout, takes a named lock, tries the files on disk and turns to fetch_fresh when they are
 * missing or out of date. refresh_audio_index stores the fetched list of digests that this check
 * compares against, and handout_audio_index builds a listing from the stored lists. Database, file
 * and key work runs on the blocking pool, while account calls are awaited directly.
 */
#include "vexa/content/narration.h"

#include "vexa/account/session.h"
#include "vexa/base/run_blocking.h"
#include "vexa/base/try.h"
#include "vexa/content/storage/content_rows.h"
#include "vexa/content/version_store.h"
#include "vexa/records/canonical.h"

#include <boost/asio/this_coro.hpp>

namespace vexa::content {

namespace asio = boost::asio;

namespace {

// Counts passes of the loop in fetch_fresh, and both recoveries use one up. With 3, an unknown
// device on the first pass and a refused link on the second still leave a third pass that can
// succeed.
constexpr int kTicketAttempts = 3;

using LoadResult = std::expected<LoadedAudio, std::string>;

// Runs `fn` on the blocking pool (a plain function: the operation owns `fn`).
template <class F>
auto blocking(const NarrationDeps& deps, asio::any_io_executor exec, F fn) {
  return base::run_blocking(*deps.blocking, std::move(exec), std::move(fn));
}

// A refusal of kind message passes its own text through, which is how "device_unknown" and
// "device_revoked" reach the test in fetch_fresh. The return after the switch covers a value
// outside the listed kinds.
std::string ticket_code(const account::TicketRefusal& r) {
  switch (r.kind) {
    case account::TicketRefusal::Kind::no_audio: return "no_audio";
    case account::TicketRefusal::Kind::offline: return "offline";
    case account::TicketRefusal::Kind::gone: return "handout_gone";
    case account::TicketRefusal::Kind::busy: return "busy";
    case account::TicketRefusal::Kind::message: return r.message;
  }
  return "error";
}

// What one round of ticket attempts ended with: a new meta to serve, or a code.
struct Attempts {
  std::optional<AudioMeta> meta;
  std::string code;
};

// Each pass asks for a new ticket, downloads the episode unless it is on disk, checks its digest
// and then stores the meta. The episode goes first, so a failed episode write leaves no new meta
// pointing at a missing file.
asio::awaitable<Attempts> fetch_fresh(const NarrationDeps& deps, const vault::SecretKey& key, const std::string& exam,
                                      const std::string& user, const std::string& handout,
                                      const account::DownloadProgress& progress) {
  auto exec = co_await asio::this_coro::executor;
  const std::filesystem::path root = deps.content->root();
  bool retry = false;
  bool reregistered = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kTicketAttempts) co_return Attempts{std::nullopt, "busy"};
    auto ticket = co_await account::fetch_audio_ticket(*deps.account, handout, retry);
    if (!ticket) {
      const std::string code = ticket_code(ticket.error());
      // The session is set up again once at most. If access is then paired, the next pass asks for
      // another ticket; a second refusal of this sort is returned as its own code.
      if ((code == "device_unknown" || code == "device_revoked") && !reregistered) {
        reregistered = true;
        account::AccountStatus status = co_await account::reestablish_session(*deps.account);
        if (account::access_eq(status.access, account::Access::paired())) continue;
        co_return Attempts{std::nullopt, "not_paired"};
      }
      co_return Attempts{std::nullopt, code};
    }
    // Episode files are named by digest and not by user, so sound already stored for this exam
    // spares the download, whoever fetched it.
    auto exists = [root, exam, sha = ticket->sha256] { return episode_exists(root, exam, sha); };
    const bool stored = co_await blocking(deps, exec, std::move(exists));
    if (!stored) {
      auto bytes = co_await account::download_episode(*deps.account, *ticket, progress, deps.download_stall);
      if (!bytes) {
        switch (bytes.error()) {
          case account::DownloadFailure::link_refused:
            // The first refused link leads to another ticket, requested with retry set to true. A
            // second one ends as "busy" instead of using up the remaining passes.
            if (retry) co_return Attempts{std::nullopt, "busy"};
            retry = true;
            continue;
          case account::DownloadFailure::offline: co_return Attempts{std::nullopt, "offline"};
          case account::DownloadFailure::too_large: co_return Attempts{std::nullopt, "too_large"};
          case account::DownloadFailure::unavailable: co_return Attempts{std::nullopt, "busy"};
        }
      }
      const std::string digest = records::sha256_hex(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      // A digest that does not match writes nothing.
      if (digest != ticket->sha256) co_return Attempts{std::nullopt, "failed"};
      // The job gets its own key copy and takes over the downloaded bytes, so it owns what it
      // works on while this coroutine is suspended.
      auto write = [root, k = key.copy(), exam, sha = ticket->sha256, bytes = std::move(*bytes)] {
        return write_episode(root, k.bytes(), exam, sha, bytes);
      };
      if (!co_await blocking(deps, exec, std::move(write))) co_return Attempts{std::nullopt, "failed"};
    }
    AudioMeta meta{ticket->sha256, ticket->duration_ms, ticket->cues, ticket->source_doc_hash};
    auto write_meta = [root, k = key.copy(), exam, user, handout, meta] {
      return write_audio_meta(root, k.bytes(), exam, user, handout, meta);
    };
    if (!co_await blocking(deps, exec, std::move(write_meta))) co_return Attempts{std::nullopt, "failed"};
    co_return Attempts{std::move(meta), {}};
  }
}

}  // namespace

// The parameters are taken by value because a coroutine outlives the call expression that starts
// it; references to the caller's temporaries could dangle after the first suspension.
asio::awaitable<LoadResult> load_handout_audio(NarrationDeps deps, std::string user_id, std::string handout_id,
                                               account::DownloadProgress progress) {
  auto exec = co_await asio::this_coro::executor;
  // The handout, among the active handouts of installed exams, by its own id only.
  auto find = [db = deps.database, handout_id] {
    return store::run_store_job(db, [&handout_id](store::Connection& c) { return find_handout_doc(c, handout_id); });
  };
  auto found = co_await blocking(deps, exec, std::move(find));
  // A failed query, a handout that was not found and an id that differs from the requested one all
  // end as the same code.
  if (!found || !*found || (*found)->id != handout_id) co_return std::unexpected(std::string("handout_gone"));
  const std::string exam = (*found)->exam_code;

  // The guard lives until the coroutine ends, so the lookup, the fetch and the final read happen
  // under one lock for this user and handout.
  NamedGuard guard = co_await deps.content->hold_named(audio_lock_name(user_id, handout_id));
  auto read_key = [content = deps.content] { return content->content_key(); };
  VEXA_CO_TRY_ASSIGN(auto key_result, co_await blocking(deps, exec, std::move(read_key)));
  const vault::SecretKey key = std::move(key_result);
  const std::filesystem::path root = deps.content->root();

  auto lookup = [root, k = key.copy(), exam, user_id, handout_id] {
    return lookup_cached_episode(root, k.bytes(), exam, user_id, handout_id);
  };
  const CachedEpisode cached = co_await blocking(deps, exec, std::move(lookup));

  std::optional<AudioMeta> serve;
  // A cached copy is served without any account call when the stored index agrees with it or gives
  // no digest for the handout. If the meta has digest A and the index says B, newer audio is
  // listed and a fetch is tried.
  if (cached.meta && (!cached.index_digest || *cached.index_digest == cached.meta->sha256)) {
    serve = cached.meta;
  } else {
    Attempts attempts = co_await fetch_fresh(deps, key, exam, user_id, handout_id, progress);
    if (attempts.meta) {
      // A fetch that ends as "offline" or "busy" still serves the cached meta if there is one.
      // "no_audio" and "handout_gone" say that nothing should be played, so they go to the caller
      // even when an older copy exists.
      serve = std::move(attempts.meta);
    } else if (cached.meta && attempts.code != "no_audio" && attempts.code != "handout_gone") {
      serve = cached.meta;  // an older copy rather than an error
    } else {
      co_return std::unexpected(attempts.code);
    }
  }
  // The bytes are read back from the sealed file even after a fresh download, so both ways end in
  // the same step.
  auto read = [root, k = key.copy(), exam, sha = serve->sha256] { return read_episode(root, k.bytes(), exam, sha); };
  auto bytes = co_await blocking(deps, exec, std::move(read));
  if (!bytes) co_return std::unexpected(std::string("failed"));
  co_return LoadedAudio{std::move(*bytes), std::move(*serve), exam};
}

// Reports nothing to the caller. If the exam is not found or the list cannot be fetched, it
// returns before the stored index is touched.
asio::awaitable<void> refresh_audio_index(NarrationDeps deps, std::string user_id, std::string exam_code) {
  auto exec = co_await asio::this_coro::executor;
  auto find = [db = deps.database, exam_code] {
    return store::run_store_job(db, [&exam_code](store::Connection& c) { return exam_id_for_code(c, exam_code); });
  };
  auto exam_id = co_await blocking(deps, exec, std::move(find));
  if (!exam_id || !*exam_id) co_return;
  // The outer layer of exam_id is the result of the store job, the inner one whether the exam
  // exists; both were tested above.
  account::AudioIndex index = co_await account::fetch_audio_index(*deps.account, std::move(**exam_id));
  if (!index) co_return;
  auto write = [content = deps.content, user_id, exam_code, items = std::move(*index)] {
    // The key is obtained inside the job, so this step stays off the coroutine's own executor too.
    auto key = content->content_key();
    if (!key) return false;
    write_audio_index(content->root(), key->bytes(), exam_code, user_id, items);
    return true;
  };
  (void)co_await blocking(deps, exec, std::move(write));
}

// A failed exam check or a missing content key gives an empty object, so the caller gets no error
// to handle.
asio::awaitable<json::object> handout_audio_index(NarrationDeps deps, std::string user_id) {
  auto exec = co_await asio::this_coro::executor;
  // The installed exams after their version folders were checked: an exam whose folder lost its
  // ".complete" marker counts as not installed, and its handouts lose their listen badges at once.
  auto list = [db = deps.database, root = deps.content->root()] { return run_reconcile_bundles(db, root); };
  auto installed = co_await blocking(deps, exec, std::move(list));
  if (!installed) co_return json::object();
  auto read = [content = deps.content, user_id, installed = std::move(*installed)] {
    auto key = content->content_key();
    if (!key) return json::object();
    return narration_listing(content->root(), key->bytes(), user_id, installed);
  };
  co_return co_await blocking(deps, exec, std::move(read));
}

}  // namespace vexa::content
