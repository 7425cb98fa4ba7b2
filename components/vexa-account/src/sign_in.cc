/*
 * Signs a user in through the browser with an authorization code and PKCE. begin_sign_in and
 * begin_reauth put one pending attempt in the account state and open the authorization URL;
 * complete_sign_in later takes that attempt out when a callback matches it, and exchanges the code
 * with the attempt's verifier. An ordinary sign-in then installs the session and goes on to
 * establish_session, whereas a re-authentication replaces the session only for the same user and
 * leaves the access state alone. There is room for one attempt, so starting another makes the
 * earlier link useless.
 */
#include "vexa/account/sign_in.h"

#include "account_internal.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/records.h"
#include "vexa/account/session.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <vector>

namespace vexa::account {

namespace asio = boost::asio;

namespace {

// Counts of random bytes, not characters: 32 bytes encode to 43 characters and the 16 of the state
// to 22.
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;
constexpr std::size_t kMaxCodeBytes = 512;

// Base64 with the URL alphabet and no padding, so the result can stand in a query unescaped.
std::string base64url(const std::uint8_t* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, rounded up: for 32 bytes (128 + 2) / 3 = 43, for 16 bytes (64 + 2) / 3 = 22.
  out.reserve((n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, which are read off as four 6-bit indexes from the top.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes are filled up with zero bits: one byte gives two characters, two bytes give
  // three. So 32 bytes are ten groups and two left over, 40 + 3 characters.
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The host of a URL's authority (userinfo and port left out).
std::string_view host_of(std::string_view authority) {
  // Cuts at the last '@', so one inside the userinfo can't pass for the start of the host:
  // "a@b@auth:1" gives "auth".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address contains colons of its own, so it is not cut at the first one.
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
  return authority;
}

}  // namespace

std::string random_url_token(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) std::abort();  // without randomness nothing is safe
  return base64url(bytes.data(), n);
}

// Hashes the verifier's characters as sent, not the random bytes behind them; the service repeats
// this on the verifier it gets with the code.
std::string pkce_challenge(std::string_view verifier) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::expected<std::string, AccountError> build_authorize_url(const SignInAttempt& attempt, std::string_view auth_base,
                                                             std::string_view page_url) {
  auto page = net::parse_url(page_url);
  if (!page) return std::unexpected(AccountError::config("redirect url"));
  // The state travels inside the page's own address, so it must be added before that address
  // becomes the value of redirect_to below.
  net::append_query_pair(*page, "s", attempt.state);
  auto url = net::parse_url(detail::join_url(auth_base, "/auth/v1/authorize"));
  if (!url) return std::unexpected(AccountError::config("supabase url"));
  net::append_query_pair(*url, "provider", provider_name(attempt.provider));
  net::append_query_pair(*url, "redirect_to", page->text());
  net::append_query_pair(*url, "code_challenge", pkce_challenge(attempt.verifier));
  net::append_query_pair(*url, "code_challenge_method", "s256");
  if (attempt.provider == Provider::google) net::append_query_pair(*url, "prompt", "select_account");
  return url->text();
}

namespace {

// Gives nothing for an unknown provider name or an unusable endpoint. Callers check this before
// they touch the state, so a bad request leaves a running attempt alone.
std::optional<std::pair<SignInAttempt, std::string>> new_attempt(const AccountContext& ctx, std::string_view name) {
  auto provider = provider_from_name(name);
  if (!provider) return std::nullopt;
  // The verifier comes first and the state second; both are strings, so swapping them would still
  // compile.
  SignInAttempt attempt{random_url_token(kVerifierBytes), random_url_token(kStateBytes), *provider};
  auto url = build_authorize_url(attempt, ctx.endpoints().auth_base, ctx.endpoints().sign_in_page);
  if (!url) return std::nullopt;
  return std::pair{std::move(attempt), std::move(*url)};
}

}  // namespace

asio::awaitable<AccountStatus> begin_sign_in(AccountContext& ctx, BrowserOpener open, std::string provider) {
  auto made = new_attempt(ctx, provider);
  if (!made) co_return ctx.snapshot();
  // The attempt is in place before the browser opens, so even an immediate callback finds it.
  ctx.with_state([&](AccountState& s) {
    s.pending = std::move(made->first);
    s.reauth = false;
    s.access = Access::signing_in();
  });
  if (open) (void)co_await open(std::move(made->second));  // a browser that does not open is ignored
  co_return ctx.snapshot();
}

asio::awaitable<bool> begin_reauth(AccountContext& ctx, BrowserOpener open, std::string provider) {
  auto made = new_attempt(ctx, provider);
  if (!made) co_return false;
  const bool placed = ctx.with_state([&](AccountState& s) {
    // Checked in the same step that places the attempt, so a re-authentication is not left pending
    // without a session.
    if (!s.session) return false;
    s.pending = std::move(made->first);
    s.reauth = true;
    return true;
  });
  if (!placed || !open) co_return false;
  // False here means only that the browser did not open; the attempt stays pending until it is
  // completed, cancelled or replaced.
  co_return co_await open(std::move(made->second));
}

AccountStatus cancel_sign_in(AccountContext& ctx) {
  ctx.with_state([](AccountState& s) {
    s.pending.reset();
    s.reauth = false;
    // A cancelled re-authentication doesn't sign anybody out: a paired or offline state stays as
    // it is.
    if (s.access.state == Access::State::signing_in) s.access = Access::signed_out("cancelled");
  });
  return ctx.snapshot();
}

// A coarse filter on scheme and host, for telling callbacks from other links. The path and the
// state are compared in callback_is_for.
bool is_auth_callback(std::string_view url) {
  auto u = net::parse_url(url);
  return u && u->scheme == "vexa" && u->authority && host_of(*u->authority) == "auth";
}

// Looks at the address and the state but not at the code or error, so a declined sign-in also
// counts as this attempt's callback and uses it up.
bool callback_is_for(std::string_view url, const SignInAttempt& attempt, const EndpointSet& endpoints) {
  auto cb = net::parse_url(url);
  auto redirect = net::parse_url(endpoints.redirect_url);
  if (!cb || !redirect) return false;
  if (cb->scheme != redirect->scheme || cb->authority != redirect->authority || cb->path != redirect->path) return false;
  auto state = net::first_query_value(cb->query.value_or(""), "s");
  return state && *state == attempt.state;
}

// Checks in a fixed order: address, state, error, code. An error is believed only once the state
// matches, and it wins over a code in the same link.
std::expected<std::string, AccountError> parse_callback(std::string_view url, const SignInAttempt& attempt,
                                                        const EndpointSet& endpoints) {
  auto cb = net::parse_url(url);
  if (!cb) return std::unexpected(AccountError::state_mismatch());
  auto redirect = net::parse_url(endpoints.redirect_url);
  if (!redirect) return std::unexpected(AccountError::config("redirect url"));
  if (cb->scheme != redirect->scheme || cb->authority != redirect->authority || cb->path != redirect->path) {
    return std::unexpected(AccountError::state_mismatch());
  }
  const std::string query = cb->query.value_or("");
  auto state = net::first_query_value(query, "s");
  if (!state || *state != attempt.state) return std::unexpected(AccountError::state_mismatch());
  if (auto error = net::first_query_value(query, "error")) {
    auto description = net::first_query_value(query, "error_description");
    return std::unexpected(AccountError::sign_in_failed(description ? *description : *error));
  }
  auto code = net::first_query_value(query, "code");
  // An unusable code is reported like a foreign link. The limit is inclusive: 512 bytes pass, 513
  // do not.
  if (!code || code->empty() || code->size() > kMaxCodeBytes) return std::unexpected(AccountError::state_mismatch());
  return *code;
}

namespace {

// Whole seconds of now, in milliseconds: the time of an interactive sign-in.
std::int64_t sign_in_time_ms(const AccountContext& ctx) { return detail::now_seconds(ctx) * 1000; }

asio::awaitable<AccountStatus> finish_sign_in(AccountContext& ctx, const SignInAttempt& attempt, std::string url) {
  auto code = parse_callback(url, attempt, ctx.endpoints());
  std::expected<AuthSession, AccountError> session = std::unexpected(AccountError::state_mismatch());
  if (code) {
    session = co_await exchange_code(ctx, std::move(*code), attempt.verifier);
  } else {
    session = std::unexpected(code.error());
  }
  if (!session) {
    // The user or the provider declined; or the link or the exchange failed. A session already
    // in the state is left as it is.
    const AccountError& e = session.error();
    // SignInFailed can come from the callback or from the exchange; only the first is a
    // cancellation. The test on code still works here, because moving its string out leaves it
    // holding a value.
    Access access = e.is(AccountError::Kind::SignInFailed) && !code ? Access::signed_out("cancelled")
                    : e.is(AccountError::Kind::Offline)             ? Access::signed_out("start")
                                                                    : Access::signed_out("oauth");
    co_return ctx.set_access(std::move(access));
  }
  {
    // This scope gives the lock back before establish_session, which may need it to renew the
    // token.
    base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
    auto store = [secrets = ctx.secrets(), s = *session] { return persist_session(s, *secrets).has_value(); };
    (void)co_await detail::off_thread(ctx, std::move(store));  // kept in memory only when this fails
    const std::int64_t at = sign_in_time_ms(ctx);
    ctx.with_state([&](AccountState& s) {
      s.session = std::move(*session);
      s.last_auth_ms = at;
    });
  }
  co_return co_await establish_session(ctx);
}

// A failed callback or exchange changes nothing, since the user is still signed in with the
// earlier session.
asio::awaitable<AccountStatus> finish_reauth(AccountContext& ctx, const SignInAttempt& attempt, std::string url) {
  auto code = parse_callback(url, attempt, ctx.endpoints());
  if (!code) co_return ctx.snapshot();
  auto session = co_await exchange_code(ctx, std::move(*code), attempt.verifier);
  if (!session) co_return ctx.snapshot();
  base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
  // The lock is held from this comparison to the replacement below, so a renewal or sign-out can't
  // change the session in between.
  const bool same_user = ctx.with_state(
      [&](const AccountState& s) { return s.session && s.session->user.id == session->user.id; });
  if (!same_user) {
    // Nobody is signed in any more, or another account came back: that session must not live on.
    guard.release();
    co_await revoke_remote_session(ctx, session->access_token);
    co_return ctx.snapshot();
  }
  auto store = [secrets = ctx.secrets(), s = *session] { return persist_session(s, *secrets).has_value(); };
  (void)co_await detail::off_thread(ctx, std::move(store));
  // Recorded only after the same user has come back; this is the proof of a recent interactive
  // sign-in.
  const std::int64_t at = sign_in_time_ms(ctx);
  ctx.with_state([&](AccountState& s) {
    s.session = std::move(*session);
    s.last_auth_ms = at;
  });
  co_return ctx.snapshot();
}

}  // namespace

asio::awaitable<AccountStatus> complete_sign_in(AccountContext& ctx, std::string url) {
  // Only the callback of this attempt (the redirect address with its state) spends it: any other
  // link, which any page or program can open, changes nothing and the attempt waits on.
  std::optional<SignInAttempt> attempt;
  bool reauth = false;
  ctx.with_state([&](AccountState& s) {
    if (!s.pending || !callback_is_for(url, *s.pending, ctx.endpoints())) return;
    // Matched and taken in one step, so the same link delivered twice finds no attempt the second
    // time. Exchange is used because a plain move would leave the optional holding an emptied
    // attempt.
    attempt = std::exchange(s.pending, std::nullopt);
    reauth = std::exchange(s.reauth, false);
  });
  if (!attempt) co_return ctx.snapshot();
  if (reauth) co_return co_await finish_reauth(ctx, *attempt, std::move(url));
  co_return co_await finish_sign_in(ctx, *attempt, std::move(url));
}

}  // namespace vexa::account
