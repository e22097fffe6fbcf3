// The schema of a user's "securities.db": 16 STRICT tables and 11 indexes.
//
// Every statement is IF NOT EXISTS, so the text runs on every opening and changes
// nothing on a database that already has it; columns added after a table was first
// created reach older files only through the column migrations. The text holds ';' only
// as statement terminators, because execute_script splits it there.
#pragma once

#include <string_view>

namespace vorlane {

extern const std::string_view kSecuritiesSchema;

}  // namespace vorlane
