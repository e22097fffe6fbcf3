// Errors are values: every operation that can fail returns std::expected<T, AppError>.
// Nothing is thrown across a function that a command can call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlane {

class AppError {
 public:
  // The first five are the kinds every caller has always known. Network, PermissionDenied
  // and Refused say what happened where an argument error would mislead: a service that
  // could not be reached, a password or right the request lacked, and a request the
  // stored data forbids (an account that still has trades). Each carries its message as
  // InvalidArgument does.
  enum class Kind { Db, Analysis, InvalidArgument, NotFound, DateParse, Network, PermissionDenied, Refused, DiskFull };

  // The cause of a database or analysis failure is kept for diagnostics only; it never
  // reaches the text form, a reply or a log line.
  static AppError db(std::string cause = {}) { return AppError(Kind::Db, std::move(cause)); }
  // A database another program holds locked past the busy wait: still a database error,
  // but its text tells the person to retry instead of suggesting damage.
  static AppError db_busy(std::string cause = {}) {
    AppError e(Kind::Db, std::move(cause));
    e.busy_ = true;
    return e;
  }
  bool is_busy() const { return busy_; }
  // "磁盘空间不足": a write refused because the disk (or the person's quota) has no room
  // left, whichever road it took (a database statement, a file, a copy): one text for
  // all of them, since the person's remedy is the same. The cause stays hidden.
  static AppError disk_full(std::string cause = {}) { return AppError(Kind::DiskFull, std::move(cause)); }
  bool is_disk_full() const { return kind_ == Kind::DiskFull; }
  // The same, where the person must hear what waits for the room: "磁盘空间不足: {shown}".
  static AppError disk_full_shown(std::string shown, std::string cause = {}) {
    AppError e(Kind::DiskFull, std::move(cause));
    e.shown_ = std::move(shown);
    return e;
  }
  // A database error about one file the person must hear of (damaged, cannot be
  // opened): its text names the file, "数据库错误: {shown}", while the cause stays hidden.
  static AppError db_file(std::string shown, std::string cause = {}) {
    AppError e(Kind::Db, std::move(cause));
    e.shown_ = std::move(shown);
    return e;
  }
  const std::string& shown() const { return shown_; }
  static AppError analysis(std::string cause = {}) { return AppError(Kind::Analysis, std::move(cause)); }
  static AppError invalid_argument(std::string message) {
    return AppError(Kind::InvalidArgument, std::move(message));
  }
  // "网络错误: {}": a service that could not be reached or broke off, or every source of
  // one download or list failing so.
  static AppError network(std::string message) { return AppError(Kind::Network, std::move(message)); }
  // "权限不足: {}": a wrong password, or a server refusing the credentials or the right.
  static AppError permission_denied(std::string message) {
    return AppError(Kind::PermissionDenied, std::move(message));
  }
  // "操作被拒绝: {}": a well-formed request that the stored data does not allow.
  static AppError refused(std::string message) { return AppError(Kind::Refused, std::move(message)); }
  static AppError not_found(std::string what) { return AppError(Kind::NotFound, std::move(what)); }
  static AppError date_parse(std::string text) { return AppError(Kind::DateParse, std::move(text)); }

  Kind kind() const { return kind_; }
  // The carried text: the message, the missing record, the bad date text, or the hidden cause.
  const std::string& detail() const { return detail_; }

  // "参数错误: {}" and friends; see format_app_error.
  std::string text() const;
  // The variant's name and its content, for diagnostics of a failed start-up.
  std::string debug_text() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  bool busy_ = false;
  std::string shown_;
};

std::string format_app_error(const AppError& error);

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// The system's answers for a write that found no room: the disk is full (ENOSPC) or the
// person's quota is used up (EDQUOT).
bool is_out_of_space(int error_number);

inline constexpr std::string_view kDiskFullText = "磁盘空间不足";

// The object a command rejects with. Written as a generic map: keys sorted by name
// (code, detail, message), detail null when absent.
struct CommandError {
  std::string code;
  std::string message;
  std::optional<std::string> detail;

  bool operator==(const CommandError&) const = default;
};

CommandError to_command_error(AppError error);

// A rejection carried as a bare JSON string, for the commands whose front-end callers
// read the message text directly.
struct PlainError {
  std::string message;
};

}  // namespace vorlane
