/*
 * Turns request lines into calls on the command table: each accepted line raises the pending
 * count, and its callback writes the answer and then lowers the count, which finish waits to see
 * at zero. Refused lines are answered on the spot and never counted. Answers, events and channel
 * messages all leave through write_line. One mutex guards the stream and another the count, and
 * neither is taken while the other is held.
 */
#include "vexa/headless/json_lines_host.h"

namespace vexa::headless {
namespace {

// A shallow walk over a request line the JSON reader refused: the value of the top-level "id"
// member when it is a scalar that reads on its own, null otherwise. Nested values are skipped
// without being read, so a line too deep for the reader still gives its id.
class IdScanner {
 public:
  explicit IdScanner(std::string_view text) : t_(text) {}

  json::value find_id() {
    if (!take('{')) return nullptr;
    for (;;) {
      skip_space();
      const std::size_t key_start = i_;
      if (!skip_string()) return nullptr;
      const std::string_view key = t_.substr(key_start, i_ - key_start);
      if (!take(':')) return nullptr;
      skip_space();
      const std::size_t value_start = i_;
      if (!skip_value()) return nullptr;
      // Compared raw, quotes included, so a key spelled with escapes does not match. The first
      // "id" decides, even when its value is no scalar.
      if (key == "\"id\"") {
        auto id = json::parse_json(t_.substr(value_start, i_ - value_start));
        return id && !id->is_structured() ? std::move(*id) : json::value(nullptr);
      }
      if (take(',')) continue;
      return nullptr;
    }
  }

 private:
  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) ++i_;
  }
  bool take(char c) {
    skip_space();
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool skip_string() {
    skip_space();
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    for (++i_; i_ < t_.size(); ++i_) {
      // The character after a backslash is passed over, so the inner quote of "a\"b" does not end
      // the string.
      if (t_[i_] == '\\') {
        ++i_;
      } else if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }
  // One value of any depth: strings whole, containers by counting brackets.
  bool skip_value() {
    if (i_ < t_.size() && t_[i_] == '"') return skip_string();
    // Counting instead of recursing, so depth costs no stack. At depth 0 a comma or closing
    // bracket ends the value and is left unread: in [1,2],"x" the scan stops at the second comma.
    std::size_t depth = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return true;
        --depth;
      } else if (c == ',' && depth == 0) {
        return true;
      }
      ++i_;
    }
    return depth == 0;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

void JsonLinesHost::write_line(const json::value& v) {
  // The text is built before the lock is taken, so a large answer holds up other threads only
  // while it is written.
  std::string text = json::write_json(v);
  text += '\n';
  std::lock_guard lock(out_mu_);
  out_ << text;
  out_.flush();
}

void JsonLinesHost::emit(std::string_view event, const json::value& payload) {
  json::object o;
  o["event"] = event;
  o["payload"] = payload;
  write_line(o);
}

void JsonLinesHost::channel_message(std::uint64_t channel_id, const json::value& data) {
  json::object o;
  // Sent as text, so a reader that keeps numbers as doubles loses no digits above 2^53.
  o["channel"] = std::to_string(channel_id);
  o["data"] = data;
  write_line(o);
}

void JsonLinesHost::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto refuse = [this](json::value id, std::string text) {
    json::object o;
    o["id"] = std::move(id);
    o["error"] = std::move(text);
    write_line(o);
  };
  auto parsed = json::parse_json(line);
  if (!parsed) return refuse(IdScanner(line).find_id(), "invalid request: " + parsed.error().message);
  if (!parsed->is_object()) return refuse(nullptr, "invalid request: not a JSON object");
  json::object& req = parsed->get_object();
  json::value id = req.contains("id") ? req.at("id") : json::value(nullptr);
  const json::value* cmd = req.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return refuse(std::move(id), "invalid request: \"cmd\" must be a text");
  json::value args = req.contains("args") ? req.at("args") : json::value(json::object{});
  {
    // Counted before invoke, since the answer may come before invoke returns and would wrap the
    // unsigned count below 0. The block releases the lock first because the callback takes it too.
    std::lock_guard lock(pending_mu_);
    ++pending_;
  }
  app::CallEnv env;
  env.sink = this;
  table_.invoke(cmd->get_string(), std::move(args), std::move(env), [this, id](app::CommandResult r) {
    json::object o;
    o["id"] = id;
    if (r) {
      o["reply"] = std::move(*r);
    } else {
      o["error"] = std::move(r.error());
    }
    // Written before the count drops, so the answers are out by the time finish returns.
    write_line(o);
    std::lock_guard lock(pending_mu_);
    --pending_;
    pending_cv_.notify_all();
  });
}

void JsonLinesHost::finish() {
  std::unique_lock lock(pending_mu_);
  pending_cv_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace vexa::headless
