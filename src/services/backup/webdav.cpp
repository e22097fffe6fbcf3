#include "services/backup/webdav.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sodium.h>

#include <algorithm>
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

namespace vorlane {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::size_t kListingCap = 16u * 1024u * 1024u;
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

HttpRequest propfind(std::string url, std::string_view depth) {
  HttpRequest r;
  r.method = "PROPFIND";
  r.url = std::move(url);
  r.headers.push_back({"Depth", std::string(depth)});
  return r;
}

// PUT and GET: no whole-request limit, only the stall limit.
void as_transfer(HttpRequest& r) {
  r.timeout = chr::milliseconds(0);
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

}  // namespace


std::string normalize_webdav_base(std::string_view endpoint) {
  std::string_view s = trim_unicode_white_space(endpoint);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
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
  if (auto found = client.send(propfind(folder, "0")); found && is_2xx(found->status)) return {};
  HttpRequest mkcol;
  mkcol.method = "MKCOL";
  mkcol.url = folder;
  auto made = client.send(mkcol);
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
  auto reply = (*client)->send(propfind(base, "0"));
  if (!reply) return {false, fmt::format("连接 WebDAV 服务器失败: {}", reply.error().message)};
  if (is_2xx(reply->status)) {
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

Result<std::vector<RemoteBackupItem>> parse_backup_listing(std::string_view multistatus) {
  init_xml_once();
  if (multistatus.size() > kListingCap) return fail(invalid("读取 XML 响应失败: 响应超过 16 MiB"));
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return fail(invalid("读取 XML 响应失败: out of memory"));
  // No network, no entity substitution, no DTD loading; errors are read from the context.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, multistatus.data(), static_cast<int>(multistatus.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    std::string why = e && e->message ? std::string(trim_unicode_white_space(e->message)) : "malformed XML";
    xmlFreeParserCtxt(ctxt);
    return fail(invalid(fmt::format("读取 XML 响应失败: {}", why)));
  }
  xmlFreeParserCtxt(ctxt);
  struct DocFree {
    xmlDocPtr d;
    ~DocFree() { xmlFreeDoc(d); }
  } guard{doc};
  // A multistatus never declares entities; a document that does is refused rather
  // than expanded.
  if (doc->intSubset != nullptr) return fail(invalid("读取 XML 响应失败: 不接受带 DTD 的响应"));

  std::vector<const xmlNode*> responses;
  collect_responses(xmlDocGetRootElement(doc), responses);
  std::vector<RemoteBackupItem> items;
  for (const xmlNode* response : responses) {
    const xmlNode* href = first_dav(response, "href");
    if (href == nullptr) continue;
    std::string path = node_text(href);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = percent_decode(segment);
    if (!utf8::is_valid(name)) name = segment;
    if (name.empty()) continue;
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

  HttpRequest put;
  put.method = "PUT";
  put.url = folder + "/" + percent_encode_segment(name);
  put.headers.push_back({"Content-Type", "application/octet-stream"});
  put.body = std::move(body);
  as_transfer(put);
  auto reply = (*client)->send(put);
  if (!reply) return fail(invalid(fmt::format("上传 WebDAV 备份失败: {}", reply.error().message)));
  if (!is_2xx(reply->status)) {
    return fail(invalid(fmt::format("WebDAV 上传失败，HTTP 状态码: {}", http_status_text(reply->status))));
  }
  return name;
}

Result<std::vector<RemoteBackupItem>> list_webdav_backups(const WebdavAccount& account) {
  const std::string base = normalize_webdav_base(account.endpoint);
  auto client = build_webdav_client(account.username, account.password);
  if (!client) return fail(client.error());
  HttpRequest request = propfind(folder_url(base), "1");
  std::string body;
  bool too_large = false;
  request.on_body = [&](const HttpResponse&, std::string_view chunk) {
    if (body.size() + chunk.size() > kListingCap) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto reply = (*client)->send(request);
  if (too_large) return fail(invalid("读取 XML 响应失败: 响应超过 16 MiB"));
  if (!reply) return fail(invalid(fmt::format("获取远端备份列表失败: {}", reply.error().message)));
  if (reply->status == 404) return std::vector<RemoteBackupItem>{};
  if (!is_2xx(reply->status)) {
    return fail(invalid(fmt::format("WebDAV 列表查询失败，HTTP 状态码: {}", http_status_text(reply->status))));
  }
  return parse_backup_listing(body);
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
  HttpRequest get;
  get.url = folder_url(base) + "/" + percent_encode_segment(file_name);
  as_transfer(get);
  auto reply = (*client)->send(get);
  if (!reply) return fail(invalid(fmt::format("下载 WebDAV 备份失败: {}", reply.error().message)));
  if (!is_2xx(reply->status)) {
    return fail(invalid(fmt::format("WebDAV 下载失败，HTTP 状态码: {}", http_status_text(reply->status))));
  }
  std::string bundle = std::move(reply->body);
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
