/*
 * Defines the one SQL text that creates the tables for accounts, securities, trades, quotes, daily
 * results, tags and journals, with their indexes. Most rows hang on platforms and securities by
 * id, and a transaction may also point to a trade cycle and carry tags through a link table.
 * Prices, amounts and rates are kept as decimal text, so storing them brings no binary rounding,
 * but SQL compares them as strings: '10.0' sorts before '9.0' unless cast. The include must stay,
 * because its extern declaration gives the constant external linkage, which a const at namespace
 * scope otherwise lacks.
 */
#include "db/securities_schema.hpp"

namespace vorlane {

// transactions may name trade_cycles before that table exists, since SQLite looks up a foreign
// key's parent when rows are written; references and cascades act only on connections with
// foreign_keys on. The partial unique index allows one OPEN cycle per platform and security beside
// any number of CLOSED ones, so a cycle must be closed before the next opens. fee_misc and
// fees_given stand last, where ALTER TABLE would append them, which keeps column order equal in
// new and migrated files. Default times are UTC+8: 16:30 UTC on 1 March is stored as 00:30 on 2
// March.
const std::string_view kSecuritiesSchema = R"SQL(
CREATE TABLE IF NOT EXISTS platforms (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    commission_rate_stock TEXT DEFAULT '0.0003',
    commission_rate_fund TEXT DEFAULT '0.0003',
    tax_rate TEXT DEFAULT '0.001',
    transfer_fee_rate_sh TEXT DEFAULT '0.00002',
    transfer_fee_rate_sz TEXT DEFAULT '0.0',
    min_fee TEXT DEFAULT '5.0',
    balance TEXT DEFAULT '0.0',
    enable_margin INTEGER DEFAULT 0,
    margin_rate TEXT DEFAULT '0.0001',
    margin_ratio TEXT DEFAULT '0.5',
    margin_limit TEXT DEFAULT '0.0',
    used_margin_limit TEXT DEFAULT '0.0',
    single_stock_limit TEXT DEFAULT '0.25',
    force_liquidation_line TEXT DEFAULT '1.3',
    warning_line TEXT DEFAULT '1.5',
    is_default INTEGER DEFAULT 0,
    updated_at TEXT,
    note TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS securities (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    api_code TEXT,
    name TEXT NOT NULL,
    pinyin_abbr TEXT,
    pinyin_full TEXT,
    market TEXT NOT NULL,
    sec_type TEXT NOT NULL,
    industry TEXT,
    current_price TEXT DEFAULT '0.0',
    prev_close TEXT DEFAULT '0.0',
    updated_at TEXT,
    note TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS security_industry_cache (
    code TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    industry TEXT,
    fetched_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
) STRICT;

CREATE TABLE IF NOT EXISTS transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    cycle_id INTEGER REFERENCES trade_cycles(id),
    txn_date TEXT NOT NULL,
    txn_type TEXT NOT NULL,
    price TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    amount TEXT NOT NULL,
    fee_total TEXT DEFAULT '0.0',
    fee_commission TEXT DEFAULT '0.0',
    fee_tax TEXT DEFAULT '0.0',
    fee_transfer TEXT DEFAULT '0.0',
    fee_other TEXT DEFAULT '0.0',
    note TEXT,
    related_id INTEGER,
    fee_misc TEXT DEFAULT '0.0',
    fees_given INTEGER DEFAULT 0
) STRICT;

CREATE TABLE IF NOT EXISTS trade_cycles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    security_id INTEGER NOT NULL REFERENCES securities(id),
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    status TEXT NOT NULL DEFAULT 'OPEN' CHECK(status IN ('OPEN', 'CLOSED')),
    start_date TEXT NOT NULL,
    end_date TEXT,
    total_buy_amount TEXT DEFAULT '0.0',
    total_sell_amount TEXT DEFAULT '0.0',
    total_dividend_amount TEXT DEFAULT '0.0',
    total_cost TEXT DEFAULT '0.0',
    total_revenue TEXT DEFAULT '0.0',
    net_profit TEXT DEFAULT '0.0',
    return_rate TEXT DEFAULT '0.0',
    annualized_return_rate TEXT DEFAULT '0.0',
    buy_count INTEGER DEFAULT 0,
    sell_count INTEGER DEFAULT 0,
    dividend_count INTEGER DEFAULT 0,
    holding_days INTEGER DEFAULT 0,
    avg_buy_price TEXT DEFAULT '0.0',
    avg_sell_price TEXT DEFAULT '0.0',
    created_at TEXT DEFAULT (datetime('now', '+8 hours')),
    updated_at TEXT DEFAULT (datetime('now', '+8 hours'))
) STRICT;

CREATE TABLE IF NOT EXISTS quotes (
    security_id INTEGER NOT NULL REFERENCES securities(id),
    trade_date TEXT NOT NULL,
    open TEXT,
    high TEXT,
    low TEXT,
    close TEXT NOT NULL,
    volume INTEGER,
    PRIMARY KEY (security_id, trade_date)
) STRICT;

CREATE TABLE IF NOT EXISTS positions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    quantity INTEGER NOT NULL,
    average_cost TEXT NOT NULL,
    updated_at TEXT,
    UNIQUE(platform_id, security_id)
) STRICT;

CREATE TABLE IF NOT EXISTS daily_pnl (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    date TEXT NOT NULL,
    platform_id INTEGER REFERENCES platforms(id),
    total_asset TEXT NOT NULL,
    net_inflow TEXT NOT NULL DEFAULT '0.0',
    daily_profit TEXT NOT NULL,
    total_profit TEXT NOT NULL,
    daily_return_rate TEXT NOT NULL DEFAULT '0.0',
    net_value TEXT NOT NULL DEFAULT '1.0',
    updated_at TEXT DEFAULT (datetime('now', '+8 hours')),
    UNIQUE(date, platform_id)
) STRICT;

CREATE TABLE IF NOT EXISTS holding_daily_snapshots (
    trade_date TEXT NOT NULL,
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    daily_profit TEXT NOT NULL,
    updated_at TEXT DEFAULT (datetime('now', '+8 hours')),
    PRIMARY KEY(trade_date, platform_id, security_id)
) STRICT;

CREATE TABLE IF NOT EXISTS performance_notes (
    platform_id INTEGER NOT NULL DEFAULT 0,
    date TEXT NOT NULL,
    note TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (platform_id, date)
) STRICT;

CREATE TABLE IF NOT EXISTS market_settlement_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_date TEXT NOT NULL UNIQUE,
    settled_at TEXT NOT NULL,
    updated_count INTEGER NOT NULL DEFAULT 0,
    reason TEXT NOT NULL
) STRICT;

CREATE TABLE IF NOT EXISTS platform_fund_flows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    flow_type TEXT NOT NULL,
    amount TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    created_at TEXT NOT NULL,
    note TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS platform_balance_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    platform_id INTEGER NOT NULL REFERENCES platforms(id),
    balance TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    note TEXT
) STRICT;

CREATE UNIQUE INDEX IF NOT EXISTS idx_trade_cycles_open_unique
    ON trade_cycles(platform_id, security_id) WHERE status = 'OPEN';

CREATE INDEX IF NOT EXISTS idx_trade_cycles_close_date ON trade_cycles(end_date);

CREATE INDEX IF NOT EXISTS idx_transactions_psd ON transactions(platform_id, security_id, txn_date);

CREATE INDEX IF NOT EXISTS idx_quotes_trade_date ON quotes(trade_date);

CREATE INDEX IF NOT EXISTS idx_holding_daily_snapshots_trade_date ON holding_daily_snapshots(trade_date);

CREATE INDEX IF NOT EXISTS idx_market_settlement_trade_date ON market_settlement_log(trade_date);

CREATE INDEX IF NOT EXISTS idx_performance_notes_date ON performance_notes(date);

CREATE INDEX IF NOT EXISTS idx_security_industry_cache_expires_at ON security_industry_cache(expires_at);

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    category TEXT NOT NULL CHECK(category IN ('STRATEGY', 'BUY_LOGIC', 'SELL_LOGIC', 'PSYCHOLOGY', 'CUSTOM')),
    color TEXT NOT NULL DEFAULT '#6366f1',
    icon TEXT,
    is_system INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now', '+8 hours'))
) STRICT;

CREATE TABLE IF NOT EXISTS transaction_tags (
    transaction_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    created_at TEXT DEFAULT (datetime('now', '+8 hours')),
    PRIMARY KEY (transaction_id, tag_id)
) STRICT;

CREATE TABLE IF NOT EXISTS trade_journals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    date TEXT NOT NULL UNIQUE,
    title TEXT,
    content_md TEXT NOT NULL,
    mood_score INTEGER DEFAULT 3,
    created_at TEXT DEFAULT (datetime('now', '+8 hours')),
    updated_at TEXT DEFAULT (datetime('now', '+8 hours'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_transaction_tags_txn ON transaction_tags(transaction_id);

CREATE INDEX IF NOT EXISTS idx_transaction_tags_tag ON transaction_tags(tag_id);

CREATE INDEX IF NOT EXISTS idx_trade_journals_date ON trade_journals(date);

-- Days on which the history service answered for a security without a bar (it did not
-- trade that day): the daily replay does not ask for them again.
CREATE TABLE IF NOT EXISTS quote_missing_days (
    security_id INTEGER NOT NULL,
    trade_date TEXT NOT NULL,
    PRIMARY KEY (security_id, trade_date)
) STRICT, WITHOUT ROWID;
)SQL";

}  // namespace vorlane
