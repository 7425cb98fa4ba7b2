/*
 * Turns a store write's outcome into a reply: 500 on a store error, 404 on false, otherwise ok.
 */
#include "vexa/routes/route_call.h"

namespace vexa::routes {

RouteReply reply_of_done(store::StoreResult<void> outcome) {
  if (!outcome) return failed_reply();
  return ok_reply();
}

RouteReply reply_of_found(store::StoreResult<bool> outcome) {
  if (!outcome) return failed_reply();
  if (!*outcome) return error_reply(404, "not_found");
  return ok_reply();
}

}  // namespace vexa::routes
