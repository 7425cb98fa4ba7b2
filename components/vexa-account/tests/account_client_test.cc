// The account client's pure rules: PKCE and the authorization URL, the callback, the token reply,
// the stored records, the backend's error classes and the version floor. The flows against the
// fake backend are the headless suite's (tests/headless/account_test.py).
#include "vexa/account/backend_errors.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/records.h"
#include "vexa/account/session.h"
#include "vexa/account/sign_in.h"
#include "vexa/net/url.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace vexa::account {
namespace {

// Dereferences without a check, so it is meant only for literals that are valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

// For a URL without '?' the sum wraps to 0 and the whole text comes back.
std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

// Pins the challenge to the published example, which catches a wrong alphabet, leftover padding or
// hashing the wrong bytes; a test against our own output would miss these.
TEST(SignIn, PkceAndTokensFollowRfc7636) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = random_url_token(32);
  const std::string state = random_url_token(16);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Two draws of 32 random bytes are equal with a negligible chance, so a match means that the
  // generator repeats itself.
  EXPECT_NE(random_url_token(32), verifier);
}

// Compares the whole text for one provider, then looks at single pairs where only one thing
// differs.
TEST(SignIn, AuthorizeUrlCarriesItsPairsInOrder) {
  const SignInAttempt google{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "AAAAAAAAAAAAAAAAAAAAAA", Provider::google};
  auto url = build_authorize_url(google, "https://auth.example.test", "https://www.example.test/auth/desktop");
  ASSERT_TRUE(url);
  // The page address is encoded as one value, its own "?s=" included, so the state belongs to the
  // page and not to the authorization request.
  EXPECT_EQ(*url,
            "https://auth.example.test/auth/v1/authorize?provider=google&redirect_to="
            "https%3A%2F%2Fwww.example.test%2Fauth%2Fdesktop%3Fs%3DAAAAAAAAAAAAAAAAAAAAAA"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256"
            "&prompt=select_account");
  // Same verifier and state, so the provider accounts for any difference in the pairs.
  SignInAttempt apple = google;
  apple.provider = Provider::apple;
  // The base ends in two slashes here; joining must still leave exactly one before the path.
  auto apple_url = build_authorize_url(apple, "https://auth.example.test//", "https://www.example.test/auth/desktop");
  ASSERT_TRUE(apple_url);
  EXPECT_EQ(apple_url->substr(0, apple_url->find('?')), "https://auth.example.test/auth/v1/authorize");
  const auto pairs = net::query_pairs(query_of(*apple_url));
  ASSERT_EQ(pairs.size(), 4u) << "no prompt for Apple";
  EXPECT_EQ(pairs[0].second, "apple");
  // query_pairs undoes the encoding, so this is the address as the service will read it.
  EXPECT_EQ(pairs[1].second, "https://www.example.test/auth/desktop?s=AAAAAAAAAAAAAAAAAAAAAA");
  // A page that already has a query keeps it; the state comes after.
  auto kept = build_authorize_url(google, "https://auth.example.test", "https://www.example.test/auth/desktop?lang=tl");
  ASSERT_TRUE(kept);
  EXPECT_EQ(net::query_pairs(query_of(*kept))[1].second, "https://www.example.test/auth/desktop?lang=tl&s=AAAAAAAAAAAAAAAAAAAAAA");

  auto bad_page = build_authorize_url(google, "https://auth.example.test", "not a url");
  ASSERT_FALSE(bad_page);
  EXPECT_EQ(to_string(bad_page.error()), "config: redirect url");
  // The page is valid this time, so the error must come from the base address; the page is parsed
  // first and would otherwise hide it.
  auto bad_base = build_authorize_url(google, "auth example", "https://www.example.test/auth/desktop");
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(to_string(bad_base.error()), "config: supabase url");
  // Provider names are matched by exact case.
  EXPECT_FALSE(provider_from_name("Google"));
  EXPECT_EQ(provider_from_name("apple"), Provider::apple);
}

// Runs parse_callback over links that differ from a good one in a single respect, then checks the
// looser is_auth_callback.
TEST(SignIn, CallbacksAreCheckedAgainstTheAttempt) {
  EndpointSet endpoints;
  endpoints.redirect_url = kRedirectUrl;
  // The verifier can be any text, because parsing a callback doesn't read it.
  const SignInAttempt attempt{"v", "st4te", Provider::google};
  // One byte over the limit; the exact limit of 512 is tested after the table.
  const std::string long_code(513, 'c');
  struct Case {
    std::string url;
    std::string outcome;  // the code, or the error's text
  };
  // The second row shows decoding and that the first "s" wins over a later one. The third has both
  // a code and an error, and the error must win. The fourth prefers the description to the bare
  // error code. The remaining rows have a wrong or missing state, an unusable code or another
  // address, and share one error text.
  const Case cases[] = {
      {"vexa://auth/callback?s=st4te&code=abc", "abc"},
      {"vexa://auth/callback?code=x%2By&s=st4te&s=other", "x+y"},
      {"vexa://auth/callback?s=st4te&code=abc&error=access_denied", "sign-in failed: access_denied"},
      {"vexa://auth/callback?s=st4te&error=access_denied&error_description=The+user+declined",
       "sign-in failed: The user declined"},
      {"vexa://auth/callback?s=other&code=abc", "the sign-in link didn't come from this attempt"},
      {"vexa://auth/callback?code=abc", "the sign-in link didn't come from this attempt"},
      {"vexa://auth/callback?s=st4te&code=", "the sign-in link didn't come from this attempt"},
      {"vexa://auth/callback?s=st4te&code=" + long_code, "the sign-in link didn't come from this attempt"},
      {"vexa://auth/other?s=st4te&code=abc", "the sign-in link didn't come from this attempt"},
      {"vexa://evil/callback?s=st4te&code=abc", "the sign-in link didn't come from this attempt"},
      {"not a url", "the sign-in link didn't come from this attempt"},
  };
  for (const Case& c : cases) {
    auto got = parse_callback(c.url, attempt, endpoints);
    // Reduces both results to a string, so codes and error texts fit in the same column.
    EXPECT_EQ(got ? *got : to_string(got.error()), c.outcome) << c.url;
  }
  EXPECT_EQ(parse_callback("vexa://auth/callback?s=st4te&code=" + std::string(512, 'c'), attempt, endpoints)->size(), 512u);
  EXPECT_TRUE(is_auth_callback("vexa://auth/callback?x"));
  // Any path under the host is accepted at this stage; only parse_callback insists on the full
  // redirect address.
  EXPECT_TRUE(is_auth_callback("vexa://auth/elsewhere"));
  EXPECT_FALSE(is_auth_callback("vexa://open/callback"));
  EXPECT_FALSE(is_auth_callback("https://auth/callback"));
}

// One context is carried through the whole test, so each step starts from the state the step
// before it left behind.
TEST(SignIn, AttemptsStartReauthenticateAndCancelWithoutTheNetwork) {
  boost::asio::io_context io;
  // Runs one coroutine to its end on this thread and returns its value, or rethrows its exception
  // through the future.
  auto run = [&io]<typename T>(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // An io_context that has run out of work stays stopped, and run would return at once; restart
    // makes the second and later calls work.
    io.restart();
    io.run();
    return done.get();
  };
  // Filled by position; most members are strings, so a changed order in EndpointSet would go
  // unnoticed by the compiler.
  EndpointSet endpoints{"https://api.example.test", "https://auth.example.test", "key", kRedirectUrl,
                        "https://www.example.test/auth/desktop", "1.0.0"};
  // Null stands in for both collaborators, since starting and cancelling an attempt need just the
  // state and the endpoints.
  AccountContext ctx(endpoints, nullptr, nullptr);
  std::vector<std::string> opened;
  // Captured by reference below, so later steps can switch the browser's answer without building a
  // new opener.
  bool browser_opens = true;
  BrowserOpener open = [&](std::string url) -> boost::asio::awaitable<bool> {
    opened.push_back(std::move(url));
    co_return browser_opens;
  };
  // Returns copies of the attempt and the re-authentication flag, which can be checked after the
  // state has moved on.
  auto pending = [&ctx] { return ctx.with_state([](const AccountState& s) { return std::pair{s.pending, s.reauth}; }); };

  // Nobody signed in: a re-authentication starts nothing.
  EXPECT_FALSE(run(begin_reauth(ctx, open, "google")));
  EXPECT_FALSE(pending().first);
  EXPECT_TRUE(opened.empty());

  // A sign-in: a 43-character verifier (32 bytes), a 22-character state, signing_in.
  EXPECT_EQ(run(begin_sign_in(ctx, open, "google")).access.state, Access::State::signing_in);
  ASSERT_TRUE(pending().first);
  EXPECT_EQ(pending().first->verifier.size(), 43u);
  EXPECT_EQ(pending().first->state.size(), 22u);
  ASSERT_EQ(opened.size(), 1u);
  const std::string first_state = pending().first->state;
  // The state consists of characters that percent-encoding leaves alone, so it can be searched for
  // as it is, even inside the encoded page address.
  EXPECT_NE(opened[0].find(first_state), std::string::npos);

  // Cancel drops the attempt: signing_in becomes signed_out "cancelled".
  const AccountStatus cancelled = cancel_sign_in(ctx);
  EXPECT_TRUE(access_eq(cancelled.access, Access::signed_out("cancelled")));
  EXPECT_FALSE(pending().first);

  // Signed in and paired: a re-authentication keeps the access state; a browser that does not
  // open answers false but leaves the attempt pending.
  ctx.install_session(AuthSession{User{"u1"}, "at", "rt", 0}, Access::paired(), std::nullopt);
  browser_opens = false;
  EXPECT_FALSE(run(begin_reauth(ctx, open, "apple")));
  EXPECT_TRUE(pending().first);
  EXPECT_TRUE(pending().second);
  browser_opens = true;
  EXPECT_TRUE(run(begin_reauth(ctx, open, "apple")));
  // Three attempts at a re-authentication have gone by, and none may show up in the access state.
  EXPECT_EQ(ctx.snapshot().access.state, Access::State::paired);
  // A sign-in started after it is no re-authentication.
  (void)run(begin_sign_in(ctx, open, "google"));
  // begin_sign_in must clear the flag that the re-authentication set; otherwise the callback would
  // go to finish_reauth and never establish the session.
  EXPECT_FALSE(pending().second);
  // The sign-in just started left signing_in behind, so paired is put back before testing a cancel
  // from that state.
  ctx.set_access(Access::paired());
  // Cancel while paired leaves the state, but still drops a pending re-authentication.
  (void)run(begin_reauth(ctx, open, "google"));
  EXPECT_TRUE(access_eq(cancel_sign_in(ctx).access, Access::paired()));
  EXPECT_FALSE(pending().first);
  EXPECT_FALSE(pending().second);

  // "Google" is not a provider: nothing changes.
  const std::size_t opens = opened.size();
  // The snapshot comes back unchanged, not as signing_in, because the name is refused before the
  // state is touched.
  EXPECT_EQ(run(begin_sign_in(ctx, open, "Google")).access.state, Access::State::paired);
  EXPECT_FALSE(run(begin_reauth(ctx, open, "Google")));
  EXPECT_FALSE(pending().first);
  // The browser must not have been opened either.
  EXPECT_EQ(opened.size(), opens);
}

// Checks which members a token reply must have, which error names the missing one, and how the
// optional user details are chosen.
TEST(HostedAuth, TokenRepliesNeedEveryMember) {
  // A fixed clock: the relative 3600 and the absolute 1700003600 in the table then mean the same
  // moment.
  const std::int64_t now = 1'700'000'000;
  struct Case {
    const char* body;
    const char* outcome;  // "ok" or the error's text
  };
  // In the third row expires_at is written as 1.5e9, which is not taken as an expiry, so
  // expires_in is used; the fourth has no such fallback and fails. The last two rows are not
  // objects and fail at the first member looked for.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":1700003600,"user":{"id":"u"}})", "ok"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u"}})", "ok"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.5e9,"expires_in":3600,"user":{"id":"u"}})", "ok"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.5e9,"user":{"id":"u"}})", "sign-in failed: no expiry"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", "sign-in failed: no user"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":7}})", "sign-in failed: no user id"},
      {R"({"access_token":"a","expires_in":3600,"user":{"id":"u"}})", "sign-in failed: no refresh token"},
      {R"(<html>)", "sign-in failed: no access token"},
      {R"([1,2])", "sign-in failed: no access token"},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse_json(c.body);
    // Text that doesn't parse is passed on as null, so an HTML page ends in an ordinary error.
    auto got = read_token_reply(parsed ? *parsed : json::value(nullptr), now);
    EXPECT_EQ(got ? std::string("ok") : to_string(got.error()), c.outcome) << c.body;
    if (got) {
      // Also shows that 1.5e9 was really passed over: it would have given 1500000000 instead of
      // 1700003600.
      EXPECT_EQ(got->expires_at, now + 3600);
    }
  }
  auto full = read_token_reply(parse(R"({"access_token":"a","refresh_token":"r","expires_at":-5,
    "user":{"id":"u","email":"e@x.test","user_metadata":{"name":"Short","full_name":"Full Name"},
            "app_metadata":{"provider":"apple"}}})"),
                               now);
  ASSERT_TRUE(full);
  // A negative expiry is kept as given; the token then simply counts as expired when it is next
  // needed.
  EXPECT_EQ(full->expires_at, -5);
  // With both names present, full_name wins over name.
  EXPECT_EQ(full->user, (User{"u", "e@x.test", "Full Name", "apple"}));
  auto name_only = read_token_reply(parse(R"({"access_token":"a","refresh_token":"r","expires_in":1,
    "user":{"id":"u","email":3,"user_metadata":{"full_name":null,"name":"Short"}}})"),
                                    now);
  ASSERT_TRUE(name_only);
  // An email of the wrong type is dropped without failing the reply, and a null full_name falls
  // back to name.
  EXPECT_EQ(name_only->user, (User{"u", std::nullopt, "Short", std::nullopt}));
}

// Reading is more lenient than writing: several layouts are accepted, but a single one is
// produced.
TEST(Records, StoredRecordsReadTheirEveryForm) {
  const std::string user = R"({"id":"u1","email":"a@x.test","name":null,"provider":"google"})";
  const Persisted expected{User{"u1", "a@x.test", std::nullopt, "google"}, "rt"};
  // Objects may have their members in any order and carry unknown ones. Arrays go by position, for
  // the outer record alone or for the user inside it as well.
  const std::vector<std::string> forms = {R"({"user":)" + user + R"(,"refresh_token":"rt"})",
                                         R"({"refresh_token":"rt","extra":1,"user":)" + user + "}",
                                         "[" + user + R"(,"rt"])", R"([["u1","a@x.test",null,"google"],"rt"])"};
  for (const std::string& text : forms) {
    auto p = parse_persisted(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->user, expected.user) << text;
    EXPECT_EQ(p->refresh_token, "rt");
  }
  // Written as an object, user first, with an absent name as null; this is the first of the forms
  // above.
  EXPECT_EQ(persisted_json(expected), R"({"user":)" + user + R"(,"refresh_token":"rt"})");
  // A wrong type is refused here, even for the optional email, although a token reply with the
  // same fault is accepted. The others lack the refresh token, the user id or the user, or are not
  // JSON.
  for (const char* bad : {R"({"user":{"id":"u1","email":5},"refresh_token":"rt"})", R"({"user":{"id":"u1"}})",
                          R"({"user":{"email":"a"},"refresh_token":"rt"})", R"(["rt"])", "nope"}) {
    EXPECT_FALSE(parse_persisted(bad)) << bad;
  }
  EXPECT_TRUE(parse_persisted(R"({"user":{"id":"u1"},"refresh_token":"rt"})")) << "missing optional members";

  const Pairing bare{"6f1c4c59-3b9a-4c4f-9f39-8a1e2f1b7d10", std::nullopt, std::nullopt};
  // Ids not yet assigned are written as null rather than left out, and the next line shows that
  // they read back as empty.
  EXPECT_EQ(pairing_json(bare), R"({"install_identity":"6f1c4c59-3b9a-4c4f-9f39-8a1e2f1b7d10","install_id":null,"device_id":null})");
  EXPECT_EQ(parse_pairing(pairing_json(bare)), bare);
  EXPECT_EQ(parse_pairing(R"(["i","a","d"])"), (Pairing{"i", "a", "d"}));
  EXPECT_EQ(parse_pairing(R"({"device_id":"d","install_identity":"i"})"), (Pairing{"i", std::nullopt, "d"}));
  // A missing install_id is fine, as in the line before, but one of the wrong type spoils the
  // record.
  EXPECT_FALSE(parse_pairing(R"({"install_identity":"i","install_id":3})"));
  const std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  // In the 36-character form the version digit is at index 14, and index 19 holds the variant,
  // whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

// Status and error code can point to different states, so the table has pairs that show which of
// them decides.
TEST(BackendErrors, RepliesClassifyInRuleOrder) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* access;  // state, then the payload if any
  };
  // phone_required wins even with 401, which otherwise ends the session. 426 means an update
  // whatever the error code says. sync_paused pauses only together with 503; with 409 it is an
  // ordinary error.
  const Case cases[] = {
      {403, R"({"error":"phone_required"})", "phone_required"},
      {401, R"({"error":"phone_required"})", "phone_required"},
      {409, R"({"error":"no_vexa_profile"})", "phone_required"},
      {401, "null", "signed_out session"},
      {426, R"({"error":"x","min_version":"2.0.0"})", "update_required 2.0.0"},
      {426, R"({"min_version":7})", "update_required "},
      {503, R"({"error":"sync_paused"})", "paused"},
      {409, R"({"error":"sync_paused"})", "error sync_paused"},
      {503, R"({"error":"maintenance"})", "error maintenance"},
      {503, "null", "error http_503"},
      {403, R"({"error":"session_revoked"})", "signed_out session"},
      {400, R"({"error":""})", "error "},
      {502, "null", "error http_502"},
  };
  for (const Case& c : cases) {
    const Access a = classify_api_error(ApiResponse{c.status, parse(c.body)});
    std::string text = access_state_name(a.state);
    // The space is added even when the payload is empty, so "update_required " has a payload
    // without text, while "paused" has none at all.
    if (a.text) text += " " + *a.text;
    EXPECT_EQ(text, c.access) << c.status << " " << c.body;
  }
  // An error member that isn't text counts as missing, and the code is made from the status
  // instead.
  EXPECT_EQ(api_error_code(ApiResponse{500, parse(R"({"error":5})")}), "http_500");
  EXPECT_EQ(api_error_code(ApiResponse{409, parse(R"({"error":"quiz_over"})")}), "quiz_over");
  EXPECT_EQ(fetch_error_text(account_error_code(AccountError::offline())), "offline");
  EXPECT_EQ(fetch_error_text(account_error_code(AccountError::session_ended())), "session_ended");
  // A configuration error has no code of its own for callers and becomes the general "error".
  EXPECT_EQ(fetch_error_text(account_error_code(AccountError::config("redirect url"))), "error");
  EXPECT_EQ(fetch_error_text(FetchError{FetchError::Kind::too_large, {}}), "too_large");
  EXPECT_EQ(fetch_error_text(FetchError{FetchError::Kind::not_paired, {}}), "not_paired");
  EXPECT_EQ(fetch_error_text(FetchError{FetchError::Kind::code, "install_revoked"}), "install_revoked");

  // Fractions are cut towards zero, and the next two lines show that numbers beyond 64 bits stop
  // at the nearest limit instead of wrapping.
  EXPECT_EQ(json_int_field(parse(R"({"n":1.9})"), "n"), 1);
  EXPECT_EQ(json_int_field(parse(R"({"n":-1e30})"), "n"), INT64_MIN);
  EXPECT_EQ(json_int_field(parse(R"({"n":18446744073709551615})"), "n"), INT64_MAX);
  EXPECT_EQ(json_int_field(parse(R"({"n":"5"})"), "n"), std::nullopt);
  EXPECT_EQ(json_text_field(parse(R"({"t":"x"})"), "t"), "x");
  // A value that isn't an object has no fields, so the answer is empty and not a failure.
  EXPECT_EQ(json_text_field(parse(R"(["t"])"), "t"), std::nullopt);
}

// Covers reading and comparing together: a floor blocks only if it can be read and is truly
// higher.
TEST(Session, TheVersionFloorComparesNumbers) {
  struct Case {
    const char* running;
    const char* floor;
    bool blocked;
  };
  // The first row would fail if the parts were compared as text, the second without padding with
  // zeros. "v1.3.0", "1..3", the empty floor and the number beyond 64 bits can't be read, so none
  // of them blocks. " 1.3.0+build " can, once trimmed and cut at the plus sign.
  const Case cases[] = {
      {"1.2.10", "1.2.9", false}, {"1.2", "1.2.0", false},   {"1.2.0-beta", "1.2.0", false},
      {"1.2.0", "1.2.1", true},   {"0.9", "1.0", true},      {"1.2.0", "v1.3.0", false},
      {"1.2.0", "1..3", false},   {"1.2.0", "", false},      {"1.2.0", " 1.3.0+build ", true},
      {"1.2.0", "99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    const Access a = apply_app_floor(Access::paired(), c.running, c.floor);
    EXPECT_EQ(a.state == Access::State::update_required, c.blocked) << c.running << " vs " << c.floor;
    if (c.blocked) {
      // The text is the floor exactly as given, with its spaces and suffix.
      EXPECT_EQ(a.text, c.floor);
    }
  }
  EXPECT_EQ(apply_app_floor(Access::offline(), "1.0.0", "2.0.0").state, Access::State::update_required);
  // Paused is not replaced, although the same two versions block an offline app in the line above.
  EXPECT_EQ(apply_app_floor(Access::paused(), "1.0.0", "2.0.0").state, Access::State::paused);
  EXPECT_EQ(read_version("1.2.3"), (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vexa::account
