// The headless host's own test commands.
#include "vexa/headless/headless_commands.h"

#include "vexa/account/backend_client.h"
#include "vexa/app/account_commands.h"

#include "vexa/app/runtime.h"
#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/app/exams.h"
#include "vexa/app/pictures.h"
#include "vexa/base/clock.h"
#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/content/content_store.h"
#include "vexa/content/install_job.h"
#include "vexa/store/integrity_check.h"
#include "vexa/store/row_store.h"

#include <boost/asio/this_coro.hpp>

#include <expected>
#include <string>

namespace vexa::headless {

namespace {

// Joins only the parts that are set: with kind text K, text "t", expected "a" and found "b" it
// reads "import failed: K: t (expected a, found b)". An empty expected drops the whole bracket,
// found included.
std::string import_error_text(const content::BundleError& e) {
  std::string text = std::string("import failed: ") + content::to_string(e.kind);
  if (!e.text.empty()) text += ": " + e.text;
  if (!e.expected.empty()) text += " (expected " + e.expected + ", found " + e.found + ")";
  return text;
}

// The signed-in account's store and user id, or the error text a test command answers.
struct SignedIn {
  // The blocking jobs below copy these shared pointers, so the stores stay alive for a running job
  // even if the slot's context is replaced meanwhile.
  std::shared_ptr<app_account::AccountStore> store;
  std::string user_id;
  std::shared_ptr<content::ContentStore> content;
};
// Refuses with "keychain_unavailable" when the slot holds no context or the context has no account
// client, and with "signed_out" when the client has no user. The order matters: ctx->account is
// read only once the first check has passed.
std::expected<SignedIn, std::string> signed_in(app::AppStates& states) {
  auto ctx = states.slot.get();
  if (!ctx || !ctx->has_account_client()) return std::unexpected(std::string("keychain_unavailable"));
  auto user = ctx->account->snapshot().user;
  if (!user) return std::unexpected(std::string("signed_out"));
  return SignedIn{ctx->store, user->id, ctx->content};
}

// One request of a local scheme, answered as the window's responder would be. A plain function
// object as the initiation: the operation owns it (g++ 12 and coroutine temporaries).
struct AskScheme {
  app::SchemeServe serve;
  std::string path;
  template <typename Handler>
  void operator()(Handler handler) {
    // Read before the next line moves the handler away; this executor is where the waiting
    // coroutine has to go on.
    auto exec = asio::get_associated_executor(handler);
    // Asio's awaitable handler can only be moved, so a shared pointer holds it and the callback
    // stays copyable.
    auto shared = std::make_shared<Handler>(std::move(handler));
    serve(std::move(path), [exec, shared](shell::SchemeResponse r) {
      // Posted instead of called in place, because the scheme may answer on another thread. The
      // handler is moved out here, so serve must answer at most once.
      asio::post(exec, [shared, r = std::move(r)]() mutable { std::move(*shared)(std::move(r)); });
    });
  }
};

asio::awaitable<shell::SchemeResponse> ask_scheme(app::SchemeServe serve, std::string path) {
  // The completion signature carries no error code, so co_await yields the response itself and a
  // refusal by the scheme shows only in its status.
  return asio::async_initiate<decltype(asio::use_awaitable), void(shell::SchemeResponse)>(
      AskScheme{std::move(serve), std::move(path)}, asio::use_awaitable);
}

// {status, headers, size, body_hex}: a scheme's answer as the tests read it.
json::value scheme_answer_json(const shell::SchemeResponse& answer) {
  static constexpr char kHex[] = "0123456789abcdef";
  json::object o;
  o["status"] = answer.status;
  json::array headers;
  // A list of [name, value] pairs instead of an object keeps the order of the headers and any
  // repeated names.
  for (const auto& h : answer.headers) headers.push_back(json::array{json::value(h.name), json::value(h.value)});
  o["headers"] = std::move(headers);
  o["size"] = answer.body.size();
  std::string hex;
  // unsigned char keeps the table index from going negative for bytes above 127: 0xa7 gives the
  // indexes 10 and 7, so "a7".
  for (unsigned char c : answer.body) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  o["body_hex"] = std::move(hex);
  return json::value(std::move(o));
}

}  // namespace

// Opens nothing: the URL goes out as an event for the test to read, and then done(true) reports
// success before this returns.
void HeadlessPort::open_in_browser(std::string url, std::function<void(bool)> done) {
  json::object o;
  o["url"] = url;
  events_.emit("test:opened", o);
  done(true);
}

void HeadlessPort::present_main() { events_.emit("test:presented", nullptr); }

std::int64_t TestClock::now() const {
  const std::int64_t at = fixed.load();
  // A fixed time wins over the offset. kNotFixed marks a running clock, so that one value cannot
  // itself serve as a fixed time. While running, an offset of 60000 reads one minute ahead of the
  // system clock.
  if (at != kNotFixed) return at;
  return base::saturating_add(base::system_now_ms(), offset_ms.load());
}

// The handlers keep raw pointers to the states, the thread pool and the clock, so all three must
// outlive the table's calls. Async handlers take their arguments by value because the coroutine
// may still need them after it suspends.
void register_headless_test_commands(app::CommandTable& table, const app::CommandDeps& deps, TestClock* clock) {
  app::AppStates* states = deps.states;
  asio::thread_pool* blocking = deps.blocking;
  table.add_async("test:deep_link", [deps](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto urls, a.any("urls"));
    if (!urls.is_array()) co_return std::unexpected(a.invalid("urls", "expected a list of texts"));
    std::vector<std::string> list;
    for (const json::value& u : urls.get_array()) {
      // One entry that is not a text refuses the whole list before any URL is handled.
      if (!u.is_string()) co_return std::unexpected(a.invalid("urls", "expected a list of texts"));
      list.emplace_back(u.get_string());
    }
    co_await app::handle_auth_callbacks(deps, std::move(list));
    co_return json::value(nullptr);
  });
  table.add_async("test:api", [states](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto path, a.text("path"));
    std::optional<json::value> body;
    // The presence of "body" picks the method: {"path": p, "body": null} is a POST of null,
    // {"path": p} a GET.
    if (const json::object* o = a.raw().if_object(); o != nullptr && o->contains("body")) body = o->at("body");
    auto ctx = states->slot.get();
    if (!ctx || !ctx->has_account_client()) co_return std::unexpected(std::string("keychain_unavailable"));
    account::BackendRequest request =
        body ? account::BackendRequest::post(path, std::move(*body)) : account::BackendRequest::get(path);
    auto reply = co_await account::send(*ctx->account, std::move(request));
    json::object out;
    if (!reply) {
      // A failed send is still a reply, {"error": text}; this command's refusals are for bad
      // arguments and a missing account client.
      out["error"] = account::to_string(reply.error());
    } else {
      out["status"] = reply->status;
      out["body"] = std::move(reply->body);
    }
    co_return json::value(std::move(out));
  });
  // {now}: the clock stands still there; {offset}: it runs again, that far off the system clock.
  table.add_sync("test:set_now", [clock](const app::Args& a, app::CallEnv&) -> app::CommandResult {
    const json::object* o = a.raw().if_object();
    // When both members are given, "offset" wins and "now" is not read.
    const bool shift = o != nullptr && o->contains("offset");
    const char* name = shift ? "offset" : "now";
    VEXA_TRY_ASSIGN(auto v, a.any(name));
    std::int64_t ms = 0;
    // Fractions and texts are refused, and so is an unsigned value above INT64_MAX, which the cast
    // below could not keep.
    if (v.is_int64()) {
      ms = v.get_int64();
    } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      ms = static_cast<std::int64_t>(v.get_uint64());
    } else {
      return std::unexpected(a.invalid(name, "expected an integer of milliseconds"));
    }
    if (shift) {
      // The offset goes in first: now() reads fixed before offset_ms, so a thread that sees the
      // clock released also sees the new offset. The other order could briefly show a time with
      // the old offset.
      clock->offset_ms.store(ms);
      clock->fixed.store(TestClock::kNotFixed);
    } else {
      clock->fixed.store(ms);
    }
    return json::value(nullptr);
  });
  // {kind, id} -> the synced row's data, or null: lets black-box tests check what a route wrote.
  table.add_async("test:get_row", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto kind, a.text("kind"));
    VEXA_CO_TRY_ASSIGN(auto id, a.text("id"));
    VEXA_CO_TRY_ASSIGN(auto who, signed_in(*states));
    auto exec = co_await asio::this_coro::executor;
    // The job owns copies of what it needs, since it runs on the blocking pool while this
    // coroutine is suspended.
    auto work = [store = who.store, uid = who.user_id, kind, id]() -> app::CommandResult {
      auto handle = store->account_store(uid);
      if (!handle) return std::unexpected(std::string("store_unavailable"));
      auto row = store::run_store_job(*handle, [&](store::Connection& c) { return store::get_row(c, kind, id); });
      if (!row) return std::unexpected(std::string("failed"));
      // A missing row is an answer, null, and not a refusal; only a store job that failed is
      // refused above.
      if (!*row) return json::value(nullptr);
      return (*row)->data;
    };
    co_return co_await app::run_blocking(*blocking, exec, std::move(work));
  });
  // {} -> the integrity check of the signed-in account's database ("ok" when sound).
  table.add_async("test:integrity_check", [states, blocking](app::Args, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto who, signed_in(*states));
    auto exec = co_await asio::this_coro::executor;
    auto work = [store = who.store, uid = who.user_id]() -> app::CommandResult {
      auto handle = store->account_store(uid);
      if (!handle) return std::unexpected(std::string("store_unavailable"));
      auto verdict = store::run_store_job(*handle, [](store::Connection& c) { return store::integrity_check(c); });
      // A refusal means that the check gave no verdict. A verdict is passed on as it stands, so
      // the caller must compare the text with "ok".
      if (!verdict) return std::unexpected("failed: " + store::describe(verdict.error()));
      return json::value(json::string(*verdict));
    };
    co_return co_await app::run_blocking(*blocking, exec, std::move(work));
  });
  table.add_async("test:import_bundle", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto path, a.text("path"));
    VEXA_CO_TRY_ASSIGN(auto code, a.text("code"));
    VEXA_CO_TRY_ASSIGN(auto version, a.u64("version"));
    VEXA_CO_TRY_ASSIGN(auto who, signed_in(*states));
    auto exec = co_await asio::this_coro::executor;
    // Installed as a download is (files sealed into the content store, then the import), only
    // without a checksum to compare: so its pictures are served like a downloaded exam's.
    auto work = [store = who.store, id = who.user_id, content = who.content, path, code,
                 version = static_cast<std::int64_t>(version)]() -> app::CommandResult {
      auto handle = store->account_store(id);
      if (!handle) return std::unexpected(std::string("store_unavailable"));
      VEXA_TRY_ASSIGN(auto key, content->content_key());
      content::InstallInput input;
      input.code = code;
      input.version = version;
      input.archive = std::filesystem::path(path);
      input.bundles_dir = content->root();
      input.key = std::move(key);
      auto reply = content::run_install_job(*handle, std::move(input));
      // Two layers can fail: without a reply the job itself failed, while a reply without a result
      // carries the bundle's error, which is spelled out for the test.
      if (!reply) return std::unexpected(std::string("failed"));
      if (!reply->result) return std::unexpected(import_error_text(reply->result.error()));
      const content::ImportOutcome& outcome = *reply->result;
      json::object o;
      o["examId"] = outcome.exam_id;
      o["questions"] = outcome.questions;
      o["options"] = outcome.options;
      o["handouts"] = outcome.handouts;
      o["images"] = outcome.images;
      return json::value(std::move(o));
    };
    co_return co_await app::run_blocking(*blocking, exec, std::move(work));
  });
  // {path} -> what the "vexa-asset" scheme answers: {status, headers, size, body_hex}.
  table.add_async("test:asset", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto path, a.text("path"));
    // Sign-in is not checked here; whatever the scheme answers, an error status included, comes
    // back as a reply.
    shell::SchemeResponse answer = co_await ask_scheme(app::asset_scheme(*states, *blocking), path);
    co_return scheme_answer_json(answer);
  });
  // {url} -> what the window answers for that "vexa-blob" URL, host check included.
  table.add_async("test:blob", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    VEXA_CO_TRY_ASSIGN(auto url, a.text("url"));
    std::optional<std::string> path = shell::local_scheme_path(url);
    // A URL that yields no local path is answered 404 with an empty body, and the scheme is not
    // asked.
    if (!path) co_return scheme_answer_json(shell::SchemeResponse{404, {}, {}, {}});
    shell::SchemeResponse answer = co_await ask_scheme(app::blob_scheme(*states, *blocking), *path);
    co_return scheme_answer_json(answer);
  });
}


}  // namespace vexa::headless
