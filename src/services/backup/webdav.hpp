// The WebDAV side of the backups: the transport (a client with Basic authentication,
// the base URL, the remote folder "/Vorlane" and its creation), the connection test,
// and the upload, listing and restore of backup files in that folder.
//
// Time limits: PROPFIND and MKCOL 10 s to connect and 30 s in all; PUT and GET 10 s to
// connect and then only a stall limit (under 1 KiB/s for 30 s), since a large backup on
// a slow link cannot meet any fixed whole-request limit.
//
// A listing is read with a namespace-aware XML parser (no network, no entity
// substitution, at most 16 MiB), so the "DAV:" elements are found under any prefix and
// with attributes, as Apache and lighttpd write them.
//
// Every failure is an AppError::invalid_argument with the texts below, except database
// failures (AppError::db) and the errors of the local backup and restore passed on.
#pragma once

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
#include "services/backup/local_backup.hpp"
#include "services/backup/local_restore.hpp"
#include "services/net/http_client.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

inline constexpr std::string_view kRemoteBackupFolder = "Vorlane";

// Trimmed of white space (Unicode) and of every trailing "/".
std::string normalize_webdav_base(std::string_view endpoint);

// Errors: "创建 HTTP 客户端失败: {}".
Result<std::unique_ptr<HttpClient>> build_webdav_client(std::string_view username, std::string_view password);

// PROPFIND (Depth 0) on the folder, and MKCOL when that does not answer 2xx. MKCOL 2xx
// and 405 (it exists) are success; anything else, 409 (a parent is missing) included,
// fails: "WebDAV 远端目录创建请求失败: {}", "WebDAV 远端创建目录失败，HTTP 状态码: {}".
Status ensure_remote_dir(const HttpClient& client, const std::string& folder_url);

struct WebdavTestResult {
  bool success = false;
  std::string message;
};
template <>
inline constexpr auto kRecord<WebdavTestResult> = record<WebdavTestResult>(
    "WebdavTestResult", field("success", &WebdavTestResult::success), field("message", &WebdavTestResult::message));

WebdavTestResult test_webdav_connection(std::string_view endpoint, std::string_view username,
                                        std::string_view password);

struct WebdavAccount {
  std::string endpoint;
  std::string username;
  std::string password;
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
// name first. Errors: "读取 XML 响应失败: {}".
Result<std::vector<RemoteBackupItem>> parse_backup_listing(std::string_view multistatus);

// A consistent copy of the database's bytes (empty when the file does not exist), made
// through a temporary file beside it that is gone again on return.
Result<std::string> snapshot_database(const std::filesystem::path& database);

// Uploads both databases of the user; the remote file name. Sealed when the trimmed
// encryption password is not empty.
Result<std::string> upload_webdav_backup(const BackupEnv& env, std::optional<std::string_view> user_id,
                                         const WebdavAccount& account,
                                         const std::optional<std::string>& encryption_password);

Result<std::vector<RemoteBackupItem>> list_webdav_backups(const WebdavAccount& account);

// Fetches the file, opens it, checks both images, takes a safety backup (its failure
// ends the restore), then restores each non-empty image (an empty one leaves its
// database as it is). Errors beyond the Part's: "备份文件名非法: {}" for a name that is
// not one plain path segment.
Status restore_webdav_backup(const BackupEnv& env, const RestoreTarget& target, const WebdavAccount& account,
                             std::string_view file_name, const std::optional<std::string>& encryption_password,
                             const RecentDaysRepair& repair);

}  // namespace vorlane
