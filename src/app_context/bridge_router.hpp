// The shell's side of the page bridge, without the web view: every message a page posts
// is a JSON text {"key": <invoke key>, "op": <operation>, "args": {...}}. The router
// accepts it only from the app's own pages and only with this process's invoke key,
// hands "invoke" to the application commands (which need no permission) and every other
// operation to its handler after checking the permission set for the calling window.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app_context/permissions.hpp"
#include "core/json_text.hpp"

namespace vorlane {

struct BridgeCall {
  std::string window_label;
  std::string operation;
  Json args;  // always an object
};

// Answers a call once: ok with the JSON text of the value, or not ok with the JSON text
// of the value the page's promise rejects with.
using BridgeRespond = std::function<void(bool ok, std::string json)>;

class BridgeRouter {
 public:
  using Handler = std::function<void(const BridgeCall&, BridgeRespond)>;
  using InvokeHandler =
      std::function<void(const std::string& window_label, std::string command, Json args, BridgeRespond)>;

  BridgeRouter(std::string invoke_key, const PermissionSet& permissions)
      : key_(std::move(invoke_key)), permissions_(permissions) {}

  // Registers a shell operation, allowed when the permission set grants `permission`
  // to the calling window.
  void add(std::string operation, std::string permission, Handler handler);
  void add(std::string operation, Handler handler) {
    auto permission = operation;
    add(std::move(operation), std::move(permission), std::move(handler));
  }
  void set_invoke(InvokeHandler handler) { invoke_ = std::move(handler); }

  // One posted message from the window `window_label`, whose top-level document is at
  // `page_uri`. Every refusal rejects with a text; nothing runs for it.
  void handle(std::string_view window_label, std::string_view page_uri, std::string_view message,
              const BridgeRespond& respond) const;

  const std::string& invoke_key() const { return key_; }

 private:
  struct Entry {
    std::string permission;
    Handler handler;
  };
  std::string key_;
  const PermissionSet& permissions_;
  std::map<std::string, Entry, std::less<>> operations_;
  InvokeHandler invoke_;
};

// 16 bytes of the system's cryptographic random source, as 32 hex digits.
std::string draw_invoke_key();

// What the page's bridge script receives: {"ok":true,"value":<json>} or
// {"ok":false,"error":<json>}.
std::string bridge_reply_envelope(bool ok, std::string_view json);

// A JSON string literal of the text: the form of every refusal of the shell.
std::string json_text_value(std::string_view text);

}  // namespace vorlane
