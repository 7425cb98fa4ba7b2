#include "vexa/app/exams.h"

#include "vexa/account/account_context.h"
#include "vexa/account/bundles.h"
#include "vexa/account/session.h"
#include "vexa/app/runtime.h"
#include "vexa/app_account/account_store.h"
#include "vexa/base/try.h"
#include "vexa/content/content_store.h"
#include "vexa/content/duel_exams.h"
#include "vexa/content/handout_download.h"
#include "vexa/content/install_job.h"
#include "vexa/content/member_name.h"
#include "vexa/content/narration.h"
#include "vexa/content/stored_handout.h"
#include "vexa/content/version_store.h"
#include "vexa/store/row_store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>

namespace vexa::app {

namespace {

constexpr std::string_view kKeychainUnavailable = "keychain_unavailable";
constexpr std::string_view kSignedOut = "signed_out";
constexpr std::string_view kStoreUnavailable = "store_unavailable";
constexpr std::string_view kImportFailed = "import_failed";

std::string err(std::string_view code) { return std::string(code); }

std::optional<std::string> signed_in_user(const account::AccountContext& account) {
  auto user = account.snapshot().user;
  if (!user) return std::nullopt;
  return user->id;
}

// The JSON form of a 32-bit fraction: the shortest decimal that reads back as the same float
// (0.4, not 0.4000000059604645).
double fraction_value(float f) {
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, written.ptr, d);
  return d;
}

void send_exam_progress(EventSink* events, const std::string& code, std::string_view phase, float fraction) {
  if (events == nullptr) return;
  json::object o;
  o["code"] = code;
  o["phase"] = phase;
  o["fraction"] = fraction_value(fraction);
  events->emit(kExamProgressEvent, o);
}

asio::awaitable<std::optional<store::StoreHandle>> open_store(const ContentRefs& refs, asio::thread_pool& blocking,
                                                               std::string user_id) {
  auto exec = co_await asio::this_coro::executor;
  auto work = [store = refs.store, user_id = std::move(user_id)] { return store->account_store(user_id); };
  co_return co_await run_blocking(blocking, exec, std::move(work));
}

asio::awaitable<std::optional<vault::SecretKey>> content_key(const ContentRefs& refs, asio::thread_pool& blocking) {
  auto exec = co_await asio::this_coro::executor;
  auto work = [content = refs.content]() -> std::optional<vault::SecretKey> {
    auto key = content->content_key();
    if (!key) return std::nullopt;
    return std::move(*key);
  };
  co_return co_await run_blocking(blocking, exec, std::move(work));
}

// The installed bundles after the version folders were checked; none: "store_unavailable".
asio::awaitable<std::optional<content::InstalledMap>> load_installed_bundles(const ContentRefs& refs,
                                                                            asio::thread_pool& blocking,
                                                                            std::string user_id) {
  auto exec = co_await asio::this_coro::executor;
  auto work = [store = refs.store, root = refs.content->root(),
               user_id = std::move(user_id)]() -> std::optional<content::InstalledMap> {
    auto handle = store->account_store(user_id);
    if (!handle) return std::nullopt;
    auto installed = content::run_reconcile_bundles(*handle, root);
    if (!installed) return std::nullopt;
    return std::move(*installed);
  };
  co_return co_await run_blocking(blocking, exec, std::move(work));
}

// Records which catalogue exams offer duels; every failure is dropped.
asio::awaitable<void> store_duel_exams(const ContentRefs& refs, asio::thread_pool& blocking, std::string user_id,
                                       const std::vector<account::CatalogExam>& catalogue) {
  auto exec = co_await asio::this_coro::executor;
  auto work = [store = refs.store, user_id = std::move(user_id), catalogue] {
    auto handle = store->account_store(user_id);
    if (!handle) return false;
    auto written = store::run_write_job(*handle, [&](store::Connection& c) -> store::StoreResult<bool> {
      VEXA_TRY(content::record_duel_exams(c, catalogue));
      return true;
    });
    return written.has_value();
  };
  co_await run_blocking(blocking, exec, std::move(work));
}

json::value optional_text(const std::optional<std::string>& t) { return t ? json::value(*t) : json::value(nullptr); }

asio::awaitable<CommandResult> exams_list(AppStates& states, asio::thread_pool& blocking) {
  auto refs = content_refs(states);
  if (!refs) co_return std::unexpected(err(kKeychainUnavailable));
  auto user_id = signed_in_user(*refs->account);
  if (!user_id) co_return std::unexpected(err(kSignedOut));
  // Creates the content key on first use (a new key empties the content store).
  if (!co_await content_key(*refs, blocking)) co_return std::unexpected(err(kKeychainUnavailable));
  auto installed = co_await load_installed_bundles(*refs, blocking, *user_id);
  if (!installed) co_return std::unexpected(err(kStoreUnavailable));

  auto catalogue = co_await account::fetch_exam_catalogue(*refs->account);
  bool online = true;
  std::vector<account::CatalogExam> exams;
  if (catalogue) {
    exams = std::move(*catalogue);
    co_await store_duel_exams(*refs, blocking, *user_id, exams);
  } else if (catalogue.error().kind == account::FetchError::Kind::offline) {
    online = false;
  } else {
    co_return std::unexpected(account::fetch_error_text(catalogue.error()));
  }

  json::array list;
  for (const account::CatalogExam& exam : exams) {
    json::object o;
    o["id"] = exam.id;
    o["code"] = exam.code;
    o["name"] = exam.name;
    o["short_name"] = optional_text(exam.short_name);
    o["description"] = optional_text(exam.description);
    o["version"] = exam.content_version;
    o["major"] = exam.content_major;
    o["minor"] = exam.content_minor;
    o["question_count"] = exam.question_count ? json::value(*exam.question_count) : json::value(nullptr);
    o["pvp_enabled"] = exam.pvp_enabled;
    if (auto it = installed->find(exam.code); it != installed->end()) {
      o["installed"] = it->second;
      installed->erase(it);
    } else {
      o["installed"] = nullptr;
    }
    list.push_back(std::move(o));
  }
  json::array installed_only;
  for (const auto& [code, version] : *installed) installed_only.push_back(json::array{json::value(code), json::value(version)});
  json::object reply;
  reply["online"] = online;
  reply["exams"] = std::move(list);
  reply["installed_only"] = std::move(installed_only);
  co_return json::value(std::move(reply));
}

bool is_install_refusal(const account::FetchError& e) {
  return e.kind == account::FetchError::Kind::code &&
         (e.code == "device_revoked" || e.code == "device_unknown" || e.code == "install_revoked" ||
          e.code == "install_invalid");
}

// One ticket and transfer into a fresh spool.
asio::awaitable<std::expected<std::shared_ptr<content::BundleSpool>, account::FetchError>> download_into_spool(
    const ContentRefs& refs, std::string code, std::int64_t version, std::int64_t& delivered_version,
    std::string& checksum) {
  auto made = content::BundleSpool::create(refs.content->root());
  if (!made) co_return std::unexpected(account::FetchError{account::FetchError::Kind::code, std::string(kImportFailed)});
  std::shared_ptr<content::BundleSpool> spool = std::move(*made);
  account::BundleSink sink = [spool](std::string_view piece) { return spool->append(piece); };
  VEXA_CO_TRY_ASSIGN(auto got,
                     co_await account::request_bundle_download(*refs.account, std::move(code), version, std::move(sink)));
  if (!spool->finish()) co_return std::unexpected(account::FetchError{account::FetchError::Kind::code, std::string(kImportFailed)});
  delivered_version = got.version;
  checksum = std::move(got.checksum);
  co_return spool;
}

json::value install_summary(const std::string& code, std::int64_t version, const content::ImportOutcome& outcome) {
  json::object o;
  o["code"] = code;
  o["version"] = version;
  o["questions"] = outcome.questions;
  o["handouts"] = outcome.handouts;
  o["images"] = outcome.images;
  o["changed_keys"] = outcome.changed_keys.size();
  return o;
}

asio::awaitable<CommandResult> exam_download(CommandDeps deps, std::string code) {
  AppStates& states = *deps.states;
  asio::thread_pool& blocking = *deps.blocking;
  auto refs = content_refs(states);
  if (!refs) co_return std::unexpected(err(kKeychainUnavailable));
  auto user_id = signed_in_user(*refs->account);
  if (!user_id) co_return std::unexpected(err(kSignedOut));

  auto catalogue = co_await account::fetch_exam_catalogue(*refs->account);
  if (!catalogue) co_return std::unexpected(account::fetch_error_text(catalogue.error()));
  // The exam may be the account's first (the first run downloads it): its duels show at once.
  co_await store_duel_exams(*refs, blocking, *user_id, *catalogue);
  auto exam = std::find_if(catalogue->begin(), catalogue->end(), [&](const auto& e) { return e.code == code; });
  if (exam == catalogue->end()) co_return std::unexpected(std::string("exam_not_found"));
  const std::int64_t requested = exam->content_version;

  send_exam_progress(deps.events, code, "downloading", 0.0f);
  std::int64_t version = requested;
  std::string checksum;
  auto spool = co_await download_into_spool(*refs, code, requested, version, checksum);
  if (!spool && is_install_refusal(spool.error())) {
    // The backend no longer knows this install: register again, then ask once more.
    account::AccountStatus status = co_await account::reestablish_session(*refs->account);
    if (deps.events != nullptr) deps.events->emit("account-status", account::account_status_json(status));
    if (status.access.state != account::Access::State::paired) co_return std::unexpected(std::string("not_paired"));
    spool = co_await download_into_spool(*refs, code, requested, version, checksum);
  }
  if (!spool) co_return std::unexpected(account::fetch_error_text(spool.error()));

  auto key = co_await content_key(*refs, blocking);
  if (!key) co_return std::unexpected(err(kKeychainUnavailable));
  auto handle = co_await open_store(*refs, blocking, *user_id);
  if (!handle) co_return std::unexpected(err(kStoreUnavailable));

  content::InstallInput input;
  input.code = code;
  input.version = version;
  input.archive = std::move(*spool);
  input.checksum = std::move(checksum);
  input.bundles_dir = refs->content->root();
  input.key = key->copy();
  input.progress = [events = deps.events, code](content::ExamPhase phase, float fraction) {
    send_exam_progress(events, code, content::exam_phase_name(phase), fraction);
  };
  auto exec = co_await asio::this_coro::executor;
  auto install = [h = *handle, input = std::move(input)]() mutable { return content::run_install_job(h, std::move(input)); };
  auto reply = co_await run_blocking(blocking, exec, std::move(install));
  if (!reply || !reply->result) co_return std::unexpected(err(kImportFailed));

  // Which versions this account now uses, and the folders nobody needs any more. Two installs
  // finishing at once take turns, so neither loses the other's record.
  {
    std::string lock_name(content::kVersionsLockName);
    content::NamedGuard turn = co_await refs->content->hold_named(std::move(lock_name));
    auto bookkeeping = [root = refs->content->root(), key = key->copy(), user = *user_id, code,
                                           version, installed = reply->installed]() {
      content::VersionStore vs = content::open_version_store(root, key);
      (void)content::record_versions_in_use(vs, user, installed);
      std::vector<std::int64_t> keep = content::versions_used_elsewhere(vs, user, code);
      (void)content::prune_versions(root, code, version, keep);
      return true;
    };
    co_await run_blocking(blocking, exec, std::move(bookkeeping));
  }
  key->clear();
  asio::co_spawn(exec, refresh_exam_handouts(*refs, blocking, code), asio::detached);
  co_return install_summary(code, version, *reply->result);
}

// The user's narration index of one exam, asked of the backend and stored beside the narration
// cache; every failure ends it quietly (the index on disk stays as it was).
asio::awaitable<void> refresh_narration_index(const ContentRefs& refs, asio::thread_pool& blocking,
                                              std::string user_id, std::string exam_code) {
  auto db = co_await open_store(refs, blocking, user_id);
  if (!db) co_return;
  content::NarrationDeps deps{refs.account.get(), refs.content.get(), *db, &blocking};
  co_await content::refresh_audio_index(std::move(deps), std::move(user_id), std::move(exam_code));
}

}  // namespace

std::optional<ContentRefs> content_refs(const AppStates& states) {
  std::shared_ptr<const AppContext> ctx = states.slot.get();
  if (!ctx || !ctx->account || !ctx->store || !ctx->content) return std::nullopt;
  return ContentRefs{ctx->account, ctx->store, ctx->content};
}

void register_exam_commands(CommandTable& table, const CommandDeps& deps) {
  table.add_async("exams_list", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    co_return co_await exams_list(*deps.states, *deps.blocking);
  });
  table.add_async("exam_download", [deps](Args a, CallEnv) -> asio::awaitable<CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto code, a.text("code"));
    co_return co_await exam_download(deps, std::move(code));
  });
}

asio::awaitable<void> refresh_exam_handouts(ContentRefs refs, asio::thread_pool& blocking, std::string exam_code) {
  auto user_id = signed_in_user(*refs.account);
  if (!user_id) co_return;
  co_await refresh_narration_index(refs, blocking, *user_id, exam_code);
  auto handle = co_await open_store(refs, blocking, *user_id);
  if (!handle) co_return;
  content::HandoutDownloadDeps deps{refs.account.get(), refs.content.get(), &blocking};
  co_await content::refresh_handout_documents(deps, std::move(*handle), std::move(*user_id), std::move(exam_code));
}

asio::awaitable<void> background_content_refresh(ContentRefs refs, asio::thread_pool& blocking) {
  if (auto user_id = signed_in_user(*refs.account)) {
    auto catalogue = co_await account::fetch_exam_catalogue(*refs.account);
    if (catalogue) co_await store_duel_exams(refs, blocking, *user_id, *catalogue);
  }
  auto user_id = signed_in_user(*refs.account);
  if (!user_id) co_return;
  auto installed = co_await load_installed_bundles(refs, blocking, *user_id);
  if (!installed) co_return;
  for (const auto& [code, version] : *installed) co_await refresh_exam_handouts(refs, blocking, code);
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The plain bytes of "<exam>/<file>" when the exam has an installed bundle version; the
// bundle's own file wins over a downloaded handout image of the same name.
std::optional<vault::SecretBytes> read_asset(const ContentRefs& refs, const std::string& user_id,
                                             const std::string& exam, const std::string& file) {
  auto handle = refs.store->account_store(user_id);
  if (!handle) return std::nullopt;
  auto version = store::run_store_job(*handle, [&](store::Connection& c) {
    return content::installed_bundle_version(c, exam);
  });
  if (!version || !*version) return std::nullopt;
  auto key = refs.content->content_key();
  if (!key) return std::nullopt;
  const std::filesystem::path root = refs.content->root();
  if (auto bytes = content::read_content_file(key->bytes(), root / exam / ("v" + std::to_string(**version)) / file)) {
    return bytes;
  }
  if (auto image = content::handout_image_path(root, exam, file)) return content::read_content_file(key->bytes(), *image);
  return std::nullopt;
}

}  // namespace

std::string content_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string ext = lower_ascii(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

void serve_asset(AppStates& states, asio::thread_pool& blocking, std::string path, shell::SchemeResponder respond) {
  auto not_found = [&respond] { respond(shell::SchemeResponse{404, {}, {}, {}}); };
  auto refs = content_refs(states);
  if (!refs) return not_found();
  // The path as requested (never decoded): "<exam>/<file>[/ignored...]".
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return not_found();
  const std::string exam(rest.substr(0, slash));
  std::string_view tail = rest.substr(slash + 1);
  const std::string file(tail.substr(0, tail.find('/')));
  if (!content::is_safe_path_segment(exam) || !content::is_safe_path_segment(file) || file.ends_with(".json")) {
    return not_found();
  }
  auto user_id = signed_in_user(*refs->account);
  if (!user_id) return not_found();
  asio::post(blocking, [refs = std::move(*refs), user_id = std::move(*user_id), exam, file,
                        respond = std::move(respond)]() mutable {
    auto bytes = read_asset(refs, user_id, exam, file);
    if (!bytes) {
      respond(shell::SchemeResponse{404, {}, {}, {}});
      return;
    }
    shell::SchemeResponse reply;
    reply.status = 200;
    reply.content_type = content_type_for(file);
    reply.headers = {{"Content-Type", reply.content_type},
                     {"Cache-Control", "no-store"},
                     // Content is data, never code: an SVG (or anything else) cannot run script.
                     {"Content-Security-Policy", "script-src 'none'"}};
    reply.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    respond(std::move(reply));
  });
}

SchemeServe asset_scheme(AppStates& states, asio::thread_pool& blocking) {
  return [&states, &blocking](std::string path, shell::SchemeResponder respond) {
    serve_asset(states, blocking, std::move(path), std::move(respond));
  };
}

}  // namespace vexa::app
