#include "vexa/net/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vexa::net {
namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;  // (name, data as JSON text)

Seen feed(SseBuffer& buffer, std::string_view chunk, Seen seen = {}) {
  for (auto& e : split_sse_events(buffer, chunk)) seen.emplace_back(e.event, json::write_json(e.data));
  return seen;
}

// The events of the whole input, delivered as the given chunks.
Seen read_in_chunks(const std::vector<std::string_view>& chunks) {
  SseBuffer buffer;
  Seen seen;
  for (auto c : chunks) seen = feed(buffer, c, std::move(seen));
  return seen;
}

struct Case {
  const char* what;
  std::string input;
  Seen events;
};

// Every case gives the same events however the body is cut: whole, at every single position
// (also between CR and LF, and inside a character), and one byte at a time.
TEST(EventStream, EveryCaseReadsTheSameAtEveryCut) {
  const std::vector<Case> cases = {
      {"one event", "data: [1]\n\n", {{"message", "[1]"}}},
      {"CR LF endings", "event: done\r\ndata: 1\r\n\r\n", {{"done", "1"}}},
      {"name trimmed, no space needed", "event:   tick  \ndata:true\n\n", {{"tick", "true"}}},
      {"exactly one space removed", "data:  7\n\n", {{"message", "7"}}},
      {"data lines joined by LF", "data: [1,\ndata: 2]\n\n", {{"message", "[1,2]"}}},
      {"a comment", ": keep-alive\n\n", {}},
      {"a name without data", "event: x\n\n", {}},
      {"not JSON, then a good event", "data: nope\n\ndata: {\"a\":1}\n\n", {{"message", "{\"a\":1}"}}},
      {"characters after the value", "data: 1 2\n\n", {}},
      {"an empty name", "event:\ndata: {}\n\n", {{"", "{}"}}},
      {"later name wins", "event: a\nevent: b\ndata: 0\n\n", {{"b", "0"}}},
      {"id and retry ignored", "id: 7\nretry: 1000\ndata: {}\n\n", {{"message", "{}"}}},
      {"a field without a colon", "data\n\n", {}},
      {"a lone CR stays in the line", "data: 1\r2\n\n", {}},
      {"an unterminated last block", "data: 1\n\ndata: 2\n", {{"message", "1"}}},
      {"two events and a gap", "data: 1\n\n\n\ndata: \"é\"\n\n", {{"message", "1"}, {"message", "\"é\""}}},
      {"invalid UTF-8 becomes U+FFFD", "data: \"a\xE2\x82 b\xFF\"\n\n", {{"message", "\"a\xEF\xBF\xBD b\xEF\xBF\xBD\""}}},
      {"Unicode white space trimmed from the name", "event:\xC2\xA0tick\xE3\x80\x80\ndata: 1\n\n", {{"tick", "1"}}},
      {"CR CR LF: the first CR is white space after the value", "data: 1\r\r\n\n", {{"message", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view in = c.input;
    EXPECT_EQ(read_in_chunks({in}), c.events);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(read_in_chunks({in.substr(0, cut), in.substr(cut)}), c.events);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(read_in_chunks(bytes), c.events);
  }
}

TEST(EventStream, AnEventArrivesWithItsBlankLineAndNothingIsHeldAfterIt) {
  SseBuffer buffer;
  const std::string_view in = "data: [1]\n\n";
  for (std::size_t i = 0; i + 1 < in.size(); ++i) EXPECT_TRUE(split_sse_events(buffer, in.substr(i, 1)).empty());
  auto events = split_sse_events(buffer, "\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(buffer.pending(), 0u);

  // A comment block leaves the buffer empty too; a CR at a chunk's end is held until the next byte.
  EXPECT_TRUE(split_sse_events(buffer, ": ping\n\n").empty());
  EXPECT_EQ(buffer.pending(), 0u);
  EXPECT_TRUE(split_sse_events(buffer, "data: 2\r").empty());
  EXPECT_EQ(buffer.pending(), 8u);
}

// One event may hold at most the buffer's limit. Past it the buffer overflows, whatever the cuts:
// the events before it arrive, it and everything after it do not, and nothing is held.
TEST(EventStream, AnEventPastTheLimitEndsTheReading) {
  constexpr std::size_t kLimit = 64;
  const std::string fits = "data: \"" + std::string(kLimit - 8, 'a') + "\"";  // exactly 64 bytes
  ASSERT_EQ(fits.size(), kLimit);
  struct Limited {
    const char* what;
    std::string input;
    Seen events;
    bool overflowed;
  } cases[] = {
      {"an event of exactly the limit", fits + "\n\ndata: 2\n\n", {{"message", "\"" + std::string(kLimit - 8, 'a') + "\""}, {"message", "2"}}, false},
      {"an event of the limit, CR LF endings", fits + "\r\n\r\n", {{"message", "\"" + std::string(kLimit - 8, 'a') + "\""}}, false},
      {"one byte more", "data: 1\n\n" + fits + "a\n\ndata: 2\n\n", {{"message", "1"}}, true},
      {"a block of many lines", "data: 1\n\n" + std::string(20, 'x') + "\n" + std::string(20, 'y') + "\n" + std::string(30, 'z') + "\n\ndata: 2\n\n",
       {{"message", "1"}}, true},
      {"an unfinished event that never ends", "data: 1\n\ndata: [" + std::string(200, '1'), {{"message", "1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = [&](std::size_t step) {
      SseBuffer buffer(kLimit);
      Seen seen;
      for (std::size_t at = 0; at < c.input.size(); at += step) {
        seen = feed(buffer, std::string_view(c.input).substr(at, step), std::move(seen));
        EXPECT_LE(buffer.pending(), kLimit + 2) << "at " << at << " in steps of " << step;
      }
      return std::pair(seen, buffer.overflowed());
    };
    for (std::size_t step : {c.input.size(), std::size_t{1}, std::size_t{7}, std::size_t{65}}) {
      auto [seen, overflowed] = read(step);
      EXPECT_EQ(seen, c.events) << "in steps of " << step;
      EXPECT_EQ(overflowed, c.overflowed) << "in steps of " << step;
    }
  }
  // The default limit: a 60 MiB event is let go of at 1 MiB, not held.
  SseBuffer buffer;
  const std::string piece(64 * 1024, 'x');
  feed(buffer, "data: \"");
  for (int i = 0; i < 960 && !buffer.overflowed(); ++i) feed(buffer, piece);
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_EQ(buffer.pending(), 0u);
  EXPECT_TRUE(feed(buffer, "\"\n\ndata: 1\n\n").empty()) << "nothing is read after it";
}

TEST(EventStream, TheChannelMessageHasEventThenData) {
  SseEvent e{"delta", *json::parse_json(R"({"text":"hi","n":[1,2]})")};
  EXPECT_EQ(json::write_json(stream_message(e)), R"({"event":"delta","data":{"text":"hi","n":[1,2]}})");
}

}  // namespace
}  // namespace vexa::net
