#include "vexa/headless/json_lines_host.h"

namespace vexa::headless {

void JsonLinesHost::write_line(const json::value& v) {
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
  if (!parsed || !parsed->is_object()) return refuse(nullptr, "invalid request: not a JSON object");
  json::object& req = parsed->get_object();
  json::value id = req.contains("id") ? req.at("id") : json::value(nullptr);
  const json::value* cmd = req.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return refuse(std::move(id), "invalid request: \"cmd\" must be a text");
  json::value args = req.contains("args") ? req.at("args") : json::value(json::object{});
  {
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
