// The library routes: the library screen, one own test for taking it, the library operations,
// own-test attempts and the pictures of tests and decks. Bodies become the card engine's
// requests here; its outcomes become replies here.
#include "library_bodies.h"
#include "route_fns.h"

#include "vexa/base/base64.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/uuid.h"
#include "vexa/cards/library_details.h"
#include "vexa/cards/library_ops.h"
#include "vexa/cards/own_test_attempts.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/quiz.h"
#include "vexa/routes/body_readers.h"
#include "vexa/sync/storage/sync_tables.h"

#include <type_traits>
#include <variant>

namespace vexa::routes {

// The largest picture the library accepts (3 MiB).
inline constexpr std::size_t kMaxPictureBytes = 3'145'728;
// Stands in when the user's settings yield no integer passingPercent, so the test view carries a
// pass mark in either case.
inline constexpr std::int64_t kDefaultPassingPercent = 70;

// "webp", "jpg" or "png" by the leading bytes; none for anything else.
std::optional<std::string_view> sniff_image_type(std::string_view bytes) {
  // RIFF is a container that other formats such as WAV use too, so the four letters at offset 8
  // decide, and a RIFF file without them is refused here. The length is tested before each substr
  // because substr throws when its start lies past the end. Asking for 13 bytes means that at
  // least one byte follows the 12-byte header.
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "RIFF") {
    if (bytes.size() >= 13 && bytes.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
  }
  // Only three bytes are compared but four must be present, so a bare signature does not pass as a
  // picture. The PNG test below works the same way: it compares four bytes and asks for nine, one
  // more than PNG's 8-byte signature.
  if (bytes.size() >= 4 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (bytes.size() >= 9 && bytes.substr(0, 4) == "\x89PNG") return "png";
  return std::nullopt;
}

namespace {

// This false depends on the template argument, so the static_assert in a visitor's last branch
// fires only when some outcome type reaches it. Adding an alternative to an outcome variant
// therefore stops the build until a reply is chosen for it.
template <class>
inline constexpr bool kNoSuchOutcome = false;

// Picks the reply at compile time by the alternative's type. The outcome is taken by const
// reference, so texts and ids are copied into the body.
RouteReply reply_of_op(const cards::LibraryOpOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, cards::LibraryOpDone>) {
          json::object body;
          body["ok"] = true;
          // Both members are optional: a key appears in the reply only when the operation set it,
          // so a client must test for its presence.
          if (o.id) body["id"] = *o.id;
          if (o.deleted) body["deleted"] = *o.deleted;
          return view_reply(std::move(body));
        } else if constexpr (std::is_same_v<T, cards::LibraryOpNotFound>) {
          return error_reply(404, "not_found");
        } else if constexpr (std::is_same_v<T, cards::LibraryOpInvalid>) {
          // The engine's reason goes out beside the error code, so this body is built here and not
          // from a code alone.
          json::object body;
          body["error"] = "invalid";
          body["reason"] = o.reason;
          return RouteReply{400, std::move(body)};
        } else if constexpr (std::is_same_v<T, cards::LibraryOpChanged>) {
          return error_reply(409, "changed");
        } else {
          static_assert(kNoSuchOutcome<T>);
        }
      },
      outcome);
}

// Takes the outcome by value so that the finished test's JSON can be moved into the reply instead
// of copied. For that, the visitor has to receive the variant as an rvalue.
RouteReply reply_of_test_finish(cards::TestFinishOutcome outcome) {
  return std::visit(
      [](auto&& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, cards::TestFinished>) return view_reply(std::move(o.reply));
        else if constexpr (std::is_same_v<T, cards::TestFinishNotFound>) return error_reply(404, "not_found");
        else if constexpr (std::is_same_v<T, cards::TestFinishChanged>) return error_reply(409, "changed");
        else static_assert(kNoSuchOutcome<T>);
      },
      std::move(outcome));
}

// Adapter that finish_own_test calls back, so own tests are marked by the same rule as quizzes.
// Mind the order of the arguments: select_n comes second here but last in score_picks, and the
// correct texts go before the picked ones in both.
cards::QuestionScore score_with_quiz_rule(std::string_view type, std::optional<std::int64_t> select_n,
                                          const std::vector<std::string>& correct,
                                          const std::vector<std::string>& picked) {
  const quiz::PickScore s = quiz::score_picks(type, correct, picked, select_n);
  return cards::QuestionScore{s.earned, s.possible, s.full_marks};
}

}  // namespace

// Any shelf other than the exact text "decks", including a missing one, shows the tests. This
// route refuses no body: both of its members have a fallback.
asio::awaitable<RouteReply> library_screen_route(RouteCall& call) {
  auto shelf_text = base::json_text(base::json_member(call.body, "shelf"));
  const cards::LibraryShelf shelf =
      shelf_text && *shelf_text == "decks" ? cards::LibraryShelf::Decks : cards::LibraryShelf::Tests;
  // A malformed selection is no selection, not a refusal.
  std::optional<std::string> selected = cards::read_library_id(base::json_member(call.body, "sel"));
  // The job owns its shelf, selection and time, so it does not reach back into the call while it
  // runs on the store.
  auto job = [shelf, selected = std::move(selected), now = call.now()](store::Connection& c) {
    return cards::build_library_screen(c, shelf, selected, now);
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> library_test_route(RouteCall& call) {
  // The library's own id rule (up to 100 characters): a test that exists can always be taken.
  auto id = cards::read_library_id(base::json_member(call.body, "id"));
  if (!id) co_return invalid_field_reply("id");
  auto job = [id = std::move(*id)](store::Connection& c) -> store::StoreResult<std::optional<json::object>> {
    // A store failure and a missing test both leave here unchanged. The settings are read only for
    // a test that exists, and reply_of_optional_view turns the three possible results into
    // replies.
    auto detail = cards::build_test_detail(c, id);
    if (!detail || !*detail) return detail;
    auto settings = progress::load_user_settings(c);
    if (!settings) return std::unexpected(std::move(settings.error()));
    json::object view;
    view["detail"] = std::move(**detail);
    // The pass mark sits beside the detail, not inside it. A stored 80 is sent as 80; a missing
    // member falls back to 70.
    view["passingPercent"] = base::json_integer(settings->if_contains("passingPercent")).value_or(kDefaultPassingPercent);
    return std::optional<json::object>(std::move(view));
  };
  co_return reply_of_optional_view(co_await run_route_job(call, std::move(job)));
}

// Parsing comes first, so a refused body never costs a store job. The operation then gets the time
// taken here and the connection's own random source.
asio::awaitable<RouteReply> library_op_route(RouteCall& call) {
  auto request = parse_library_op(call.body);
  if (!request) co_return invalid_body_reply();
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    return cards::apply_library_op(c, request, now, c.rng());
  };
  // Two layers of failure are kept apart: a job that failed in the store gives the failed reply,
  // while a refusal by the engine is a normal outcome that reply_of_op maps.
  auto outcome = co_await run_route_write_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  co_return reply_of_op(*outcome);
}

asio::awaitable<RouteReply> library_test_finish_route(RouteCall& call) {
  auto request = parse_test_finish(call.body);
  if (!request) co_return invalid_body_reply();
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    // The scoring function is passed in, so the card engine marks the picks without calling the
    // quiz engine itself.
    return cards::finish_own_test(c, request, now, score_with_quiz_rule);
  };
  auto outcome = co_await run_route_write_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  co_return reply_of_test_finish(std::move(*outcome));
}

// Works in stages, each of which must succeed before the next: check the members, look up the
// owner, write the file, record it in the store. The cheap checks on the body come before any job
// is started.
asio::awaitable<RouteReply> library_image_route(RouteCall& call) {
  auto kind_text = base::json_text(base::json_member(call.body, "kind"));
  auto kind = kind_text ? test_or_deck(*kind_text) : std::nullopt;
  if (!kind) co_return invalid_field_reply("kind");
  // The library's own id rule, checked before any decoding: any test or deck can get a picture.
  auto id = cards::read_library_id(base::json_member(call.body, "id"));
  if (!id) co_return invalid_field_reply("id");
  auto data = base::json_text(base::json_member(call.body, "data"));
  auto bytes = data ? base::base64_decode(*data) : std::nullopt;
  if (!bytes) co_return error_reply(400, "bad_image");
  // The limit counts the decoded bytes, not the longer base64 text. A picture of exactly 3145728
  // bytes passes and one byte more is refused; empty data gets the same 413.
  if (bytes->empty() || bytes->size() > kMaxPictureBytes) co_return error_reply(413, "too_large");
  auto type = sniff_image_type(*bytes);
  if (!type) co_return error_reply(415, "bad_image");

  // The owning test or deck must count; the picture's name is drawn on the store thread.
  auto exists = [test = *kind == "test", id = *id, now = call.now()](store::Connection& c)
      -> store::StoreResult<std::optional<std::string>> {
    // The detail is built only to learn whether the owner exists, and its content is dropped. An
    // empty optional means there is no such test or deck.
    auto detail = test ? cards::build_test_detail(c, id) : cards::build_deck_detail(c, id, now);
    if (!detail) return std::unexpected(std::move(detail.error()));
    if (!*detail) return std::optional<std::string>();
    return std::optional<std::string>(base::new_uuid_v4(c.rng()));
  };
  auto name = co_await run_route_job(call, std::move(exists));
  if (!name || !*name) co_return error_reply(404, "not_found");

  // Tests are filed under "quiz" in the picture store, not under "test" as the request calls them.
  // The file and its row must use the same store name and path.
  const std::string store_name = *kind == "test" ? "quiz" : "deck";
  // With id "t1" and a WebP picture the path is "t1/", the new UUID, then ".webp". The extension
  // comes from the sniffed bytes, not from anything the client claims. A new UUID for each upload
  // keeps it from overwriting an earlier picture.
  std::string path = *id + "/" + **name + "." + std::string(*type);
  const RouteDeps* deps = call.deps;
  // The bytes are moved in because nothing after the write needs them, while the store name and
  // path are copied for the row below. Only the pointer to the deps is held, so they must live
  // until this work ends.
  auto save = [deps, user = call.user.id, store_name, path, bytes = std::move(*bytes)]() -> std::optional<std::pair<std::string, std::int64_t>> {
    if (!deps->picture_store) return std::nullopt;
    auto pictures = deps->picture_store(user);
    if (!pictures) return std::nullopt;
    auto sha = sync::write_picture(
        *pictures, store_name, path,
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!sha) return std::nullopt;
    return std::pair(std::move(*sha), static_cast<std::int64_t>(bytes.size()));
  };
  // Writing the file goes to the blocking runner, which keeps disk work off the route's executor
  // and off the store.
  auto saved = co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(save));
  if (!saved) co_return failed_reply();
  // The row is recorded only after the write succeeded, with the hash and size that the write
  // returned, so it describes the bytes that were stored.
  auto record = [store_name, path, sha = saved->first, size = saved->second](store::Connection& c) {
    return sync::upsert_file_ref(c, store_name, path, sha, size, false);
  };
  auto recorded = co_await run_route_write_job(call, std::move(record));
  if (!recorded) co_return failed_reply();
  json::object body;
  body["path"] = path;
  body["sha256"] = saved->first;
  co_return view_reply(std::move(body));
}

}  // namespace vexa::routes
