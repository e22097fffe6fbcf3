/*
 * Turns lines of JSON into commands and their results back into lines. run_request_lines parses a
 * line, builds a CommandMessage whose reply writes through the LineWriter, and wraps it with
 * counted_message before the dispatcher gets it. PendingRequests ties the parts together: its
 * count lets the reader and end_after_pending_replies wait for outstanding replies, and its stop
 * flag ends the reading loop. Replies and the ending thread hold the writer or the PendingRequests
 * by reference, so both objects must outlive them.
 */
#include "main/headless_runner.hpp"

#include <cstdlib>
#include <memory>
#include <thread>

namespace vorlane {
namespace {

// Base64 text of a bytes payload (standard alphabet, padding optional).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Six bits enter per character and a byte leaves once eight are held, so bits never passes 12
  // and older bits shifted off the top of the buffer are already written. "TWE=" gives 19, 22 and
  // 4: after W, 1238 >> 4 is 77; after E, the low byte of 79236 >> 2 is 97; the 2 bits left over
  // are dropped.
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Id and reply go in unescaped, so both must already be JSON text: id 7 with the reply [] becomes
// {"id":7,"ok":[]}.
void write_response(LineWriter& writer, std::string_view id_json, const Reply& reply) {
  writer.write_line({"{\"id\":", id_json, reply.ok ? ",\"ok\":" : ",\"err\":", reply.json, "}"});
}

}  // namespace

void LineWriter::write_line(std::initializer_list<std::string_view> pieces) {
  std::lock_guard lock(mutex_);
  // A piece larger than the stream's buffer goes to the descriptor directly.
  for (const std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::expected<void, std::string> LinePrintingEventSink::emit(std::string_view event, std::string payload) {
  std::string name;
  append_json_string(name, event);
  writer_.write_line({"{\"event\":", name, ",\"payload\":", payload, "}"});
  return {};
}

void PendingRequests::opened() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void PendingRequests::answered() {
  std::lock_guard lock(mutex_);
  if (--open_ == 0) done_.notify_all();
}

void PendingRequests::wait_all(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  if (limit) {
    done_.wait_for(lock, *limit, [&] { return open_ == 0; });
  } else {
    done_.wait(lock, [&] { return open_ == 0; });
  }
}

void run_request_lines(std::istream& in, Dispatcher& dispatcher, LineWriter& writer, PendingRequests& pending,
                       RequestOrder order) {
  auto refuse = [&](const std::string& id_json, const std::string& why) {
    std::string text;
    append_json_string(text, "invalid request: " + why);
    write_response(writer, id_json, Reply{false, std::move(text)});
  };
  std::string line;
  while (!pending.stopping() && std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // One pass reads the line and the id as written: read back as a double, a large
    // integer would lose its digits.
    auto parsed = parse_request_line(line);
    if (!parsed) {
      // A line the strict reader refuses may still name its id where a lenient look finds it.
      std::string id_json = "null";
      if (auto members = json_object_member_texts(line)) {
        for (const auto& [key, text] : *members) {
          if (key == "id") {
            id_json = std::string(text);
            break;
          }
        }
      }
      refuse(id_json, parsed.error().text());
      continue;
    }
    std::string id_json = parsed->id_text ? std::string(*parsed->id_text) : std::string("null");
    Json& request = parsed->value;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      refuse(id_json, "a request is an object with a string \"cmd\"");
      continue;
    }
    // The read above may have blocked while a running command asked for the end, so the flag is
    // looked at again before dispatching.
    if (pending.stopping()) break;
    Payload payload = Json::object();
    // "bytes" wins when "args" is there too; with neither, the command gets an empty object.
    if (const auto bytes = request.find("bytes"); bytes != request.end()) {
      const Json& b = *bytes;
      payload = BytesPayload{b.is_string() ? decode_base64(b.get_ref<const std::string&>()).value_or(std::vector<std::uint8_t>{})
                                           : std::vector<std::uint8_t>{}};
    } else if (const auto args = request.find("args"); args != request.end()) {
      payload = std::move(*args);
    }
    CommandMessage message{std::move(request["cmd"].get_ref<std::string&>()), std::move(payload),
                           [id_json = std::move(id_json), &writer](Reply reply) { write_response(writer, id_json, reply); }};
    if (order == RequestOrder::Sequential) {
      dispatcher.run_or_reject(counted_message(pending, std::move(message)));
    } else {
      dispatcher.dispatch_or_reject(counted_message(pending, std::move(message)));
    }
  }
  pending.wait_all();
}

void end_after_pending_replies(PendingRequests& pending, int code, std::function<void(int)> end) {
  pending.stop_dispatching();
  // The request asking for the end is itself still counted, so waiting on its own thread would
  // last until the limit ran out.
  std::thread([&pending, code, end = std::move(end)] {
    pending.wait_all(std::chrono::seconds(60));
    if (end) return end(code);
    // _Exit does not promise to flush C streams, so buffered output is pushed out first.
    std::fflush(stdout);
    std::_Exit(code);
  }).detach();
}

CommandMessage counted_message(PendingRequests& pending, CommandMessage message) {
  // Counted before the message is handed on and uncounted only after its reply has returned, so a
  // count of zero means no reply is still being written.
  pending.opened();
  message.reply = [&pending, reply = std::move(message.reply)](Reply r) {
    reply(std::move(r));
    pending.answered();
  };
  return message;
}

}  // namespace vorlane
