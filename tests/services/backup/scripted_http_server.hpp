// A tiny HTTP/1.1 server on a free loopback port for the WebDAV methods, which the
// loopback cpp-httplib server refuses before any handler sees them. One connection at a
// time, every answer closes it; the handler gives status and body for each request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlane::testing {

// A single thread accepts a connection, reads one request, records it, asks the handler for an
// Answer and sends that back before accepting the next. The test's thread shares the handler and
// the request log with it under one mutex, so it can swap the handler or read the log while the
// server runs.
class ScriptedHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };
  struct Answer {
    // A handler that returns a default Answer therefore replies 404 with an empty body.
    int status = 404;
    std::string body;
    // When set, the body is what it gives, piece by piece, until it returns false or the
    // client goes (no length is announced): a body without end, or a trickle.
    std::function<bool(std::string& next)> stream = nullptr;
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The zeroed port asks the kernel for a free one; getsockname below reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    // Started only once the socket listens, so a client may connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    // Set before the shutdown, which wakes a blocked accept, so the loop ends and join can return.
    // An endless stream also stops at its next check of this flag.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_handler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }
  void handle(int c) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    // A request may arrive in several pieces, so reading goes on until the blank line that ends
    // the headers.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    // The target lies between the first and last space: in "PROPFIND /dav/ HTTP/1.1" these are at
    // 8 and 14, giving 5 characters, "/dav/".
    req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // line_end marks the break before the next header; the last header has none after it, so next
    // becomes npos and ends the loop.
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers[name] = value;
      }
      line_end = next;
    }
    // The reads above may already have taken in part of the body.
    req.body = data.substr(head_end + 4);
    const std::size_t length = req.headers.contains("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < length) {
      const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    Answer answer;
    {
      // The handler runs under the lock, so it must not call seen() or set_handler(). The request
      // is logged first, so a client holding its answer finds it in seen().
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      answer = handler_(req);
    }
    const std::string length_header =
        answer.stream ? std::string() : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n" + length_header +
                              "Connection: close\r\n\r\n" + answer.body;
    if (!send_all(c, reply) || !answer.stream) return;
    // Runs outside the lock, after any text in answer.body has gone out.
    for (std::string next; !stopping_ && answer.stream(next);) {
      if (!send_all(c, next)) return;
    }
  }
  static bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a departed client
      // into an error instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<Request> seen_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vorlane::testing
