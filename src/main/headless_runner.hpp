// The headless runner: the application without its window. It reads one request per
// line, {"id": 1, "cmd": "get_platforms", "args": {}}, and writes one JSON object per
// line: {"id": 1, "ok": <reply>}, {"id": 1, "err": <rejection>} or
// {"event": "<name>", "payload": <payload>}. It ends when its input has ended and every
// reply is written.
//
// Requests run in the order written: each is dispatched once the reply to the one before
// it has been written, so a script's later lines see what its earlier ones stored.
// Events go out as they happen. In parallel mode every line is dispatched as it is read,
// as the window does, and the replies come in the order the commands finish.
#pragma once

#include <condition_variable>
#include <cstdio>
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
  void write_line(std::string_view line);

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

// Reads requests from `in` until it ends, hands each to the dispatcher, and returns once
// every request has been answered.
void run_request_lines(std::istream& in, Dispatcher& dispatcher, LineWriter& writer,
                       RequestOrder order = RequestOrder::Sequential);

}  // namespace vorlane
