// The account side of the shell: the account commands, `keychain_retry`, the start-up task and
// the hand-over of sign-in callbacks (deep links) to the account client.
//
// Every command reads the current `AppContext` once (one shared reference) and answers in its
// "unusable secret store" form when that context has no account client. The account client's
// operations are vexa-account's; what is decided here is which of them run, in which order, and
// what is published ("account-status") afterwards.
#pragma once

#include "vexa/app/commands.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace vexa::app {

// account_status, account_sign_in, account_reauth, account_cancel_sign_in, account_retry,
// account_sign_out and keychain_retry.
void register_account_commands(CommandTable& table, const CommandDeps& deps);

// The start-up task: restores the stored session, publishes "account-status", then hands over
// the sign-in callbacks the process was launched with. Without an account client it answers the
// keychain status, starts nothing and drops the URLs.
asio::awaitable<json::value> run_startup(CommandDeps deps, std::vector<std::string> launch_urls);

// Handles a list of deep links one after the other: each sign-in callback ("vexa://auth/...")
// completes or spends the pending sign-in and its outcome is published; other links are
// dropped. Afterwards the window "main" comes to the front. Without an account client the
// links are dropped.
asio::awaitable<void> handle_auth_callbacks(CommandDeps deps, std::vector<std::string> urls);

// The same as a task of its own on `exec` (the deep-link listener; returns at once).
void dispatch_auth_callbacks(const CommandDeps& deps, asio::any_io_executor exec, std::vector<std::string> urls);

// Stops playback (saving the position) and writes the pending listening time.
asio::awaitable<void> shutdown_audio(AppStates& states);

}  // namespace vexa::app
