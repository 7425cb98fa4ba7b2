// FakeBackend: one fake backend process (tests/fake_backend/server.py) for one C++ test, on
// ephemeral ports, with the control plane at hand.
//
// The process is started with the build's shared key folder (made once at build time), prints
// its ready line, and is stopped (SIGTERM) when the object is destroyed. Control-plane calls go
// over a plain socket of their own (never through the client under test) and answer parsed JSON.
// Test code only.
#pragma once

#include "vexa/base/json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#ifndef VEXA_FAKE_BACKEND_SERVER
#error "link vexa_fake_backend_testing"
#endif

namespace vexa::testing {

class FakeBackend {
 public:
  // Starts a fake; throws when it does not come up.
  FakeBackend() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test takes its fake with it
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", VEXA_FAKE_BACKEND_SERVER, "--state-dir", VEXA_FAKE_BACKEND_STATE, "--port", "0",
               "--storage-port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto ready = json::parse_json(line);
    if (!ready || !ready->is_object() || !ready->as_object().contains("ready")) {
      stop();
      throw std::runtime_error("the fake backend did not start: " + line);
    }
    info_ = ready->as_object();
    api_port_ = static_cast<int>(info_.at("api_port").to_number<std::int64_t>());
  }

  ~FakeBackend() { stop(); }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::string text(std::string_view key) const { return std::string(info_.at(key).as_string()); }
  std::string api_base() const { return text("api_base"); }
  std::string auth_base() const { return text("auth_base"); }
  std::string site_base() const { return text("site_base"); }
  std::string storage_base() const { return text("storage_base"); }
  std::string ca_file() const { return text("ca_file"); }
  std::string publishable_key() const { return text("publishable_key"); }
  int api_port() const { return api_port_; }
  // The server's process (benchmarks read its CPU time).
  pid_t pid() const { return pid_; }

  // One control-plane call ("/__test/" + path); the reply body as JSON (null when empty).
  json::value control(std::string_view method, std::string_view path, const json::value* body = nullptr) const {
    std::string payload = body ? json::write_json(*body) : std::string();
    std::string req = std::string(method) + " /__test/" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                      "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(payload.size()) + "\r\n\r\n" + payload;
    std::string reply = exchange(req);
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("control plane: no reply");
    std::string body_text = reply.substr(head_end + 4);
    if (body_text.empty()) return nullptr;
    auto parsed = json::parse_json(body_text);
    if (!parsed) throw std::runtime_error("control plane: " + body_text);
    return *parsed;
  }
  json::value post(std::string_view path, const json::value& body) const { return control("POST", path, &body); }
  json::value get(std::string_view path) const { return control("GET", path); }

  // The request log entries of a path (all paths when empty).
  json::array requests(std::string_view path = {}) const {
    std::string p = "requests";
    if (!path.empty()) p += "?path=" + std::string(path);
    return get(p).as_object().at("requests").as_array();
  }

  // Blocks until the conditions hold; false at the fake's own failsafe.
  bool wait(const json::value& conditions) const {
    json::value r = post("wait", conditions);
    return r.is_object() && r.as_object().contains("ok") && r.as_object().at("ok").is_bool() &&
           r.as_object().at("ok").as_bool();
  }

 private:
  std::string exchange(const std::string& request) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(api_port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("control plane: connect");
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  }

  // Asks the backend to end, and ends it after ten seconds if it has not.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int api_port_ = 0;
  json::object info_;
};

}  // namespace vexa::testing
