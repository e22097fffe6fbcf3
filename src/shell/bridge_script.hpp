// The script every web view of the app runs at document start, before any page script:
// it defines window.__VORLANE_SHELL__ (the contract is described in
// frontend/src/lib/shell.ts) and replaces window.alert and window.confirm by the native
// dialogs. It is injected into the top frame of the app's own pages only.
#pragma once

#include <string>
#include <string_view>

namespace vorlane::shell {

inline constexpr const char* kBridgeHandlerName = "vorlane";

std::string bridge_script(std::string_view window_label, std::string_view invoke_key);

// The script that hands one event to a page: __dispatch(<name>, <payload>).
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace vorlane::shell
