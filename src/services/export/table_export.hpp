// Database tables into one xlsx workbook, one worksheet per table, under the labels of
// the user's field mapping ("export_field_mapping.json"), with a few stored codes shown
// in words. Each database is read in one read transaction, so a workbook is one snapshot
// of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "services/export/xlsx_writer.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

// A JSON object of labels (or of nested maps) by name.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static JsonResult<std::map<std::string, T>> read(const JsonIn& in) {
    if (!in.value().is_object()) return std::unexpected(in.invalid_type("a map"));
    std::map<std::string, T> out;
    for (auto it = in.value().begin(); it != in.value().end(); ++it) {
      auto v = JsonCodec<T>::read(in.child(it.value()));
      if (!v) return std::unexpected(v.error());
      out.emplace(it.key(), std::move(*v));
    }
    return out;
  }
  static void write(JsonOut& out, const std::map<std::string, T>& v) {
    out.begin_object();
    for (const auto& [key, value] : v) {
      out.key(key);
      JsonCodec<T>::write(out, value);
    }
    out.end_object();
  }
};

struct ExportFieldMappingConfig {
  std::map<std::string, std::string> tables;
  std::map<std::string, std::map<std::string, std::string>> columns;
};

template <>
inline constexpr auto kRecord<ExportFieldMappingConfig> = record_with_defaults<ExportFieldMappingConfig>(
    "ExportFieldMappingConfig", field("tables", &ExportFieldMappingConfig::tables),
    field("columns", &ExportFieldMappingConfig::columns));

struct FinanceExportFilter {
  std::vector<std::string> months;
};

template <>
inline constexpr auto kRecord<FinanceExportFilter> =
    record<FinanceExportFilter>("FinanceExportFilter", field("months", &FinanceExportFilter::months));

// Read afresh at every export; a missing file is first written with two empty maps.
// "读取字段映射配置失败: {}", "字段映射配置格式非法: {}"; folder or write failures carry the
// system's text alone.
Result<ExportFieldMappingConfig> load_export_field_mapping(const KnownFolders& folders,
                                                           std::optional<std::string_view> user_id);

// The sheets of one database ("sec" or "fin"), by table name; tables and columns whose
// names are not ASCII letters, digits and "_" are left out. With months, tables that
// have a date column keep only the rows of those months. Sheet names are unique within
// the call, case ignored as the writer compares: a taken name gets the next free "_n".
Result<std::vector<ExportSheet>> export_tables(const DbPool& pool, std::string_view database_key,
                                               const ExportFieldMappingConfig& mapping,
                                               const std::optional<std::vector<std::string>>& months);

// Both databases, securities first. NotFound "未发现可导出的数据表" without any table.
Result<std::string> export_all_system_data(const KnownFolders& folders, const Clock& clock,
                                           std::optional<std::string_view> user_id, const DbPool& securities,
                                           const DbPool& finance,
                                           const std::optional<std::string>& export_path);
// finance.db only, optionally by month. NotFound "未发现可导出的理财数据表".
Result<std::string> export_finance_system_data(const KnownFolders& folders, const Clock& clock,
                                               std::optional<std::string_view> user_id, const DbPool& finance,
                                               const std::optional<std::string>& export_path,
                                               const std::optional<FinanceExportFilter>& filter);

}  // namespace vorlane
