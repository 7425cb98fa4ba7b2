// The libcurl engine behind HttpClient: one multi handle driven by the "vexa-net" thread.
//
// Ownership: a `Transfer` is one request. The awaiting side creates it (with its easy handle)
// and arms its completion handler; the network thread owns its easy handle while the transfer
// sits in the multi handle (`active_`), and is the only thread that touches the reply fields.
// Completion handlers and the stream's queue live under the transfer's own mutex; whoever takes
// a handler out (the network thread on completion, or a cancellation) is the one that resumes it,
// so every awaiting coroutine resumes exactly once.
#include "vexa/net/http_client.h"

#include "vexa/base/completion.h"
#include "vexa/base/try.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vexa::net {

namespace asio = boost::asio;

std::string_view to_string(NetError::Kind kind) {
  switch (kind) {
    case NetError::Kind::invalid_request: return "invalid_request";
    case NetError::Kind::connect: return "connect";
    case NetError::Kind::timeout: return "timeout";
    case NetError::Kind::bad_reply: return "bad_reply";
    case NetError::Kind::read: return "read";
    case NetError::Kind::too_large: return "too_large";
    case NetError::Kind::cancelled: return "cancelled";
  }
  return "connect";
}

namespace {

// A stream stops taking body bytes (the transfer is paused) above this many unread bytes and
// resumes below the low mark.
constexpr std::size_t kStreamHighWater = 1 << 20;
constexpr std::size_t kStreamLowWater = 256 << 10;
// How long the network thread sleeps while transfers run and nothing happens; libcurl's own
// timers and wake-ups cut it short. With no transfer it sleeps until a command wakes it (every
// command, stop included, calls curl_multi_wakeup), so an idle program does not wake for it.
constexpr int kIdlePollMs = 1000;
constexpr int kNoTransferPollMs = std::numeric_limits<int>::max();

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool has_cr_or_lf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

NetError error(NetError::Kind kind, std::string detail) { return NetError{kind, std::move(detail)}; }

template <typename R>
void resume(base::Resumable<R> handler, R result) {
  std::move(handler).resume(std::move(result));
}

}  // namespace

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers, name); }

using SendResult = std::expected<Response, NetError>;
using ReadResult = std::expected<std::optional<std::string>, NetError>;
using HeadResult = std::expected<std::shared_ptr<Stream::Impl>, NetError>;

struct Transfer : std::enable_shared_from_this<Transfer> {
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // Fixed before the transfer starts.
  HttpClient::Engine* engine = nullptr;  // outlives every transfer in its multi handle
  Request request;
  bool streaming = false;
  std::uint64_t limit = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};

  // Network thread only.
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;
  bool head_done = false;
  std::string body;
  std::uint64_t received = 0;
  std::optional<NetError> refusal;  // why a callback stopped the transfer

  std::atomic<bool> cancelled{false};

  // Under mu.
  std::mutex mu;
  bool settled = false;  // the send (or the stream's head) has been answered
  std::optional<base::Resumable<SendResult>> on_sent;
  std::optional<base::Resumable<HeadResult>> on_head;
  // The stream's body: pieces not read yet, its end or its error, a waiting reader.
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  bool ended = false;
  std::optional<NetError> broke;
  bool paused = false;
  std::optional<base::Resumable<ReadResult>> on_read;
};

struct Stream::Impl {
  std::shared_ptr<HttpClient::Engine> engine;
  std::shared_ptr<Transfer> transfer;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  ~Impl();
};

struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
  enum class Op { add, cancel, unpause };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  explicit Engine(ClientOptions o) : options(std::move(o)) {}
  ~Engine() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  ClientOptions options;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex join_mu;
  std::mutex mu;
  std::deque<Command> commands;
  bool stopping = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;  // network thread only

  // -- building a transfer (caller's thread) ----------------------------------------------------
  std::expected<std::shared_ptr<Transfer>, NetError> make_transfer(Request request, bool streaming);

  // -- commands ------------------------------------------------------------------------------------
  void submit(Op op, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        commands.push_back({op, std::move(t)});
        curl_multi_wakeup(multi);
        return;
      }
    }
    if (op == Op::add) fail_unstarted(*t, error(NetError::Kind::cancelled, "the client has stopped"));
  }

  // Cancels a transfer on behalf of an awaiting task and answers that task at once.
  void cancel_waiting(const std::shared_ptr<Transfer>& t) {
    std::optional<base::Resumable<SendResult>> sent;
    std::optional<base::Resumable<HeadResult>> head;
    std::optional<base::Resumable<ReadResult>> reader;
    {
      std::lock_guard lock(t->mu);
      if (!t->settled) {
        t->settled = true;
        sent.swap(t->on_sent);
        head.swap(t->on_head);
      }
      if (!t->ended && !t->broke) t->broke = error(NetError::Kind::cancelled, "cancelled");
      reader.swap(t->on_read);
    }
    t->cancelled = true;
    submit(Op::cancel, t);
    const NetError e = error(NetError::Kind::cancelled, "cancelled");
    if (sent) resume<SendResult>(std::move(*sent), std::unexpected(e));
    if (head) resume<HeadResult>(std::move(*head), std::unexpected(e));
    if (reader) resume<ReadResult>(std::move(*reader), std::unexpected(e));
  }

  // A transfer that never reached the multi handle.
  void fail_unstarted(Transfer& t, NetError e) {
    std::optional<base::Resumable<SendResult>> sent;
    std::optional<base::Resumable<HeadResult>> head;
    {
      std::lock_guard lock(t.mu);
      if (t.settled) return;
      t.settled = true;
      sent.swap(t.on_sent);
      head.swap(t.on_head);
    }
    if (sent) resume<SendResult>(std::move(*sent), std::unexpected(e));
    if (head) resume<HeadResult>(std::move(*head), std::unexpected(e));
  }

  // -- the network thread --------------------------------------------------------------------------
  void run();
  void apply(Command& c);
  void finish(const std::shared_ptr<Transfer>& t, CURLcode rc);
  void deliver_head(const std::shared_ptr<Transfer>& t);

  // Every caller returns once the thread has ended.
  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    std::lock_guard joining(join_mu);
    if (thread.joinable()) thread.join();
  }
};

Stream::Impl::~Impl() {
  // Dropping the stream closes its connection.
  if (transfer && engine) {
    transfer->cancelled = true;
    engine->submit(HttpClient::Engine::Op::cancel, transfer);
  }
}

namespace {

Transfer* of(void* p) { return static_cast<Transfer*>(p); }

void deliver_stream_head(Transfer* t) { t->engine->deliver_head(t->shared_from_this()); }

// One header line of the reply (status line, header, or the blank line that ends the head).
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer* t = of(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done) return n;  // trailers after a chunked body: not used
  auto refuse = [&](std::string why) {
    t->refusal = error(NetError::Kind::bad_reply, std::move(why));
    return std::size_t{0};
  };
  if (line.empty() || line.back() != '\n') return refuse("header line without its end");
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    const std::size_t sp = line.find(' ');
    unsigned code = 0;
    if (sp == std::string_view::npos || line.size() < sp + 4) return refuse("malformed status line");
    auto [p, ec] = std::from_chars(line.data() + sp + 1, line.data() + sp + 4, code);
    if (ec != std::errc() || p != line.data() + sp + 4 || code < 100 || code > 999) return refuse("malformed status");
    // A new status line starts a new head (an interim 1xx reply came before).
    t->status = static_cast<std::uint16_t>(code);
    t->headers.clear();
    t->content_length.reset();
    return n;
  }
  if (t->status == 0) return refuse("header before the status line");
  if (line.empty()) {
    if (t->status < 200) return n;  // the end of an interim reply; the final one follows
    t->head_done = true;
    if (t->content_length && *t->content_length > t->limit) {
      t->refusal = error(NetError::Kind::too_large, "declared length " + std::to_string(*t->content_length));
      return 0;
    }
    if (t->streaming) {
      deliver_stream_head(t);
    } else if (t->content_length && !t->request.on_chunk) {
      // A body kept whole grows once to its declared size (within the limit checked above),
      // not by doubling copies.
      t->body.reserve(static_cast<std::size_t>(*t->content_length));
    }
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') return refuse("folded header line");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return refuse("header line without a name");
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (!is_token(name)) return refuse("malformed header name");
  if (has_cr_or_lf(value)) return refuse("CR or LF inside the value of " + std::string(name));
  if (iequals(name, "content-length")) {
    std::uint64_t length = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || ec != std::errc() || p != value.data() + value.size()) return refuse("malformed Content-Length");
    if (t->content_length && *t->content_length != length) return refuse("conflicting Content-Length");
    t->content_length = length;
  }
  t->headers.push_back(Header{std::string(name), std::string(value)});
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer* t = of(user);
  const std::size_t n = size * count;
  if (t->cancelled) return 0;
  if (t->received + n > t->limit) {
    t->refusal = error(NetError::Kind::too_large, "body above " + std::to_string(t->limit) + " bytes");
    return 0;
  }
  const std::string_view piece(data, n);
  if (t->streaming) {
    std::optional<base::Resumable<ReadResult>> reader;
    {
      std::lock_guard lock(t->mu);
      if (t->on_read) {
        reader.swap(t->on_read);
      } else if (t->buffered >= kStreamHighWater) {
        t->paused = true;  // libcurl hands the same bytes over again once resumed
        return CURL_WRITEFUNC_PAUSE;
      } else {
        t->pieces.emplace_back(piece);
        t->buffered += n;
      }
    }
    if (reader) resume<ReadResult>(std::move(*reader), std::optional<std::string>(std::string(piece)));
  } else if (t->request.on_chunk) {
    if (!t->request.on_chunk(piece)) {
      t->refusal = error(NetError::Kind::cancelled, "the reader stopped");
      return 0;
    }
  } else {
    t->body.append(piece);
  }
  t->received += n;
  if (t->request.on_progress) t->request.on_progress(t->received, t->content_length);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return of(user)->cancelled ? 1 : 0;  // aborts a transfer whose task was dropped
}

NetError error_before_head(CURLcode rc, const Transfer& t) {
  std::string detail = curl_easy_strerror(rc);
  if (t.error_text[0] != '\0') detail += std::string(": ") + t.error_text;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return error(NetError::Kind::timeout, detail);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return error(NetError::Kind::invalid_request, detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return error(NetError::Kind::bad_reply, detail);
    case CURLE_ABORTED_BY_CALLBACK: return error(NetError::Kind::cancelled, detail);
    default: return error(NetError::Kind::connect, detail);
  }
}

NetError error_in_body(CURLcode rc, const Transfer& t) {
  std::string detail = curl_easy_strerror(rc);
  if (t.error_text[0] != '\0') detail += std::string(": ") + t.error_text;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return error(NetError::Kind::timeout, detail);
    case CURLE_ABORTED_BY_CALLBACK: return error(NetError::Kind::cancelled, detail);
    default: return error(NetError::Kind::read, detail);
  }
}

template <typename T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

std::expected<std::shared_ptr<Transfer>, NetError> HttpClient::Engine::make_transfer(Request request,
                                                                                     bool streaming) {
  auto t = std::make_shared<Transfer>();
  t->engine = this;
  t->streaming = streaming;
  t->limit = request.max_body_bytes.value_or(options.max_body_bytes);
  t->request = std::move(request);
  const Request& r = t->request;

  if (!is_token(r.method)) return std::unexpected(error(NetError::Kind::invalid_request, "method"));
  bool has_content_type = false;
  bool has_accept = false;
  for (const Header& h : r.headers) {
    // A header that could end the line early would let a value write headers of its own.
    if (!is_token(h.name) || has_cr_or_lf(h.value) || h.value.find('\0') != std::string::npos) {
      return std::unexpected(error(NetError::Kind::invalid_request, "header " + h.name));
    }
    if (iequals(h.name, "content-type")) has_content_type = true;
    if (iequals(h.name, "accept")) has_accept = true;
  }
  for (const Header& h : r.headers) {
    std::string line = h.name + ":";
    if (!h.value.empty()) line += " " + h.value;
    else line = h.name + ";";  // libcurl's form for a header sent with an empty value
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next == nullptr) return std::unexpected(error(NetError::Kind::invalid_request, "out of memory"));
    t->header_list = next;
  }
  // libcurl's own additions that a request did not ask for: "Accept: */*", "Expect:
  // 100-continue" and the form content type of a POST.
  std::vector<std::string> removals = {"Expect:"};
  if (!has_accept) removals.push_back("Accept:");
  if (!has_content_type) removals.push_back("Content-Type:");
  for (const std::string& line : removals) {
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next == nullptr) return std::unexpected(error(NetError::Kind::invalid_request, "out of memory"));
    t->header_list = next;
  }

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(error(NetError::Kind::invalid_request, "no transfer handle"));
  t->easy = easy;
  const long timeout_ms = static_cast<long>(r.timeout.value_or(options.timeout).count());
  bool ok = set(easy, CURLOPT_URL, r.url.c_str()) && set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(easy, CURLOPT_FOLLOWLOCATION, 0L) && set(easy, CURLOPT_NOSIGNAL, 1L) &&
            set(easy, CURLOPT_TIMEOUT_MS, timeout_ms) && set(easy, CURLOPT_TCP_KEEPALIVE, 1L) &&
            set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(easy, CURLOPT_HTTPHEADER, t->header_list) &&
            set(easy, CURLOPT_USERAGENT, options.user_agent.c_str()) &&
            set(easy, CURLOPT_HEADERFUNCTION, &on_header_line) && set(easy, CURLOPT_HEADERDATA, t.get()) &&
            set(easy, CURLOPT_WRITEFUNCTION, &on_body) && set(easy, CURLOPT_WRITEDATA, t.get()) &&
            set(easy, CURLOPT_NOPROGRESS, 0L) && set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress) &&
            set(easy, CURLOPT_XFERINFODATA, t.get()) && set(easy, CURLOPT_ERRORBUFFER, t->error_text) &&
            set(easy, CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  if (ok && options.ca_file) ok = set(easy, CURLOPT_CAINFO, options.ca_file->c_str());
  // A connection of its own, so libcurl has no reused connection to send the request again on.
  if (ok && !r.may_repeat()) ok = set(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (ok) {
    if (r.method == "GET" && !r.body) {
      ok = set(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      ok = set(easy, CURLOPT_NOBODY, 1L);
    } else {
      // The body (possibly empty) goes out with its Content-Length; libcurl reads it from the
      // transfer's own copy, which lives as long as the handle.
      if (!t->request.body) t->request.body.emplace();
      const std::string& body = *t->request.body;
      ok = set(easy, CURLOPT_POST, 1L) &&
           set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
           set(easy, CURLOPT_POSTFIELDS, body.data());
      if (ok && r.method != "POST") ok = set(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
  }
  if (!ok) return std::unexpected(error(NetError::Kind::invalid_request, "transfer options"));
  return t;
}

void HttpClient::Engine::run() {
  pthread_setname_np(pthread_self(), "vexa-net");
  for (;;) {
    std::deque<Command> batch;
    bool stop_now = false;
    {
      std::lock_guard lock(mu);
      batch.swap(commands);
      stop_now = stopping;
    }
    for (Command& c : batch) apply(c);
    if (stop_now) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      std::shared_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      curl_multi_remove_handle(multi, easy);
      finish(t, rc);
    }
    curl_multi_poll(multi, nullptr, 0, active.empty() ? kNoTransferPollMs : kIdlePollMs, nullptr);
  }
  // Stopping: every transfer still here ends as cancelled.
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi, easy);
    t->cancelled = true;
    t->refusal = error(NetError::Kind::cancelled, "the client has stopped");
    finish(t, CURLE_ABORTED_BY_CALLBACK);
  }
  active.clear();
  std::deque<Command> rest;
  {
    std::lock_guard lock(mu);
    rest.swap(commands);
  }
  for (Command& c : rest) {
    if (c.op == Op::add) fail_unstarted(*c.transfer, error(NetError::Kind::cancelled, "the client has stopped"));
  }
}

void HttpClient::Engine::apply(Command& c) {
  Transfer& t = *c.transfer;
  switch (c.op) {
    case Op::add:
      if (t.cancelled) {
        fail_unstarted(t, error(NetError::Kind::cancelled, "cancelled"));
        return;
      }
      if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
        fail_unstarted(t, error(NetError::Kind::invalid_request, "could not start the transfer"));
        return;
      }
      active.emplace(t.easy, c.transfer);
      return;
    case Op::cancel: {
      auto it = active.find(t.easy);
      if (it == active.end()) return;  // finished already, or never started
      std::shared_ptr<Transfer> keep = std::move(it->second);
      active.erase(it);
      curl_multi_remove_handle(multi, t.easy);  // closes the connection of an unfinished transfer
      t.refusal = error(NetError::Kind::cancelled, "cancelled");
      finish(keep, CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    case Op::unpause:
      if (active.contains(t.easy)) curl_easy_pause(t.easy, CURLPAUSE_CONT);
      return;
  }
}

void HttpClient::Engine::deliver_head(const std::shared_ptr<Transfer>& t) {
  std::optional<base::Resumable<HeadResult>> head;
  {
    std::lock_guard lock(t->mu);
    if (t->settled) return;
    t->settled = true;
    head.swap(t->on_head);
  }
  if (!head) return;
  auto impl = std::make_shared<Stream::Impl>();
  impl->engine = shared_from_this();
  impl->transfer = t;
  impl->status = t->status;
  impl->headers = t->headers;
  resume<HeadResult>(std::move(*head), std::move(impl));
}

void HttpClient::Engine::finish(const std::shared_ptr<Transfer>& t, CURLcode rc) {
  if (!t->head_done || (t->refusal && t->refusal->kind == NetError::Kind::bad_reply)) {
    NetError e = t->refusal ? *t->refusal : error_before_head(rc, *t);
    if (rc == CURLE_OK && !t->refusal) e = error(NetError::Kind::bad_reply, "no reply head");
    fail_unstarted(*t, std::move(e));
    return;
  }
  std::optional<NetError> body_error;
  if (rc != CURLE_OK) body_error = t->refusal ? *t->refusal : error_in_body(rc, *t);

  if (t->streaming) {
    deliver_head(t);  // a reply without a body ends before the head was handed over
    std::optional<base::Resumable<ReadResult>> reader;
    {
      std::lock_guard lock(t->mu);
      if (!t->ended && !t->broke) {
        if (body_error) {
          t->broke = body_error;
        } else {
          t->ended = true;
        }
      }
      if (t->pieces.empty()) reader.swap(t->on_read);
    }
    if (reader) {
      if (t->broke) {
        resume<ReadResult>(std::move(*reader), std::unexpected(*t->broke));
      } else {
        resume<ReadResult>(std::move(*reader), std::optional<std::string>());
      }
    }
    return;
  }

  std::optional<base::Resumable<SendResult>> sent;
  {
    std::lock_guard lock(t->mu);
    if (t->settled) return;
    t->settled = true;
    sent.swap(t->on_sent);
  }
  if (!sent) return;
  Response r;
  r.status = t->status;
  r.headers = std::move(t->headers);
  r.body = std::move(t->body);
  r.body_error = std::move(body_error);
  resume<SendResult>(std::move(*sent), std::move(r));
}

// -- awaitable operations ----------------------------------------------------------------------

namespace {

// Initiations are plain function objects so the asynchronous operation, not a coroutine
// temporary, owns them.
// Adds the transfer and parks the awaiting task in the transfer's handler slot `Slot` (the reply
// or its head) until the engine resumes it.
template <auto Slot>
struct WaitInit {
  std::shared_ptr<HttpClient::Engine> engine;
  std::shared_ptr<Transfer> t;
  template <typename Handler>
  void operator()(Handler handler) {
    // The slot to listen on is the stored handler's own (it forwards from the awaiting task's).
    asio::cancellation_slot slot;
    {
      std::lock_guard lock(t->mu);
      auto& parked = (*t).*Slot;
      parked.emplace(std::move(handler));
      slot = parked->cancellation_slot();
    }
    if (slot.is_connected()) {
      slot.assign([engine = engine, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
        if (auto t = weak.lock()) engine->cancel_waiting(t);
      });
    }
    engine->submit(HttpClient::Engine::Op::add, t);
  }
};
using SendInit = WaitInit<&Transfer::on_sent>;
using HeadInit = WaitInit<&Transfer::on_head>;

struct ReadInit {
  std::shared_ptr<HttpClient::Engine> engine;
  std::shared_ptr<Transfer> t;
  template <typename Handler>
  void operator()(Handler handler) {
    base::Resumable<ReadResult> h(std::move(handler));
    std::optional<ReadResult> ready;
    bool unpause = false;
    {
      std::lock_guard lock(t->mu);
      if (!t->pieces.empty()) {
        std::string piece = std::move(t->pieces.front());
        t->pieces.pop_front();
        t->buffered -= piece.size();
        if (t->paused && t->buffered <= kStreamLowWater) {
          t->paused = false;
          unpause = true;
        }
        ready.emplace(std::optional<std::string>(std::move(piece)));
      } else if (t->broke) {
        ready.emplace(std::unexpected(*t->broke));
      } else if (t->ended) {
        ready.emplace(std::optional<std::string>());
      } else {
        asio::cancellation_slot slot = h.cancellation_slot();
        if (slot.is_connected()) {
          slot.assign([engine = engine, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
            if (auto t = weak.lock()) engine->cancel_waiting(t);
          });
        }
        t->on_read.emplace(std::move(h));
      }
    }
    if (unpause) engine->submit(HttpClient::Engine::Op::unpause, t);
    if (ready) resume<ReadResult>(std::move(h), std::move(*ready));
  }
};

asio::awaitable<SendResult> start_send(std::shared_ptr<HttpClient::Engine> engine, std::shared_ptr<Transfer> t) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(SendResult)>(
      SendInit{std::move(engine), std::move(t)}, asio::use_awaitable);
}

asio::awaitable<HeadResult> start_stream(std::shared_ptr<HttpClient::Engine> engine, std::shared_ptr<Transfer> t) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(HeadResult)>(
      HeadInit{std::move(engine), std::move(t)}, asio::use_awaitable);
}

asio::awaitable<ReadResult> start_read(std::shared_ptr<HttpClient::Engine> engine, std::shared_ptr<Transfer> t) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(ReadResult)>(
      ReadInit{std::move(engine), std::move(t)}, asio::use_awaitable);
}

std::once_flag curl_init_once;
CURLcode curl_init_result = CURLE_OK;

}  // namespace

// -- HttpClient ----------------------------------------------------------------------------------

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(ClientOptions options) {
  std::call_once(curl_init_once, [] { curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_init_result != CURLE_OK) return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(curl_init_result));
  auto engine = std::make_shared<Engine>(std::move(options));
  engine->multi = curl_multi_init();
  if (engine->multi == nullptr) return std::unexpected(std::string("libcurl: no multi handle"));
  curl_multi_setopt(engine->multi, CURLMOPT_MAXCONNECTS, engine->options.max_cached_connections);
  Engine* raw = engine.get();
  engine->thread = std::thread([raw] { raw->run(); });
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() { engine_->stop(); }

void HttpClient::stop() { engine_->stop(); }

const ClientOptions& HttpClient::options() const { return engine_->options; }

asio::awaitable<std::expected<Response, NetError>> HttpClient::send(Request request) {
  VEXA_CO_TRY_ASSIGN(auto t, engine_->make_transfer(std::move(request), false));
  co_return co_await start_send(engine_, std::move(t));
}

asio::awaitable<std::expected<Stream, NetError>> HttpClient::open_stream(Request request) {
  VEXA_CO_TRY_ASSIGN(auto t, engine_->make_transfer(std::move(request), true));
  HeadResult head = co_await start_stream(engine_, std::move(t));
  if (!head) co_return std::unexpected(head.error());
  co_return Stream(std::move(*head));
}

// -- Stream --------------------------------------------------------------------------------------

Stream::Stream() = default;
Stream::Stream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::uint16_t Stream::status() const { return impl_ ? impl_->status : 0; }
const std::vector<Header>& Stream::headers() const {
  static const std::vector<Header> kNone;
  return impl_ ? impl_->headers : kNone;
}

std::optional<std::string_view> Stream::header(std::string_view name) const { return find_header(headers(), name); }

asio::awaitable<std::expected<std::optional<std::string>, NetError>> Stream::read() {
  if (!impl_) co_return std::optional<std::string>();
  co_return co_await start_read(impl_->engine, impl_->transfer);
}

}  // namespace vexa::net
