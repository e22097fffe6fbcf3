// Which shell operations the pages may call. Operations are named "module:operation"
// ("window:close", "store:initialize"); one set exists and is granted to the app's own
// windows "main" and "mini". The program's application commands are not operations of
// the shell and are never looked up here.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

struct GrantedModule {
  std::string_view module;
  std::span<const std::string_view> operations;
};

class PermissionSet {
 public:
  constexpr PermissionSet(std::span<const std::string_view> windows, std::span<const GrantedModule> modules)
      : windows_(windows), modules_(modules) {}

  bool allows(std::string_view window_label, std::string_view operation_id) const;
  // Nothing, or the refusal text the page's call rejects with.
  std::expected<void, std::string> check(std::string_view window_label, std::string_view operation_id) const;

  std::span<const std::string_view> windows() const { return windows_; }
  std::span<const GrantedModule> modules() const { return modules_; }

 private:
  std::span<const std::string_view> windows_;
  std::span<const GrantedModule> modules_;
};

const PermissionSet& app_permission_set();

}  // namespace vorlane
