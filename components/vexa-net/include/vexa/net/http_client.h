// HttpClient: the program's one HTTP client (libcurl), shared by every request of every part.
//
// One thread ("vexa-net") drives all transfers through one libcurl multi handle, so connections,
// TLS sessions and name lookups are cached across requests and HTTP keep-alive reuses an idle
// connection to the same origin. Proxies come from the environment as libcurl reads them
// (http_proxy, https_proxy, all_proxy, no_proxy). Redirects are never followed; only http and
// https are spoken. TLS peers are checked against the system's root store (a test build may
// name its own CA file instead, through `ClientOptions::ca_file`).
//
// A request is sent exactly as given: the request line, "Host", "User-Agent" (the client's),
// then the request's headers in their order with their names as written, then the body's
// "Content-Length". libcurl's own "Accept" and "Expect" are not sent.
//
// Time: every request has a total timeout (the client's, or the request's own) that runs from
// connecting until the last byte of the body. Running out before the reply's head arrived is an
// error (`NetError::timeout`); running out while the body is read keeps the head: the reply
// comes back with its status and `body_error` set.
//
// Reply heads are checked before their body is read: a header line that is folded, has no
// name, or whose value holds a CR or LF is refused (`NetError::bad_reply`), and a declared
// Content-Length above the request's body limit stops the transfer before any body byte is
// taken (`body_error` too_large).
//
// Once per call: libcurl sends a request again, on a new connection, when the kept-alive
// connection it reused closes before the first byte of the reply; the server may have carried
// the request out before it closed. So a request that must not reach the server twice (one that
// is not `may_repeat`) never goes out on a reused connection: it opens its own, and a connection
// closed without an answer ends it with an error (`NetError::connect`), never a second copy.
// Repeatable requests keep reusing connections (and are sent again in that case).
//
// Cancellation: an awaiting coroutine whose cancellation slot fires (a `||` race, a cancelled
// task) gets `NetError::cancelled` at once; the transfer is dropped from the network thread and
// its connection closed.
//
// Threads: every member may be called from any thread. Awaitable results resume on the
// awaiting coroutine's executor. Chunk and progress callbacks run on the network thread and
// must be quick. `stop` (and destroying the client) ends its thread; transfers still running end
// with `cancelled`. Completions are posted to the awaiting tasks' executors, so a program stops
// the client before the loop those executors belong to is destroyed: a task parked in a transfer
// keeps the client alive, and its thread would otherwise post into a loop that is gone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// The value of the first header of that name (ASCII case-insensitive).
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// Why a request has no reply, or why its body broke off.
struct NetError {
  enum class Kind {
    invalid_request,  // could not be built: a malformed URL, a header with CR or LF
    connect,          // name lookup, connect, TLS or send failure; the peer closed without a reply
    timeout,          // the total timeout ran out
    bad_reply,        // a malformed reply head (including CR/LF inside a header value)
    read,             // the body broke off (connection closed early, shorter than its length)
    too_large,        // the body is (or says it is) larger than the request allows
    cancelled,        // the awaiting task was cancelled, or the client stopped
  };
  Kind kind = Kind::connect;
  std::string detail;  // for logs and tests; never shown to users
};

std::string_view to_string(NetError::Kind kind);

// Called with each piece of the body as it arrives; answering false stops the transfer
// (`body_error` cancelled). Runs on the network thread.
using ChunkFn = std::function<bool(std::string_view piece)>;
// Called as the body arrives: bytes received so far and the declared length (if any).
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;              // sent in this order, names as written
  std::optional<std::string> body;          // sent with its Content-Length
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's total timeout
  std::optional<std::uint64_t> max_body_bytes;        // replaces the client's body limit
  ChunkFn on_chunk;        // set: the body is handed over in pieces instead of kept
  ProgressFn on_progress;  // optional
  // Whether the server may be handed this request twice for one call. Unset: GET and HEAD may,
  // every other method may not. See "Once per call" above.
  std::optional<bool> repeatable;

  bool may_repeat() const { return repeatable.value_or(method == "GET" || method == "HEAD"); }
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // reply headers in arrival order
  std::string body;             // the body read (empty with `on_chunk`)
  std::optional<NetError> body_error;  // the head arrived but the body did not, or not whole

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};
  std::uint64_t max_body_bytes = 64ull << 20;
  std::optional<std::string> ca_file;  // test builds only: the only CA trusted
  long max_cached_connections = 16;
};

class HttpClient;

// An open reply whose body is read piece by piece (event streams). Dropping it closes the
// connection at once.
class Stream {
 public:
  Stream();  // no stream: status 0, no headers, its body ends at once
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  std::uint16_t status() const;
  const std::vector<Header>& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body; nothing at its end; an error when it broke off (timeout, read,
  // cancelled, too_large). After the end or an error every further read answers the same.
  boost::asio::awaitable<std::expected<std::optional<std::string>, NetError>> read();

  struct Impl;

 private:
  friend class HttpClient;
  explicit Stream(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // Starts the network thread. Fails only when libcurl cannot be initialised.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientOptions& options() const;

  // Ends the network thread and joins it: transfers still running end as `cancelled` (their
  // completions posted as usual), and later requests fail at once as `cancelled`. Idempotent; not
  // to be called from a chunk or progress callback.
  void stop();

  // The whole exchange: the reply with its body, or why there is none.
  boost::asio::awaitable<std::expected<Response, NetError>> send(Request request);

  // Returns as soon as the reply's head has arrived; the body is read from the stream.
  boost::asio::awaitable<std::expected<Stream, NetError>> open_stream(Request request);

  struct Engine;

 private:
  explicit HttpClient(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine_;
};

}  // namespace vexa::net
