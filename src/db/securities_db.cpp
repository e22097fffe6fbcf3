#include "db/securities_db.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/schema_util.hpp"
#include "db/securities_schema.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

const BuiltinTag kBuiltinTags[18] = {
    {"突破打板", "STRATEGY", "#3b82f6", "Zap"},
    {"趋势低吸", "STRATEGY", "#10b981", "TrendingUp"},
    {"做T套利", "STRATEGY", "#8b5cf6", "Repeat"},
    {"价值定投", "STRATEGY", "#06b6d4", "Shield"},
    {"超跌反弹", "STRATEGY", "#ec4899", "Activity"},
    {"模式内买入", "BUY_LOGIC", "#22c55e", "CheckCircle"},
    {"放量共振", "BUY_LOGIC", "#3b82f6", "BarChart2"},
    {"业绩催化", "BUY_LOGIC", "#eab308", "Award"},
    {"左侧建仓", "BUY_LOGIC", "#6366f1", "Layers"},
    {"止盈达标", "SELL_LOGIC", "#10b981", "DollarSign"},
    {"破位止损", "SELL_LOGIC", "#ef4444", "AlertOctagon"},
    {"逻辑破坏", "SELL_LOGIC", "#f97316", "XCircle"},
    {"冲动减仓", "SELL_LOGIC", "#ec4899", "Slash"},
    {"严格纪律", "PSYCHOLOGY", "#22c55e", "Smile"},
    {"冲动追高", "PSYCHOLOGY", "#ef4444", "Flame"},
    {"恐慌割肉", "PSYCHOLOGY", "#f43f5e", "AlertTriangle"},
    {"死扛不止损", "PSYCHOLOGY", "#dc2626", "Anchor"},
    {"心浮气躁", "PSYCHOLOGY", "#f59e0b", "Frown"},
};

SecuritiesSeedSource builtin_securities_seed() { return SecuritiesSeedSource{builtin_security_rows()}; }

std::string derive_api_code(Market market, std::string_view code) {
  switch (market) {
    case Market::SH:
      return fmt::format("sh{}", code);
    case Market::SZ:
      return fmt::format("sz{}", code);
    case Market::BJ:
      return fmt::format("bj{}", code);
    default:
      return std::string(code);
  }
}

namespace {

Status migrate_platform_columns(const DbPool& pool) {
  auto columns = table_columns(pool, "platforms");
  if (!columns) return fail(std::move(columns.error()));
  if (columns->contains("transfer_fee_rate_sh") && columns->contains("transfer_fee_rate_sz")) return {};
  // The columns and the carried-over rate land together: were the process to stop
  // between them, the next opening would find the columns and never carry the rate.
  // The look is repeated under the write lock, since another process (or a second
  // switch to the same user) may have migrated the file meanwhile.
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    auto present = table_columns(c, "platforms");
    if (!present) return fail(std::move(present.error()));
    const bool has_sh = present->contains("transfer_fee_rate_sh");
    const bool has_sz = present->contains("transfer_fee_rate_sz");
    const bool has_legacy = present->contains("transfer_fee_rate");
    if (!has_sh) {
      if (auto s = c.exec("ALTER TABLE platforms ADD COLUMN transfer_fee_rate_sh TEXT DEFAULT '0.00002'"); !s) return s;
    }
    if (!has_sz) {
      if (auto s = c.exec("ALTER TABLE platforms ADD COLUMN transfer_fee_rate_sz TEXT DEFAULT '0.0'"); !s) return s;
    }
    if (has_legacy && !has_sh) {
      if (auto s = c.exec("UPDATE platforms SET transfer_fee_rate_sh = COALESCE(transfer_fee_rate, '0.00002')"); !s) {
        return s;
      }
    }
    if (has_legacy && !has_sz) {
      if (auto s = c.exec("UPDATE platforms SET transfer_fee_rate_sz = '0.0'"); !s) return s;
    }
    return {};
  });
}

// A statement's other charges got a column of their own (fee_other is a sale's
// withholding tax), and fees_given marks the rows whose fees a statement gave, so that
// a replay of the pair keeps them. Both are appended, as the schema text has them, and
// land together for the same reason as the platform columns.
Status migrate_transaction_fee_columns(const DbPool& pool) {
  auto columns = table_columns(pool, "transactions");
  if (!columns) return fail(std::move(columns.error()));
  if (columns->contains("fee_misc") && columns->contains("fees_given")) return {};
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    auto present = table_columns(c, "transactions");
    if (!present) return fail(std::move(present.error()));
    if (!present->contains("fee_misc")) {
      if (auto s = c.exec("ALTER TABLE transactions ADD COLUMN fee_misc TEXT DEFAULT '0.0'"); !s) return s;
    }
    if (!present->contains("fees_given")) {
      if (auto s = c.exec("ALTER TABLE transactions ADD COLUMN fees_given INTEGER DEFAULT 0"); !s) return s;
    }
    return {};
  });
}

// The seed's texts outlive the statement, so they are bound without a copy.
Status bind_seed_text(sqlite::Statement& stmt, int index, std::optional<std::string_view> value) {
  return value ? stmt.bind_text_unowned(index, *value) : stmt.bind_null(index);
}

Status seed_securities(const DbPool& pool, const Clock& clock, const SecuritiesSeedSource& seed) {
  auto count = count_rows(pool, "SELECT COUNT(1) FROM securities");
  if (!count) return fail(std::move(count.error()));
  if (*count >= 1 || seed.rows.empty()) return {};

  const std::string stamp = now_cst_text(clock);
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    // Another opener of the same file may have seeded it since the first look.
    auto locked_count = count_rows(c, "SELECT COUNT(1) FROM securities");
    if (!locked_count) return fail(std::move(locked_count.error()));
    if (*locked_count >= 1) return {};
    auto stmt = c.prepare(
        "INSERT INTO securities (code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, industry, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const SeedSecurityRow& row : seed.rows) {
      if (auto s = stmt->reset(); !s) return s;
      Status bound = bind_seed_text(*stmt, 1, row.code);
      if (bound) bound = bind_seed_text(*stmt, 2, row.api_code);
      if (bound) bound = bind_seed_text(*stmt, 3, row.name);
      if (bound) bound = bind_seed_text(*stmt, 4, row.pinyin_abbr);
      if (bound) bound = bind_seed_text(*stmt, 5, row.pinyin_full);
      if (bound) bound = bind_seed_text(*stmt, 6, row.market);
      if (bound) bound = bind_seed_text(*stmt, 7, row.sec_type);
      if (bound) bound = bind_seed_text(*stmt, 8, row.industry);
      if (bound) bound = bind_seed_text(*stmt, 9, stamp);
      if (!bound) return bound;
      if (auto s = stmt->run(); !s) return s;
    }
    return {};
  });
}

Status seed_tags(const DbPool& pool, const Clock& clock) {
  // Looked at first without the write lock, so a start with nothing to seed never waits
  // for (or fails on) another program holding the file.
  auto seeded = count_rows(pool, "SELECT COUNT(1) FROM tags");
  if (!seeded) return fail(std::move(seeded.error()));
  if (*seeded >= 1) return {};
  const std::string stamp = now_cst_text(clock);
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    auto count = count_rows(c, "SELECT COUNT(1) FROM tags");
    if (!count) return fail(std::move(count.error()));
    if (*count >= 1) return {};
    auto stmt = c.prepare(
        "INSERT OR IGNORE INTO tags (name, category, color, icon, is_system, created_at) VALUES (?, ?, ?, ?, 1, ?)");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const auto& tag : kBuiltinTags) {
      if (auto s = stmt->reset(); !s) return s;
      Status bound = stmt->bind_text(1, tag.name);
      if (bound) bound = stmt->bind_text(2, tag.category);
      if (bound) bound = stmt->bind_text(3, tag.color);
      if (bound) bound = stmt->bind_text(4, tag.icon);
      if (bound) bound = stmt->bind_text(5, stamp);
      if (!bound) return bound;
      if (auto s = stmt->run(); !s) return s;
    }
    return {};
  });
}

struct NoteRow {
  std::string date;
  std::string note;
  std::string updated_at;
};

Status copy_notes_into_journal(const DbPool& pool) {
  // Nothing to copy (journals already there, or no notes): no write lock is taken.
  auto journals = count_rows(pool, "SELECT COUNT(1) FROM trade_journals");
  if (!journals) return fail(std::move(journals.error()));
  if (*journals >= 1) return {};
  auto notes = count_rows(pool, "SELECT COUNT(1) FROM performance_notes");
  if (notes && *notes == 0) return {};
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    auto count = count_rows(c, "SELECT COUNT(1) FROM trade_journals");
    if (!count) return fail(std::move(count.error()));
    if (*count >= 1) return {};
    auto query = c.prepare("SELECT date, note, updated_at FROM performance_notes ORDER BY date ASC");
    // The notes are a convenience copy; a database whose notes cannot be read still opens.
    if (!query) return {};
    auto insert = c.prepare(
        "INSERT OR IGNORE INTO trade_journals (date, title, content_md, mood_score, created_at, updated_at) "
        "VALUES (?, ?, ?, 3, ?, ?)");
    if (!insert) return fail(std::move(insert.error()));
    bool first = true;
    for (;;) {
      auto step = query->step();
      if (!step) {
        if (first) return {};  // the query itself failed: skip the copy silently
        return fail(std::move(step.error()));
      }
      first = false;
      if (*step == sqlite::Step::Done) break;
      for (int i = 0; i < 3; ++i) {
        if (query->column_type(i) != sqlite::ColumnType::Text) {
          return fail(AppError::db(fmt::format("performance_notes: column {} is not text", query->column_name(i))));
        }
      }
      if (auto s = insert->reset(); !s) return s;
      Status bound = insert->bind_text(1, query->column_text(0));
      if (bound) bound = insert->bind_text(2, kJournalTitleFromNotes);
      if (bound) bound = insert->bind_text(3, query->column_text(1));
      if (bound) bound = insert->bind_text(4, query->column_text(2));
      if (bound) bound = insert->bind_text(5, query->column_text(2));
      if (!bound) return bound;
      if (auto s = insert->run(); !s) return s;
    }
    return {};
  });
}

// Indexes that came after the first schema, for the ledger's hot reads: the rows of one
// trade cycle in date order (the position rebuild and a sale's tax lots), and the
// transaction list newest first, so its first page is read without sorting every row.
// The cycle's index carries the figures every read along it takes (the position
// rebuild, the holdings' open cycles, the T statistics, the closed cycles' fees and the
// clearance records' sold shares), so those reads never seek into the table for a row:
// on a ledger of years, a seek per trade was most of each read. It serves every look-up
// by cycle_id alone too, so the older indexes on that column (alone, and then with the
// date) only cost each write their upkeep and are dropped from files that have them.
// Then the running state of each open cycle (services/ledger/cycle_state.hpp),
// derived from the transactions and replayed from them whenever it is missing or stale.
// The quotes are read along one security's days far more often than they are written
// (the replay reads every close of each held span, the holdings their last seven): an
// index that carries the close answers those reads from the index alone, without a seek
// into the table for each row.
constexpr std::string_view kLaterIndexes =
    "CREATE INDEX IF NOT EXISTS idx_transactions_cycle_rows ON transactions(cycle_id, txn_date, id, txn_type, "
    "quantity, amount, fee_total, fee_tax, price, platform_id, security_id);"
    "DROP INDEX IF EXISTS idx_transactions_cycle;"
    "DROP INDEX IF EXISTS idx_transactions_cycle_date;"
    "CREATE INDEX IF NOT EXISTS idx_transactions_date ON transactions(txn_date, id);"
    "CREATE INDEX IF NOT EXISTS idx_quotes_security_date_close ON quotes(security_id, trade_date, close);"
    "CREATE TABLE IF NOT EXISTS ledger_cycle_state (cycle_id INTEGER PRIMARY KEY, last_transaction_id INTEGER NOT "
    "NULL, quantity INTEGER NOT NULL, cost TEXT NOT NULL, first_lot INTEGER NOT NULL, next_lot INTEGER NOT NULL) "
    "STRICT;"
    "CREATE TABLE IF NOT EXISTS ledger_cycle_lots (cycle_id INTEGER NOT NULL, seq INTEGER NOT NULL, trade_day TEXT "
    "NOT NULL, quantity TEXT NOT NULL, dividend TEXT NOT NULL, PRIMARY KEY (cycle_id, seq)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS quotes_close_series (security_id INTEGER PRIMARY KEY, through_date TEXT NOT NULL, "
    "closes BLOB NOT NULL) STRICT;"
    // The trading days an account's daily row valued a held security without that day's
    // close (a stand-in close: the last one before, or the trade price), written by the
    // replay with the rows; and per account the earliest such day a close has since
    // arrived for, which the next recalculation replays from (the trigger below).
    "CREATE TABLE IF NOT EXISTS daily_pnl_unpriced (security_id INTEGER NOT NULL, date TEXT NOT NULL, platform_id "
    "INTEGER NOT NULL, PRIMARY KEY (security_id, date, platform_id)) STRICT, WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS idx_daily_pnl_unpriced_platform ON daily_pnl_unpriced(platform_id, date);"
    "CREATE TABLE IF NOT EXISTS daily_pnl_due (platform_id INTEGER PRIMARY KEY, from_date TEXT NOT NULL) STRICT;"
    // A balance set by editing the account, by the day it was set: the replay books the
    // change on that day, so the days before keep the cash they had.
    "CREATE TABLE IF NOT EXISTS platform_balance_edits (id INTEGER PRIMARY KEY AUTOINCREMENT, platform_id INTEGER "
    "NOT NULL REFERENCES platforms(id), edited_on TEXT NOT NULL, change TEXT NOT NULL) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_platform_balance_edits_platform ON platform_balance_edits(platform_id, "
    "edited_on);"
    // The one-time repairs of data an older version left, by name, once each is done.
    "CREATE TABLE IF NOT EXISTS securities_upgrades (name TEXT PRIMARY KEY, done_at TEXT NOT NULL) STRICT;"
    // The kept books of each account (services/pnl/kept_books.hpp): its cash and shares
    // after every entry dated on or before a day, so that a replay starts from the last
    // one before its first day rather than from the account's first trade. The triggers
    // below drop every book a change of the ledger makes stale.
    "CREATE TABLE IF NOT EXISTS daily_pnl_books (platform_id INTEGER NOT NULL, date TEXT NOT NULL, month_end "
    "INTEGER NOT NULL, cash TEXT NOT NULL, first_activity TEXT NOT NULL, shares TEXT NOT NULL, PRIMARY KEY "
    "(platform_id, date)) STRICT, WITHOUT ROWID;"
    // The flows after a book, read along the account's days.
    "CREATE INDEX IF NOT EXISTS idx_platform_fund_flows_platform_date ON platform_fund_flows(platform_id, "
    "occurred_at, id);";

// A book holds every entry dated on or before its day. A write of an entry the replay
// reads drops the account's books from the entry's day on (both days, for an update
// that moves it); an entry whose date is not in the one form the app stores (a time
// with a fraction or a zone, a date alone, not a text) drops all of them, since the
// day-bounded reads after a book could count it on the wrong side of the book. An
// update that changes none of the columns the replay reads keeps them. Each trigger is
// run whole, as its body holds a ';'.
// The day of a stored date-time from which a write makes the books stale, as SQL.
std::string book_day(std::string_view column) {
  return fmt::format(
      "CASE WHEN typeof({0}) = 'text' AND {0} GLOB "
      "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' THEN substr({0}, 1, 10) ELSE '' "
      "END",
      column);
}

// The same for a balance edit's day.
std::string edit_day(std::string_view column) {
  return fmt::format(
      "CASE WHEN typeof({0}) = 'text' AND {0} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN {0} ELSE '' END",
      column);
}

struct LedgerTable {
  std::string_view table;
  std::string_view columns;  // those the replay reads
  std::string (*day)(std::string_view);
  std::string_view day_column;
};

constexpr LedgerTable kLedgerTables[] = {
    {"transactions", "platform_id, txn_date, security_id, txn_type, quantity, amount, price", book_day, "txn_date"},
    {"platform_fund_flows", "platform_id, occurred_at, flow_type, amount", book_day, "occurred_at"},
    {"platform_balance_edits", "platform_id, edited_on, change", edit_day, "edited_on"},
};

std::vector<std::string> ledger_book_triggers() {
  std::vector<std::string> out;
  for (const LedgerTable& t : kLedgerTables) {
    auto drop = [&](std::string_view row) {
      return fmt::format("DELETE FROM daily_pnl_books WHERE platform_id = {0}.platform_id AND date >= {1};", row,
                         t.day(fmt::format("{}.{}", row, t.day_column)));
    };
    out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_books_after_insert AFTER INSERT ON {0} BEGIN {1} END",
                              t.table, drop("NEW")));
    out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_books_after_delete AFTER DELETE ON {0} BEGIN {1} END",
                              t.table, drop("OLD")));
    std::string changed;
    for (std::string_view rest = t.columns; !rest.empty();) {
      const auto comma = rest.find(", ");
      if (!changed.empty()) changed += " OR ";
      changed += fmt::format("OLD.{0} IS NOT NEW.{0}", rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    out.push_back(fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0}_books_after_update AFTER UPDATE OF {1} ON {0} WHEN {2} BEGIN {3} {4} END",
        t.table, t.columns, changed, drop("OLD"), drop("NEW")));
  }
  out.push_back(
      "CREATE TRIGGER IF NOT EXISTS platforms_books_after_delete AFTER DELETE ON platforms BEGIN DELETE FROM "
      "daily_pnl_books WHERE platform_id = OLD.id; END");
  return out;
}

// Each security's closes kept as one blob (services/pnl/close_series.hpp), derived from
// its quotes rows up to through_date. Any write of such a row, by any program that opens
// the file, drops the series in the same statement, so a kept series never disagrees
// with the rows it was made from; a close settled after through_date leaves it standing
// and is read from the quotes. An update that changes none of the three columns (a
// refresh that writes the same close) keeps it. A trigger's body holds a ';', so each is
// run whole rather than split into statements.
constexpr std::string_view kQuoteSeriesTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS quotes_close_series_after_insert AFTER INSERT ON quotes BEGIN DELETE FROM "
    "quotes_close_series WHERE security_id = NEW.security_id AND NEW.trade_date <= through_date; END",
    "CREATE TRIGGER IF NOT EXISTS quotes_close_series_after_update AFTER UPDATE OF security_id, trade_date, close ON "
    "quotes WHEN OLD.security_id IS NOT NEW.security_id OR OLD.trade_date IS NOT NEW.trade_date OR OLD.close IS NOT "
    "NEW.close BEGIN DELETE FROM quotes_close_series WHERE (security_id = OLD.security_id AND OLD.trade_date <= "
    "through_date) OR (security_id = NEW.security_id AND NEW.trade_date <= through_date); END",
    "CREATE TRIGGER IF NOT EXISTS quotes_close_series_after_delete AFTER DELETE ON quotes BEGIN DELETE FROM "
    "quotes_close_series WHERE security_id = OLD.security_id AND OLD.trade_date <= through_date; END",
    // A close stored for a security some account's rows were valued without makes those
    // rows due from the first such day on or after the close.
    "CREATE TRIGGER IF NOT EXISTS quotes_daily_pnl_due_after_insert AFTER INSERT ON quotes BEGIN INSERT INTO "
    "daily_pnl_due (platform_id, from_date) SELECT platform_id, MIN(date) FROM daily_pnl_unpriced WHERE "
    "security_id = NEW.security_id AND date >= NEW.trade_date GROUP BY platform_id ON CONFLICT(platform_id) DO "
    "UPDATE SET from_date = MIN(from_date, excluded.from_date); END",
};

}  // namespace

Status create_quote_series_triggers(sqlite::Connection& conn) {
  for (std::string_view trigger : kQuoteSeriesTriggers) {
    if (auto s = conn.exec(trigger); !s) return s;
  }
  return {};
}

Result<bool> drop_quote_series_triggers(sqlite::Connection& conn) {
  auto count = conn.prepare(
      "SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND name IN "
      "('quotes_close_series_after_insert', 'quotes_close_series_after_update', 'quotes_close_series_after_delete', "
      "'quotes_daily_pnl_due_after_insert')");
  if (!count) return fail(count.error());
  auto step = count->step();
  if (!step) return fail(step.error());
  if (count->column_i64(0) == 0) return false;
  count = sqlite::Statement();
  if (auto s = conn.exec("DROP TRIGGER IF EXISTS quotes_close_series_after_insert; DROP TRIGGER IF EXISTS "
                         "quotes_close_series_after_update; DROP TRIGGER IF EXISTS quotes_close_series_after_delete; DROP TRIGGER IF "
                         "EXISTS quotes_daily_pnl_due_after_insert");
      !s) {
    return fail(s.error());
  }
  return true;
}

Status create_ledger_book_triggers(sqlite::Connection& conn) {
  for (const std::string& trigger : ledger_book_triggers()) {
    if (auto s = conn.exec(trigger); !s) return s;
  }
  return {};
}

Result<bool> drop_ledger_book_triggers(sqlite::Connection& conn) {
  bool had = false;
  for (const std::string& trigger : ledger_book_triggers()) {
    constexpr std::string_view kHead = "CREATE TRIGGER IF NOT EXISTS ";
    const std::string_view rest = std::string_view(trigger).substr(kHead.size());
    const std::string name(rest.substr(0, rest.find(' ')));
    auto found = conn.prepare("SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' AND name = ?");
    if (!found) return fail(found.error());
    if (auto bound = found->bind_text(1, name); !bound) return fail(bound.error());
    auto step = found->step();
    if (!step) return fail(step.error());
    if (*step != sqlite::Step::Row) continue;
    had = true;
    found = sqlite::Statement();
    if (auto s = conn.exec("DROP TRIGGER IF EXISTS " + name); !s) return fail(s.error());
  }
  return had;
}

Status create_later_securities_schema(sqlite::Connection& conn) {
  if (auto s = conn.exec(kLaterIndexes); !s) return s;
  if (auto s = create_ledger_book_triggers(conn); !s) return s;
  return create_quote_series_triggers(conn);
}

namespace {

// Older versions stored the running bar of a day still trading as that day's close, and
// the settlement trusts a stored bar of its day. The days no settlement has made final
// (after the last settled one; without any, today) may still hold such bars: they go
// once, at the first opening by this version, and are asked for again where the replay
// or the settlement lacks them.
Status drop_unsettled_day_bars(const DbPool& pool, const Clock& clock) {
  constexpr std::string_view kDone = "SELECT 1 FROM securities_upgrades WHERE name = 'unsettled_day_bars'";
  // Read first: an opening with nothing to repair takes no write lock, so it never
  // waits for another program that holds one.
  auto done = pool.with_connection([&](sqlite::Connection& c) -> Result<bool> {
    auto stmt = c.prepare(kDone);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    return *step == sqlite::Step::Row;
  });
  if (!done) return fail(std::move(done.error()));
  if (*done) return {};
  const std::string today = format_date(today_cst(clock));
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    auto again = c.prepare(kDone);
    if (!again) return fail(std::move(again.error()));
    auto step = again->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Row) return {};
    again = sqlite::Statement();
    auto drop = c.prepare(
        "DELETE FROM quotes WHERE trade_date > COALESCE((SELECT MAX(trade_date) FROM market_settlement_log), "
        "date(?1, '-1 day'))");
    if (!drop) return fail(std::move(drop.error()));
    if (auto s = drop->bind_text(1, today); !s) return s;
    if (auto s = drop->run(); !s) return s;
    auto mark = c.prepare("INSERT INTO securities_upgrades (name, done_at) VALUES ('unsettled_day_bars', ?)");
    if (!mark) return fail(std::move(mark.error()));
    if (auto s = mark->bind_text(1, today); !s) return s;
    return mark->run();
  });
}

}  // namespace

Status migrate_securities_db(const DbPool& pool, const Clock& clock, const SecuritiesSeedSource& seed) {
  if (auto s = execute_script(pool, kSecuritiesSchema); !s) return s;
  if (auto s = migrate_platform_columns(pool); !s) return s;
  if (auto s = migrate_transaction_fee_columns(pool); !s) return s;
  if (auto s = pool.with_connection([](sqlite::Connection& c) { return create_later_securities_schema(c); }); !s) {
    return s;
  }
  if (auto s = drop_unsettled_day_bars(pool, clock); !s) return s;
  if (auto s = seed_securities(pool, clock, seed); !s) return s;
  if (auto s = seed_tags(pool, clock); !s) return s;
  return copy_notes_into_journal(pool);
}

}  // namespace vorlane
