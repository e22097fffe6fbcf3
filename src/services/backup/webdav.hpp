// The WebDAV side of the backups: the transport (a client with Basic authentication,
// the base URL, the remote folder "/Vorlane" and its creation), the connection test,
// and the upload, listing and restore of backup files in that folder.
//
// Time limits: PROPFIND and MKCOL 10 s to connect and 30 s in all; PUT and GET 10 s to
// connect, a stall limit (under 1 KiB/s for 30 s) and 30 min in all, since a large
// backup on a slow link cannot meet a short whole-request limit, yet no transfer may
// run on without end.
//
// Body caps: the reply to a PROPFIND of depth 0, an MKCOL or a PUT 1 MiB; a listing
// 16 MiB; the restore's download 4 GiB (a bundle past that cannot be restored).
//
// Backups move in pieces, never whole in memory: an upload is copied from pinned states
// of the databases and sealed as it is sent, and a download is unsealed and split into the image
// files as it arrives, so a command needs the same few MiB (and Argon2's 19 MiB) for a
// database of any size.
//
// Only a server that answers PROPFIND with a 207 multistatus counts as WebDAV: a server
// that answers 200 to every method is reported as what it is, and an upload counts only
// once the folder lists the file with its size. A multistatus is read with a
// namespace-aware XML parser (no network, no entity substitution), so the "DAV:"
// elements are found under any prefix and with attributes, as Apache and lighttpd write
// them.
//
// Every failure is an AppError::invalid_argument with the texts below, except database
// failures (AppError::db) and the errors of the local backup and restore passed on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/sqlite_image_stream.hpp"
#include "services/backup/local_backup.hpp"
#include "services/backup/local_restore.hpp"
#include "services/net/http_client.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

inline constexpr std::string_view kRemoteBackupFolder = "Vorlane";

inline constexpr std::size_t kWebdavReplyMaxBytes = 1024 * 1024;
inline constexpr std::size_t kWebdavListingMaxBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kWebdavRestoreMaxBytes = 4ull * 1024 * 1024 * 1024;
inline constexpr std::chrono::minutes kWebdavTransferTimeout{30};

// The limits of one command's transfers; tests shorten them.
struct WebdavLimits {
  std::uint64_t restore_max_bytes = kWebdavRestoreMaxBytes;
  std::chrono::milliseconds transfer_timeout = kWebdavTransferTimeout;
};

// Trimmed of white space (Unicode) and of every trailing "/", and every byte a URL may
// not hold as it is (a blank, a control character, any byte of a non-ASCII character,
// one of "\"<>\\^`{|}", a "%" that does not start "%XX") written "%XX". An address
// typed already encoded stays as it is: "备份 1" and "%E5%A4%87%E4%BB%BD%201" give the
// same base.
std::string normalize_webdav_base(std::string_view endpoint);

// Errors: "创建 HTTP 客户端失败: {}".
Result<std::unique_ptr<HttpClient>> build_webdav_client(std::string_view username, std::string_view password);

// PROPFIND (Depth 0) on the folder, and MKCOL when that does not answer a 207 multistatus.
// MKCOL 2xx and 405 (it exists) are success; 409 (its parent, the address the user set,
// is missing) fails "远端目录不存在: {that path, decoded}"; anything else fails:
// "WebDAV 远端目录创建请求失败: {}", "WebDAV 远端创建目录失败，HTTP 状态码: {}".
Status ensure_remote_dir(const HttpClient& client, const std::string& folder_url);

struct WebdavTestResult {
  bool success = false;
  std::string message;
};
template <>
inline constexpr auto kRecord<WebdavTestResult> = record<WebdavTestResult>(
    "WebdavTestResult", field("success", &WebdavTestResult::success), field("message", &WebdavTestResult::message));

// Success only when the base answers PROPFIND with a multistatus, the folder exists or
// is made, and a file put in it reads back whole (it is then deleted). A 2xx other than
// 207, or a 207 that is no multistatus: "该地址不是 WebDAV 服务: PROPFIND 返回 {status}"
// or "该地址不是 WebDAV 服务: {parser's text}"; a base the server does not have (404):
// "远端目录不存在: {its path, decoded}"; a write refused or not read back whole:
// "WebDAV 写入测试失败，HTTP 状态码: {}", "WebDAV 写入测试失败: {}".
WebdavTestResult test_webdav_connection(std::string_view endpoint, std::string_view username,
                                        std::string_view password);

struct WebdavAccount {
  std::string endpoint;
  std::string username;
  std::string password;
  WebdavLimits limits{};
};

struct RemoteBackupItem {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> last_modified;
  bool operator==(const RemoteBackupItem&) const = default;
};
template <>
inline constexpr auto kRecord<RemoteBackupItem> = record<RemoteBackupItem>(
    "RemoteBackupItem", field("name", &RemoteBackupItem::name), field("path", &RemoteBackupItem::path),
    field("size", &RemoteBackupItem::size), field("lastModified", &RemoteBackupItem::last_modified));

// The backup files (names ending ".enc" or ".db") of a PROPFIND multistatus, newest
// name first. Kept are only entries directly inside the folder `folder_url` names, on its
// host: an href of another host, one below a sub-folder, a collection (by its resource
// type or a trailing "/"), and a name that is not one plain segment (".", "..", a "/" or
// "\\" or a control character once decoded) are left out. Errors: "读取 XML 响应失败: {}".
Result<std::vector<RemoteBackupItem>> parse_backup_listing(std::string_view multistatus,
                                                           std::string_view folder_url);

// A consistent image of a database, pinned now and copied as it is read (no file of it
// is written unless the database is not in WAL mode); none when the database does not
// exist. Errors: "路径非法", AppError::db when it cannot be opened.
Result<std::unique_ptr<SqliteImageStream>> snapshot_database(const std::filesystem::path& database);

// The two images of a fetched backup, each in its own private file (none for an empty
// image), and their sizes.
struct FetchedImages {
  std::uint64_t securities_size = 0;
  std::uint64_t finance_size = 0;
};

// Downloads the remote file and unpacks its images into the two paths, opening it with
// the trimmed password when it is sealed, piece by piece as the body arrives. A body
// whose length the server does not announce (or a sealed one without a password, which
// is refused once it is there) goes to an unnamed private temporary file first. A package
// that does not authenticate leaves no image file behind. Errors: those of the download, "此备份已加密，请输入解密主密码"
// (sealed, no password), those of the package and of the bundle, "临时文件写入失败: {}".
Result<FetchedImages> fetch_backup_images(const HttpClient& client, const std::string& url, const WebdavLimits& limits,
                                          bool sealed, const std::optional<std::string>& encryption_password,
                                          const std::filesystem::path& securities_out,
                                          const std::filesystem::path& finance_out);

// Uploads both databases of the user; the remote file name. Sealed when the trimmed
// encryption password is not empty. Both databases' states are pinned first and the
// body is copied from them and sealed as it is sent, so memory stays the same whatever
// the size of the databases, and writes meanwhile change nothing of what is sent. The folder is listed afterwards: without the file
// at its size the upload failed, "WebDAV 上传未生效: 远端目录中没有 {name}" or "WebDAV
// 上传未生效: 远端文件 {name} 为 {n} 字节，应为 {m} 字节".
Result<std::string> upload_webdav_backup(const BackupEnv& env, std::optional<std::string_view> user_id,
                                         const WebdavAccount& account,
                                         const std::optional<std::string>& encryption_password);

Result<std::vector<RemoteBackupItem>> list_webdav_backups(const WebdavAccount& account);

// Fetches the file and unpacks its images (fetch_backup_images, at most the limit's
// bytes: "WebDAV 备份文件过大（上限 {n} 字节）"), checks both images, takes a safety backup
// (copied while the file is fetched and checked, put in place only once both images have
// passed; its failure ends the restore), then restores each non-empty image (an empty one leaves
// its database as it is). Also refused: "备份文件名非法: {}" for a name that is not one
// plain path segment.
Status restore_webdav_backup(const BackupEnv& env, const RestoreTarget& target, const WebdavAccount& account,
                             std::string_view file_name, const std::optional<std::string>& encryption_password,
                             const RecentDaysRepair& repair);

}  // namespace vorlane
