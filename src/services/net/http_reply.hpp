// Small helpers around one HTTP exchange that several services share: the text of a
// status, and a send that refuses an oversized body instead of holding it all.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "services/net/http_client.hpp"

namespace vorlane {

// "404 Not Found"; a number without a standard reason phrase gets "<unknown status code>".
std::string http_status_text(long status);

// True for 400 to 599.
inline bool is_http_error_status(long status) { return status >= 400 && status <= 599; }

// True when the peer could not be reached or the exchange broke off (connect, time-out,
// transport): a network failure. A refused request or an oversized body is not one.
inline bool is_network_failure(const HttpError& error) {
  return error.kind == HttpError::Kind::Connect || error.kind == HttpError::Kind::Timeout ||
         error.kind == HttpError::Kind::Transport;
}

// What a server refusing the credentials says to the person, whatever was asked of it.
inline constexpr std::string_view kCredentialsRefusedText = "身份认证失败：账号或应用密码错误 (HTTP 401)";

// The error of an error status: 401 is PermissionDenied with kCredentialsRefusedText,
// 403 PermissionDenied with `text`, every other status InvalidArgument with `text`.
AppError http_status_error(long status, std::string text);

// Sends the request and collects its body, failing with HttpError::Kind::Aborted and
// "response body exceeds {} bytes" as soon as more than `max_body_bytes` arrived, so a
// hostile or broken peer cannot fill the memory. The request must not carry a sink.
HttpResult<HttpResponse> send_with_body_cap(const HttpClient& client, HttpRequest request, std::size_t max_body_bytes);

// application/x-www-form-urlencoded form of a text: ASCII letters, digits and "*-._"
// stay, a blank becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

}  // namespace vorlane
