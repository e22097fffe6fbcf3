// The one HTTP client of the program, on libcurl.
//
// Every request has a connect time-out and a whole-request time-out (the client's, or
// the request's own), so no call can hang a worker or a background loop. Failures come
// back as HttpError values carrying libcurl's own words; nothing is thrown, and an HTTP
// error status is not a failure: the caller reads `status`.
//
//   HttpClientOptions options;
//   options.timeout = 8s;
//   HttpClient client(options);
//   HttpRequest request;
//   request.url = base + "/list=sh600000";
//   auto reply = client.send(request);
//   if (!reply) return fail(AppError::invalid_argument(reply.error().message));
//
// One client may be used from any number of threads at once. It keeps a few idle
// transfer handles so that consecutive requests to the same host reuse their
// connection; the client must outlive every request running on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// The bytes first..last of a resource, both included; without `last`, to its end.
// Sent as "Range: bytes=first-last"; a server that ignores it answers 200 with the
// whole body, one that honours it 206.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// A transfer that moves fewer than `bytes_per_second` (up or down) during `window` on
// end fails with HttpError::Kind::Timeout: it has stalled. Unlike a whole-request limit
// it lets a large body take as long as it needs on a slow but moving link.
struct StallLimit {
  std::uint64_t bytes_per_second = 1024;
  std::chrono::seconds window{30};
};

struct HttpResponse {
  long status = 0;
  // The final response's header lines in arrival order (those of redirects and of
  // "100 Continue" are dropped), names as the server wrote them, values trimmed.
  HttpHeaders headers;
  // The whole body, unless the request streamed it to its own sink.
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Receives the body piece by piece as it arrives, with the status and headers of the
// response it belongs to (its body stays empty). Returning false stops the transfer,
// and the request fails with HttpError::Kind::Aborted.
using HttpBodySink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;

// A request body produced piece by piece, for one too large to hold in memory (a file
// read as it is sent): `size` bytes in all, handed out in order by `read`, which fills
// as much of the buffer as it can and returns how many bytes it wrote (0 only once all
// `size` are out), or an error text that ends the transfer (HttpError::Kind::Aborted
// with that text). `rewind` starts it over from its first byte when libcurl must send
// it again (after a redirect); without it such a request fails.
struct HttpBodySource {
  std::uint64_t size = 0;
  std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)> read;
  std::function<bool()> rewind;
};

struct HttpRequest {
  // Any token: GET, HEAD, POST, PUT, DELETE, PROPFIND, MKCOL, ...
  std::string method = "GET";
  // The full address, query string included; the caller encodes it.
  std::string url;
  // Sent after the client's default headers; a name given here replaces a default of
  // the same name (compared without regard to case).
  HttpHeaders headers;
  // Sent as given with its Content-Length, with any method (a GET may carry a form).
  // Give a Content-Type header for it; without one, libcurl labels it as a form.
  std::optional<std::string> body;
  // A body read as it is sent, in place of `body`; its Content-Length is its size.
  std::optional<HttpBodySource> body_source;
  std::optional<ByteRange> range;
  // When set the body goes here instead of into HttpResponse::body.
  HttpBodySink on_body;
  // This request's own limits in place of the client's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<StallLimit> stall_limit;
};

struct HttpError {
  enum class Kind {
    InvalidRequest,  // bad method, header or address; nothing was sent
    Connect,         // the host could not be resolved or reached
    Timeout,         // a time-out ran out, while connecting or later
    Transport,       // any other failure while sending or receiving
    Aborted,         // the body sink asked to stop
  };
  Kind kind = Kind::Transport;
  // libcurl's description ("Operation timed out after 8000 milliseconds with 0 bytes
  // received"), or this client's own for a request it refused.
  std::string message;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of the request to the last byte of the body. Zero means no
  // whole-request limit, and is honoured only together with a stall limit, so that no
  // request can hang.
  std::chrono::milliseconds timeout{30'000};
  HttpHeaders default_headers;
  // Speak HTTP/1.1 only (no HTTP/2 upgrade over TLS).
  bool http1_only = false;
  // Redirects are followed (at most 10), over http and https only.
  bool follow_redirects = true;
  // Idle connections kept for reuse once requests have finished; 0 keeps none.
  std::size_t max_idle_connections = 2;
  // No stall limit unless given (here or by the request).
  std::optional<StallLimit> stall_limit;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for the whole response (or for the sink to take it).
  HttpResult<HttpResponse> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  struct HandlePool;
  HttpClientOptions options_;
  std::unique_ptr<HandlePool> handles_;
};

}  // namespace vorlane
