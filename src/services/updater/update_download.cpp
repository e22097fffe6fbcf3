/*
 * Fetches the manifest, then tries each source in turn until one file has the manifest's size and
 * digest. A single Download object serves all attempts: its file, byte count and running hash
 * carry over, so a broken transfer can resume, even from another source. In each attempt the HTTP
 * client passes the body to begin, once, and then to take for each chunk; attempt judges the
 * result. Only a checked file loses its ".part" name, and the manifest's signature is then stored
 * beside it.
 */
#include "services/updater/update_download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "db/unicode_text.hpp"
#include "services/net/http_reply.hpp"
#include "services/system/private_temp.hpp"
#include "services/updater/file_descriptor.hpp"
#include "updater/updater_settings.hpp"

namespace vorlane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::uint64_t update_max_bytes() { return VORLANE_BUILD_UPDATE_MAX_BYTES; }
std::string build_update_public_key() { return VORLANE_BUILD_UPDATE_PUBLIC_KEY; }

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

// The whole text must be a decimal number that fits 64 bits. One leading "+" is allowed; "", "+",
// "12a" and "-1" give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_hex_digest(std::string_view text) {
  // The cast matters: isxdigit is undefined for a negative char.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Writes lower-case digits, the form the manifest's digest is brought to, so the two can be
// compared as text.
std::string to_hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

std::string trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The total after the "/" of a Content-Range header: present, visible ASCII, exactly two
// parts at "/", the second a decimal number.
struct ContentRange {
  std::optional<std::uint64_t> first;  // the start of "bytes a-b", when readable
  std::optional<std::uint64_t> total;
};
ContentRange parse_content_range(std::optional<std::string_view> header) {
  ContentRange out;
  if (!header) return out;
  const std::string_view text = *header;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return out;
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return out;
  out.total = parse_u64(trim_ascii(text.substr(slash + 1)));
  std::string_view range = text.substr(0, slash);
  if (range.starts_with("bytes ")) {
    range.remove_prefix(6);
    if (const auto dash = range.find('-'); dash != std::string_view::npos) out.first = parse_u64(trim_ascii(range.substr(0, dash)));
  }
  return out;
}

// Call it directly after the failed call, before anything else can change errno.
std::string errno_text() { return std::strerror(errno); }

// write may take only part of the data or be interrupted by a signal, so it is repeated until
// nothing is left.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes the download's folder unless the download succeeded.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path dir) : dir_(std::move(dir)) {}
  ~FolderGuard() {
    if (!keep_) {
      // The error_code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  void keep() { keep_ = true; }

 private:
  fs::path dir_;
  bool keep_ = false;
};

// The members last for the whole download, while State lasts for one attempt. The environment,
// package and client are held by reference and the descriptor is borrowed, so all of them must
// outlive this object.
class Download {
 public:
  Download(const UpdateDownloadEnv& env, const UpdateManifestPackage& package, const HttpClient& client, fs::path part,
           int fd)
      : env_(env), package_(package), client_(client), part_(std::move(part)), part_text_(part_.string()), fd_(fd) {
    reset_file_hash();
    started_ = last_event_ = Clock::now();
  }

  // One attempt at one source: true when the file is complete and checked.
  Result<bool> attempt(std::size_t source_number, const std::string& url) {
    // There are three outcomes: true ends the download well, false leaves the reason in
    // last_error_ and lets the caller try again, and an error means the local file could not be
    // reset, which ends the whole download.
    n_ = source_number;
    // Taken before the request, because begin may empty the file and set file_bytes_ back to 0.
    const std::uint64_t offset = file_bytes_;
    State st;
    HttpRequest request;
    request.url = url;
    // With 400 bytes held, the request asks for everything from byte 400 on.
    if (offset > 0) request.range = ByteRange{offset, std::nullopt};
    request.on_body = [&](const HttpResponse& head, std::string_view chunk) {
      if (!st.begun && !begin(st, head, offset)) return false;
      return take(st, chunk);
    };
    auto reply = client_.send(request);
    // A reply without a body never reaches on_body, so its status and lengths are judged here.
    if (!st.begun && reply) begin(st, *reply, offset);
    // Must come before the other checks: begun is also set when the file could not be reset.
    if (st.fatal) return fail(*st.fatal);
    // A reply would have been begun above, so here there is none and reply.error() may be read.
    if (!st.begun) {
      last_error_ = fmt::format("源 [#{}] 网络连接失败: {}", n_, reply.error().message);
      return false;
    }
    if (st.failed) return false;  // the reason is already the last error
    // The body ended, broke off or stalled: the file is complete only when it holds the
    // manifest's bytes; anything shorter is resumed by the next attempt.
    if (file_bytes_ < package_.size) {
      last_error_ = fmt::format("源 [#{}] 下载中断: 已收到 {} 字节，应为 {} 字节{}", n_, file_bytes_, package_.size,
                                reply ? std::string() : fmt::format(" ({})", reply.error().message));
      return false;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    // This finishes the hash state, which must be initialised again before more data;
    // truncate_file does that after a mismatch.
    crypto_hash_sha256_final(&hash_, digest);
    if (to_hex(digest, sizeof digest) != package_.sha256) {
      last_error_ = fmt::format("源 [#{}] 安装包校验失败: SHA-256 与升级清单不符", n_);
      // The size is right but the content is not, so no part of it can be kept and the next
      // attempt starts from byte 0.
      if (auto s = truncate_file(); !s) return fail(s.error());
      return false;
    }
    return true;
  }

  void retry_wait(int counter) {
    // The wait grows with the counter: with the default unit of 800 ms it is 800, 1600 and then
    // 2400 ms.
    const auto wait = env_.limits.retry_wait_unit * counter;
    if (env_.sleep) {
      env_.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }

  const std::string& last_error() const { return last_error_; }
  std::uint64_t bytes() const { return file_bytes_; }
  std::uint64_t speed() const {
    // An average over the bytes now in the file, measured from the start of the download, so
    // pauses and discarded attempts lower it. 1,000,000 bytes after 4 seconds give 250,000.
    const double secs = std::chrono::duration<double>(Clock::now() - started_).count();
    return secs > 0 ? static_cast<std::uint64_t>(static_cast<double>(file_bytes_) / secs) : 0;
  }

 private:
  // begun means that a response was seen, even a refused one. failed ends this attempt only, while
  // fatal ends the download. A total of 0 means the server gave no usable size.
  struct State {
    bool begun = false;
    bool failed = false;
    std::uint64_t total = 0;
    std::optional<AppError> fatal;
  };

  void reset_file_hash() { crypto_hash_sha256_init(&hash_); }

  Status truncate_file() {
    // ftruncate does not move the file position. Without the lseek the next write would land at
    // the old offset and leave a gap of zero bytes before it. File, byte count and hash must be
    // reset together.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      return fail(invalid(fmt::format("创建临时文件失败: {}", errno_text())));
    }
    file_bytes_ = 0;
    reset_file_hash();
    return {};
  }

  void emit(std::uint64_t total, double percent, std::uint64_t speed) {
    (void)emit_update_download_progress(
        *env_.events, UpdateDownloadProgress{file_bytes_, total, percent, speed, part_text_, "downloading", std::nullopt});
  }

  // Records why this source was turned down; the false travels back through begin or take to
  // on_body.
  bool refuse(State& st, std::string text) {
    last_error_ = std::move(text);
    st.failed = true;
    return false;
  }

  bool begin(State& st, const HttpResponse& head, std::uint64_t offset) {
    // Set before any check, so that a refused response is not begun a second time after send
    // returns.
    st.begun = true;
    if (head.status < 200 || head.status > 299) {
      return refuse(st, fmt::format("源 [#{}] 返回 HTTP {}", n_, http_status_text(head.status)));
    }
    std::optional<std::uint64_t> length;
    if (auto h = head.header("Content-Length")) length = parse_u64(trim_ascii(*h));
    // Only a 206 to a range request continues the file. Any other success status carries the
    // package from its start, so the held bytes are dropped first.
    if (head.status == 206 && offset > 0) {
      const ContentRange range = parse_content_range(head.header("Content-Range"));
      // A start that is missing or unreadable is let through; the digest would expose a wrong
      // join.
      if (range.first && *range.first != offset) {
        return refuse(st, fmt::format("源 [#{}] 续传位置不符: 服务器从第 {} 字节起，应为第 {} 字节", n_, *range.first, offset));
      }
      // The Content-Length of a partial reply covers only the rest: with offset 400 and length 600
      // the total is 1000.
      st.total = range.total ? *range.total : (length ? offset + *length : 0);
    } else {
      if (auto s = truncate_file(); !s) {
        st.fatal = s.error();
        return false;
      }
      st.total = length.value_or(0);
    }
    // An unknown total passes here; the bytes are still held to the manifest's size as they arrive
    // and at the end.
    if (st.total != 0 && st.total != package_.size) {
      return refuse(st, fmt::format("源 [#{}] 安装包大小不符: 服务器为 {} 字节，升级清单为 {} 字节", n_, st.total,
                                    package_.size));
    }
    // A resumed transfer does not start at zero: 400 of 1000 bytes reports 40 percent.
    const double percent = st.total > 0 ? static_cast<double>(file_bytes_) / static_cast<double>(st.total) * 100.0 : 0.0;
    emit(st.total, percent, 0);
    return true;
  }

  bool take(State& st, std::string_view chunk) {
    if (st.failed || st.fatal) return false;
    // file_bytes_ never passes the package size, so the subtraction cannot wrap. With 900 of 1000
    // bytes held, a chunk of 150 is refused before any of it is written.
    if (chunk.size() > package_.size - file_bytes_) {
      return refuse(st, fmt::format("源 [#{}] 安装包大小不符: 数据超出升级清单的 {} 字节", n_, package_.size));
    }
    if (!write_all(fd_, chunk)) return refuse(st, fmt::format("写入磁盘失败: {}", errno_text()));
    // The hash takes the chunks in the order they are written, so it covers the file without
    // reading it back.
    crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    file_bytes_ += chunk.size();
    const auto now = Clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_).count();
    // Limits events to one per 120 ms, except that reaching the total is reported at once.
    if (since > 119 || (st.total > 0 && file_bytes_ >= st.total)) {
      last_event_ = now;
      const double percent =
          st.total > 0 ? std::min(static_cast<double>(file_bytes_) / static_cast<double>(st.total) * 100.0, 100.0) : 0.0;
      emit(st.total, percent, speed());
    }
    return true;
  }

  const UpdateDownloadEnv& env_;
  const UpdateManifestPackage& package_;
  const HttpClient& client_;
  fs::path part_;
  std::string part_text_;
  int fd_;
  std::size_t n_ = 0;
  // Bytes written and hashed since the file was last emptied; also the offset the next attempt
  // resumes from.
  std::uint64_t file_bytes_ = 0;
  crypto_hash_sha256_state hash_{};
  Clock::time_point started_, last_event_;
  std::string last_error_;
};

// Creates the file for the owner only and fails when the name already exists.
Status write_new_file(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd || !write_all(fd.get(), text)) return fail(invalid(fmt::format("准备安装程序失败: {}", errno_text())));
  return {};
}

}  // namespace

// Transport failures keep their network kind; a bad status, bad JSON or a bad key is reported as
// invalid. The keys are checked one by one, and the first bad one is named in the error.
Result<UpdateManifestPackage> read_update_manifest(const HttpClient& client, const UpdateDownloadEnv& env) {
  if (env.manifest_url.empty()) return fail(invalid("未配置升级清单地址"));
  HttpRequest request;
  request.url = env.manifest_url;
  // Asks caches on the way for a fresh copy, since the package is measured against this manifest.
  request.headers = {{"Cache-Control", "no-cache"}, {"Accept", "application/json"}};
  request.connect_timeout = env.limits.manifest_connect_timeout;
  request.timeout = env.limits.manifest_timeout;
  // The body is capped because it is held in memory and parsed whole.
  auto reply = send_with_body_cap(client, std::move(request), env.limits.manifest_max_bytes);
  if (!reply) {
    std::string text = fmt::format("读取升级清单失败: {}", reply.error().message);
    return fail(is_network_failure(reply.error()) ? AppError::network(std::move(text)) : invalid(std::move(text)));
  }
  if (reply->status < 200 || reply->status > 299) {
    return fail(invalid(fmt::format("读取升级清单失败: HTTP {}", http_status_text(reply->status))));
  }
  auto json = parse_json(reply->body);
  if (!json) return fail(invalid(fmt::format("读取升级清单失败: {}", json.error().text())));
  if (!json->is_object()) return fail(invalid("读取升级清单失败: not a JSON object"));
  const Json& m = *json;
  auto bad = [](std::string_view key) { return fail(invalid(fmt::format("升级清单无效: {}", key))); };

  UpdateManifestPackage out;
  const auto size = m.find("size");
  // The type is tested before the value is read. Zero, negative, fractional and quoted sizes are
  // refused, as is one above the limit.
  if (size == m.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
      size->get<std::uint64_t>() > env.limits.max_bytes) {
    return bad("size");
  }
  out.size = size->get<std::uint64_t>();
  const auto sha = m.find("sha256");
  if (sha == m.end() || !sha->is_string() || !is_hex_digest(sha->get<std::string>())) return bad("sha256");
  out.sha256 = lower(sha->get<std::string>());
  const auto sig = m.find("minisig");
  // The signature only has to be non-empty here; its form is not looked at.
  if (sig == m.end() || !sig->is_string() || sig->get<std::string>().empty()) return bad("minisig");
  out.minisig = sig->get<std::string>();
  return out;
}

Result<fs::path> download_update_package(const UpdateDownloadEnv& env, const std::vector<std::string>& urls) {
  std::vector<std::string> sources;
  for (const auto& u : urls) {
    const std::string_view t = trim_unicode_white_space(u);
    if (!t.empty()) sources.emplace_back(t);
  }
  if (sources.empty()) return fail(invalid("下载地址列表不能为空"));
  // Needed before the hash functions are used. A result of 1 means it was already initialised, so
  // only negative values are failures.
  if (sodium_init() < 0) return fail(invalid("libsodium could not be initialised"));

  HttpClientOptions options;
  options.connect_timeout = env.limits.connect_timeout;
  options.timeout = env.limits.attempt_timeout;
  options.stall_limit = env.limits.stall;
  options.default_headers = {{"User-Agent", std::string(kUpdateUserAgent)}};
  options.max_idle_connections = 0;
  const HttpClient client(options);

  // Read before the folder is made, so a bad manifest leaves nothing on disk.
  auto package = read_update_manifest(client, env);
  if (!package) return fail(package.error());

  auto dir = make_private_temp_subdir("update-");
  if (!dir) return fail(invalid(fmt::format("创建临时文件失败: {}", dir.error())));
  // From here on, each return before keep() removes the folder with all it holds.
  FolderGuard guard(*dir);
  const fs::path target = *dir / std::string(kUpdatePackageName);
  const fs::path part = fs::path(target.string() + ".part");
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(invalid(fmt::format("创建临时文件失败: {}", errno_text())));

  // Made once, outside both loops, so bytes from one source are kept when the next is tried.
  Download download(env, *package, client, part, fd.get());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (int counter = 0; counter < 3;) {
      auto done = download.attempt(i + 1, sources[i]);
      if (!done) return fail(done.error());
      if (*done) {
        // The order counts: the data is flushed before the final name appears, and release() hands
        // over the descriptor so that it is not closed twice. The first failing step skips the
        // rest.
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 || ::rename(part.c_str(), target.c_str()) != 0) {
          return fail(invalid(fmt::format("准备安装程序失败: {}", errno_text())));
        }
        if (auto s = write_new_file(target.string() + ".minisig", package->minisig); !s) return fail(s.error());
        (void)emit_update_download_progress(
            *env.events, UpdateDownloadProgress{download.bytes(), download.bytes(), 100.0, download.speed(),
                                                target.string(), "completed", std::nullopt});
        // Only now are both the package and its signature in place.
        guard.keep();
        return target;
      }
      // Raised before the wait, so the first pause is one unit and not zero.
      ++counter;
      download.retry_wait(counter);
    }
  }
  (void)emit_update_download_progress(*env.events,
                                      UpdateDownloadProgress{0, 0, 0.0, 0, "", "error", download.last_error()});
  // Every mirror was tried and none delivered the checked package: a download failure,
  // whichever way the last one broke.
  return fail(AppError::network(fmt::format("所有升级源均下载失败，最后错误: {}", download.last_error())));
}

}  // namespace vorlane
