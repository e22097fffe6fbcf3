// Statement text pasted from a trading program, a web page or a spreadsheet. With a
// header line among the first five, the lines below it are read by their columns;
// without one every line is read on its own by what its cells look like.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"

namespace vorlane {

inline constexpr std::string_view kDefaultStatementPlatform = "默认券商";

// Tab-separated, else comma-separated (every piece trimmed and kept), else the words
// between runs of Unicode white space.
std::vector<std::string> split_statement_line(std::string_view line);

// InvalidArgument "剪贴板内容为空" or "剪贴板中未提取到有效文本行"; DbError when the
// stored keys cannot be read. Undated lines take today's date in the machine's zone.
Result<ImportPreview> parse_statement_text(std::string_view text, const std::optional<std::string>& default_platform,
                                           const DbPool& pool, const Clock& clock);

}  // namespace vorlane
