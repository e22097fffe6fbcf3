// Bringing a user's "securities.db" to the current schema at every opening, and filling
// what must never be empty: the securities list, the built-in tags and the journal
// copied from the older performance notes. There is no version number: every step
// decides from what the database holds, so a step whose table is not empty does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/seed_data/builtin_securities.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// Where the securities seed comes from: the program's built-in table, or a test's own.
struct SecuritiesSeedSource {
  std::span<const SeedSecurityRow> rows;
};

// The built-in table (db/seed_data/builtin_securities.hpp).
SecuritiesSeedSource builtin_securities_seed();

struct BuiltinTag {
  std::string_view name;
  std::string_view category;
  std::string_view color;
  std::string_view icon;
};
extern const BuiltinTag kBuiltinTags[18];

inline constexpr std::string_view kJournalTitleFromNotes = "每日交易复盘";

// The quote-service code when the list gives none: the lower-case market and the code
// for SH, SZ and BJ, the bare code elsewhere.
std::string derive_api_code(Market market, std::string_view code);

// Columns a migration appended to a table after it was first created, with a default
// for the rows before them: a backup written before the migration lacks them, and a
// restore fills them with their defaults.
struct AppendedColumn {
  std::string_view table;
  std::string_view column;
};
inline constexpr AppendedColumn kSecuritiesAppendedColumns[] = {{"transactions", "fee_misc"},
                                                                {"transactions", "fees_given"}};

// Tables of derived data in a form no reader of an export could use (the kept close
// series are blobs): an export of the tables leaves them out.
inline constexpr std::string_view kUnexportedSecuritiesTables[] = {"quotes_close_series", "daily_pnl_books"};

// What came after the first schema, on one connection: the later indexes, the derived
// tables (the open cycles' running state, the kept close series) and the triggers that
// keep the close series true to the quotes. Idempotent. Errors: DbError.
Status create_later_securities_schema(sqlite::Connection& conn);

// The triggers that drop a kept close series on a write of its quotes. A restore that
// copies a backup's rows, its series with them, sets them aside for the copy: dropping
// answers whether the file had them (a finance file has none), to make them again after.
Status create_quote_series_triggers(sqlite::Connection& conn);
Result<bool> drop_quote_series_triggers(sqlite::Connection& conn);

// The triggers that drop an account's kept books on a write of its ledger; set aside by
// a restore in the same way.
Status create_ledger_book_triggers(sqlite::Connection& conn);
Result<bool> drop_ledger_book_triggers(sqlite::Connection& conn);

// Schema, platform columns, securities list, tags, journal copy; in that order. Every
// seed is one transaction, all or nothing: a row the database refuses leaves the table
// empty, and the next opening tries again. Errors: DbError.
Status migrate_securities_db(const DbPool& pool, const Clock& clock, const SecuritiesSeedSource& seed);

}  // namespace vorlane
