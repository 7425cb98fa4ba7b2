// The signed-in account's pictures at application level: the "vexa-blob" responder and the
// account's picture store.
//
// "vexa-blob://localhost/<store>/<owner>/<file>" answers the file of the signed-in account,
// opened with its store key on the blocking pool: 200 with "Content-Type", "Cache-Control:
// no-store" and "X-Content-Type-Options: nosniff", else 404 with no body (no account client, no
// signed-in user, a store or path that is not a store path, a missing or unreadable file). A file
// that is there but does not open is marked for download again.
#pragma once

#include "vexa/app/commands.h"
#include "vexa/app/plugins.h"
#include "vexa/sync/picture_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexa::app {

void serve_blob(AppStates& states, asio::thread_pool& blocking, std::string path, shell::SchemeResponder respond);
SchemeServe blob_scheme(AppStates& states, asio::thread_pool& blocking);

// The picture store of `account_id` in the current context (blocking): none without an account
// client or when its key cannot be had.
std::optional<sync::PictureStore> account_pictures(const AppStates& states, std::string_view account_id);

}  // namespace vexa::app
