#include "app_context/bridge_router.hpp"

#include <sodium.h>

#include "app_context/app_context.hpp"

namespace vorlane {

std::string json_text_value(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string bridge_reply_envelope(bool ok, std::string_view json) {
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += json.empty() ? "null" : json;
  out += '}';
  return out;
}

std::string draw_invoke_key() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

void BridgeRouter::add(std::string operation, std::string permission, Handler handler) {
  operations_[std::move(operation)] = Entry{std::move(permission), std::move(handler)};
}

void BridgeRouter::handle(std::string_view window_label, std::string_view page_uri, std::string_view message,
                          const BridgeRespond& respond) const {
  auto refuse = [&](std::string_view text) { respond(false, json_text_value(text)); };
  if (!is_app_page_uri(page_uri)) return refuse("the shell answers only the application's own pages");

  // A key given twice would leave one of its values unread without a word.
  auto parsed = parse_json_refusing_repeated_keys(message);
  if (!parsed) return refuse(parsed.error().message.starts_with("duplicate field") ? parsed.error().message
                                                                                   : "malformed shell message");
  if (!parsed->is_object()) return refuse("malformed shell message");
  // The arguments are moved out of the parsed message, never copied: a page's call can
  // carry tens of thousands of statement rows, and every copy of their tree would stay
  // held beside the others while the command runs.
  Json& m = *parsed;
  const auto key = m.find("key");
  // Compared in constant time: the key is the one secret between the shell and its pages.
  if (key == m.end() || !key->is_string() || key->get_ref<const std::string&>().size() != key_.size() ||
      sodium_memcmp(key->get_ref<const std::string&>().data(), key_.data(), key_.size()) != 0) {
    return refuse("shell message without a valid invoke key");
  }
  const auto op = m.find("op");
  if (op == m.end() || !op->is_string()) return refuse("malformed shell message");
  Json args = Json::object();
  if (const auto a = m.find("args"); a != m.end() && !a->is_null()) {
    if (!a->is_object()) return refuse("malformed shell message");
    args = std::move(*a);
  }
  const std::string& operation = op->get_ref<const std::string&>();

  if (operation == "invoke") {
    const auto cmd = args.find("cmd");
    if (cmd == args.end() || !cmd->is_string()) return refuse("invoke needs a command name");
    Json payload = Json::object();
    if (const auto p = args.find("args"); p != args.end()) payload = std::move(*p);
    if (!invoke_) return refuse("no command handler");
    return invoke_(std::string(window_label), cmd->get<std::string>(), std::move(payload), respond);
  }

  const auto entry = operations_.find(operation);
  const std::string& permission = entry == operations_.end() ? operation : entry->second.permission;
  if (auto allowed = permissions_.check(window_label, permission); !allowed) return refuse(allowed.error());
  if (entry == operations_.end()) return refuse("shell operation " + operation + " is not available");
  entry->second.handler(BridgeCall{std::string(window_label), operation, std::move(args)}, respond);
}

}  // namespace vorlane
