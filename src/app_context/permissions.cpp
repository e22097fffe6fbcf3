/*
 * Decides whether a page in a given window may call a given shell operation, using tables fixed at
 * compile time. The operation arrays feed kModules, which with kWindows forms the PermissionSet
 * that app_permission_set() hands out. allows() tests the window label, then the module, then the
 * operation, and check() turns a refusal into text. What is not listed is refused, so a new
 * operation stays blocked until its name stands in its module's array. A PermissionSet holds spans
 * and copies nothing, so the arrays behind it must outlive it.
 */
#include "app_context/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vorlane {
namespace {

using namespace std::string_view_literals;

// Both windows get the same operations: the tables have no per-window part, so a grant meant for
// one label would reach the other too.
constexpr std::array kWindows{"main"sv, "mini"sv};

constexpr std::array kApp{"version"sv,           "identifier"sv,      "bundle_type"sv,
                          "shell_version"sv,     "register_listener"sv, "remove_listener"sv,
                          "storage_notice"sv};
constexpr std::array kEvent{"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array kWindow{
    // queries
    "available_monitors"sv, "current_monitor"sv, "primary_monitor"sv, "monitor_from_point"sv, "cursor_position"sv,
    "get_all_windows"sv, "inner_position"sv, "outer_position"sv, "inner_size"sv, "outer_size"sv, "scale_factor"sv,
    "title"sv, "theme"sv, "is_always_on_top"sv, "is_closable"sv, "is_decorated"sv, "is_enabled"sv, "is_focused"sv,
    "is_fullscreen"sv, "is_maximizable"sv, "is_maximized"sv, "is_minimizable"sv, "is_minimized"sv,
    "is_resizable"sv, "is_visible"sv,
    // actions
    "close"sv, "minimize"sv, "maximize"sv, "unmaximize"sv, "toggle_maximize"sv, "internal_toggle_maximize"sv,
    "start_dragging"sv, "set_title"sv, "set_resizable"sv, "hide_tooltip"sv};
constexpr std::array kDialog{"ask"sv, "confirm"sv, "message"sv, "open"sv, "save"sv};
// No removal operations: a page can add credentials but never wipe them.
constexpr std::array kStore{"initialize"sv,       "load_client"sv, "create_client"sv,     "get_store_record"sv,
                            "save_store_record"sv, "save_secret"sv, "execute_procedure"sv, "save"sv};
constexpr std::array kPath{"resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv,
                           "dirname"sv,           "extname"sv, "basename"sv,  "is_absolute"sv};
constexpr std::array kResources{"close"sv};
// Reading only (a page puts text on the clipboard through the web view's own write): the
// journal's screenshot paste, which the web view's paste event never carries for an image
// the X clipboard holds, and the statement text an X program offers only as a string.
constexpr std::array kClipboard{"read_image"sv, "read_text"sv};
constexpr std::array kAccount{"config"sv, "sign_up"sv, "sign_in"sv, "hash_password"sv, "verify_password"sv};
constexpr std::array kMenu{"append"sv,          "prepend"sv,
                           "insert"sv,          "remove"sv,
                           "remove_at"sv,       "items"sv,
                           "popup"sv,           "create_default"sv,
                           "text"sv,            "set_text"sv,
                           "is_enabled"sv,      "set_enabled"sv,
                           "is_checked"sv,      "set_checked"sv,
                           "set_accelerator"sv, "set_icon"sv,
                           "set_as_app_menu"sv, "set_as_window_menu"sv,
                           "set_as_help_menu_for_nsapp"sv, "set_as_windows_menu_for_nsapp"sv};
constexpr std::array kTray{"get_by_id"sv,        "remove_by_id"sv,
                           "set_icon"sv,         "set_icon_as_template"sv,
                           "set_menu"sv,         "set_show_menu_on_left_click"sv,
                           "set_temp_dir_path"sv, "set_title"sv,
                           "set_tooltip"sv,      "set_visible"sv};

// The name is the part of an operation id before the colon. allows() stops at the first entry with
// a matching name, so a second entry for the same module would never be consulted; extend the
// module's own array instead.
constexpr std::array kModules{
    GrantedModule{"app", kApp},       GrantedModule{"event", kEvent},         GrantedModule{"window", kWindow},
    GrantedModule{"dialog", kDialog}, GrantedModule{"store", kStore},         GrantedModule{"path", kPath},
    GrantedModule{"resources", kResources}, GrantedModule{"menu", kMenu},     GrantedModule{"tray", kTray},
    GrantedModule{"account", kAccount}, GrantedModule{"clipboard", kClipboard},
};

// The spans point into the namespace-scope arrays above, whose static storage is what lets this be
// a constant.
constexpr PermissionSet kAppPermissions{kWindows, kModules};

}  // namespace

// Matching is exact and case-sensitive, without wildcards. For "main" and "window:close" the id
// splits into "window" and "close", and "close" is found in kWindow, so the call is allowed;
// "window:destroy" reaches the same array and is refused.
bool PermissionSet::allows(std::string_view window_label, std::string_view operation_id) const {
  if (std::find(windows_.begin(), windows_.end(), window_label) == windows_.end()) return false;
  // The first colon splits the id, so "a:b:c" asks module "a" for the operation "b:c".
  const auto colon = operation_id.find(':');
  // Without this test npos + 1 would wrap to 0, and the whole id would serve as both module and
  // operation.
  if (colon == std::string_view::npos) return false;
  const auto module = operation_id.substr(0, colon);
  const auto operation = operation_id.substr(colon + 1);
  for (const auto& m : modules_) {
    if (m.module != module) continue;
    return std::find(m.operations.begin(), m.operations.end(), operation) != m.operations.end();
  }
  return false;
}

std::expected<void, std::string> PermissionSet::check(std::string_view window_label,
                                                      std::string_view operation_id) const {
  // An empty expected means permitted. The text names the full id and the window, whichever of the
  // tests in allows() failed.
  if (allows(window_label, operation_id)) return {};
  return std::unexpected(
      fmt::format("shell operation {} is not permitted for the window \"{}\"", operation_id, window_label));
}

const PermissionSet& app_permission_set() { return kAppPermissions; }

}  // namespace vorlane
