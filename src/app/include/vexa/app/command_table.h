// The IPC command table: command names mapped to their implementations, independent of any
// window. The desktop shell and the headless host both feed calls into one `CommandTable`;
// commands answer JSON or a refusal text, and reach the page (or stdout) only through an
// `EventSink`: events by name, and the messages of per-call ordered channels.
//
// Kinds: a "sync" command is answered by `invoke` before it returns, on the calling thread
// (the event-loop thread in the shell); it must not block. An "async" command runs as a
// coroutine on the runtime's io_context and answers from a runtime thread when it ends.
//
// Refusal texts of the table itself: "command <name> not found" and, for arguments,
// "invalid args `<arg>` for command `<cmd>`: <reason>".
#pragma once

#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::app {

namespace asio = boost::asio;

// Where commands send what is not their answer. Implementations may be called from any
// thread and must not block; calls for one channel arrive in the order they are made.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::value& payload) = 0;
  // data: {"index": i, "message": m} or {"index": i, "end": true}
  virtual void channel_message(std::uint64_t channel_id, const json::value& data) = 0;
};

// A per-call ordered channel the page created ("__CHANNEL__:<id>"). Copies share one
// counter, so messages are numbered 0, 1, 2, ... in the order `send` is called.
class Channel {
 public:
  Channel(EventSink* sink, std::uint64_t id);
  std::uint64_t id() const { return state_->id; }
  // False once the channel has ended or has no sink.
  bool send(json::value message);
  void end();

 private:
  struct State {
    std::mutex mu;
    EventSink* sink;
    std::uint64_t id;
    std::uint64_t next = 0;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
};

struct RawHeader {
  std::string name;
  std::string value;
};

// What a command knows of its call beyond the arguments.
struct CallEnv {
  std::string window_label;  // the calling window; empty outside a window (headless)
  EventSink* sink = nullptr;
  std::optional<std::vector<RawHeader>> raw_headers;  // raw-byte commands only
  std::string raw_body;
};

using CommandResult = std::expected<json::value, std::string>;

// The named arguments of one call, with readers that produce the invalid-arguments refusal.
class Args {
 public:
  Args(std::string command, json::value args);
  const std::string& command() const { return command_; }
  const json::value& raw() const { return args_; }

  std::expected<std::string, std::string> text(std::string_view name) const;
  std::expected<bool, std::string> boolean(std::string_view name) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view name) const;
  // A JSON integer within the signed 64-bit range.
  std::expected<std::int64_t, std::string> i64(std::string_view name) const;
  std::expected<float, std::string> f32(std::string_view name) const;
  std::expected<json::object, std::string> object(std::string_view name) const;
  std::expected<json::value, std::string> any(std::string_view name) const;
  std::expected<Channel, std::string> channel(std::string_view name, EventSink* sink) const;

  std::string invalid(std::string_view name, std::string_view reason) const;

 private:
  std::expected<const json::value*, std::string> member(std::string_view name) const;
  std::string command_;
  json::value args_;
};

using SyncCommand = std::function<CommandResult(const Args&, CallEnv&)>;
using AsyncCommand = std::function<asio::awaitable<CommandResult>(Args, CallEnv)>;
using Done = std::function<void(CommandResult)>;

class CommandTable {
 public:
  explicit CommandTable(asio::io_context& io) : io_(io) {}

  void add_sync(std::string name, SyncCommand fn);
  void add_async(std::string name, AsyncCommand fn);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs one call and hands its answer to `done` exactly once (for async commands: later,
  // from a runtime thread; never when the runtime stops first).
  void invoke(std::string_view cmd, json::value args, CallEnv env, Done done) const;

 private:
  struct Entry {
    SyncCommand sync;
    AsyncCommand async;
  };
  asio::io_context& io_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vexa::app
