/*
 * Maps each error kind to its code, Chinese label and diagnostic name, and builds from that one
 * table what the person reads and what a command rejects with. The reply takes its detail from the
 * same text the person sees, so a cause hidden there stays out of the reply too.
 */
#include "core/error.hpp"

#include <cerrno>

namespace vorlane {
namespace {

struct KindRow {
  const char* code;
  const char* label;
  const char* debug_name;
};

KindRow row_of(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Db:
      return {"DB_ERROR", "数据库错误", "DbError"};
    case AppError::Kind::Analysis:
      return {"ANALYSIS_ERROR", "数据分析错误", "AnalysisError"};
    case AppError::Kind::InvalidArgument:
      return {"INVALID_ARGUMENT", "参数错误", "InvalidArgument"};
    case AppError::Kind::NotFound:
      return {"NOT_FOUND", "记录不存在", "NotFound"};
    case AppError::Kind::DateParse:
      return {"DATE_PARSE_ERROR", "时间解析失败", "DateParse"};
    case AppError::Kind::Network:
      return {"NETWORK_ERROR", "网络错误", "Network"};
    case AppError::Kind::PermissionDenied:
      return {"PERMISSION_DENIED", "权限不足", "PermissionDenied"};
    case AppError::Kind::Refused:
      return {"REFUSED", "操作被拒绝", "Refused"};
    case AppError::Kind::DiskFull:
      return {"DISK_FULL", "磁盘空间不足", "DiskFull"};
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks a row.
  return {"DB_ERROR", "数据库错误", "DbError"};
}

}  // namespace

std::string AppError::text() const {
  const KindRow row = row_of(kind_);
  // The order decides: busy beats everything, then a shown text, then the bare label for kinds
  // whose detail is a hidden cause. Thus db("x") gives "数据库错误", while not_found("x") gives "记录不存在:
  // x".
  if (busy_) return "数据库正被其他程序占用，请稍后重试";
  if (!shown_.empty()) return std::string(row.label) + ": " + shown_;
  if (kind_ == Kind::Db || kind_ == Kind::Analysis || kind_ == Kind::DiskFull) return row.label;
  return std::string(row.label) + ": " + detail_;
}

// Includes the cause that text() withholds, so its result belongs in diagnostics only.
std::string AppError::debug_text() const {
  return std::string(row_of(kind_).debug_name) + "(" + detail_ + ")";
}

bool is_out_of_space(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

std::string format_app_error(const AppError& error) { return error.text(); }

CommandError to_command_error(AppError error) {
  const KindRow row = row_of(error.kind());
  return CommandError{row.code, row.label, error.text()};
}

}  // namespace vorlane
