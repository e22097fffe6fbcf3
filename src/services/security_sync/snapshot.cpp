/*
 * Turns the published snapshot into a list of candidates. For each location the body is collected
 * under a size cap, inflated when it is gzip, checked as UTF-8 and parsed as JSON. A location that
 * fails at one of these steps yields nothing and the next is tried, with one failure text carried
 * across both for the final error.
 */
#include "services/security_sync/snapshot.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "services/net/charset.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

std::expected<std::string, std::string> inflate_gzip_capped(std::string_view gzip, std::size_t max_bytes) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("inflateInit2 failed"));
  // Declared only after inflateInit2 succeeded, so every later return releases the stream.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  zs.avail_in = static_cast<uInt>(gzip.size());
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof(buffer);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      return std::unexpected(std::string(zs.msg != nullptr ? zs.msg
                                         : rc == Z_BUF_ERROR ? "unexpected end of stream"
                                                             : zError(rc)));
    }
    const std::size_t produced = sizeof(buffer) - zs.avail_out;
    // out never holds more than max_bytes, so the subtraction cannot wrap. With a cap of 100000
    // and 65536 bytes kept, a further 40000 is refused before it is appended.
    if (produced > max_bytes - out.size()) {
      return std::unexpected(fmt::format("inflated content exceeds {} bytes", max_bytes));
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) return out;
    // Input used up with room left in the buffer means a truncated stream. A full buffer may still
    // have output pending, so that case goes round again.
    if (zs.avail_in == 0 && zs.avail_out != 0) return std::unexpected(std::string("unexpected end of stream"));
  }
}

namespace {

bool names_gzip_file(std::string_view url) { return url.substr(0, url.find_first_of("?#")).ends_with(".gz"); }

// The parsed list of one location, or why not: `remembered` is set for the failures
// that the final message reports.
std::optional<std::vector<SecurityCandidate>> try_location(const SyncRun& run, const std::string& url,
                                                           std::string& remembered) {
  HttpRequest request;
  request.url = url;
  // The status is known before the body is read: an error status stops the transfer at
  // once, and a failure after a 2xx head is a body that could not be read.
  std::optional<long> status;
  std::string body;
  bool too_large = false;
  request.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    if (chunk.size() > kSnapshotMaxBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  if (run.time_left().count() == 0) {
    remembered = kSyncOutOfTime;
    return std::nullopt;
  }
  auto reply = run.http->send(run.within_budget(std::move(request)));
  if (reply) status = reply->status;
  // Tested before the reply itself: stopping the transfer on a bad status can make send fail, and
  // the status is then the text to report.
  if (status && (*status < 200 || *status > 299)) {
    remembered = "HTTP " + http_status_text(*status);
    return std::nullopt;
  }
  if (!reply) {
    if (!status && !too_large) remembered = reply.error().message;
    return std::nullopt;
  }
  // 1F 8B opens a gzip stream, so compressed content is recognised under other names too, while a
  // .gz name forces inflation whatever the body holds.
  const bool gzip = names_gzip_file(url) || (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
                                             static_cast<unsigned char>(body[1]) == 0x8B);
  if (gzip) {
    auto inflated = inflate_gzip_capped(body, kSnapshotMaxBytes);
    if (!inflated) return std::nullopt;
    body = std::move(*inflated);
  }
  if (!is_valid_utf8_text(body)) return std::nullopt;
  auto items = read_json_text<std::vector<SecurityCandidate>>(body);
  if (!items) return std::nullopt;
  return std::move(*items);
}

}  // namespace

// remembered outlives each attempt: if the primary answers 404 and the mirror's body does not
// parse, the error still reports the 404.
Result<std::vector<SecurityCandidate>> download_securities_snapshot(const SyncRun& run) {
  std::string remembered;
  bool configured = false;
  for (const std::string* url : {&run.addresses.securities_snapshot_url, &run.addresses.securities_snapshot_mirror_url}) {
    if (url->empty()) continue;
    configured = true;
    if (auto items = try_location(run, *url, remembered)) return std::move(*items);
  }
  if (!configured) remembered = "未配置快照地址";
  return fail(AppError::invalid_argument("官网快照暂不可用: " + remembered));
}

}  // namespace vorlane
