// Server-sent events: the incremental reader that turns the body of a "text/event-stream" reply
// into complete events, and the message each event becomes on a command's event channel.
//
// The reader is pure: no I/O, no state but the stream's own buffer. A block without data, or
// whose data is not exactly one JSON value, is dropped and the stream goes on. One event larger
// than the buffer's limit (about 1 MiB) is not held, though: the buffer reports it as
// overflowed, and the stream is to end as malformed.
#pragma once

#include "vexa/base/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::net {

struct SseEvent {
  std::string event;  // "message" when the block names none; may be empty ("event:" alone)
  json::value data;
};

// The bytes of one stream's body that do not form a complete event yet. One per stream task,
// empty when the reply's body starts, never shared. Line endings are normalised as the bytes
// arrive and the blank-line search resumes where it stopped, so the work per chunk is the
// chunk itself plus the events it completes, whatever the chunk sizes.
inline constexpr std::size_t kMaxSseEventBytes = 1u << 20;

class SseBuffer {
 public:
  // An event (its block, line ends folded) may hold at most `max_event_bytes`.
  explicit SseBuffer(std::size_t max_event_bytes = kMaxSseEventBytes) : max_event_bytes_(max_event_bytes) {}

  // Bytes held for the next chunk (an unfinished event, and a carriage return that may yet
  // meet its line feed).
  std::size_t pending() const { return bytes_.size() + (held_cr_ ? 1 : 0); }
  // An event passed the limit: nothing more is read (every later chunk completes nothing).
  bool overflowed() const { return overflowed_; }

 private:
  friend std::vector<SseEvent> split_sse_events(SseBuffer& buffer, std::string_view chunk);
  void overflow();
  std::string bytes_;        // CR LF already folded to LF
  bool held_cr_ = false;     // the last byte received was a CR: dropped if the next one is LF
  std::size_t scanned_ = 0;  // bytes_[0, scanned_) holds no "\n\n"
  std::size_t max_event_bytes_;
  bool overflowed_ = false;
};

// Appends one received chunk (any length, cut anywhere: inside a line, a character or a CR LF
// pair) and answers every event it completes, in stream order. What is left when the body ends
// is discarded by dropping the buffer. An event past the limit overflows the buffer: the events
// before it are answered, it and everything after it are not, and the buffer lets go of its bytes.
std::vector<SseEvent> split_sse_events(SseBuffer& buffer, std::string_view chunk);

// {"event": <name>, "data": <value>}: what one event sends on the command's event channel.
json::value stream_message(const SseEvent& event);

}  // namespace vexa::net
