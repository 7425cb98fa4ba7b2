// The handout routes: the reader's view (after the content fetch), highlights, bookmarks, the
// reading position and the read state, the index, notes and book. Bodies are read here; the
// handouts component's outcomes become replies here.
#include "handout_bodies.h"
#include "route_fns.h"

#include "vexa/base/ids.h"
#include "vexa/handouts/bookmarks.h"
#include "vexa/handouts/marks.h"
#include "vexa/handouts/reading.h"
#include "vexa/handouts/shelves.h"
#include "vexa/handouts/view.h"
#include "vexa/routes/body_readers.h"
#include "vexa/content/handout_download.h"

#include <type_traits>
#include <variant>

namespace vexa::routes {

namespace {

// Compared with the string's size in bytes, so a character outside ASCII uses up more than one of
// the 16.
constexpr std::size_t kMaxBlockIdBytes = 16;

handouts::DocumentSource document_source(const RouteCall& call) {
  const HandoutContent& content = call.deps->handout_content;
  // Without a documents provider the jobs get a default-constructed source, so the handlers below
  // can pass it on without testing for one.
  return content.documents ? content.documents(call) : handouts::DocumentSource();
}

std::optional<std::string> uuid_field(const json::value& body, std::string_view key) {
  auto text = body_str(body, key);
  if (!text || !base::is_uuid_text(*text)) return std::nullopt;
  return text;
}

// Being dependent on the type, the value is looked at only when the last branch of the visitor is
// instantiated. An outcome type added to the variant without a branch of its own then stops the
// build instead of getting a wrong reply.
template <class>
inline constexpr bool kNoSuchOutcome = false;

// The reply of every handout mark, bookmark and reading job.
RouteReply map_mark_error(const store::StoreResult<handouts::MarkOutcome>& outcome) {
  // The outer result tells whether the store job itself worked; refusals such as "not found"
  // arrive as values inside it and are mapped by the visitor.
  if (!outcome) return failed_reply();
  return std::visit(
      [](const auto& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, handouts::MarkSaved>) {
          json::object body;
          body["ok"] = true;
          body["id"] = o.id;
          return view_reply(std::move(body));
        } else if constexpr (std::is_same_v<T, handouts::MarkDone>) {
          return ok_reply();
        } else if constexpr (std::is_same_v<T, handouts::MarkInvalid>) {
          return error_reply(400, "invalid");
        } else if constexpr (std::is_same_v<T, handouts::MarkNotFound>) {
          return error_reply(404, "not_found");
        } else if constexpr (std::is_same_v<T, handouts::MarkTooMany>) {
          return error_reply(429, "too_many");
        } else {
          static_assert(kNoSuchOutcome<T>);
        }
      },
      *outcome);
}

// The content fetch's error codes as replies.
RouteReply fetch_failure_reply(std::string_view code) {
  if (code == "offline") return error_reply(503, "offline");
  if (code == "busy") return error_reply(503, "busy");
  if (code == "handout_gone") return error_reply(404, "not_found");
  // Any code not named above ends here, so a new failure code is answered 502 until it gets a line
  // of its own.
  return error_reply(502, "handout_unavailable");
}

}  // namespace

// None means success here; a text is the failure code, which handout_route maps when this serves
// as its fetch step.
asio::awaitable<std::optional<std::string>> fetch_content_handout(std::shared_ptr<const content::ContentStore> store,
                                                                  const RouteCall& call, std::string id) {
  if (!store || !call.account) co_return std::string(content::kKeychainUnavailable);
  // The dependencies hold plain pointers. The store stays alive across the wait because this
  // coroutine owns the shared pointer taken by value; the account and the rest come from the call,
  // which must outlive the wait.
  content::HandoutDownloadDeps deps{call.account.get(), store.get(), call.deps->blocking};
  auto fetched = co_await content::ensure_handout_content(deps, call.store, call.user.id, std::move(id));
  if (!fetched) co_return std::move(fetched.error());
  co_return std::nullopt;
}

asio::awaitable<RouteReply> handout_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  if (!id) co_return invalid_field_reply("id");
  // The fetch goes before the store job, so that the view is built from content already brought
  // in, and a failed fetch ends the request before the store is read. With no fetch set, the view
  // is built straight away.
  if (const auto& fetch = call.deps->handout_content.fetch) {
    if (std::optional<std::string> failure = co_await fetch(call, *id)) co_return fetch_failure_reply(*failure);
  }
  // The id is moved only now, after the fetch has had its use of it. The job owns its id and
  // source, so it does not depend on this coroutine's locals.
  auto job = [id = std::move(*id), source = document_source(call)](store::Connection& c) {
    return handouts::build_handout_view(c, id, source);
  };
  auto view = co_await run_route_job(call, std::move(job));
  if (!view) co_return failed_reply();
  // Two layers are told apart: a failed read is answered by failed_reply above, a read that worked
  // but found no handout is a 404.
  if (!*view) co_return error_reply(404, "not_found");
  json::object body;
  body["handout"] = std::move(**view);
  co_return view_reply(std::move(body));
}

// Sets whether a handout is read, with the last block as an optional extra. Highlights go through
// handout_marks_route instead.
asio::awaitable<RouteReply> handout_mark_route(RouteCall& call) {
  auto handout_id = uuid_field(call.body, "handoutId");
  if (!handout_id) co_return invalid_field_reply("handoutId");
  auto read = body_bool(call.body, "read");
  if (!read) co_return invalid_field_reply("read");
  std::optional<std::string> block;
  // Absent and null both mean no block, but a value that is present must be a string of 1 to 16
  // bytes: "" or a 17-byte id refuses the request rather than being dropped.
  if (const json::value* v = call.body.is_object() ? call.body.get_object().if_contains("lastBlockId") : nullptr;
      v != nullptr && !v->is_null()) {
    if (!v->is_string() || v->get_string().empty() || v->get_string().size() > kMaxBlockIdBytes) {
      co_return invalid_field_reply("lastBlockId");
    }
    block = std::string(v->get_string());
  }
  // The time is taken as the job is built, so it marks the request and not the moment the store
  // gets round to the write.
  auto job = [handout_id = std::move(*handout_id), read = *read, block = std::move(block), now = call.now(),
              source = document_source(call)](store::Connection& c) {
    return handouts::set_handout_read(c, handout_id, read, block, now, source);
  };
  co_return map_mark_error(co_await run_route_write_job(call, std::move(job)));
}

// Records a position without touching a read flag in the request. The block is therefore required
// here, where handout_mark_route accepts its absence.
asio::awaitable<RouteReply> handout_reading_route(RouteCall& call) {
  auto handout_id = uuid_field(call.body, "handoutId");
  if (!handout_id) co_return invalid_field_reply("handoutId");
  auto block = body_str(call.body, "lastBlockId");
  if (!block) co_return invalid_field_reply("lastBlockId");
  auto job = [handout_id = std::move(*handout_id), block = std::move(*block), now = call.now(),
              source = document_source(call)](store::Connection& c) {
    return handouts::record_reading_position(c, handout_id, block, now, source);
  };
  co_return map_mark_error(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> handout_marks_route(RouteCall& call) {
  // The body is parsed in full before a job exists, so a malformed operation takes no write turn.
  // The typed request then moves into the job, which picks the operation from it.
  auto request = parse_mark_op(call.body);
  if (!request) co_return invalid_body_reply();
  auto job = [request = std::move(*request), now = call.now(), source = document_source(call)](store::Connection& c) {
    return handouts::apply_mark_op(c, request, now, source);
  };
  co_return map_mark_error(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> handout_bookmark_route(RouteCall& call) {
  auto request = parse_bookmark_op(call.body);
  if (!request) co_return invalid_body_reply();
  auto job = [request = std::move(*request), now = call.now(), source = document_source(call)](store::Connection& c) {
    return handouts::apply_bookmark_op(c, request, now, source);
  };
  co_return map_mark_error(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> handouts_index_route(RouteCall& call) {
  // One handler serves two paths, and the path alone decides whether the notes form is built. The
  // exam is captured as an optional: a missing one is passed on as none and does not refuse the
  // request.
  auto job = [exam = body_str(call.body, "exam"), notes = call.path == "local/handouts/notes"](store::Connection& c) {
    return handouts::build_handouts_index(c, exam, notes);
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> handouts_book_route(RouteCall& call) {
  auto subject = body_str(call.body, "subject");
  if (!subject) co_return invalid_field_reply("subject");
  // The return type is spelled out because the returns differ: one hands back the store's result,
  // the other an optional object that has to convert to it.
  auto job = [subject = std::move(*subject)](store::Connection& c) -> store::StoreResult<std::optional<json::object>> {
    auto book = handouts::build_handout_book(c, subject);
    // A failure and an absent book pass through untouched, so reply_of_optional_view can still
    // tell them apart; only a real book is wrapped under "book".
    if (!book || !*book) return book;
    json::object body;
    body["book"] = std::move(**book);
    return std::optional<json::object>(std::move(body));
  };
  co_return reply_of_optional_view(co_await run_route_job(call, std::move(job)));
}

}  // namespace vexa::routes
