/*
 * Runs blocking HTTP requests on pooled libcurl easy handles. A send validates the request and
 * builds its header list before it takes a handle, then sets every option afresh and performs the
 * transfer. During the transfer libcurl calls back into a Transfer on the sender's stack, which
 * collects headers and body, feeds an upload and notes why a callback stopped. The handle then
 * returns to the pool, whose mutex guards the only state that concurrent sends on one client
 * change.
 */
#include "services/net/http_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace vorlane {

namespace {

// libcurl's process-wide set-up must run once, before the first handle, and is not
// safe to race; call_once gives both.
CURLcode global_init_result() {
  static std::once_flag once;
  // Written only inside call_once, so a failed set-up is remembered and reported by each later
  // send, not tried again.
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// The four-iterator form of std::equal also compares lengths, so a prefix does not match. Only
// ASCII letters are folded, whatever the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The characters HTTP allows in a method or header name. Blanks, colons and control characters
// fail, and so does an empty name.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A value may not carry line breaks: they would let it write further header lines.
bool is_header_value(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set. A NUL matters because the header line
  // is later passed on as a C string and would be cut there.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Line ends are stripped at the back only, since libcurl delivers a header line with its CR LF: "
// text/html\r\n" becomes "text/html". The result is a view into the argument.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

HttpError refused(std::string message) { return HttpError{HttpError::Kind::InvalidRequest, std::move(message)}; }

// A transfer that falls under the stall limit also ends with CURLE_OPERATION_TIMEDOUT, so it is
// reported as Timeout. Codes not listed, such as TLS failures, become Transport.
HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::InvalidRequest;
    default:
      return HttpError::Kind::Transport;
  }
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    // On failure libcurl returns null and leaves the old list as it was; keeping the result apart
    // until it is checked lets the destructor still free that list.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// What the callbacks of one transfer write into.
struct Transfer {
  CURL* handle = nullptr;
  // Points into the request, which outlives the blocking send. The function it points to may be
  // empty, so on_body_bytes tests both.
  const HttpBodySink* sink = nullptr;
  HttpResponse response;
  // This flag and source_error let send tell a stop asked for by a callback from a failure of
  // libcurl's own.
  bool sink_stopped = false;
  const HttpBodySource* source = nullptr;
  std::uint64_t source_sent = 0;
  std::optional<std::string> source_error;
};

size_t on_read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Cannot wrap: source_sent grows only by counts already checked against what was left. With a
  // size of 10 and 4 bytes sent, at most 6 are asked for, however large the buffer.
  const std::uint64_t left = t->source->size - t->source_sent;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  auto got = t->source->read(std::span<char>(buffer, want));
  // At least one byte is still owed here, so a read of 0 means the source ran short of its
  // declared size. Going on would break the Content-Length already announced.
  if (!got || *got == 0 || *got > want) {
    t->source_error = got ? std::string("the body ended before its length") : std::move(got.error());
    return CURL_READFUNC_ABORT;
  }
  t->source_sent += *got;
  return *got;
}

int on_seek_body(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // Only a return to the first byte is supported. The tests run in this order so that rewind is
  // called only when it exists and the request is for offset 0.
  if (origin != SEEK_SET || offset != 0 || !t->source->rewind || !t->source->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  // Without this the next read would count the earlier pass and end the body too soon.
  t->source_sent = 0;
  return CURL_SEEKFUNC_OK;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: a redirect or an interim response came before; start over.
    t->response.headers.clear();
    return line.size();
  }
  const auto colon = line.find(':');
  // Skips the blank line that ends the header block and lines with no name. The full length is
  // returned even so, because any other count makes libcurl fail the transfer.
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        HttpHeader{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (t->sink && *t->sink) {
    // The final status is stored only after the transfer, but the sink needs it with the first
    // piece, so it is asked of the handle here.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    if (!(*t->sink)(t->response, chunk)) {
      t->sink_stopped = true;
      return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    return chunk.size();
  }
  t->response.body.append(chunk);
  return chunk.size();
}

}  // namespace

// The view points into this response and must not outlive it or a change to its headers.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Idle easy handles. A handle keeps its live connection (and DNS and TLS session
// caches) across curl_easy_reset, so reusing one reuses its connection to that host.
struct HttpClient::HandlePool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  // Set once in the client's constructor, before any send can run.
  std::size_t max_idle = 0;

  ~HandlePool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Clears the previous request's options, among them its method, limits and pointers to
        // locals of a send that has returned.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < max_idle) {
        idle.push_back(h);
        return;
      }
    }
    // Reached when the pool is full, or for every handle when max_idle is 0. Closing may touch the
    // network, so it happens outside the lock.
    curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), handles_(std::make_unique<HandlePool>()) {
  handles_->max_idle = options_.max_idle_connections;
}

// Defined here because unique_ptr needs the complete HandlePool to destroy it, and the header only
// declares that type.
HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return std::unexpected(HttpError{HttpError::Kind::Transport, curl_easy_strerror(init)});
  }
  if (!is_token(request.method)) return std::unexpected(refused(fmt::format("invalid HTTP method \"{}\"", request.method)));
  if (request.url.empty()) return std::unexpected(refused("empty request address"));

  // Default headers first, each replaced by a request header of the same name.
  HttpHeaders headers;
  for (const auto& d : options_.default_headers) {
    const bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                        [&](const HttpHeader& h) { return ascii_iequal(h.name, d.name); });
    if (!overridden) headers.push_back(d);
  }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  // Both ends are inclusive: first 0 and last 499 give "bytes=0-499", while first 500 alone gives
  // "bytes=500-".
  if (request.range) {
    headers.push_back({"Range", request.range->last ? fmt::format("bytes={}-{}", request.range->first, *request.range->last)
                                                    : fmt::format("bytes={}-", request.range->first)});
  }
  CurlSlist header_list;
  for (const auto& h : headers) {
    if (!is_token(h.name) || !is_header_value(h.value)) {
      return std::unexpected(refused(fmt::format("invalid HTTP header \"{}\"", h.name)));
    }
    // "Name;" is libcurl's form of a header with an empty value ("Name:" would remove it).
    if (!header_list.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return std::unexpected(HttpError{HttpError::Kind::Transport, "out of memory"});
    }
  }
  // libcurl would otherwise hold a large body back waiting for "100 Continue".
  if ((request.body || request.body_source) && !header_list.append("Expect:")) {
    return std::unexpected(HttpError{HttpError::Kind::Transport, "out of memory"});
  }

  CURL* h = handles_->take();
  if (!h) return std::unexpected(HttpError{HttpError::Kind::Transport, "cannot create a transfer handle"});
  // Gives the handle back on every return below, after failures as well as successes.
  struct GiveBack {
    HandlePool* pool;
    CURL* handle;
    ~GiveBack() { pool->give_back(handle); }
  } give_back{handles_.get(), h};

  Transfer transfer;
  transfer.handle = h;
  transfer.sink = &request.on_body;
  // Zeroed so that an empty first character later means libcurl wrote no detail.
  char error_buffer[CURL_ERROR_SIZE] = {};

  const auto connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
  const auto timeout = request.timeout.value_or(options_.timeout);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Time-outs must not use signals: requests run on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // At least 1, because libcurl reads 0 as its own default connect time-out, not as an immediate
  // one.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, connect_timeout.count())));
  // A limit in the request replaces the client's as a whole; the two are not merged field by
  // field.
  const auto& stall = request.stall_limit ? request.stall_limit : options_.stall_limit;
  if (stall) {
    // A 0 in either option would switch the stall check off, hence the minimum of 1 for both.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(1, stall->bytes_per_second)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, stall->window.count())));
  }
  // A time-out of 0 with a stall limit is passed as 0, libcurl's "no limit". Without a stall limit
  // it becomes 1 ms, so a request always has some bound.
  const bool unlimited = stall && timeout.count() <= 0;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, unlimited ? 0L : static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // libcurl keeps the pointer and does not copy the list, so header_list must live until the
  // transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Each handle caches one connection, so the number of idle handles also bounds the number of
  // idle connections.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  // A body streamed to a sink is usually large (a file to download): it is handed over
  // in pieces of up to 256 KiB rather than the default 16 KiB.
  if (request.on_body) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (options_.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  if (options_.http1_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  // The order decides: body_source wins over body, and either wins over the branches for requests
  // without one. UPLOAD implies PUT and POSTFIELDS implies POST, so CUSTOMREQUEST is set only when
  // the method differs; a GET with a body takes the POSTFIELDS branch and is renamed to GET.
  if (request.body_source) {
    transfer.source = &*request.body_source;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_source->size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_seek_body);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    // Pieces larger than the default 64 KiB: a large body then costs fewer calls.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024L);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    // The explicit size lets the body contain NUL bytes. POSTFIELDS is not copied, so the
    // request's string must stay unchanged during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // Merely renaming the method to HEAD would leave libcurl waiting for a body that never comes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // An explicit empty body sends a length of 0; otherwise libcurl would try to read the POST
    // data through its read callback.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The callbacks' own reasons come first, since libcurl's code says only that a write failed or
    // a callback aborted.
    if (transfer.sink_stopped) return std::unexpected(HttpError{HttpError::Kind::Aborted, "the body receiver stopped the transfer"});
    if (transfer.source_error) return std::unexpected(HttpError{HttpError::Kind::Aborted, *transfer.source_error});
    const std::string_view detail = error_buffer[0] ? std::string_view(error_buffer) : curl_easy_strerror(rc);
    return std::unexpected(HttpError{kind_of(rc), std::string(trim_blanks(detail))});
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  // A member is not moved implicitly on return, so without std::move the whole body would be
  // copied. A reply such as 404 also arrives here as a success.
  return std::move(transfer.response);
}

}  // namespace vorlane
