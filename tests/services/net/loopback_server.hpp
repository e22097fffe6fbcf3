// A real HTTP server on 127.0.0.1 at a free port, for tests that replay an outside
// service's replies, failures included. Register handlers on http(), then start().
//
// The distribution's cpp-httplib is a compiled library: the test target links it and
// defines VORLANE_HAVE_LOOPBACK_HTTPLIB (tests/CMakeLists.txt).
#pragma once

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testing {

class LoopbackServer {
 public:
  // What a handler saw of one request.
  struct Seen {
    std::string method;
    std::string target;  // the request target as sent, query and percent escapes included
    httplib::Headers headers;
    std::string body;
  };

  LoopbackServer() = default;
  ~LoopbackServer() {
    release();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return server_; }
  // Binds a free port and serves from a thread of its own; returns once the server
  // accepts requests (stopping a server that has not begun its loop would not stop it).
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      loop_ended_ = true;
    });
    while (!server_.is_running() && !loop_ended_) std::this_thread::yield();
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Handlers call this first, so a test can read back what arrived.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{req.method, req.target, req.headers, req.body});
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Keeps a handler from answering until release() (or the end of the test), so the
  // client's time-out is what ends the request.
  void hold() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> loop_ended_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// A loopback port on which nobody listens any more: served once, then shut down.
inline int closed_loopback_port() {
  LoopbackServer server;
  server.start();
  return server.port();
}

}  // namespace vorlane::testing

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB
