// The test-only commands of the headless host: "test:set_now" {now} fixes the clock there, {offset}
// lets it run that many milliseconds off the system clock (a device whose clock is wrong),
// "test:get_row" {kind, id} answers a synced row's data (or null), "test:import_bundle"
// {path, code, version} imports a bundle zip into the signed-in account's content tables,
// "test:deep_link" {urls} hands deep links over as a second launch would (answered once they
// are handled), "test:api" {path, body?} makes one backend request through the account's
// backend client ({"status", "body"}, or {"error": <the account error's text>}),
// "test:integrity_check" {} answers the database's integrity check ("ok" when sound).
//
// `HeadlessPort` is the window's stand-in: it opens nothing but reports each URL it was asked to
// open as the event "test:opened" {"url"}, and each request to bring the window to the front as
// "test:presented".
#pragma once

#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/app/commands.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string_view>

namespace vexa::headless {

namespace asio = boost::asio;

inline constexpr std::string_view kHeadlessTestCommands[] = {"test:set_now", "test:get_row", "test:import_bundle",
                                                              "test:deep_link", "test:api", "test:asset",
                                                              "test:integrity_check"};

// The clock of a test program: the system clock shifted by `offset_ms`, or `fixed` once a test
// fixes it (kNotFixed: not fixed).
struct TestClock {
  static constexpr std::int64_t kNotFixed = INT64_MIN;
  std::atomic<std::int64_t> fixed{kNotFixed};
  std::atomic<std::int64_t> offset_ms{0};

  std::int64_t now() const;
};

void register_headless_test_commands(app::CommandTable& table, const app::CommandDeps& deps, TestClock* clock);

class HeadlessPort final : public app::ShellPort {
 public:
  explicit HeadlessPort(app::EventSink& events) : events_(events) {}
  void set_capture_protection(std::string, bool, std::function<void(std::expected<void, std::string>)> done) override {
    done(std::unexpected(std::string("no window")));
  }
  void quit() override {}
  void open_in_browser(std::string url, std::function<void(bool)> done) override;
  void present_main() override;

 private:
  app::EventSink& events_;
};

}  // namespace vexa::headless
