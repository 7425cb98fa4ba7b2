// The route dispatcher: the body of `app_call` once an account client exists, and the route
// table of every path the web UI may call.
//
// Order of checks, fixed: (1) no signed-in user: 401 "signed_out", for every path; (2) the
// account's database cannot be had: 503 "store_unavailable"; (3) the tutor, (4) duel and (5)
// community families are offered to their handlers; (6) the whole path is matched exactly (byte
// for byte, no trailing "/", no query) against the table; no match: 501 "unavailable".
//
// A route whose owner is not part of this build yet is listed with no handler and answers as a
// path that no route has (501 "unavailable"). The dispatcher keeps no state between calls.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vexa::routes {

using RouteFn = asio::awaitable<RouteReply> (*)(RouteCall&);

struct RouteEntry {
  std::string_view path;
  RouteFn fn;  // null: the owner is not built yet
};

// Every path of the table (screen reads "local/...", mutations "/api/vexa/..."), including the
// tutor, duel and community families.
std::span<const RouteEntry> route_table();

// The handler of an exact path; null when no route (or no built route) has it.
RouteFn find_route(std::string_view path);

asio::awaitable<RouteReply> dispatch_route(std::string path, json::value body,
                                           std::shared_ptr<account::AccountContext> account,
                                           std::shared_ptr<app_account::AccountStore> store, const RouteDeps& deps);

}  // namespace vexa::routes
