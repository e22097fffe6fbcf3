// Which account service the sign-in screen uses. The hosted service's address and
// publishable key are settings of the build (CMake cache VORLANE_AUTH_SERVICE_URL and
// VORLANE_AUTH_PUBLISHABLE_KEY, both empty by default); an environment variable of the
// same name, when set, replaces the built value (read once, when the window starts).
//
//   both empty   Local: accounts kept on this computer (services/account/local_accounts)
//   both set     Hosted: the page talks to the service at that address
//   one set      Unconfigured: the sign-in screen says so and opens nothing
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"

namespace vorlane {

inline constexpr std::string_view kAuthServiceUrlVariable = "VORLANE_AUTH_SERVICE_URL";
inline constexpr std::string_view kAuthPublishableKeyVariable = "VORLANE_AUTH_PUBLISHABLE_KEY";

struct AuthServiceConfig {
  std::string mode;  // "local", "hosted" or "unconfigured"
  std::optional<std::string> url;
  std::optional<std::string> publishable_key;
};
template <>
inline constexpr auto kRecord<AuthServiceConfig> = record<AuthServiceConfig>(
    "AuthServiceConfig", field("mode", &AuthServiceConfig::mode), field("url", &AuthServiceConfig::url),
    field("publishableKey", &AuthServiceConfig::publishable_key));

// Blank values (only white space) count as empty; a trailing "/" of the address is dropped.
AuthServiceConfig decide_auth_service(std::string_view built_url, std::string_view built_key,
                                      std::optional<std::string_view> env_url,
                                      std::optional<std::string_view> env_key);

// decide_auth_service with the given built values and this process's environment.
AuthServiceConfig auth_service_from_environment(std::string_view built_url, std::string_view built_key);

}  // namespace vorlane
