// Small helpers around one HTTP exchange that several services share: the text of a
// status, and a send that refuses an oversized body instead of holding it all.
#pragma once

#include <cstddef>
#include <string>

#include "services/net/http_client.hpp"

namespace vorlane {

// "404 Not Found"; a number without a standard reason phrase gets "<unknown status code>".
std::string http_status_text(long status);

// True for 400 to 599.
inline bool is_http_error_status(long status) { return status >= 400 && status <= 599; }

// Sends the request and collects its body, failing with HttpError::Kind::Aborted and
// "response body exceeds {} bytes" as soon as more than `max_body_bytes` arrived, so a
// hostile or broken peer cannot fill the memory. The request must not carry a sink.
HttpResult<HttpResponse> send_with_body_cap(const HttpClient& client, HttpRequest request, std::size_t max_body_bytes);

// application/x-www-form-urlencoded form of a text: ASCII letters, digits and "*-._"
// stay, a blank becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

}  // namespace vorlane
