#include "vexa/net/event_stream.h"

#include "vexa/base/unicode.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vexa::net {
namespace {

bool has_line_end(std::string_view s) {
  if (s.size() <= 16) {  // cheaper than two library calls for the tiny chunks of a slow link
    for (char c : s) {
      if (c == '\n' || c == '\r') return true;
    }
    return false;
  }
  return std::memchr(s.data(), '\n', s.size()) != nullptr || std::memchr(s.data(), '\r', s.size()) != nullptr;
}

bool has_high_bytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// One block (the bytes before a blank line, CR LF already folded): its event, if it has data
// that is exactly one JSON value.
std::optional<SseEvent> read_block(std::string_view raw) {
  std::string decoded;
  if (has_high_bytes(raw)) {
    decoded = base::to_valid_utf8(raw);
    raw = decoded;
  }
  std::string_view name = "message";
  std::string data;
  bool has_data = false;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = raw.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == ':') continue;
    if (line.starts_with("event:")) {
      name = base::trim_unicode_whitespace(line.substr(6));
    } else if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      if (has_data) data += '\n';
      data += rest;
      has_data = true;
    }
    // "id:", "retry:", a field without a colon and any other field change nothing here.
  }
  if (!has_data) return std::nullopt;
  auto value = json::parse_json(data);
  if (!value) return std::nullopt;
  return SseEvent{std::string(name), std::move(*value)};
}

// Appends the chunk to the buffer with every CR that is followed by LF left out; a CR at the
// chunk's end waits for the next chunk's first byte.
void append_folded(std::string& out, bool& held_cr, std::string_view chunk) {
  if (chunk.empty()) return;
  if (held_cr) {
    held_cr = false;
    if (chunk.front() != '\n') out += '\r';
  }
  std::size_t from = 0;
  while (from < chunk.size()) {
    const void* hit = std::memchr(chunk.data() + from, '\r', chunk.size() - from);
    if (hit == nullptr) {
      out.append(chunk.data() + from, chunk.size() - from);
      return;
    }
    const std::size_t cr = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    out.append(chunk.data() + from, cr - from);
    if (cr + 1 == chunk.size()) {
      held_cr = true;
      return;
    }
    if (chunk[cr + 1] != '\n') out += '\r';  // a lone CR is an ordinary character
    from = cr + 1;
  }
}

}  // namespace

void SseBuffer::overflow() {
  overflowed_ = true;
  std::string().swap(bytes_);
  held_cr_ = false;
  scanned_ = 0;
}

std::vector<SseEvent> split_sse_events(SseBuffer& buffer, std::string_view chunk) {
  std::string& bytes = buffer.bytes_;
  std::vector<SseEvent> events;
  if (buffer.overflowed_) return events;
  // A chunk without a line end completes nothing (a stream cut into tiny chunks is mostly these).
  // The bytes held for an unfinished event may reach the limit plus one (its block and the first
  // LF of the blank line after it); more, and the event is past the limit.
  if (!buffer.held_cr_ && !has_line_end(chunk)) {
    if (bytes.size() + chunk.size() > buffer.max_event_bytes_ + 1) {
      buffer.overflow();
      return events;
    }
    if (chunk.size() == 1) bytes.push_back(chunk.front());
    else bytes.append(chunk);
    buffer.scanned_ = bytes.size();
    return events;
  }
  append_folded(bytes, buffer.held_cr_, chunk);
  std::size_t block = 0;                                            // where the next block starts
  std::size_t search = buffer.scanned_ > 0 ? buffer.scanned_ - 1 : 0;  // a pair may straddle
  while (true) {
    const std::size_t blank = bytes.find("\n\n", search);
    if (blank == std::string::npos) break;
    if (blank - block > buffer.max_event_bytes_) {
      buffer.overflow();
      return events;
    }
    if (auto event = read_block(std::string_view(bytes).substr(block, blank - block))) {
      events.push_back(std::move(*event));
    }
    block = blank + 2;
    search = block;
  }
  // What is left is one unfinished event.
  if (bytes.size() - block > buffer.max_event_bytes_ + 1) {
    buffer.overflow();
    return events;
  }
  if (block > 0) bytes.erase(0, block);
  buffer.scanned_ = bytes.size();
  return events;
}

json::value stream_message(const SseEvent& event) {
  json::object message;
  message.emplace("event", event.event);
  message.emplace("data", event.data);
  return message;
}

}  // namespace vexa::net
