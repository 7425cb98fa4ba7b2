#include "vexa/routes/route_call.h"

namespace vexa::routes {

RouteReply reply_of_view(store::StoreResult<json::value> outcome) {
  if (!outcome) return failed_reply();
  return view_reply(std::move(*outcome));
}

RouteReply reply_of_optional_view(store::StoreResult<std::optional<json::value>> outcome) {
  if (!outcome) return failed_reply();
  if (!*outcome) return error_reply(404, "not_found");
  return view_reply(std::move(**outcome));
}

RouteReply reply_of_done(store::StoreResult<void> outcome) {
  if (!outcome) return failed_reply();
  return ok_reply();
}

}  // namespace vexa::routes
