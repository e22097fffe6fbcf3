// Broker accounts (platforms): their fee rates, cash balance, margin settings, default
// flag and note. The rows live in the current user's securities.db; these functions
// take the pool (or, inside a ledger write, the open transaction's connection).
//
// Create defaults, stored as these texts: commission rates 0.0003, stamp tax 0.001, SH
// transfer fee 0.00002, SZ transfer fee 0, minimum fee 5, balance 0, margin rate
// 0.0001, margin ratio 0.5, margin and used margin limit 0, single-stock limit 0.25,
// forced liquidation 1.3, warning line 1.5, both flags off, no note. Nothing given is
// validated or trimmed: the ledger records what the trader says their account charges.
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/ledger_inputs.hpp"

namespace vorlane {

// Every platform, by id ascending. One row that does not decode fails the whole list.
Result<std::vector<Platform>> list_platforms(const DbPool& pool);

// NotFound "平台 {id}" when there is no such row.
Result<Platform> load_platform(const DbPool& pool, std::int64_t id);
// The same, on the connection of an open transaction.
Result<Platform> load_platform_tx(sqlite::Connection& conn, std::int64_t id);

// Inserts the account with every absent value at its default and replies with the row
// read back. A name already in use fails on the table's uniqueness rule (DbError).
Result<Platform> create_platform(const DbPool& pool, const Clock& clock, const CreatePlatformInput& input);

// Merges the given values into the stored row and writes it back, stamping updated_at,
// all inside one BEGIN IMMEDIATE transaction: a balance that a recorded trade moved in
// between cannot be overwritten by the value this edit read. A given balance replaces
// the cash directly (no fund flow, no snapshot). Replies with the row as written.
Result<Platform> update_platform(const DbPool& pool, const Clock& clock, const UpdatePlatformInput& input);

// Leaves exactly the platform `id` flagged as default, in one transaction. An id that
// names no platform is NotFound "平台 {id}" and changes no flag: clearing every flag
// for it would leave the trader without a default account while reporting success.
Status set_default_platform(const DbPool& pool, std::int64_t id);

}  // namespace vorlane
