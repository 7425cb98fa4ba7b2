// Browser sign-in with PKCE (RFC 7636): the attempt, the authorization URL, the browser, and
// the callback that comes back through the deep link "vexa://auth/callback".
//
// The hosted sign-in ends on the web site's desktop page (`sign_in_page`, carrying the attempt's
// state in "s"), which hands the outcome to the application as the deep link. At most one
// attempt is pending; a new one replaces it, and the first callback that arrives spends it,
// whatever it holds, so a callback completes at most one attempt.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vexa::account {

// Opens a URL in the system's browser; answers whether it opened.
using BrowserOpener = std::function<boost::asio::awaitable<bool>(std::string url)>;

// n random bytes in base64url without padding (32 bytes: 43 characters, 16 bytes: 22).
std::string random_url_token(std::size_t n);
// The S256 code challenge of a verifier: base64url without padding of its SHA-256 (43 characters).
std::string pkce_challenge(std::string_view verifier);

// <auth base without trailing "/">/auth/v1/authorize?provider=..&redirect_to=<page?s=state>
// &code_challenge=..&code_challenge_method=s256[&prompt=select_account for Google]; Config
// "redirect url" or "supabase url" when the page or the base is not a URL.
std::expected<std::string, AccountError> build_authorize_url(const SignInAttempt& attempt, std::string_view auth_base,
                                                             std::string_view page_url);

// Starts a browser sign-in: a new attempt pending, access signing_in, the browser opened (its
// failure ignored). An unknown provider or an unbuildable URL changes nothing.
boost::asio::awaitable<AccountStatus> begin_sign_in(AccountContext& ctx, BrowserOpener open, std::string provider);

// Starts a re-authentication of the signed-in user (the access state stays); true when the
// browser opened. False for an unknown provider, an unbuildable URL or nobody signed in.
boost::asio::awaitable<bool> begin_reauth(AccountContext& ctx, BrowserOpener open, std::string provider);

// Drops the pending attempt; signing_in becomes signed_out "cancelled".
AccountStatus cancel_sign_in(AccountContext& ctx);

// True for a URL of scheme "vexa" and host "auth" (the links sign-in callbacks come as).
bool is_auth_callback(std::string_view url);

// The code a callback carries for `attempt`: StateMismatch when it is not the redirect URL's
// scheme, host and path, or its first "s" is not the attempt's state, or it has no code of 1 to
// 512 bytes; SignInFailed with "error_description" (else "error") when it carries an error.
std::expected<std::string, AccountError> parse_callback(std::string_view url, const SignInAttempt& attempt,
                                                        const EndpointSet& endpoints);

// True when the URL is the redirect URL (scheme, host and path) and its first "s" is the
// attempt's state: the callback of that attempt, whatever else it carries.
bool callback_is_for(std::string_view url, const SignInAttempt& attempt, const EndpointSet& endpoints);

// Handles one callback URL (already known to be an auth callback). A link that is not the pending
// attempt's callback (`callback_is_for`) changes nothing and leaves the attempt pending; the
// attempt's own callback spends it, exchanges the code and signs the user in (then registers the install) or records why not. A
// re-authentication that brings back the same user renews the session and the sign-in time;
// another user's session is revoked at the hosted service and dropped. Answers the status.
boost::asio::awaitable<AccountStatus> complete_sign_in(AccountContext& ctx, std::string url);

}  // namespace vexa::account
