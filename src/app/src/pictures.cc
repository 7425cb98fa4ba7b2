#include "vexa/app/pictures.h"

#include "vexa/app/app_states.h"
#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/store/store.h"
#include "vexa/sync/storage/picture_refs.h"

#include <boost/asio/post.hpp>

namespace vexa::app {

std::optional<sync::PictureStore> account_pictures(const AppStates& states, std::string_view account_id) {
  auto ctx = states.slot.get();
  if (!ctx || !ctx->has_account_client() || !ctx->store) return std::nullopt;
  return sync::picture_store_for(ctx->store->data_folder(), *ctx->store->secrets(), account_id);
}

void serve_blob(AppStates& states, asio::thread_pool& blocking, std::string path, shell::SchemeResponder respond) {
  auto not_found = [](shell::SchemeResponder& r) { r(shell::SchemeResponse{404, {}, {}, {}}); };
  // 1.-3. An account client, "<store>/<path>", a signed-in user.
  auto ctx = states.slot.get();
  if (!ctx || !ctx->has_account_client() || !ctx->store) return not_found(respond);
  while (path.starts_with('/')) path.erase(0, 1);
  const auto slash = path.find('/');
  if (slash == std::string::npos) return not_found(respond);
  auto user = ctx->account->snapshot().user;
  if (!user) return not_found(respond);
  asio::post(blocking, [ctx, user_id = user->id, path = std::move(path), slash, respond = std::move(respond),
                        not_found]() mutable {
    const std::string_view store_name = std::string_view(path).substr(0, slash);
    const std::string_view file = std::string_view(path).substr(slash + 1);
    // 4.-6. The store, the path, the plaintext.
    auto pictures = sync::picture_store_for(ctx->store->data_folder(), *ctx->store->secrets(), user_id);
    if (!pictures || !sync::store_file_path(pictures->directory, store_name, file)) return not_found(respond);
    if (auto bytes = sync::read_picture(*pictures, store_name, file)) {
      shell::SchemeResponse r;
      r.status = 200;
      r.content_type = std::string(sync::picture_content_type(file));
      r.headers = {{"Content-Type", r.content_type},
                   {"Cache-Control", "no-store"},
                   {"X-Content-Type-Options", "nosniff"}};
      r.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      return respond(std::move(r));
    }
    // 7. A file that is there but does not open comes down again with the next picture pass.
    if (sync::picture_file_unreadable(*pictures, store_name, file)) {
      if (auto db = ctx->store->account_store(user_id)) {
        auto mark = [s = std::string(store_name), f = std::string(file)](store::Connection& c) {
          return sync::mark_file_ref_pending(c, s, f);
        };
        (void)store::run_write_job(*db, std::move(mark));
      }
    }
    not_found(respond);
  });
}

SchemeServe blob_scheme(AppStates& states, asio::thread_pool& blocking) {
  return [&states, &blocking](std::string path, shell::SchemeResponder respond) {
    serve_blob(states, blocking, std::move(path), std::move(respond));
  };
}

}  // namespace vexa::app
