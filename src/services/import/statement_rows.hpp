// One statement row's texts turned into a preview row with its messages; the file and
// the pasted-text parsers differ only in their wording and the platform rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/models/analysis.hpp"
#include "services/import/header_mapping.hpp"
#include "services/import/import_preview.hpp"

namespace vorlane {

// The thirteen field texts of a row; an absent cell is the empty text.
struct StatementRowTexts {
  std::string date, platform, code, name, type, price, quantity, amount, commission, tax, transfer, other, time;
  std::optional<std::string> note;
};

// The texts of a data row by the header's field map (note: the cell as read, none when
// blank).
StatementRowTexts mapped_row_texts(const std::vector<std::string>& row, const FieldMap& map);

struct RowWording {
  std::string_view bad_date;
  std::optional<std::string_view> no_platform;  // none: an empty platform is no fault
  std::string_view no_code;
  std::string_view bad_type_prefix;  // followed by the type text in single quotes
};
inline constexpr RowWording kFileRowWording{"交易日期格式无效", "券商平台不能为空", "证券代码不能为空",
                                            "未识别的交易类型: "};
inline constexpr RowWording kPastedRowWording{"未识别到有效交易日期", std::nullopt, "未提取到有效证券代码",
                                              "未识别交易方向: "};

// Normalises and checks the texts and adds the row. `platform` is used as the row's
// platform name when given (the pasted text's default), else the trimmed platform text.
// `line_problem`, when given, is a fault of the line as a whole, listed after the
// code's messages.
void add_statement_row(ImportPreviewBuilder& builder, std::uint64_t row_index, const StatementRowTexts& texts,
                       const RowWording& wording, std::optional<std::string_view> platform_override = {},
                       std::optional<std::string_view> line_problem = {});

}  // namespace vorlane
