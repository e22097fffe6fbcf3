#include "services/backup/webdav.hpp"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/byte_channel.hpp"
#include "core/percent_decoding.hpp"
#include "core/utf8.hpp"
#include "db/sqlite_copy.hpp"
#include "db/sqlite_image_stream.hpp"
#include "db/unicode_text.hpp"
#include "services/backup/backup_files.hpp"
#include "services/backup/backup_package.hpp"
#include "services/backup/backup_time.hpp"
#include "services/backup/database_restore.hpp"
#include "services/system/data_dir.hpp"
#include "services/system/private_temp.hpp"
#include "services/updater/file_descriptor.hpp"

namespace vorlane {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr chr::milliseconds kConnectTimeout{10'000};
constexpr chr::milliseconds kWholeTimeout{30'000};
constexpr StallLimit kTransferStall{1024, chr::seconds(30)};

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

// A request that got no answer: a network failure when the server could not be reached
// or broke off, else (a refused request, an oversized reply) an argument error.
AppError transfer_error(const HttpError& error, std::string text) {
  return is_network_failure(error) ? AppError::network(std::move(text)) : invalid(std::move(text));
}

std::string folder_url(std::string_view base) { return fmt::format("{}/{}", base, kRemoteBackupFolder); }

std::string percent_encode_segment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The scheme and authority of an absolute URL, lower-cased, and its path ("/" when it
// has none); a text without "://" is all path.
struct UrlParts {
  std::string origin;
  std::string path;
};

UrlParts split_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {"", std::string(url)};
  const auto path_start = url.find('/', scheme_end + 3);
  std::string origin(url.substr(0, path_start));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {std::move(origin), path_start == std::string_view::npos ? "/" : std::string(url.substr(path_start))};
}

std::string trimmed_path(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder that is not on the server, named by its path as the user wrote it.
std::string missing_folder_text(std::string_view url) {
  const std::string path = split_url(url).path;
  return fmt::format("远端目录不存在: {}", percent_decode(path.empty() ? "/" : path));
}

HttpRequest propfind(std::string url, std::string_view depth) {
  HttpRequest r;
  r.method = "PROPFIND";
  r.url = std::move(url);
  r.headers.push_back({"Depth", std::string(depth)});
  return r;
}

// PUT and GET: a stall limit, and a whole-request limit long enough for a large backup.
void as_transfer(HttpRequest& r, const WebdavLimits& limits) {
  r.timeout = limits.transfer_timeout;
  r.stall_limit = kTransferStall;
}

std::uint64_t parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool is_dav(const xmlNode* node, const char* local) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), "DAV:") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0;
}

const xmlNode* first_dav(const xmlNode* parent, const char* local) {
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (is_dav(n, local)) return n;
    if (const xmlNode* inner = first_dav(n, local)) return inner;
  }
  return nullptr;
}

std::string node_text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return std::string(trim_unicode_white_space(text));
}

void collect_responses(const xmlNode* node, std::vector<const xmlNode*>& out) {
  for (const xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (is_dav(n, "response")) {
      out.push_back(n);
      continue;
    }
    collect_responses(n->children, out);
  }
}

void init_xml_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// A DAV: multistatus document, or why the text is none.
std::expected<XmlDocument, std::string> parse_multistatus(std::string_view body) {
  init_xml_once();
  if (body.size() > kWebdavListingMaxBytes) return std::unexpected("响应超过 16 MiB");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return std::unexpected("out of memory");
  // No network, no entity substitution, no DTD loading; errors are read from the context.
  XmlDocument doc(xmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    std::string why = e && e->message ? std::string(trim_unicode_white_space(e->message)) : "malformed XML";
    xmlFreeParserCtxt(ctxt);
    return std::unexpected(std::move(why));
  }
  xmlFreeParserCtxt(ctxt);
  // A multistatus never declares entities; a document that does is refused rather
  // than expanded.
  if (doc->intSubset != nullptr) return std::unexpected("不接受带 DTD 的响应");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !is_dav(root, "multistatus")) return std::unexpected("响应不是 DAV:multistatus");
  return doc;
}

// A 207 whose body is a multistatus: the answer of a WebDAV server to PROPFIND. Empty
// when it is; else why not.
std::optional<std::string> not_multistatus(const HttpResponse& reply) {
  if (reply.status != 207) return fmt::format("PROPFIND 返回 {}", http_status_text(reply.status));
  if (auto doc = parse_multistatus(reply.body); !doc) return doc.error();
  return std::nullopt;
}

std::string micros_now() {
  return std::to_string(
      chr::duration_cast<chr::microseconds>(chr::system_clock::now().time_since_epoch()).count());
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// One plain path segment inside the remote folder.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

bool is_sealed_name(std::string_view name) { return name.ends_with(".enc") && name.find(".raw.") == std::string_view::npos; }

// Each piece of a download's body as it arrives; a failure ends the transfer.
using BodyConsumer = std::function<Status(const HttpResponse& head, std::string_view chunk)>;

// A GET whose body, at most `limits.restore_max_bytes`, goes piece by piece to the
// consumer. The errors in this order: too large, the consumer's, a refusing status,
// the transfer's.
Status download_backup(const HttpClient& client, std::string url, const WebdavLimits& limits,
                       const BodyConsumer& consume) {
  HttpRequest get;
  get.url = std::move(url);
  as_transfer(get, limits);
  std::uint64_t received = 0;
  long refused_status = 0;
  bool too_large = false;
  std::optional<AppError> consumer_error;
  get.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    if (!is_2xx(head.status)) {
      refused_status = head.status;  // its page is not read
      return false;
    }
    if (chunk.size() > limits.restore_max_bytes - received) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    if (auto s = consume(head, chunk); !s) {
      consumer_error = std::move(s.error());
      return false;
    }
    return true;
  };
  auto reply = client.send(get);
  if (too_large) {
    return fail(invalid(fmt::format("WebDAV 备份文件过大（上限 {} 字节）", limits.restore_max_bytes)));
  }
  if (consumer_error) return fail(std::move(*consumer_error));
  if (refused_status == 0 && reply && !is_2xx(reply->status)) refused_status = reply->status;
  if (refused_status != 0) {
    return fail(http_status_error(refused_status,
                                  fmt::format("WebDAV 下载失败，HTTP 状态码: {}", http_status_text(refused_status))));
  }
  if (!reply) return fail(transfer_error(reply.error(), fmt::format("下载 WebDAV 备份失败: {}", reply.error().message)));
  return {};
}

struct DownloadedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// The body of a GET in an unnamed private temporary file: nothing of it is held in
// memory, and nothing of it is left when the process dies.
Result<DownloadedFile> download_backup_file(const HttpClient& client, std::string url, const WebdavLimits& limits) {
  auto dir = private_temp_dir();
  if (!dir) return fail(invalid(fmt::format("临时文件写入失败: {}", dir.error())));
  std::string name = (*dir / "webdav-restore-XXXXXX").string();
  UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(errno))));
  ::unlink(name.c_str());
  std::uint64_t written = 0;
  auto downloaded = download_backup(client, std::move(url), limits, [&](const HttpResponse&, std::string_view chunk) -> Status {
    while (!chunk.empty()) {
      const ssize_t n = ::write(file.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(n < 0 ? errno : ENOSPC))));
      chunk.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    return {};
  });
  if (!downloaded) return fail(downloaded.error());
  return DownloadedFile{std::move(file), written};
}

constexpr std::size_t kPieceSize = 1 << 20;

// Reads exactly `out.size()` bytes at `offset`, or says why not.
std::expected<void, std::string> read_exactly(int fd, std::span<char> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) return std::unexpected(errno_text(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The image files being written by an unpack, each made private when its first byte
// comes; all of them removed unless the unpack is kept.
class ImageFiles {
 public:
  explicit ImageFiles(std::array<fs::path, 2> paths) : paths_(std::move(paths)) {}
  ~ImageFiles() {
    if (kept_) return;
    for (std::size_t i = 0; i < 2; ++i) {
      if (made_[i]) remove_quietly(paths_[i]);
    }
  }
  ImageFiles(const ImageFiles&) = delete;
  ImageFiles& operator=(const ImageFiles&) = delete;

  Status write(int image, std::string_view bytes) {
    UniqueFd& fd = fds_[static_cast<std::size_t>(image)];
    if (!fd) {
      const fs::path& path = paths_[static_cast<std::size_t>(image)];
      ::unlink(path.c_str());
      fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(errno))));
      made_[static_cast<std::size_t>(image)] = true;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(n < 0 ? errno : ENOSPC))));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // The files stay; a failure to close one is a failure to write it.
  Status keep() {
    for (UniqueFd& fd : fds_) {
      if (fd && ::close(fd.release()) != 0) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(errno))));
    }
    kept_ = true;
    return {};
  }

 private:
  std::array<fs::path, 2> paths_;
  std::array<UniqueFd, 2> fds_;
  std::array<bool, 2> made_{};
  bool kept_ = false;
};

// The images of a backup file of `total` bytes (a package when `seal_password` is
// given, else a bundle) into their files, from its bytes fed in order in pieces of any
// size. A package's tag is checked before its bundle is judged, as when it is opened
// whole: a damaged or wrongly opened package is reported as that, and its unchecked
// bytes never outlive the unpacker.
class Unpacker {
 public:
  Unpacker(std::uint64_t total, std::optional<std::string_view> seal_password, std::array<fs::path, 2> paths)
      : total_(total),
        password_(seal_password),
        images_(std::move(paths)),
        bundle_(seal_password ? (total >= kPackageHeaderSize + kPackageTagSize
                                     ? total - kPackageHeaderSize - kPackageTagSize
                                     : 0)
                              : total,
                [this](int image, std::string_view bytes) { return images_.write(image, bytes); }) {}

  Status feed(std::string_view bytes) {
    if (!password_) return feed_bundle(bytes);
    while (!bytes.empty()) {
      if (seen_ < kPackageHeaderSize) {
        const std::size_t take = std::min(bytes.size(), kPackageHeaderSize - static_cast<std::size_t>(seen_));
        header_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        seen_ += take;
        if (header_.size() == kPackageHeaderSize) {
          if (auto s = start(); !s) return s;
        }
        continue;
      }
      if (total_ < kPackageHeaderSize + kPackageTagSize) return {};  // no ciphertext, no tag: refused at the end
      const std::uint64_t cipher_end = total_ - kPackageTagSize;
      if (seen_ < cipher_end) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
            {bytes.size(), cipher_end - seen_, kPieceSize}));
        if (!buffer_) buffer_.reset(new char[kPieceSize]);
        if (auto s = opener_->open(bytes.substr(0, take), buffer_.get()); !s) return s;
        if (auto s = feed_bundle(std::string_view(buffer_.get(), take)); !s) return s;
        bytes.remove_prefix(take);
        seen_ += take;
        continue;
      }
      const std::size_t take = std::min(bytes.size(), kPackageTagSize - tag_.size());
      tag_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      seen_ += take;
      if (tag_.size() == kPackageTagSize) return {};  // anything after the tag counts for nothing
    }
    return {};
  }

  // After the last byte: the images kept, or why not.
  Result<FetchedImages> finish() {
    if (password_) {
      if (!opener_) {
        if (auto s = start(); !s) return fail(s.error());
      }
      if (total_ < kPackageHeaderSize + kPackageTagSize || !opener_->authentic(tag_)) {
        return fail(package_decrypt_error());
      }
    }
    if (auto s = bundle_.verdict(); !s) return fail(s.error());
    if (auto s = images_.keep(); !s) return fail(s.error());
    return FetchedImages{bundle_.image_size(0), bundle_.image_size(1)};
  }

  // Whether later bytes can still change the outcome.
  bool wants_more() const { return password_ || bundle_.wants_more(); }

 private:
  Status start() {
    auto opened = PackageOpener::start(*password_, header_);
    if (!opened) return fail(opened.error());
    opener_ = std::move(*opened);
    return {};
  }
  Status feed_bundle(std::string_view bytes) { return bundle_.wants_more() ? bundle_.feed(bytes) : Status{}; }

  std::uint64_t total_;
  std::optional<std::string_view> password_;
  ImageFiles images_;
  BundleSplitter bundle_;
  std::uint64_t seen_ = 0;
  std::string header_;
  std::string tag_;
  std::optional<PackageOpener> opener_;
  std::unique_ptr<char[]> buffer_;
};

// A downloaded file through an unpacker, piece by piece.
Result<FetchedImages> unpack_backup_file(const DownloadedFile& file, std::optional<std::string_view> seal_password,
                                         std::array<fs::path, 2> paths) {
  Unpacker unpacker(file.size, seal_password, std::move(paths));
  std::unique_ptr<char[]> buffer(new char[kPieceSize]);
  for (std::uint64_t done = 0; done < file.size && unpacker.wants_more();) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - done, kPieceSize));
    if (auto r = read_exactly(file.fd.get(), std::span<char>(buffer.get(), piece), done); !r) {
      return fail(invalid(fmt::format("读取 WebDAV 响应数据失败: {}", r.error())));
    }
    if (auto s = unpacker.feed(std::string_view(buffer.get(), piece)); !s) return fail(s.error());
    done += piece;
  }
  return unpacker.finish();
}

// The upload's body made straight from the two database images as they are copied: the
// bundle, sealed on the way when a sealer is given. It is made ahead of the send, on a
// thread of its own: each page of a copy is sealed from where SQLite wrote it into the
// ring the send takes from, so the copy and the sealing run beside the send, and a page
// is copied once on its way. At most the ring is in memory.
class UploadBody {
 public:
  // A missing database (no stream) is an empty image.
  static Result<UploadBody> open(SqliteImageStream* securities, SqliteImageStream* finance,
                                 std::optional<PackageSealer> sealer) {
    UploadBody body;
    body.sealer_ = std::move(sealer);
    if (body.sealer_) {
      const auto& header = body.sealer_->header();
      body.add_bytes(std::string(header.begin(), header.end()), false);
    }
    for (SqliteImageStream* image : {securities, finance}) {
      const std::uint64_t size = image ? image->size() : 0;
      if (auto s = check_bundle_image_size(size); !s) return fail(s.error());
      const auto field = bundle_length_field(size);
      body.add_bytes(std::string(field.begin(), field.end()), true);
      if (size == 0) continue;
      body.parts_.push_back(Part{Part::Kind::Image, {}, image, size, true});
    }
    if (body.sealer_) body.parts_.push_back(Part{Part::Kind::Tag, {}, nullptr, kPackageTagSize, false});
    return body;
  }

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const Part& p : parts_) total += p.size;
    return total;
  }

  UploadBody() = default;
  UploadBody(UploadBody&&) = default;
  ~UploadBody() { stop_ahead(); }

  // Starts making the body, if it is not being made yet.
  void start() {
    if (ahead_) return;
    ahead_ = std::make_unique<ByteChannel>(kAheadBytes);
    maker_ = std::thread([this] {
      auto made = make();
      ahead_->finish(made ? std::nullopt : std::optional(std::move(made.error())));
    });
  }

  std::expected<std::size_t, std::string> read(std::span<char> out) {
    start();
    return ahead_->take(out);
  }

  // The same bytes again from the first: the sealer starts over with its key and nonce.
  bool rewind() {
    stop_ahead();
    return !sealer_ || sealer_->restart();
  }

 private:
  static constexpr std::size_t kAheadBytes = 8u << 20;

  void stop_ahead() {
    if (ahead_) ahead_->close();
    if (maker_.joinable()) maker_.join();
    ahead_.reset();
  }

  // Every part into the ring in order; why the body is not whole, if it is not (once the
  // send has stopped, the answer reaches no one).
  std::expected<void, std::string> make() {
    std::optional<std::string> failed;
    const auto put = [&](std::span<const char> bytes, bool sealed) { return emit(bytes, sealed, failed); };
    for (const Part& p : parts_) {
      switch (p.kind) {
        case Part::Kind::Bytes:
          if (!put(p.bytes, p.sealed)) return std::unexpected(failed.value_or("the send stopped"));
          break;
        case Part::Kind::Image: {
          auto written = p.image->write_to([&](std::span<const char> page) { return put(page, true); });
          if (failed) return std::unexpected(std::move(*failed));
          if (!written) return std::unexpected(fmt::format("读取快照文件失败: {}", written.error()));
          break;
        }
        case Part::Kind::Tag: {
          auto tag = sealer_->tag();
          if (!tag) return std::unexpected(tag.error().detail());
          if (!put(std::span<const char>(reinterpret_cast<const char*>(tag->data()), tag->size()), false)) {
            return std::unexpected(failed.value_or("the send stopped"));
          }
          break;
        }
      }
    }
    return {};
  }

  // `bytes` into the ring, sealed on the way when they are sealed: false when the send
  // has stopped, or with the reason in `failed` when the sealing failed.
  bool emit(std::span<const char> bytes, bool sealed, std::optional<std::string>& failed) {
    while (!bytes.empty()) {
      const std::span<char> room = ahead_->room();
      if (room.empty()) return false;
      const std::size_t n = std::min(room.size(), bytes.size());
      if (sealed && sealer_) {
        if (auto s = sealer_->seal(std::string_view(bytes.data(), n), room.data()); !s) {
          failed = s.error().detail();
          return false;
        }
      } else {
        std::memcpy(room.data(), bytes.data(), n);
      }
      ahead_->commit(n);
      bytes = bytes.subspan(n);
    }
    return true;
  }

  struct Part {
    enum class Kind { Bytes, Image, Tag } kind;
    std::string bytes;
    SqliteImageStream* image = nullptr;
    std::uint64_t size = 0;
    bool sealed = false;
  };
  void add_bytes(std::string bytes, bool sealed) {
    const std::uint64_t n = bytes.size();
    parts_.push_back(Part{Part::Kind::Bytes, std::move(bytes), nullptr, n, sealed});
  }

  std::optional<PackageSealer> sealer_;
  std::vector<Part> parts_;
  std::unique_ptr<ByteChannel> ahead_;
  std::thread maker_;
};

// The folder's PROPFIND of depth 1, its backup files; a missing folder lists none.
Result<std::vector<RemoteBackupItem>> list_folder(const HttpClient& client, const std::string& folder) {
  auto reply = send_with_body_cap(client, propfind(folder, "1"), kWebdavListingMaxBytes);
  if (!reply && reply.error().kind == HttpError::Kind::Aborted) {
    return fail(invalid("读取 XML 响应失败: 响应超过 16 MiB"));
  }
  if (!reply) return fail(transfer_error(reply.error(), fmt::format("获取远端备份列表失败: {}", reply.error().message)));
  if (reply->status == 404) return std::vector<RemoteBackupItem>{};
  if (!is_2xx(reply->status)) {
    return fail(http_status_error(reply->status,
                                  fmt::format("WebDAV 列表查询失败，HTTP 状态码: {}", http_status_text(reply->status))));
  }
  if (reply->status != 207) {
    return fail(invalid(fmt::format("该地址不是 WebDAV 服务: PROPFIND 返回 {}", http_status_text(reply->status))));
  }
  return parse_backup_listing(reply->body, folder);
}

}  // namespace


std::string normalize_webdav_base(std::string_view endpoint) {
  std::string_view s = trim_unicode_white_space(endpoint);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool encoded = c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]);
    const bool plain = c > 0x20 && c < 0x7F && std::strchr("\"<>\\^`{|}", c) == nullptr && (c != '%' || encoded);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::unique_ptr<HttpClient>> build_webdav_client(std::string_view username, std::string_view password) {
  if (sodium_init() < 0) return fail(invalid("创建 HTTP 客户端失败: libsodium 初始化失败"));
  const std::string credentials = fmt::format("{}:{}", username, password);
  std::string encoded(sodium_base64_ENCODED_LEN(credentials.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(credentials.data()),
                    credentials.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  HttpClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.timeout = kWholeTimeout;
  options.default_headers.push_back({"Authorization", "Basic " + encoded});
  return std::make_unique<HttpClient>(std::move(options));
}

Status ensure_remote_dir(const HttpClient& client, const std::string& folder) {
  if (auto found = send_with_body_cap(client, propfind(folder, "0"), kWebdavReplyMaxBytes);
      found && !not_multistatus(*found)) {
    return {};
  }
  HttpRequest mkcol;
  mkcol.method = "MKCOL";
  mkcol.url = folder;
  auto made = send_with_body_cap(client, std::move(mkcol), kWebdavReplyMaxBytes);
  if (!made) return fail(transfer_error(made.error(), fmt::format("WebDAV 远端目录创建请求失败: {}", made.error().message)));
  if (is_2xx(made->status) || made->status == 405) return {};
  // The folder's parent, the address the user set, is not there to make it in.
  if (made->status == 409) {
    const auto slash = folder.rfind('/');
    return fail(invalid(missing_folder_text(folder.substr(0, slash == std::string::npos ? 0 : slash))));
  }
  return fail(http_status_error(made->status,
                                fmt::format("WebDAV 远端创建目录失败，HTTP 状态码: {}", http_status_text(made->status))));
}

namespace {

// The checks of a restore name the file they read, which here is this restore's private
// copy of a download: the person hears of the backup they chose instead, and of no
// folder of the program's own.
AppError named_as_chosen(const AppError& error, const fs::path& temp, std::string_view file_name) {
  if (error.kind() != AppError::Kind::InvalidArgument) return error;
  std::string text = error.detail();
  const std::string internal = path_text(temp);
  for (auto at = text.find(internal); at != std::string::npos;
       at = text.find(internal, at + file_name.size())) {
    text.replace(at, internal.size(), file_name);
  }
  return AppError::invalid_argument(std::move(text));
}

// Enough that a server keeping only the start of a body shows it.
constexpr std::size_t kWriteProbeBytes = 64 * 1024;

// Read access and a folder are not yet write access: a file is put in the folder, read
// back and removed. A server that keeps a part of what it is sent, or answers with a
// part of what it keeps, fails here rather than at the first upload.
std::optional<std::string> write_probe_problem(const HttpClient& client, const std::string& folder) {
  std::string content(kWriteProbeBytes, '\0');
  randombytes_buf(content.data(), content.size());
  const std::string url =
      folder + "/" + percent_encode_segment(".vorlane-write-test-" + micros_now() + ".tmp");
  HttpRequest put;
  put.method = "PUT";
  put.url = url;
  put.headers.push_back({"Content-Type", "application/octet-stream"});
  put.body = content;
  auto stored = send_with_body_cap(client, std::move(put), kWebdavReplyMaxBytes);
  if (!stored) return fmt::format("WebDAV 写入测试失败: {}", stored.error().message);
  if (!is_2xx(stored->status)) {
    return fmt::format("WebDAV 写入测试失败，HTTP 状态码: {}", http_status_text(stored->status));
  }
  HttpRequest get;
  get.url = url;
  auto read = send_with_body_cap(client, std::move(get), kWebdavReplyMaxBytes);
  HttpRequest remove;
  remove.method = "DELETE";
  remove.url = url;
  (void)send_with_body_cap(client, std::move(remove), kWebdavReplyMaxBytes);
  if (!read) return fmt::format("WebDAV 写入测试失败: {}", read.error().message);
  if (!is_2xx(read->status)) {
    return fmt::format("WebDAV 写入测试失败，HTTP 状态码: {}", http_status_text(read->status));
  }
  if (read->body != content) return std::string("WebDAV 写入测试失败: 读回的内容与写入的不一致");
  return std::nullopt;
}

}  // namespace

WebdavTestResult test_webdav_connection(std::string_view endpoint, std::string_view username,
                                        std::string_view password) {
  const std::string base = normalize_webdav_base(endpoint);
  if (base.empty()) return {false, "服务器地址不能为空"};
  auto client = build_webdav_client(username, password);
  if (!client) return {false, fmt::format("客户端初始化失败: {}", format_app_error(client.error()))};
  auto reply = send_with_body_cap(**client, propfind(base, "0"), kWebdavReplyMaxBytes);
  if (!reply) return {false, fmt::format("连接 WebDAV 服务器失败: {}", reply.error().message)};
  if (is_2xx(reply->status)) {
    // Any server answers 200 to a method it does not know; only a multistatus is WebDAV.
    if (auto why = not_multistatus(*reply)) return {false, fmt::format("该地址不是 WebDAV 服务: {}", *why)};
    // Read access alone is no success: the backups need the folder.
    if (auto ensured = ensure_remote_dir(**client, folder_url(base)); !ensured) {
      return {false, ensured.error().detail()};
    }
    if (auto problem = write_probe_problem(**client, folder_url(base))) return {false, std::move(*problem)};
    return {true, "WebDAV 服务连接成功，具备读写访问权限"};
  }
  if (reply->status == 403) return {false, "无权访问此目录 (HTTP 403 Forbidden)"};
  if (reply->status == 404) return {false, missing_folder_text(base)};
  if (reply->status == 401) return {false, std::string(kCredentialsRefusedText)};
  return {false, fmt::format("WebDAV 响应异常，HTTP 状态码: {}", http_status_text(reply->status))};
}

Result<std::vector<RemoteBackupItem>> parse_backup_listing(std::string_view multistatus,
                                                           std::string_view folder_url) {
  auto doc = parse_multistatus(multistatus);
  if (!doc) return fail(invalid(fmt::format("读取 XML 响应失败: {}", doc.error())));
  const UrlParts folder = split_url(folder_url);
  const std::string folder_path = trimmed_path(percent_decode(folder.path));

  std::vector<const xmlNode*> responses;
  collect_responses(xmlDocGetRootElement(doc->get()), responses);
  std::vector<RemoteBackupItem> items;
  for (const xmlNode* response : responses) {
    const xmlNode* href = first_dav(response, "href");
    if (href == nullptr) continue;
    std::string path = node_text(href);
    if (path.ends_with('/')) continue;  // a collection, whatever its name
    if (const xmlNode* type = first_dav(response, "resourcetype"); type != nullptr && first_dav(type, "collection")) {
      continue;
    }
    // A path on the folder's server, or an absolute address naming that server.
    UrlParts entry = split_url(path);
    if (!entry.origin.empty() && entry.origin != folder.origin) continue;
    if (!entry.path.starts_with('/')) continue;
    const auto slash = entry.path.rfind('/');
    if (trimmed_path(percent_decode(entry.path.substr(0, slash))) != folder_path) continue;
    std::string name = percent_decode(entry.path.substr(slash + 1));
    if (!utf8::is_valid(name) || !plain_file_name(name)) continue;
    if (!name.ends_with(".enc") && !name.ends_with(".db")) continue;
    RemoteBackupItem item;
    item.name = std::move(name);
    item.path = std::move(path);
    if (const xmlNode* length = first_dav(response, "getcontentlength")) item.size = parse_length(node_text(length));
    if (const xmlNode* modified = first_dav(response, "getlastmodified")) item.last_modified = node_text(modified);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const RemoteBackupItem& a, const RemoteBackupItem& b) { return a.name > b.name; });
  return items;
}

Result<std::unique_ptr<SqliteImageStream>> snapshot_database(const fs::path& database) {
  std::error_code ec;
  if (!fs::exists(fs::status(database, ec)) || ec) return std::unique_ptr<SqliteImageStream>();
  if (!utf8::is_valid(database.native())) return fail(invalid("路径非法"));
  auto stream = SqliteImageStream::open(database);
  if (!stream) {
    std::string cause = fmt::format("snapshot {}: {}", database.native(), stream.error());
    return fail(database_write_failure(stream.error(), std::move(cause)));
  }
  return std::move(*stream);
}

// "_002" to "_999": more uploads in one second than anyone makes by hand.
constexpr unsigned kMaxSameSecondUploads = 999;

Result<std::string> upload_webdav_backup(const BackupEnv& env, std::optional<std::string_view> user_id,
                                         const WebdavAccount& account,
                                         const std::optional<std::string>& encryption_password) {
  auto user_dir = resolve_user_data_dir(*env.folders, user_id);
  if (!user_dir) return fail(user_dir.error());
  // A database not in WAL mode is copied aside before it is sent.
  if (auto room = ensure_room_in_dir(*user_dir); !room) return fail(std::move(room.error()));
  const std::string password(
      encryption_password ? trim_unicode_white_space(*encryption_password) : std::string_view());
  // The key is derived while the databases' states are pinned and the folder is read.
  std::future<Result<PackageSealer>> key;
  if (!password.empty()) key = std::async(std::launch::async, [&password] { return PackageSealer::start(password); });
  auto securities = snapshot_database(*user_dir / "securities.db");
  if (!securities) return fail(securities.error());
  auto finance = snapshot_database(*user_dir / "finance.db");
  if (!finance) return fail(finance.error());
  const std::string stamp = local_backup_stamp(env.clock->now_utc()).timestamp;

  const std::string base = normalize_webdav_base(account.endpoint);
  const std::string folder = folder_url(base);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  if (auto ensured = ensure_remote_dir(**client, folder); !ensured) return fail(ensured.error());
  auto present = list_folder(**client, folder);
  if (!present) return fail(present.error());

  std::optional<PackageSealer> sealer;
  if (key.valid()) {
    auto started = key.get();
    if (!started) return fail(started.error());
    sealer = std::move(*started);
  }
  const std::string_view suffix = sealer ? ".enc" : ".raw.enc";
  auto body = UploadBody::open(securities->get(), finance->get(), std::move(sealer));
  if (!body) return fail(body.error());
  // Made while the request is being set up and connected.
  body->start();

  // A backup of the same second as one already there gets the next free "_002", "_003",
  // ... instead of replacing it (the names still sort in the order they were made). The
  // PUT is conditional too, so one that another upload took meanwhile is refused and the
  // next name is tried.
  std::set<std::string> taken;
  for (const RemoteBackupItem& item : *present) taken.insert(item.name);
  const std::uint64_t size = body->size();
  std::string name;
  bool sent = false;
  for (unsigned n = 1;; ++n) {
    name = fmt::format("Vorlane_backup_{}{}", same_second_stamp(stamp, n), suffix);
    if (taken.contains(name)) continue;
    if (n > kMaxSameSecondUploads) return fail(invalid(fmt::format("WebDAV 备份名已全部占用: Vorlane_backup_{}", stamp)));
    if (std::exchange(sent, true) && !body->rewind()) return fail(invalid("上传 WebDAV 备份失败: 无法重读备份内容"));
    HttpRequest put;
    put.method = "PUT";
    put.url = folder + "/" + percent_encode_segment(name);
    put.headers.push_back({"Content-Type", "application/octet-stream"});
    put.headers.push_back({"If-None-Match", "*"});
    put.body_source = HttpBodySource{size, [&](std::span<char> out) { return body->read(out); },
                                     [&] { return body->rewind(); }};
    as_transfer(put, account.limits);
    auto reply = send_with_body_cap(**client, std::move(put), kWebdavReplyMaxBytes);
    if (!reply) return fail(transfer_error(reply.error(), fmt::format("上传 WebDAV 备份失败: {}", reply.error().message)));
    if (reply->status == 412) {
      taken.insert(name);
      continue;
    }
    if (!is_2xx(reply->status)) {
      return fail(http_status_error(reply->status,
                                    fmt::format("WebDAV 上传失败，HTTP 状态码: {}", http_status_text(reply->status))));
    }
    break;
  }
  // A 2xx alone proves nothing (any server says 200): the file must now be listed whole.
  auto listed = list_folder(**client, folder);
  if (!listed) return fail(listed.error());
  const auto it = std::find_if(listed->begin(), listed->end(), [&](const RemoteBackupItem& i) { return i.name == name; });
  if (it == listed->end()) return fail(invalid(fmt::format("WebDAV 上传未生效: 远端目录中没有 {}", name)));
  if (it->size != size) {
    return fail(invalid(fmt::format("WebDAV 上传未生效: 远端文件 {} 为 {} 字节，应为 {} 字节", name, it->size, size)));
  }
  return name;
}

Result<std::vector<RemoteBackupItem>> list_webdav_backups(const WebdavAccount& account) {
  const std::string base = normalize_webdav_base(account.endpoint);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  return list_folder(**client, folder_url(base));
}

Result<FetchedImages> fetch_backup_images(const HttpClient& client, const std::string& url, const WebdavLimits& limits,
                                          bool sealed, const std::optional<std::string>& encryption_password,
                                          const fs::path& securities_out, const fs::path& finance_out) {
  std::optional<std::string_view> seal_password;
  if (sealed && encryption_password) seal_password = trim_unicode_white_space(*encryption_password);
  if (!sealed || seal_password) {
    // With its length announced, the body is unpacked as it arrives: no second copy of
    // it is written and read back.
    std::optional<Unpacker> unpacker;
    bool without_length = false;
    auto streamed = download_backup(client, url, limits, [&](const HttpResponse& head, std::string_view chunk) -> Status {
      if (!unpacker && !without_length) {
        const auto length = head.header("Content-Length");
        const std::uint64_t total = length ? parse_length(*length) : 0;
        if (!length || (total == 0 && *length != "0") || head.header("Content-Encoding")) {
          without_length = true;
          return fail(invalid("no length"));
        }
        unpacker.emplace(total, seal_password, std::array<fs::path, 2>{securities_out, finance_out});
      }
      return unpacker->wants_more() ? unpacker->feed(chunk) : Status{};
    });
    if (!without_length) {
      if (!streamed) return fail(streamed.error());
      if (!unpacker) unpacker.emplace(0, seal_password, std::array<fs::path, 2>{securities_out, finance_out});
      return unpacker->finish();
    }
  }
  // A body of unknown length (or one whose password is missing) lands in a file first.
  auto downloaded = download_backup_file(client, url, limits);
  if (!downloaded) return fail(downloaded.error());
  if (sealed && !seal_password) return fail(invalid("此备份已加密，请输入解密主密码"));
  return unpack_backup_file(*downloaded, seal_password, {securities_out, finance_out});
}

Status restore_webdav_backup(const BackupEnv& env, const RestoreTarget& target, const WebdavAccount& account,
                             std::string_view file_name, const std::optional<std::string>& encryption_password,
                             const RecentDaysRepair& repair) {
  auto user_dir = resolve_user_data_dir(*env.folders, target.user_id);
  if (!user_dir) return fail(user_dir.error());
  if (!plain_file_name(file_name)) return fail(invalid(fmt::format("备份文件名非法: {}", file_name)));

  const std::string base = normalize_webdav_base(account.endpoint);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  const fs::path temps[2] = {*user_dir / fmt::format("temp_restore_sec_{}.db", micros_now()),
                             *user_dir / fmt::format("temp_restore_fin_{}.db", micros_now())};
  // The safety backup's copies are made while the file is fetched and checked; they are
  // put in place (and the older backups pruned) only once the file has passed, so a bad
  // download still takes no safety backup.
  auto safety_copy = std::async(std::launch::async, [&] { return PreparedBackup::copy(env, target.user_id); });
  auto fetched = fetch_backup_images(**client, folder_url(base) + "/" + percent_encode_segment(file_name),
                                     account.limits, is_sealed_name(file_name), encryption_password, temps[0],
                                     temps[1]);
  if (!fetched) return fail(fetched.error());

  // Each non-empty image lies in a private file beside the databases and must pass the
  // checks of a restore before anything local changes.
  struct Half {
    std::uint64_t size;
    fs::path temp;
    const DbPool* pool;
  };
  Half halves[2] = {
      {fetched->securities_size, temps[0], &target.securities},
      {fetched->finance_size, temps[1], &target.finance},
  };
  auto cleanup = [&] {
    for (const Half& h : halves) {
      if (h.size != 0) remove_quietly(h.temp);
    }
  };
  // A bundle with both images empty holds nothing to restore.
  std::vector<RestoreHalf> pair;
  for (const Half& h : halves) {
    if (h.size != 0) pair.push_back(RestoreHalf{h.pool, h.temp, false});
  }
  if (pair.empty()) return fail(invalid(std::string(kNothingToRestoreMessage)));
  // Checked before the safety backup, so that a damaged download takes none; the pair
  // restore then only compares the tables again, the files being this restore's own.
  for (RestoreHalf& h : pair) {
    if (auto checked = check_backup_database(h.file); !checked) {
      cleanup();
      return fail(named_as_chosen(checked.error(), h.file, file_name));
    }
    h.checked_on_its_own = true;
    if (auto fits = check_backup_fits(*h.pool, h.file); !fits) {
      cleanup();
      return fail(named_as_chosen(fits.error(), h.file, file_name));
    }
  }
  auto safety = safety_copy.get();
  if (!safety) {
    cleanup();
    return fail(safety.error());
  }
  if (auto kept = safety->keep(backup_keep_setting(*env.folders, target.user_id)); !kept) {
    cleanup();
    return fail(kept.error());
  }
  const Status outcome = restore_database_pair(pair, *user_dir, "webdav");
  cleanup();
  if (!outcome) {
    AppError error = outcome.error();
    for (const RestoreHalf& h : pair) error = named_as_chosen(error, h.file, file_name);
    return fail(std::move(error));
  }
  if (repair) (void)repair();
  return {};
}

}  // namespace vorlane
