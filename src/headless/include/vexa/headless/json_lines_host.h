// JsonLinesHost: the window-free host of the command table. One JSON object per stdin line
// ({"id", "cmd", "args"}) is handed to the real `CommandTable`; its answer, the events and the
// channel messages come out as one JSON object per stdout line, members in the order given:
//   {"id": <id>, "reply": <answer>}     {"id": <id>, "error": "<refusal text>"}
//   {"event": "<name>", "payload": <value>}
//   {"channel": "<id>", "data": {"index": i, "message": m}}   (last: {"index": i, "end": true})
//
// Threads: lines are read and calls started on the calling thread; answers of async commands,
// events and channel messages arrive from runtime threads. Every output line is written whole,
// under one lock, and flushed at once. `finish` waits until every started call has answered.
#pragma once

#include "vexa/app/command_table.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace vexa::headless {

class JsonLinesHost final : public app::EventSink {
 public:
  JsonLinesHost(app::CommandTable& table, std::ostream& out) : table_(table), out_(out) {}

  void emit(std::string_view event, const json::value& payload) override;
  void channel_message(std::uint64_t channel_id, const json::value& data) override;

  // Handles one input line (blank lines are skipped). A line that is not a JSON object with a
  // text "cmd" answers {"id": <id or null>, "error": "invalid request: ..."}: a line the JSON
  // reader refuses (too deep, malformed) with the reader's own message and, when the line's
  // top-level "id" can still be read, that id, so a client waiting on it is answered.
  void handle_line(std::string_view line);

  // Blocks until every call started so far has answered.
  void finish();

 private:
  void write_line(const json::value& v);
  app::CommandTable& table_;
  std::ostream& out_;
  std::mutex out_mu_;
  std::mutex pending_mu_;
  std::condition_variable pending_cv_;
  std::uint64_t pending_ = 0;
};

}  // namespace vexa::headless
