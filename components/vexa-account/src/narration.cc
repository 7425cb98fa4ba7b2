/*
 * Gets narration audio for handouts in three stages: an index of what an exam offers, a ticket for
 * one handout, then the bytes behind the ticket's URL. The two fetch coroutines send a request
 * through the backend client and pass the reply to a parser that does no I/O of its own. A ticket
 * has to come before a download, because its byte count is both the ceiling while pieces arrive
 * and the exact size required at the end. Failures come back as values: an empty optional for the
 * index, a TicketRefusal for a ticket, a DownloadFailure for a download.
 */
#include "vexa/account/narration.h"

#include "vexa/account/backend_errors.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

namespace vexa::account {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kPlatformHeader = "x-vexa-platform";
constexpr std::string_view kPlatform = "windows";

// Accepts a SHA-256 digest in one spelling only: 32 bytes as 64 hex digits, with upper case
// refused.
bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A JSON integer (not a number with a fraction or exponent) within the signed 64-bit range.
std::optional<std::int64_t> signed_integer(const json::value& v) {
  if (v.is_int64()) return v.as_int64();
  return std::nullopt;
}

// A non-negative JSON integer.
std::optional<std::uint64_t> unsigned_integer(const json::value& v) {
  // The parsed value may hold an integer as either signed or unsigned, so both are tried; a
  // negative one falls through to none.
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

// One index item, by key or by position; none when unreadable.
std::optional<AudioIndexItem> read_index_item(const json::value& v) {
  // A member that is not there stays null, which lets the object and array forms share the checks
  // further down.
  const json::value* id = nullptr;
  const json::value* sha = nullptr;
  const json::value* duration = nullptr;
  const json::value* stale = nullptr;
  if (v.is_object()) {
    const json::object& o = v.get_object();
    id = o.if_contains("handoutId");
    sha = o.if_contains("sha256");
    duration = o.if_contains("durationMs");
    stale = o.if_contains("stale");
  } else if (v.is_array()) {
    const json::array& a = v.get_array();
    // The positions are id, digest, duration and, optionally, the stale flag, so an array of three
    // is complete and one of five is unreadable.
    if (a.size() < 3 || a.size() > 4) return std::nullopt;
    id = &a[0];
    sha = &a[1];
    duration = &a[2];
    if (a.size() == 4) stale = &a[3];
  } else {
    return std::nullopt;
  }
  if (id == nullptr || !id->is_string() || sha == nullptr || !sha->is_string() || duration == nullptr) {
    return std::nullopt;
  }
  auto ms = signed_integer(*duration);
  if (!ms) return std::nullopt;
  // The flag may be left out, which reads as false, but a null or any other non-boolean makes the
  // whole item unreadable.
  if (stale != nullptr && !stale->is_bool()) return std::nullopt;
  return AudioIndexItem{std::string(id->get_string()), std::string(sha->get_string()), *ms,
                        stale != nullptr && stale->get_bool()};
}

TicketRefusal refusal(TicketRefusal::Kind kind) { return {kind, {}}; }
TicketRefusal message(std::string text) { return {TicketRefusal::Kind::message, std::move(text)}; }

// Covers requests that ended without a reply to read; refusals that the backend itself sent are
// sorted in read_audio_ticket.
TicketRefusal request_refusal(const AccountError& e) {
  if (e.is(AccountError::Kind::Offline)) return refusal(TicketRefusal::Kind::offline);
  if (e.is(AccountError::Kind::SessionEnded)) return message("session_ended");
  if (e.is(AccountError::Kind::NotPaired)) return message("not_paired");
  return message("error");
}

// A narration request: a GET that names the platform and cannot go without the device id.
BackendRequest content_request(std::string path) {
  BackendRequest request = BackendRequest::get(path);
  request.headers = {{std::string(kPlatformHeader), std::string(kPlatform)}};
  request.device = BackendRequest::Device::required;
  return request;
}

}  // namespace

// None means the index is not known; an empty list means there is nothing to offer. A status
// outside 2xx gives none, a 2xx body that is not an object or not enabled gives an empty list, and
// an enabled reply without an items array gives none again.
AudioIndex parse_audio_index(const ApiResponse& reply) {
  if (reply.status < 200 || reply.status > 299) return std::nullopt;
  if (!reply.body.is_object()) return std::vector<AudioIndexItem>{};
  const json::object& o = reply.body.get_object();
  const json::value* enabled = o.if_contains("enabled");
  if (enabled == nullptr || !enabled->is_bool() || !enabled->get_bool()) return std::vector<AudioIndexItem>{};
  const json::value* items = o.if_contains("items");
  if (items == nullptr || !items->is_array()) return std::nullopt;
  std::vector<AudioIndexItem> out;
  for (const json::value& element : items->get_array()) {
    auto item = read_index_item(element);
    // One bad item costs only itself: of two readable items lasting 0 and 61000 ms, the second
    // alone is returned.
    if (!item || item->duration_ms <= 0) continue;
    out.push_back(std::move(*item));
  }
  return out;
}

// A request that failed and a reply with a refusing status both end as none, so a caller cannot
// tell them apart.
asio::awaitable<AudioIndex> fetch_audio_index(AccountContext& ctx, std::string exam_id) {
  BackendRequest request = content_request(api::path_with_query(api::kAppHandoutAudioIndex, {{"exam", exam_id}}));
  auto reply = co_await send(ctx, std::move(request));
  if (!reply) co_return std::nullopt;
  co_return parse_audio_index(*reply);
}

// A 2xx reply gives either a complete ticket or "malformed", never a partly filled one. Other
// statuses go through classify_failure.
std::expected<AudioTicket, TicketRefusal> read_audio_ticket(const ApiResponse& reply, std::string_view handout_id) {
  if (reply.status >= 200 && reply.status <= 299) {
    const TicketRefusal malformed = message("malformed");
    if (!reply.body.is_object()) return std::unexpected(malformed);
    const json::object& o = reply.body.get_object();
    const json::value* id = o.if_contains("handoutId");
    const json::value* sha = o.if_contains("sha256");
    const json::value* url = o.if_contains("url");
    if (id == nullptr || !id->is_string() || sha == nullptr || !sha->is_string() || url == nullptr ||
        !url->is_string()) {
      return std::unexpected(malformed);
    }
    AudioTicket t;
    t.handout_id = std::string(id->get_string());
    t.sha256 = std::string(sha->get_string());
    t.url = std::string(url->get_string());
    // The reply must name the handout that was asked for, or another handout's audio could be
    // taken for it. The scheme test is case-sensitive.
    if (t.handout_id != handout_id || !is_lower_hex_digest(t.sha256) || t.url.size() < 8 ||
        !t.url.starts_with("https://")) {
      return std::unexpected(malformed);
    }
    const json::value* bytes = o.if_contains("bytes");
    auto size = bytes ? unsigned_integer(*bytes) : std::nullopt;
    // The upper bound also limits the memory download_episode reserves from this number.
    if (!size || *size < 1 || *size > kMaxEpisodeBytes) return std::unexpected(malformed);
    t.bytes = *size;
    const json::value* duration = o.if_contains("durationMs");
    auto ms = duration ? signed_integer(*duration) : std::nullopt;
    // With at least 1 ensured here, the cast to unsigned cannot change the value.
    if (!ms || *ms < 1) return std::unexpected(malformed);
    t.duration_ms = static_cast<std::uint64_t>(*ms);
    const json::value* cues = o.if_contains("cues");
    if (cues == nullptr || !cues->is_object()) return std::unexpected(malformed);
    t.cues = *cues;
    // Optional, unlike the members before it: a missing hash or one of another type leaves the
    // field unset and the ticket still stands.
    if (const json::value* doc = o.if_contains("sourceDocHash"); doc && doc->is_string()) {
      t.source_doc_hash = std::string(doc->get_string());
    }
    return t;
  }
  const BackendFailure f = classify_failure(reply);
  // Within the not-found class, the code "no_audio" separates a handout without audio from one
  // that is gone.
  if (f.is(RefusalClass::not_found)) {
    return std::unexpected(refusal(f.has_code("no_audio") ? TicketRefusal::Kind::no_audio : TicketRefusal::Kind::gone));
  }
  if (f.is(RefusalClass::too_many_requests) || f.is(RefusalClass::unavailable)) {
    return std::unexpected(refusal(TicketRefusal::Kind::busy));
  }
  return std::unexpected(message(api_error_code(reply)));
}

// The handout id is taken by value so that the coroutine still owns it after the wait, when the
// reply is compared with it.
asio::awaitable<std::expected<AudioTicket, TicketRefusal>> fetch_audio_ticket(AccountContext& ctx, std::string handout_id,
                                                                              bool retry) {
  api::QueryPairs query{{"id", handout_id}};
  if (retry) query.emplace_back("retry", "1");
  auto reply = co_await send(ctx, content_request(api::path_with_query(api::kAppHandoutAudio, query)));
  if (!reply) co_return std::unexpected(request_refusal(reply.error()));
  co_return read_audio_ticket(*reply, handout_id);
}

namespace {

// Waits `stall`; the race below cancels it when the other side finishes first.
asio::awaitable<void> stall_timer(std::chrono::milliseconds stall) {
  // The timer runs on the executor of the coroutine that awaits it.
  asio::steady_timer timer(co_await asio::this_coro::executor, stall);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::expected<net::Stream, net::NetError>> open(net::HttpClient& http, net::Request request) {
  co_return co_await http.open_stream(std::move(request));
}

// The stream is borrowed, so it must outlive the read. A result without a string marks the end of
// the body.
asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> next_piece(net::Stream& stream) {
  co_return co_await stream.read();
}

}  // namespace

// The episode from its signed storage URL: not the product's API, so not through the backend client.
asio::awaitable<std::expected<std::vector<std::uint8_t>, DownloadFailure>> download_episode(
    AccountContext& ctx, const AudioTicket& ticket, DownloadProgress progress, std::chrono::milliseconds stall) {
  using Failure = std::unexpected<DownloadFailure>;
  if (ctx.http() == nullptr) co_return Failure(DownloadFailure::offline);
  net::Request request;
  request.url = ticket.url;
  // No total limit: a slow link may take long, as long as bytes keep coming.
  request.timeout = std::chrono::hours(24);
  // One byte above the largest size a ticket may state, so the client's own limit does not cut off
  // an episode of exactly kMaxEpisodeBytes.
  request.max_body_bytes = kMaxEpisodeBytes + 1;
  // The first side to finish decides the variant's index: 0 is the opened stream, 1 is the timer,
  // meaning no response head arrived within `stall`.
  auto head = co_await (open(*ctx.http(), std::move(request)) || stall_timer(stall));
  if (head.index() == 1) co_return Failure(DownloadFailure::offline);
  auto& opened = std::get<0>(head);
  if (!opened) co_return Failure(DownloadFailure::offline);
  net::Stream stream = std::move(*opened);
  const std::uint16_t status = stream.status();
  // Only statuses that speak about the link or the file get their own failure; the rest, such as
  // 500, count as offline.
  if (status < 200 || status > 299) {
    if (status == 400 || status == 401 || status == 403) co_return Failure(DownloadFailure::link_refused);
    if (status == 404 || status == 410) co_return Failure(DownloadFailure::unavailable);
    co_return Failure(DownloadFailure::offline);
  }
  // The header only allows an early refusal. When it is missing or unreadable, the limits in the
  // read loop still apply.
  if (auto length = stream.header("content-length")) {
    std::uint64_t n = 0;
    bool digits = !length->empty();
    for (char c : *length) {
      // Stops before the next step could overflow: the bound is 1844674407370955160, and ten times
      // that plus 9 still fits in 64 bits. A longer number is treated as unreadable.
      if (c < '0' || c > '9' || n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && n > kMaxEpisodeBytes) co_return Failure(DownloadFailure::too_large);
  }
  std::vector<std::uint8_t> buffer;
  buffer.reserve(ticket.bytes);
  for (;;) {
    // Each piece gets a new timer, so `stall` limits the silence between pieces and not the whole
    // download.
    auto piece = co_await (next_piece(stream) || stall_timer(stall));
    if (piece.index() == 1) co_return Failure(DownloadFailure::offline);
    auto& got = std::get<0>(piece);
    if (!got) {
      if (got.error().kind == net::NetError::Kind::too_large) co_return Failure(DownloadFailure::too_large);
      co_return Failure(DownloadFailure::offline);
    }
    if (!*got) break;
    const std::string& bytes = **got;
    // Checked before appending, so the buffer never grows past the ticket's size: with 900 of 1000
    // bytes held, a piece of 101 is refused whole.
    if (buffer.size() + bytes.size() > kMaxEpisodeBytes || buffer.size() + bytes.size() > ticket.bytes) {
      co_return Failure(DownloadFailure::too_large);
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (progress) progress(buffer.size(), ticket.bytes);
  }
  // The loop has already ruled out a longer body, so this catches a short one, for example 990 of
  // 1000 bytes, and reports it as a broken connection.
  if (buffer.size() != ticket.bytes) co_return Failure(DownloadFailure::offline);
  co_return buffer;
}

}  // namespace vexa::account
