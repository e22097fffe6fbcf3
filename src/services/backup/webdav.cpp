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
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/percent_decoding.hpp"
#include "core/utf8.hpp"
#include "db/sqlite_copy.hpp"
#include "db/unicode_text.hpp"
#include "services/backup/backup_files.hpp"
#include "services/backup/backup_package.hpp"
#include "services/backup/backup_time.hpp"
#include "services/backup/database_restore.hpp"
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

// The body of a GET in an unnamed private temporary file, at most `limits.restore_max_bytes`,
// then read back whole: the file is sized once instead of a buffer growing with the
// transfer, and nothing of it is left when the process dies.
Result<std::string> download_backup_file(const HttpClient& client, std::string url, const WebdavLimits& limits) {
  auto dir = private_temp_dir();
  if (!dir) return fail(invalid(fmt::format("临时文件写入失败: {}", dir.error())));
  std::string name = (*dir / "webdav-restore-XXXXXX").string();
  UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(errno))));
  ::unlink(name.c_str());

  HttpRequest get;
  get.url = std::move(url);
  as_transfer(get, limits);
  std::uint64_t written = 0;
  long refused_status = 0;
  bool too_large = false;
  int write_error = 0;
  get.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    if (!is_2xx(head.status)) {
      refused_status = head.status;  // its page is not read
      return false;
    }
    if (chunk.size() > limits.restore_max_bytes - written) {
      too_large = true;
      return false;
    }
    while (!chunk.empty()) {
      const ssize_t n = ::write(file.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = n < 0 ? errno : ENOSPC;
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    return true;
  };
  auto reply = client.send(get);
  if (too_large) {
    return fail(invalid(fmt::format("WebDAV 备份文件过大（上限 {} 字节）", limits.restore_max_bytes)));
  }
  if (write_error != 0) return fail(invalid(fmt::format("临时文件写入失败: {}", errno_text(write_error))));
  if (refused_status == 0 && reply && !is_2xx(reply->status)) refused_status = reply->status;
  if (refused_status != 0) {
    return fail(invalid(fmt::format("WebDAV 下载失败，HTTP 状态码: {}", http_status_text(refused_status))));
  }
  if (!reply) return fail(invalid(fmt::format("下载 WebDAV 备份失败: {}", reply.error().message)));

  std::string body(static_cast<std::size_t>(written), '\0');
  std::size_t read = 0;
  while (read < body.size()) {
    const ssize_t n = ::pread(file.get(), body.data() + read, body.size() - read, static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(invalid(fmt::format("读取 WebDAV 响应数据失败: {}", errno_text(n < 0 ? errno : EIO))));
    read += static_cast<std::size_t>(n);
  }
  return body;
}

// The folder's PROPFIND of depth 1, its backup files; a missing folder lists none.
Result<std::vector<RemoteBackupItem>> list_folder(const HttpClient& client, const std::string& folder) {
  auto reply = send_with_body_cap(client, propfind(folder, "1"), kWebdavListingMaxBytes);
  if (!reply && reply.error().kind == HttpError::Kind::Aborted) {
    return fail(invalid("读取 XML 响应失败: 响应超过 16 MiB"));
  }
  if (!reply) return fail(invalid(fmt::format("获取远端备份列表失败: {}", reply.error().message)));
  if (reply->status == 404) return std::vector<RemoteBackupItem>{};
  if (!is_2xx(reply->status)) {
    return fail(invalid(fmt::format("WebDAV 列表查询失败，HTTP 状态码: {}", http_status_text(reply->status))));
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
  if (!made) return fail(invalid(fmt::format("WebDAV 远端目录创建请求失败: {}", made.error().message)));
  if (is_2xx(made->status) || made->status == 405) return {};
  return fail(invalid(fmt::format("WebDAV 远端创建目录失败，HTTP 状态码: {}", http_status_text(made->status))));
}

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
    return {true, "WebDAV 服务连接成功，具备读写访问权限"};
  }
  if (reply->status == 403) return {false, "无权访问此目录 (HTTP 403 Forbidden)"};
  if (reply->status == 401) return {false, "身份认证失败：账号或应用密码错误 (HTTP 401)"};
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

Result<std::string> snapshot_database(const fs::path& database) {
  std::error_code ec;
  if (!fs::exists(fs::status(database, ec)) || ec) return std::string();
  const fs::path temp = database.parent_path() / fmt::format("{}.tmp_snap_{}.db", database.stem().native(), micros_now());
  if (!utf8::is_valid(temp.native())) return fail(invalid("路径非法"));
  if (auto copied = copy_sqlite_database(database, temp); !copied) {
    return fail(AppError::db(fmt::format("snapshot {}: {}", database.native(), copied.error())));
  }
  auto bytes = read_whole_file(temp);
  remove_quietly(temp);
  if (!bytes) return fail(invalid(fmt::format("读取快照文件失败: {}", bytes.error())));
  return std::move(*bytes);
}

Result<std::string> upload_webdav_backup(const BackupEnv& env, std::optional<std::string_view> user_id,
                                         const WebdavAccount& account,
                                         const std::optional<std::string>& encryption_password) {
  auto user_dir = resolve_user_data_dir(*env.folders, user_id);
  if (!user_dir) return fail(user_dir.error());
  std::string body;
  {
    auto securities = snapshot_database(*user_dir / "securities.db");
    if (!securities) return fail(securities.error());
    auto finance = snapshot_database(*user_dir / "finance.db");
    if (!finance) return fail(finance.error());
    auto bundle = build_backup_bundle(*securities, *finance);
    if (!bundle) return fail(bundle.error());
    body = std::move(*bundle);
  }
  const std::string stamp = local_backup_stamp(env.clock->now_utc()).timestamp;
  const std::string_view password =
      encryption_password ? trim_unicode_white_space(*encryption_password) : std::string_view();
  std::string name;
  if (!password.empty()) {
    auto sealed = encrypt_backup_package(password, body);
    if (!sealed) return fail(sealed.error());
    body = std::move(*sealed);
    name = fmt::format("Vorlane_backup_{}.enc", stamp);
  } else {
    name = fmt::format("Vorlane_backup_{}.raw.enc", stamp);
  }

  const std::string base = normalize_webdav_base(account.endpoint);
  const std::string folder = folder_url(base);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  if (auto ensured = ensure_remote_dir(**client, folder); !ensured) return fail(ensured.error());

  const std::uint64_t size = body.size();
  HttpRequest put;
  put.method = "PUT";
  put.url = folder + "/" + percent_encode_segment(name);
  put.headers.push_back({"Content-Type", "application/octet-stream"});
  put.body = std::move(body);
  as_transfer(put, account.limits);
  auto reply = send_with_body_cap(**client, std::move(put), kWebdavReplyMaxBytes);
  if (!reply) return fail(invalid(fmt::format("上传 WebDAV 备份失败: {}", reply.error().message)));
  if (!is_2xx(reply->status)) {
    return fail(invalid(fmt::format("WebDAV 上传失败，HTTP 状态码: {}", http_status_text(reply->status))));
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

Status restore_webdav_backup(const BackupEnv& env, const RestoreTarget& target, const WebdavAccount& account,
                             std::string_view file_name, const std::optional<std::string>& encryption_password,
                             const RecentDaysRepair& repair) {
  auto user_dir = resolve_user_data_dir(*env.folders, target.user_id);
  if (!user_dir) return fail(user_dir.error());
  if (!plain_file_name(file_name)) return fail(invalid(fmt::format("备份文件名非法: {}", file_name)));

  const std::string base = normalize_webdav_base(account.endpoint);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  auto downloaded =
      download_backup_file(**client, folder_url(base) + "/" + percent_encode_segment(file_name), account.limits);
  if (!downloaded) return fail(downloaded.error());
  std::string bundle = std::move(*downloaded);
  if (is_sealed_name(file_name)) {
    if (!encryption_password) return fail(invalid("此备份已加密，请输入解密主密码"));
    auto opened = decrypt_backup_package(trim_unicode_white_space(*encryption_password), bundle);
    if (!opened) return fail(opened.error());
    bundle = std::move(*opened);
  }
  auto images = parse_backup_bundle(bundle);
  if (!images) return fail(images.error());

  // Each non-empty image goes to a private file beside the databases and must pass the
  // checks of a restore before anything local changes.
  struct Half {
    std::string_view image;
    fs::path temp;
    const DbPool* pool;
  };
  Half halves[2] = {
      {images->securities, *user_dir / fmt::format("temp_restore_sec_{}.db", micros_now()), &target.securities},
      {images->finance, *user_dir / fmt::format("temp_restore_fin_{}.db", micros_now()), &target.finance},
  };
  auto cleanup = [&] {
    for (const Half& h : halves) {
      if (!h.image.empty()) remove_quietly(h.temp);
    }
  };
  for (const Half& h : halves) {
    if (h.image.empty()) continue;
    if (auto written = write_private_file(h.temp, h.image); !written) {
      cleanup();
      return fail(invalid(fmt::format("临时文件写入失败: {}", written.error())));
    }
  }
  // A bundle with both images empty holds nothing to restore.
  std::vector<RestoreHalf> pair;
  for (const Half& h : halves) {
    if (!h.image.empty()) pair.push_back(RestoreHalf{h.pool, h.temp});
  }
  if (pair.empty()) return fail(invalid(std::string(kNothingToRestoreMessage)));
  for (const RestoreHalf& h : pair) {
    if (auto checked = check_backup_database(h.file); !checked) {
      cleanup();
      return fail(checked.error());
    }
    if (auto fits = check_backup_fits(*h.pool, h.file); !fits) {
      cleanup();
      return fail(fits.error());
    }
  }
  if (auto safety = run_backup(env, target.user_id, backup_keep_setting(*env.folders, target.user_id)); !safety) {
    cleanup();
    return fail(safety.error());
  }
  const Status outcome = restore_database_pair(pair, *user_dir, "webdav");
  cleanup();
  if (!outcome) return outcome;
  if (repair) (void)repair();
  return {};
}

}  // namespace vorlane
