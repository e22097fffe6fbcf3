// The xlsx template of the statement layout the import recognises: one sheet, twelve
// headers and a sample buy and sale, every sample cell a text.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace vorlane {

inline constexpr const char* kImportTemplateSheetName = "证券交易记录导入模板";

// Creates or replaces the file. InvalidArgument "保存模板文件失败: {}" with the writer's
// text when it cannot be saved (no file is left then), or the writer's own text.
Status write_import_template(const std::filesystem::path& path);

}  // namespace vorlane
