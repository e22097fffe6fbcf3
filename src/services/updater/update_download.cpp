#include "services/updater/update_download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "db/unicode_text.hpp"
#include "net/service_address_defaults.hpp"
#include "services/net/http_client.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kManifestMaxBytes = 64 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lower-case hex SHA-256 of the whole file behind the descriptor.
std::optional<std::string> sha256_hex(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The complete length after the "/" of a Content-Range header, when it is usable.
std::optional<std::uint64_t> content_range_total(const HttpResponse& head) {
  const auto header = head.header("Content-Range");
  if (!header) return std::nullopt;
  for (char c : *header) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  const auto slash = header->find('/');
  if (slash == std::string_view::npos || header->find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return parse_u64(trim_unicode_white_space(header->substr(slash + 1)));
}

std::optional<std::uint64_t> content_length(const HttpResponse& head) {
  const auto header = head.header("Content-Length");
  if (!header) return std::nullopt;
  return parse_u64(trim_unicode_white_space(*header));
}

class PackageDownload {
 public:
  PackageDownload(const UpdateDownloadEnv& env, const UpdateManifestArchive& archive, fs::path folder, int fd)
      : env_(env), archive_(archive), folder_(std::move(folder)), part_(folder_ / (std::string(kUpdateArchiveName) + ".part")),
        fd_(fd), start_(Steady::now()), last_event_(start_) {}

  const fs::path& part() const { return part_; }
  const std::string& last_error() const { return last_error_; }

  enum class Outcome { Complete, Failed, Fatal };

  // One attempt at source `n`.
  Outcome attempt(const HttpClient& http, const std::string& url, std::size_t n) {
    if (downloaded_ == archive_.size) return verify(n);
    const std::uint64_t offset = downloaded_;
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "Vorlane-Updater/2.0"}};
    if (offset > 0) request.range = ByteRange{offset, std::nullopt};
    request.timeout = env_.attempt_timeout;
    request.stall_limit = StallLimit{1024, std::chrono::seconds(env_.stall_seconds)};

    bool started = false;
    std::optional<long> bad_status;
    std::optional<std::string> refused;
    bool write_failed = false;
    request.on_body = [&](const HttpResponse& head, std::string_view chunk) {
      if (!started) {
        started = true;
        if (head.status < 200 || head.status > 299) {
          bad_status = head.status;
          return false;
        }
        std::optional<std::uint64_t> announced;
        if (head.status == 206 && offset > 0) {
          announced = content_range_total(head);
          if (!announced) {
            if (const auto length = content_length(head)) announced = offset + *length;
          }
        } else {
          // A fresh body: the partial file starts over.
          if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
            last_error_ = fmt::format("写入磁盘失败: {}", errno_text(errno));
            write_failed = true;
            return false;
          }
          downloaded_ = 0;
          announced = content_length(head);
        }
        if (announced && *announced != archive_.size) {
          refused = fmt::format("源 [#{}] 宣告的大小 {} 与升级清单的 {} 不符", n, *announced, archive_.size);
          return false;
        }
        if (::lseek(fd_, 0, SEEK_END) < 0) {
          last_error_ = fmt::format("写入磁盘失败: {}", errno_text(errno));
          write_failed = true;
          return false;
        }
        emit("downloading", part_, downloaded_, archive_.size, percent(downloaded_), 0, std::nullopt);
      }
      if (chunk.size() > archive_.size - downloaded_) {
        refused = fmt::format("源 [#{}] 返回的内容超过升级清单的大小 {}", n, archive_.size);
        return false;
      }
      if (!write_all(fd_, chunk)) {
        last_error_ = fmt::format("写入磁盘失败: {}", errno_text(errno));
        write_failed = true;
        return false;
      }
      downloaded_ += chunk.size();
      const auto now = Steady::now();
      if (now - last_event_ >= std::chrono::milliseconds(120) || downloaded_ == archive_.size) {
        last_event_ = now;
        emit("downloading", part_, downloaded_, archive_.size, std::min(percent(downloaded_), 100.0), speed(), std::nullopt);
      }
      return true;
    };
    auto reply = http.send(request);
    if (!started && reply && (reply->status < 200 || reply->status > 299)) bad_status = reply->status;
    if (bad_status) {
      last_error_ = fmt::format("源 [#{}] 返回 HTTP {}", n, http_status_text(*bad_status));
      return Outcome::Failed;
    }
    if (refused) {
      last_error_ = *refused;
      return Outcome::Failed;
    }
    if (write_failed) return Outcome::Failed;
    if (!started && !reply) {
      last_error_ = fmt::format("源 [#{}] 网络连接失败: {}", n, reply.error().message);
      return Outcome::Failed;
    }
    // A body that ended, broke off or stalled short of the size is never complete.
    if (downloaded_ < archive_.size) return Outcome::Failed;
    return verify(n);
  }

  // Moves the verified archive into place and writes its signature beside it.
  Result<std::string> finish() {
    const fs::path target = folder_ / std::string(kUpdateArchiveName);
    if (::rename(part_.c_str(), target.c_str()) != 0) {
      return fail(AppError::invalid_argument(fmt::format("准备安装程序失败: {}", errno_text(errno))));
    }
    const fs::path signature = target.string() + ".minisig";
    Fd sig(::open(signature.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (sig.fd < 0 || !write_all(sig.fd, archive_.minisig) || ::fsync(sig.fd) != 0) {
      return fail(AppError::invalid_argument(fmt::format("准备安装程序失败: {}", errno_text(errno))));
    }
    emit("completed", target, downloaded_, downloaded_, 100.0, speed(), std::nullopt);
    return target.string();
  }

  void emit_failure() { emit("error", {}, 0, 0, 0, 0, last_error_); }

 private:
  Outcome verify(std::size_t n) {
    const auto digest = sha256_hex(fd_);
    std::string expected = archive_.sha256;
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (digest && *digest == expected) return Outcome::Complete;
    // Not the promised archive: nothing of it may be resumed.
    if (::ftruncate(fd_, 0) != 0) return Outcome::Fatal;
    downloaded_ = 0;
    last_error_ = fmt::format("源 [#{}] 安装包校验失败: SHA-256 与升级清单不符", n);
    return Outcome::Failed;
  }

  double percent(std::uint64_t done) const {
    return archive_.size == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(archive_.size) * 100.0;
  }
  std::uint64_t speed() const {
    const double seconds = std::chrono::duration<double>(Steady::now() - start_).count();
    return seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(downloaded_) / seconds) : 0;
  }
  void emit(const char* status, const fs::path& file, std::uint64_t done, std::uint64_t total, double pct,
            std::uint64_t bytes_per_sec, std::optional<std::string> error) {
    if (env_.events == nullptr) return;
    (void)emit_update_download_progress(
        *env_.events, UpdateDownloadProgress{done, total, pct, bytes_per_sec, file.string(), status, std::move(error)});
  }

  const UpdateDownloadEnv& env_;
  const UpdateManifestArchive& archive_;
  fs::path folder_;
  fs::path part_;
  int fd_;
  Steady::time_point start_;
  Steady::time_point last_event_;
  std::uint64_t downloaded_ = 0;
  std::string last_error_;
};

void pause(const UpdateDownloadEnv& env, std::chrono::milliseconds wait) {
  if (env.sleep) {
    env.sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace

std::uint64_t configured_update_max_bytes() { return VORLANE_DEFAULT_UPDATE_MAX_BYTES; }

Result<fs::path> private_temp_dir() {
  fs::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    dir = fs::path(runtime) / "vorlane";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") / fmt::format("vorlane-{}", ::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(AppError::invalid_argument(fmt::format("临时目录不可用: {}: {}", dir.string(), errno_text(errno))));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail(AppError::invalid_argument(fmt::format("临时目录不可用: {}", dir.string())));
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(AppError::invalid_argument(fmt::format("临时目录不可用: {}: {}", dir.string(), errno_text(errno))));
  }
  return dir;
}

Result<UpdateManifestArchive> read_update_manifest(const UpdateDownloadEnv& env) {
  if (env.manifest_url.empty()) return fail(AppError::invalid_argument("未配置升级清单地址"));
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.timeout = std::chrono::seconds(10);
  const HttpClient http(options);
  HttpRequest request;
  request.url = env.manifest_url;
  auto reply = send_with_body_cap(http, request, kManifestMaxBytes);
  if (!reply) return fail(AppError::invalid_argument(fmt::format("读取升级清单失败: {}", reply.error().message)));
  if (reply->status < 200 || reply->status > 299) {
    return fail(AppError::invalid_argument(fmt::format("读取升级清单失败: HTTP {}", http_status_text(reply->status))));
  }
  auto parsed = parse_json(reply->body);
  if (!parsed) return fail(AppError::invalid_argument(fmt::format("读取升级清单失败: {}", parsed.error().text())));
  const Json& m = *parsed;
  auto invalid = [](std::string_view key) { return fail(AppError::invalid_argument(fmt::format("升级清单无效: {}", key))); };
  if (!m.is_object()) return invalid("latestVersion");
  UpdateManifestArchive archive;
  if (!m.contains("latestVersion") || !m["latestVersion"].is_string()) return invalid("latestVersion");
  if (!m.contains("size") || !m["size"].is_number_unsigned()) return invalid("size");
  archive.size = m["size"].get<std::uint64_t>();
  if (archive.size == 0 || archive.size > env.max_bytes) return invalid("size");
  if (!m.contains("sha256") || !m["sha256"].is_string() || !is_hex_digest(m["sha256"].get_ref<const std::string&>())) {
    return invalid("sha256");
  }
  archive.sha256 = m["sha256"].get<std::string>();
  if (!m.contains("minisig") || !m["minisig"].is_string() || m["minisig"].get_ref<const std::string&>().empty()) {
    return invalid("minisig");
  }
  archive.minisig = m["minisig"].get<std::string>();
  return archive;
}

Result<std::string> download_update_package(const UpdateDownloadEnv& env, std::vector<std::string> urls) {
  std::vector<std::string> sources;
  for (const auto& u : urls) {
    const std::string_view trimmed = trim_unicode_white_space(u);
    if (!trimmed.empty()) sources.emplace_back(trimmed);
  }
  if (sources.empty()) return fail(AppError::invalid_argument("下载地址列表不能为空"));
  auto archive = read_update_manifest(env);
  if (!archive) return fail(std::move(archive.error()));

  auto temp_root = env.temp_root();
  if (!temp_root) return fail(std::move(temp_root.error()));
  std::string pattern = (*temp_root / "update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(AppError::invalid_argument(fmt::format("创建临时文件失败: {}", errno_text(errno))));
  }
  const fs::path folder(pattern);
  // Whatever ends the command without an archive removes the download's folder.
  struct RemoveUnlessKept {
    fs::path folder;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (keep) return;
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};

  const fs::path part = folder / (std::string(kUpdateArchiveName) + ".part");
  Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return fail(AppError::invalid_argument(fmt::format("创建临时文件失败: {}", errno_text(errno))));

  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.timeout = env.attempt_timeout;
  options.max_idle_connections = 1;
  const HttpClient http(options);
  PackageDownload download(env, *archive, folder, fd.fd);
  for (std::size_t n = 1; n <= sources.size(); ++n) {
    for (int failures = 0; failures < 3;) {
      const auto outcome = download.attempt(http, sources[n - 1], n);
      if (outcome == PackageDownload::Outcome::Complete) {
        auto path = download.finish();
        if (path) cleanup.keep = true;
        return path;
      }
      if (outcome == PackageDownload::Outcome::Fatal) {
        return fail(AppError::invalid_argument(fmt::format("写入磁盘失败: {}", errno_text(errno))));
      }
      ++failures;
      pause(env, std::chrono::milliseconds(800 * failures));
    }
  }
  download.emit_failure();
  return fail(AppError::invalid_argument(fmt::format("所有升级源均下载失败，最后错误: {}", download.last_error())));
}

}  // namespace vorlane
