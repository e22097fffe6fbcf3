// The headless runner: the application without its window. It reads one request per
// line, {"id": 1, "cmd": "get_platforms", "args": {}}, and writes one JSON object per
// line: {"id": 1, "ok": <reply>}, {"id": 1, "err": <rejection>} or
// {"event": "<name>", "payload": <payload>}. It ends when its input has ended and every
// reply is written.
//
// Requests run in the order written: each is dispatched once the reply to the one before
// it has been written, so a script's later lines see what its earlier ones stored. As
// nothing else could run meanwhile, the reading thread runs each command itself rather
// than waking a worker and sleeping until it answers. Events go out as they happen. In
// parallel mode every line is dispatched as it is read, as the window does, and the
// replies come in the order the commands finish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>

#include "cmd/dispatcher.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

// Writes whole lines to one stream from any thread, flushing each, since a reader on
// the other end of a pipe must see every line as soon as it is written.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string_view line) { write_line({line}); }
  // One line of these pieces, written one after the other: a reply of many megabytes
  // goes out as it stands, never copied into a line of its own first.
  void write_line(std::initializer_list<std::string_view> pieces);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class LinePrintingEventSink final : public EventSink {
 public:
  explicit LinePrintingEventSink(LineWriter& writer) : writer_(writer) {}
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override;

 private:
  LineWriter& writer_;
};

enum class RequestOrder { Sequential, Parallel };

// The requests dispatched and not yet answered, and whether the process is to end.
class PendingRequests {
 public:
  void opened();
  void answered();
  // Until every request dispatched so far is answered, or `limit` has passed.
  void wait_all(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // No request is dispatched after this; the lines still read are dropped.
  void stop_dispatching() { stopping_ = true; }
  bool stopping() const { return stopping_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t open_ = 0;
  std::atomic<bool> stopping_{false};
};

// Reads requests from `in` until it ends, hands each to the dispatcher, and returns once
// every request has been answered.
//
// A request's id comes back exactly as written (a number of any size keeps its digits).
// A line that is not an object with a string "cmd" is answered with an "invalid
// request" error (and its id, when it has one); so is a line naming a key twice in any
// object ("duplicate field `{name}`").
void run_request_lines(std::istream& in, Dispatcher& dispatcher, LineWriter& writer, PendingRequests& pending,
                       RequestOrder order = RequestOrder::Sequential);

// Calls `end(code)` once every request already received has been answered (at most
// 60 s on), from a thread of its own so that the request asking for it is answered too.
// Returns at once. The window application hands its end of the process; without one the
// streams are flushed and the process ends.
void end_after_pending_replies(PendingRequests& pending, int code, std::function<void(int)> end = nullptr);

// The message with its reply counted in `pending`.
CommandMessage counted_message(PendingRequests& pending, CommandMessage message);

}  // namespace vorlane
