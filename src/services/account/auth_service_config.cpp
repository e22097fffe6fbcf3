/*
 * Settles the sign-in mode in two layers: auth_service_from_environment turns getenv results into
 * optionals, and decide_auth_service works on its arguments alone, so its outcome depends on
 * nothing else.
 */
#include "services/account/auth_service_config.hpp"

#include <cstdlib>

#include "db/unicode_text.hpp"

namespace vorlane {

AuthServiceConfig decide_auth_service(std::string_view built_url, std::string_view built_key,
                                      std::optional<std::string_view> env_url,
                                      std::optional<std::string_view> env_key) {
  // value_or falls back only when the variable is unset: one set to "" or blanks still replaces
  // the built value and can switch the service off.
  std::string url(trim_unicode_white_space(env_url.value_or(built_url)));
  const std::string key(trim_unicode_white_space(env_key.value_or(built_key)));
  while (!url.empty() && url.back() == '/') url.pop_back();
  // An address of slashes alone is empty by now, so it counts as missing.
  if (url.empty() && key.empty()) return {"local", std::nullopt, std::nullopt};
  if (url.empty() || key.empty()) return {"unconfigured", std::nullopt, std::nullopt};
  return {"hosted", url, key};
}

AuthServiceConfig auth_service_from_environment(std::string_view built_url, std::string_view built_key) {
  const auto env = [](std::string_view name) -> std::optional<std::string_view> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  return decide_auth_service(built_url, built_key, env(kAuthServiceUrlVariable), env(kAuthPublishableKeyVariable));
}

}  // namespace vorlane
