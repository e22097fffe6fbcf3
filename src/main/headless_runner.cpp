#include "main/headless_runner.hpp"

#include <memory>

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

std::string response_line(const std::string& id_json, const Reply& reply) {
  std::string line = "{\"id\":" + id_json + (reply.ok ? ",\"ok\":" : ",\"err\":");
  line += reply.json;
  line += '}';
  return line;
}

}  // namespace

void LineWriter::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::expected<void, std::string> LinePrintingEventSink::emit(std::string_view event, std::string payload) {
  std::string line = "{\"event\":";
  append_json_string(line, event);
  line += ",\"payload\":";
  line += payload;
  line += '}';
  writer_.write_line(line);
  return {};
}

void run_request_lines(std::istream& in, Dispatcher& dispatcher, LineWriter& writer, RequestOrder order) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t open = 0;
  };
  auto pending = std::make_shared<Pending>();

  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = parse_json(line);
    if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
      std::string why = request ? "a request is an object with a string \"cmd\"" : request.error().text();
      writer.write_line(response_line("null", Reply{false, [&] {
                                                      std::string s;
                                                      append_json_string(s, "invalid request: " + why);
                                                      return s;
                                                    }()}));
      continue;
    }
    const std::string id_json = request->contains("id") ? dump_json((*request)["id"]) : "null";
    Payload payload = Json::object();
    if (request->contains("bytes")) {
      const Json& b = (*request)["bytes"];
      payload = BytesPayload{b.is_string() ? decode_base64(b.get<std::string>()).value_or(std::vector<std::uint8_t>{})
                                           : std::vector<std::uint8_t>{}};
    } else if (request->contains("args")) {
      payload = (*request)["args"];
    }
    {
      std::lock_guard lock(pending->mutex);
      ++pending->open;
    }
    CommandMessage message{(*request)["cmd"].get<std::string>(), std::move(payload),
                           [pending, id_json, &writer](Reply reply) {
                             writer.write_line(response_line(id_json, reply));
                             std::lock_guard lock(pending->mutex);
                             if (--pending->open == 0) pending->done.notify_all();
                           }};
    dispatcher.dispatch_or_reject(std::move(message));
    if (order == RequestOrder::Sequential) {
      std::unique_lock lock(pending->mutex);
      pending->done.wait(lock, [&] { return pending->open == 0; });
    }
  }
  std::unique_lock lock(pending->mutex);
  pending->done.wait(lock, [&] { return pending->open == 0; });
}

}  // namespace vorlane
