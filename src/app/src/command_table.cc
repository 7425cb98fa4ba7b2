/*
 * Named commands are looked up in a table and run with JSON arguments, and the result goes to a
 * completion callback. CommandTable::invoke finds the entry, wraps the raw JSON in Args, and runs
 * either a synchronous function in place or a coroutine on the io context. Handlers pull typed
 * values out of Args, whose getters share one lookup and return an error text for a missing or
 * mistyped key. A Channel lets a handler push numbered messages to the sink besides its final
 * answer, and its copies share one state.
 */
#include "vexa/app/command_table.h"
#include "vexa/base/try.h"

#include <boost/asio/co_spawn.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace vexa::app {

Channel::Channel(EventSink* sink, std::uint64_t id) : state_(std::make_shared<State>()) {
  state_->sink = sink;
  state_->id = id;
}

// Numbering and delivery happen under one lock, so concurrent senders reach the sink in index
// order. With the counter at 4, two sends carry 4 and 5 and a following end() carries 6. After the
// end, or with a null sink, no index is used up and the result is false.
bool Channel::send(json::value message) {
  std::lock_guard lock(state_->mu);
  if (state_->ended || state_->sink == nullptr) return false;
  json::object data;
  data["index"] = state_->next++;
  data["message"] = std::move(message);
  state_->sink->channel_message(state_->id, data);
  return true;
}

// The end marker takes an index of its own, so a receiver can tell whether earlier messages are
// still outstanding. A second call does nothing, even through another copy.
void Channel::end() {
  std::lock_guard lock(state_->mu);
  if (state_->ended || state_->sink == nullptr) return;
  state_->ended = true;
  json::object data;
  data["index"] = state_->next++;
  data["end"] = true;
  state_->sink->channel_message(state_->id, data);
}

Args::Args(std::string command, json::value args) : command_(std::move(command)), args_(std::move(args)) {}

std::string Args::invalid(std::string_view name, std::string_view reason) const {
  return "invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + std::string(reason);
}

namespace {
std::string kind_of(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer `" + json::write_json(v) + "`";
    case boost::json::kind::double_: return "floating point `" + json::write_json(v) + "`";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}
}  // namespace

// A key holding null counts as present: the typed getters report it as a wrong type and any()
// hands it back. Arguments that are not an object give the same error as a missing key. The
// pointer refers into args_, so it must not outlive this Args; the public getters return copies.
std::expected<const json::value*, std::string> Args::member(std::string_view name) const {
  const json::value* v = args_.is_object() ? args_.as_object().if_contains(name) : nullptr;
  if (v == nullptr) {
    return std::unexpected(invalid(name, "command " + command_ + " missing required key " + std::string(name)));
  }
  return v;
}

std::expected<std::string, std::string> Args::text(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  if (!v->is_string()) return std::unexpected(invalid(name, "invalid type: " + kind_of(*v) + ", expected a string"));
  return std::string(v->as_string());
}

std::expected<bool, std::string> Args::boolean(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  if (!v->is_bool()) return std::unexpected(invalid(name, "invalid type: " + kind_of(*v) + ", expected a boolean"));
  return v->as_bool();
}

std::expected<std::uint64_t, std::string> Args::u64(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  const json::value& x = *v;
  if (x.is_uint64()) return x.as_uint64();
  if (x.is_int64() && x.as_int64() >= 0) return static_cast<std::uint64_t>(x.as_int64());
  // A negative number has the right type but the wrong range, so -3 gives "invalid value: integer
  // `-3`, expected u64" instead of "invalid type".
  if (x.is_int64()) return std::unexpected(invalid(name, "invalid value: " + kind_of(x) + ", expected u64"));
  return std::unexpected(invalid(name, "invalid type: " + kind_of(x) + ", expected u64"));
}

std::expected<std::int64_t, std::string> Args::i64(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  const json::value& x = *v;
  if (x.is_int64()) return x.as_int64();
  // Boost.JSON parses an integer as uint64 only when it is above the int64 range, so a parsed
  // 9223372036854775808 ends here.
  if (x.is_uint64()) return std::unexpected(invalid(name, "invalid value: integer `" + std::to_string(x.as_uint64()) + "`, expected i64"));
  return std::unexpected(invalid(name, "invalid type: " + kind_of(x) + ", expected i64"));
}

// Integers are accepted because JSON may write 1.0 as 1. A float keeps 24 significant bits, so
// 16777217 comes back as 16777216.
std::expected<float, std::string> Args::f32(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  const json::value& x = *v;
  if (x.is_double()) return static_cast<float>(x.as_double());
  if (x.is_int64()) return static_cast<float>(x.as_int64());
  if (x.is_uint64()) return static_cast<float>(x.as_uint64());
  return std::unexpected(invalid(name, "invalid type: " + kind_of(x) + ", expected f32"));
}

std::expected<json::object, std::string> Args::object(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  if (!v->is_object()) return std::unexpected(invalid(name, "invalid type: " + kind_of(*v) + ", expected a map"));
  return v->as_object();
}

std::expected<json::value, std::string> Args::any(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto v, member(name));
  return *v;
}

std::expected<Channel, std::string> Args::channel(std::string_view name, EventSink* sink) const {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  VEXA_TRY_ASSIGN(auto v, member(name));
  if (!v->is_string()) return std::unexpected(invalid(name, "invalid type: " + kind_of(*v) + ", expected a channel"));
  std::string_view s = v->as_string();
  std::uint64_t id = 0;
  if (!s.starts_with(kPrefix)) return std::unexpected(invalid(name, "expected a channel, found a string"));
  s.remove_prefix(kPrefix.size());
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  // The whole remainder must be digits that fit 64 bits: "12" gives id 12, "12x" stops before the
  // x, and a number too large sets ec.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return std::unexpected(invalid(name, "invalid channel id"));
  }
  return Channel(sink, id);
}

// Only one of the two functions in an Entry is filled, and invoke chooses by testing the sync one.
// Adding a name again replaces the earlier entry, whichever kind it was.
void CommandTable::add_sync(std::string name, SyncCommand fn) { entries_[std::move(name)] = Entry{std::move(fn), {}}; }

void CommandTable::add_async(std::string name, AsyncCommand fn) {
  entries_[std::move(name)] = Entry{{}, std::move(fn)};
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void CommandTable::invoke(std::string_view cmd, json::value args, CallEnv env, Done done) const {
  auto it = entries_.find(cmd);
  if (it == entries_.end()) {
    done(std::unexpected("command " + std::string(cmd) + " not found"));
    return;
  }
  Args a(std::string(cmd), std::move(args));
  if (it->second.sync) {
    // A synchronous command runs on the caller's thread, and done is called before invoke returns.
    CommandResult r;
    try {
      r = it->second.sync(a, env);
    } catch (const std::exception& e) {
      r = std::unexpected(std::string("command failed: ") + e.what());
    }
    done(std::move(r));
    return;
  }
  // The coroutine can still be running after invoke returns, so it is given its own arguments and
  // environment, where the sync branch only lends references.
  asio::co_spawn(io_, it->second.async(std::move(a), std::move(env)),
                 [done = std::move(done)](std::exception_ptr ep, CommandResult r) {
                   // After an exception r holds no real answer, so ep has to be tested first.
                   // Rethrowing is how the message inside it is reached.
                   if (ep) {
                     try {
                       std::rethrow_exception(ep);
                     } catch (const std::exception& e) {
                       done(std::unexpected(std::string("command failed: ") + e.what()));
                     } catch (...) {
                       done(std::unexpected(std::string("command failed")));
                     }
                     return;
                   }
                   done(std::move(r));
                 });
}

}  // namespace vexa::app
