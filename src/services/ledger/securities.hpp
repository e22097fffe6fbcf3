// The securities master list as the ledger reads it: the whole list for the front end
// and one row inside a ledger write. The list is filled elsewhere (the list
// synchronisation, the close settlement); nothing here writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/ledger.hpp"

namespace vorlane {

// Every row, ordered by code in byte order (000001 before 399001 before 600000). A row
// that does not decode (an unknown market or type, a price that is not decimal text)
// fails the whole list with DbError.
Result<std::vector<Security>> list_securities(const DbPool& pool);

// NotFound "证券 {id}" when there is no such row.
Result<Security> load_security_tx(sqlite::Connection& conn, std::int64_t id);

}  // namespace vorlane
