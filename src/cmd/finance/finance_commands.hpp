// Commands of the personal-finance ledger: categories, records, the record list and the
// dashboard, all on the current user's finance.db.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_finance_commands(CommandTable& table);

}  // namespace vorlane
