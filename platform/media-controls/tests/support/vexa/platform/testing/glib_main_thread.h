// Test helpers for the media controls: a thread running a GLib main loop (the stand-in for the
// window's main thread) and `playerctl` against the player "vexa" on the session bus.
#pragma once

#include <glib.h>

#include <array>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace vexa::platform::testing {

class MainThread {
 public:
  MainThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~MainThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Queues `f` on the main thread.
  void post(std::function<void()> f) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer t) -> gboolean {
          (*static_cast<std::function<void()>*>(t))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer t) { delete static_cast<std::function<void()>*>(t); });
  }
  // Runs `f` on the main thread and waits for it.
  void run(std::function<void()> f) {
    std::promise<void> done;
    post([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// The output of `playerctl -p vexa <args>`, trailing blanks removed.
inline std::string playerctl(const std::string& args) {
  std::string out;
  FILE* p = popen(("playerctl -p vexa " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace vexa::platform::testing
