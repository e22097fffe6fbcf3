/*
 * Runs SELECT statements, most of them built from literals, on an in-memory SQLite connection and
 * checks how their rows become typed records. A query passes through the fixture's helpers: the
 * statement is prepared, read_rows turns its rows into records, and the outcome is reduced to one
 * record or to the error text. Tests compare that outcome by field, by JSON text or by joined
 * text, so exact error wordings are part of the contract. The literal's form decides the storage
 * class of a column, which lets a test offer TEXT, INTEGER, REAL, BLOB or NULL without creating a
 * table. Tables appear where stored rows, aggregates or a changed column order matter.
 */
#include "db/row.hpp"

#include <gtest/gtest.h>

#include "domain/models/analysis.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/ledger_rows.hpp"
#include "domain/models/market_pnl_rows.hpp"
#include "domain/models/statistics_rows.hpp"
#include "domain/models/tags_journal.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/cycle_views/clearance_records.hpp"

namespace vorlane {
namespace {

// Gives each test its own connection. An in-memory database belongs to its connection, so tables
// made in one test are not seen by another.
class RowTest : public ::testing::Test {
 protected:
  // A fatal assertion here stops GoogleTest from running the test body, so no test goes on with a
  // connection that failed to open.
  void SetUp() override {
    auto c = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().debug_text();
    conn_ = std::move(*c);
  }

  // Accepts several statements in one text, separated by semicolons. ASSERT returns only from this
  // helper: the failure is recorded, but the caller continues with its next line.
  void exec(std::string_view sql) {
    auto r = conn_.exec(sql);
    ASSERT_TRUE(r) << r.error().debug_text();
  }

  template <class T>
  Result<std::vector<T>> rows(std::string_view sql) {
    // A failure to prepare and a failure to read both come back as the error of the same Result,
    // so a caller need not know which of the two steps refused the query.
    auto stmt = conn_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return read_rows<T>(*stmt);
  }

  // The one row of the query, or the row error's text.
  template <class T>
  std::expected<T, std::string> one(std::string_view sql) {
    // A size other than one is recorded as a failure without stopping. With two or more rows the
    // first is still returned; with none the text "no row" is returned, because front() on an
    // empty vector is undefined.
    auto r = rows<T>(sql);
    if (!r) return std::unexpected(r.error().detail());
    EXPECT_EQ(r->size(), 1u) << sql;
    if (r->empty()) return std::unexpected("no row");
    return std::move(r->front());
  }

  sqlite::Connection conn_;
};

// The 15 columns of a stored trade, with the txn_date and txn_type expressions given.
std::string transaction_select(std::string_view txn_date, std::string_view txn_type = "'BUY'") {
  // Both arguments are spliced in as SQL expressions, not as values. A text must bring its own
  // quotes, as in "'BUY'", while NULL, 1709285400 or a julianday() call goes in bare and keeps its
  // own storage class.
  return "SELECT 1 AS id, 2 AS platform_id, 3 AS security_id, " + std::string(txn_date) + " AS txn_date, " +
         std::string(txn_type) +
         " AS txn_type, '10.00' AS price, 100 AS quantity, '-1005.00' AS amount, '5.00' AS fee_total, "
         "'5.00' AS fee_commission, '0.00' AS fee_tax, '0.00' AS fee_transfer, '0.00' AS fee_other, NULL AS "
         "note, "
         "NULL AS related_id, '0.00' AS fee_misc";
}

// TEXT is parsed, INTEGER counts seconds since the Unix epoch, and REAL is a Julian day. NULL and
// BLOB are refused as type mismatches, while a text or number of an accepted class that makes no
// valid time gets its own message.
TEST_F(RowTest, DateTimeColumnsAcceptTextIntegerAndRealForms) {
  struct Case {
    const char* expr;
    const char* result;  // the JSON form, or the row error
  };
  // A zone suffix is accepted but not applied: '09:30:00.250+08:00' stays 09:30:00.250. The
  // integer 1709285400 is 09:30 on 1 March 2024 in UTC. The Julian day with .123 must come back to
  // the exact millisecond although it passes through a floating-point number. A date alone is
  // refused, not taken as midnight.
  const Case cases[] = {
      {"'2024-03-01 09:30:00'", "2024-03-01T09:30:00"},
      {"'2024-03-01T09:30'", "2024-03-01T09:30:00"},
      {"'2024-03-01 09:30:00.250+08:00'", "2024-03-01T09:30:00.250"},
      {"'2024-03-01T09:30:00Z'", "2024-03-01T09:30:00"},
      {"1709285400", "2024-03-01T09:30:00"},
      {"julianday('2024-03-01 09:30:00')", "2024-03-01T09:30:00"},
      {"julianday('2024-03-01 09:30:00.123')", "2024-03-01T09:30:00.123"},
      {"'2024-03-01'", R"(column "txn_date": invalid date-time text "2024-03-01")"},
      {"'yesterday'", R"(column "txn_date": invalid date-time text "yesterday")"},
      {"NULL", R"(column "txn_date": type mismatch: date-time expects TEXT, INTEGER or REAL, found NULL)"},
      {"x'00'", R"(column "txn_date": type mismatch: date-time expects TEXT, INTEGER or REAL, found BLOB)"},
      {"99999999999999", R"(column "txn_date": date-time out of range: 99999999999999 seconds)"},
  };
  for (const auto& c : cases) {
    auto row = one<TransactionRow>(transaction_select(c.expr));
    // Both outcomes are strings, so one table can hold accepted and refused expressions side by
    // side. The failing expression is printed with the mismatch.
    EXPECT_EQ(row ? row->txn_date.to_iso_text() : row.error(), c.result) << c.expr;
  }
}

// The database spells the type DIVIDENDSTOCK and the reply spells it DIVIDEND_STOCK, so this
// covers both directions of the mapping. Decimals keep their stored scale: '10.00' is written as
// "10.00", not "10".
TEST_F(RowTest, StoredTradeRepliesWithJsonTextsAndTheLetterT) {
  auto row = one<TransactionRow>(transaction_select("'2024-03-01 09:30:00'", "'DIVIDENDSTOCK'"));
  ASSERT_TRUE(row) << row.error();
  EXPECT_FALSE(row->note);
  EXPECT_FALSE(row->related_id);
  // The reply has tradeTax and dividendWithholdingTax, for which the row query supplies no
  // columns. The conversion adds them, and with a fee_tax of 0.00 both come out as 0.00.
  auto reply = transaction_from_row(*row);
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      to_json_text(*reply),
      R"({"id":1,"platformId":2,"securityId":3,"txnDate":"2024-03-01T09:30:00","txnType":"DIVIDEND_STOCK",)"
      R"("price":"10.00","quantity":100,"amount":"-1005.00","feeTotal":"5.00","feeCommission":"5.00",)"
      R"("feeTax":"0.00","tradeTax":"0.00","dividendWithholdingTax":"0.00","feeTransfer":"0.00",)"
      R"("feeOther":"0.00","feeMisc":"0.00","note":null,"relatedId":null})");
}

// An enumeration text must match the database spelling exactly, including case. The JSON spelling
// with its underscore is refused on reading, so the two spellings can't be exchanged.
TEST_F(RowTest, EnumerationColumnsTakeOnlyTheirDatabaseTexts) {
  struct Case {
    const char* txn_type;
    const char* error;
  };
  // NULL is reported as the invalid value "" and not as a type mismatch, whereas an INTEGER is a
  // mismatch. Code that tells errors apart by their text sees two different messages here.
  const Case cases[] = {
      {"'DIVIDEND_STOCK'", R"(column "txn_type": invalid value "DIVIDEND_STOCK" for enum TransactionType)"},
      {"'buy'", R"(column "txn_type": invalid value "buy" for enum TransactionType)"},
      {"NULL", R"(column "txn_type": invalid value "" for enum TransactionType)"},
      {"1", R"(column "txn_type": type mismatch: enum TransactionType expects TEXT, found INTEGER)"},
  };
  for (const auto& c : cases) {
    auto row = one<TransactionRow>(transaction_select("'2024-03-01 09:30:00'", c.txn_type));
    // This must be fatal: calling error() on a std::expected that holds a value is undefined, so
    // the loop may not reach the comparison after an unexpected success.
    ASSERT_FALSE(row) << c.txn_type;
    EXPECT_EQ(row.error(), c.error);
  }
  // The same split of spellings holds for a second enumeration: OTHERINCOME is read from the
  // database and OTHER_INCOME is written to JSON.
  auto flow = one<PlatformFundFlow>(
      "SELECT 1 AS id, 1 AS platform_id, 'OTHERINCOME' AS flow_type, '50.00' AS amount, "
      "'2024-03-01 09:30:00' AS occurred_at, '2024-03-01 09:30:05' AS created_at, NULL AS note");
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(
      to_json_text(*flow),
      R"({"id":1,"platformId":1,"flowType":"OTHER_INCOME","amount":"50.00","occurredAt":"2024-03-01T09:30:00",)"
      R"("createdAt":"2024-03-01T09:30:05","note":null})");
  // The lower-case 'sh' is refused although SH is a market. The NULL api_code before it raises no
  // error, so the message names market.
  EXPECT_EQ(one<SecurityCodeRow>("SELECT 1 AS id, 'x' AS code, NULL AS api_code, 'sh' AS market").error(),
            R"(column "market": invalid value "sh" for enum Market)");
  EXPECT_EQ(one<StoredSecurityRow>("SELECT 'c' AS code, 'n' AS name, NULL AS api_code, NULL AS pinyin_abbr, "
                                   "NULL AS pinyin_full, NULL AS industry, 'SZ' AS market, 1 AS sec_type")
                .error(),
            R"(column "sec_type": type mismatch: enum SecurityType expects TEXT, found INTEGER)");
}

// Adds one stored platform whose columns mix texts, integers and NULLs. The cases below can then
// use either the table or pure literals.
class PlatformRows : public RowTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because exec needs the open connection.
    RowTest::SetUp();
    exec(R"(CREATE TABLE platforms (
      id INTEGER PRIMARY KEY, name TEXT, commission_rate_stock TEXT, commission_rate_fund TEXT, tax_rate TEXT,
      transfer_fee_rate_sh TEXT, transfer_fee_rate_sz TEXT, min_fee TEXT, balance TEXT, enable_margin INTEGER,
      margin_rate TEXT, margin_ratio TEXT, margin_limit TEXT, used_margin_limit TEXT, single_stock_limit TEXT,
      force_liquidation_line TEXT, warning_line TEXT, is_default INTEGER, updated_at TEXT, note TEXT);
      INSERT INTO platforms VALUES (1, '主账户', '0.00025', '0.0001', '0.0005', '0.00001', '0.0', '5.0',
        '10000.00', NULL, '0.0', '0.0', '0.0', '0.0', '0.0', '0.0', '0.0', 2, NULL, NULL);)");
  }
};

// A NULL flag becomes false, and NULL updated_at and note stay absent and are written as null. A
// NULL decimal has no such default, as the second half shows.
TEST_F(PlatformRows, NullsReadAsTheirDefaultsOrAbsentAndTheReplyWritesNull) {
  auto p = rows<Platform>("SELECT * FROM platforms ORDER BY id");
  ASSERT_TRUE(p) << p.error().detail();
  ASSERT_EQ(p->size(), 1u);
  EXPECT_FALSE((*p)[0].enable_margin);  // NULL flag
  EXPECT_TRUE((*p)[0].is_default);      // any non-zero integer
  EXPECT_EQ(
      to_json_text((*p)[0]),
      R"({"id":1,"name":"主账户","commissionRateStock":"0.00025","commissionRateFund":"0.0001",)"
      R"("taxRate":"0.0005","transferFeeRateSh":"0.00001","transferFeeRateSz":"0.0","minFee":"5.0",)"
      R"("balance":"10000.00","enableMargin":false,"marginRate":"0.0","marginRatio":"0.0","marginLimit":"0.0",)"
      R"("usedMarginLimit":"0.0","singleStockLimit":"0.0","forceLiquidationLine":"0.0","warningLine":"0.0",)"
      R"("isDefault":true,"updatedAt":null,"note":null})");

  // The new row leaves its rates NULL. Sorting by id puts the good row first, so the read has
  // already accepted one record when it meets commission_rate_stock in the second.
  exec("INSERT INTO platforms (id, name, balance) VALUES (2, 'b', '1.0')");
  auto failed = rows<Platform>("SELECT * FROM platforms ORDER BY id");
  ASSERT_FALSE(failed);  // the whole list fails, not only the second row
  // The error carries two texts: detail() names the column and the cause, while text() is a
  // general message that mentions neither.
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(failed.error().detail(), R"(column "commission_rate_stock": Invalid decimal: empty)");
  EXPECT_EQ(failed.error().text(), "数据库错误");
}

// Storage classes are not converted into one another, even where the value would fit. Each case
// gives either the three fields joined by '|' or the error text.
TEST_F(PlatformRows, StorageClassesAndConversionsOfPlainColumns) {
  struct Case {
    const char* sql;
    const char* result;
  };
  // NULL reads as 0 for the integer and as an empty text for the name, hence "0||0.0", but a NULL
  // decimal fails like ''. The integer refuses 1.0 although it is whole. SUM over the TEXT balance
  // yields a REAL, which Decimal refuses; cast to TEXT it reads as 10000.0, with the stored second
  // decimal gone. Byte C3 opens a two-byte UTF-8 sequence and nothing follows it.
  const Case cases[] = {
      {"SELECT id AS platform_id, name AS platform_name, balance FROM platforms", "1|主账户|10000.00"},
      {"SELECT NULL AS platform_id, NULL AS platform_name, '0.0' AS balance", "0||0.0"},
      {"SELECT '1' AS platform_id, 'n' AS platform_name, '1' AS balance",
       R"(column "platform_id": type mismatch: integer expects INTEGER, found TEXT)"},
      {"SELECT 1.0 AS platform_id, 'n' AS platform_name, '1' AS balance",
       R"(column "platform_id": type mismatch: integer expects INTEGER, found REAL)"},
      {"SELECT 1 AS platform_id, 5 AS platform_name, '1' AS balance",
       R"(column "platform_name": type mismatch: text expects TEXT, found INTEGER)"},
      {"SELECT 1 AS platform_id, x'41' AS platform_name, '1' AS balance",
       R"(column "platform_name": type mismatch: text expects TEXT, found BLOB)"},
      {"SELECT 1 AS platform_id, CAST(x'C3' AS TEXT) AS platform_name, '1' AS balance",
       R"(column "platform_name": invalid UTF-8 in text)"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, 5 AS balance",
       R"(column "balance": type mismatch: Decimal expects TEXT, found INTEGER)"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, SUM(balance) AS balance FROM platforms",
       R"(column "balance": type mismatch: Decimal expects TEXT, found REAL)"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, CAST(SUM(balance) AS TEXT) AS balance FROM platforms",
       "1|n|10000.0"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, '' AS balance",
       R"(column "balance": Invalid decimal: empty)"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, NULL AS balance",
       R"(column "balance": Invalid decimal: empty)"},
      {"SELECT 1 AS platform_id, 'n' AS platform_name, ' 1' AS balance",
       R"(column "balance": Invalid decimal: unknown character)"},
      // A joined column without its alias is not found, although its value is in the result.
      {"SELECT id AS platform_id, name, balance FROM platforms", R"(column "platform_name" not found)"},
      // Fields fail in declared order: the first field's mismatch before the later missing column.
      {"SELECT 'x' AS platform_id, balance FROM platforms",
       R"(column "platform_id": type mismatch: integer expects INTEGER, found TEXT)"},
  };
  for (const auto& c : cases) {
    auto row = one<PlatformBalanceRow>(c.sql);
    EXPECT_EQ(
        row ? std::to_string(row->platform_id) + "|" + row->platform_name + "|" + row->balance.to_string()
            : row.error(),
        c.result)
        << c.sql;
  }
}

TEST_F(PlatformRows, EmptyResultsReadNoColumnAndFirstRowStops) {
  // The query offers id and none of the columns that the record asks for. It still succeeds,
  // because columns are looked up only once there is a row to read.
  auto none = rows<PlatformBalanceRow>("SELECT id FROM platforms WHERE id < 0");
  ASSERT_TRUE(none) << none.error().detail();
  EXPECT_TRUE(none->empty());

  auto stmt =
      conn_.prepare("SELECT id AS platform_id, name AS platform_name, balance FROM platforms WHERE id = ?");
  ASSERT_TRUE(stmt);
  // No platform has id 9. The outcome has two layers: the Result succeeds, and the optional inside
  // it is empty, so a missing row is not an error.
  ASSERT_TRUE(stmt->bind_i64(1, 9));
  auto missing = read_first_row<PlatformBalanceRow>(*stmt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // SQLite refuses to bind a parameter on a statement that has been stepped since its last reset,
  // so the reset comes before the new id.
  ASSERT_TRUE(stmt->reset());
  ASSERT_TRUE(stmt->bind_i64(1, 1));
  auto found = read_first_row<PlatformBalanceRow>(*stmt);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->platform_name, "主账户");
}

// Column positions are kept with a cached statement. A table rebuilt with its columns
// in another order makes SQLite compile that statement anew, and its rows are read at
// the new positions, by a list read and by a first-row read alike.
TEST_F(RowTest, KeptColumnPositionsFollowATableRebuiltInAnotherOrder) {
  // The first layout has platform_id at position 0 and balance at position 2.
  exec(
      "CREATE TABLE b (platform_id INTEGER, platform_name TEXT, balance TEXT); INSERT INTO b VALUES (1, 'n', "
      "'2.5')");
  const auto text = [](const PlatformBalanceRow& r) {
    return std::to_string(r.platform_id) + "|" + r.platform_name + "|" + r.balance.to_string();
  };
  // Uses the same SQL text as the list read. The statement goes out of scope when the lambda
  // returns, before the table is dropped further down.
  const auto first_row = [&]() -> std::string {
    auto stmt = conn_.prepare("SELECT * FROM b");
    if (!stmt) return stmt.error().debug_text();
    auto row = read_first_row<PlatformBalanceRow>(*stmt);
    if (!row) return row.error().detail();
    return *row ? text(**row) : "no row";
  };
  auto listed = one<PlatformBalanceRow>("SELECT * FROM b");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(text(*listed), "1|n|2.5");
  EXPECT_EQ(first_row(), "1|n|2.5");

  // The outer columns change places and the name stays in the middle. With the old positions,
  // platform_id would be taken from the TEXT '3.5' and the read would fail with a type mismatch
  // instead of giving "2|m|3.5".
  exec(
      "DROP TABLE b; CREATE TABLE b (balance TEXT, platform_name TEXT, platform_id INTEGER); "
      "INSERT INTO b VALUES ('3.5', 'm', 2)");
  listed = one<PlatformBalanceRow>("SELECT * FROM b");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(text(*listed), "2|m|3.5");
  EXPECT_EQ(first_row(), "2|m|3.5");
}

// These record types take their columns by index, so labels such as a, b and c don't matter and
// the order in the SELECT is the contract.
TEST_F(RowTest, PositionalRecordsIgnoreLabels) {
  auto tickers =
      rows<TickerSecurityRow>("SELECT 7 AS a, '600519' AS b, '贵州茅台' AS c UNION ALL SELECT 8, 'x', 'y'");
  ASSERT_TRUE(tickers) << tickers.error().detail();
  ASSERT_EQ(tickers->size(), 2u);
  EXPECT_EQ((*tickers)[0].id, 7);
  EXPECT_EQ((*tickers)[0].name, "贵州茅台");
  EXPECT_EQ((*tickers)[1].code, "x");

  // Sorting gives 1 and then 3, so index 1 holds 3. The label id differs from the field
  // security_id, which does no harm in a positional read.
  auto ids = rows<SecurityIdRow>("SELECT 3 AS id UNION SELECT 1 ORDER BY 1");
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[1].security_id, 3);

  // Indexes start at 0, so the third field asks for index 2 in a result that has only 0 and 1.
  EXPECT_EQ(one<TickerSecurityRow>("SELECT 7, 'code'").error(),
            "column index 2 out of range: the result has 2 columns");
  // The error names the column by its label in the result. SQLite labels an unnamed literal with
  // its own text, which is why the column is called "8".
  EXPECT_EQ(one<TickerSecurityRow>("SELECT 7, 8, 'n'").error(),
            R"(column "8": type mismatch: text expects TEXT, found INTEGER)");
}

TEST_F(RowTest, ClosedProfitOfSQLiteSums) {
  exec(R"(CREATE TABLE trade_cycles (id INTEGER PRIMARY KEY, platform_id INTEGER, security_id INTEGER,
          status TEXT, net_profit TEXT);
          INSERT INTO trade_cycles VALUES (1, 1, 2, 'CLOSED', '2.00'), (2, 1, 2, 'CLOSED', '1.10'),
                                          (3, 1, 2, 'OPEN', '9.99');)");
  // The text ends after the equals sign so that each case can append its security id. COALESCE is
  // needed because SUM over no rows is NULL, and a NULL decimal would fail to read.
  const char* pair_sql =
      "SELECT platform_id, security_id, COALESCE(CAST(SUM(net_profit) AS TEXT), '0.0') AS closed_profit, "
      "COUNT(*) AS closed_count FROM trade_cycles WHERE status = 'CLOSED' AND platform_id = 1 AND "
      "security_id = ";
  // 2.00 and 1.10 add up to 3.1, with the trailing zero lost in SQLite's floating-point sum. The
  // open cycle's 9.99 is filtered out, so the count is 2.
  auto some = one<ClosedProfitRow>(std::string(pair_sql) + "2");
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->closed_profit.to_string(), "3.1");
  EXPECT_EQ(some->closed_count, 2);

  // An aggregate without GROUP BY returns one row even when nothing matches, so the caller gets a
  // record of zeros and not "no row".
  auto none = one<ClosedProfitRow>(std::string(pair_sql) + "5");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->platform_id, 0);  // NULL from the aggregate over no rows
  EXPECT_EQ(none->security_id, 0);
  EXPECT_EQ(none->closed_profit.to_string(), "0.0");
  EXPECT_EQ(none->closed_count, 0);
}

// The joined cycle row, with the status and net_profit expressions given.
std::string cycle_select(std::string_view status, std::string_view net_profit,
                         std::string_view end_date = "NULL") {
  // The arguments are SQL expressions again, so texts carry their quotes and NULL does not. Left
  // out, end_date is NULL, which is the form of a cycle still open.
  return "SELECT 11 AS cycle_id, 1 AS platform_id, '主账户' AS platform_name, 2 AS security_id, '000001' AS "
         "code, "
         "'平安银行' AS name, " +
         std::string(status) + " AS status, '2024-03-01' AS start_date, " + std::string(end_date) +
         " AS end_date, NULL AS holding_days, '1000.00' AS total_buy_amount, '0' AS total_sell_amount, "
         "'0' AS total_dividend_amount, '1000.00' AS total_cost, '0' AS total_revenue, " +
         std::string(net_profit) +
         " AS net_profit, '0' AS return_rate, '0' AS annualized_return_rate, 1 AS buy_count, 0 AS "
         "sell_count, "
         "0 AS dividend_count, '10.00' AS avg_buy_price, '0' AS avg_sell_price";
}

// The record's open_date and close_date are filled from start_date and end_date. A query that
// selected the field names instead would not match this mapping.
TEST_F(RowTest, TradeCycleRowByAliasesAndRenamedColumns) {
  auto open = one<TradeCycleDetail>(cycle_select("'OPEN'", "'0.00'"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->status, TradeCycleStatus::Open);
  EXPECT_EQ(open->open_date, "2024-03-01");  // from start_date
  EXPECT_FALSE(open->close_date);            // from end_date
  EXPECT_EQ(open->holding_days, 0);          // NULL

  auto closed = one<TradeCycleDetail>(cycle_select("'CLOSED'", "'5.00'", "'2024-03-08'"));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->close_date, std::optional<std::string>("2024-03-08"));

  // Not every NULL has a default: holding_days falls back to 0 above, but a NULL status or
  // net_profit makes the read fail.
  EXPECT_EQ(one<TradeCycleDetail>(cycle_select("NULL", "'0'")).error(),
            R"(column "status": invalid value "" for enum TradeCycleStatus)");
  EXPECT_EQ(one<TradeCycleDetail>(cycle_select("'OPEN'", "NULL")).error(),
            R"(column "net_profit": Invalid decimal: empty)");
}

TEST_F(RowTest, OptionalAndTextTypedColumnsOfTheViewRecords) {
  // The same NULL current_price is absent in this record and an error in the next one. The
  // declared field type decides that, not the column.
  auto position = one<TickerPositionRow>(
      "SELECT 2 AS security_id, 300 AS quantity, '10.00' AS average_cost, NULL AS current_price, "
      "'9.50' AS prev_close");
  ASSERT_TRUE(position) << position.error();
  EXPECT_FALSE(position->current_price);
  EXPECT_EQ(position->prev_close->to_string(), "9.50");
  EXPECT_EQ(
      one<PairPriceRow>("SELECT 1 AS platform_id, 2 AS security_id, 0 AS quantity, NULL AS current_price, "
                        "'9.50' AS prev_close")
          .error(),
      R"(column "current_price": Invalid decimal: empty)");

  auto quote = one<DailyQuoteRow>(
      "SELECT '2024-03-01' AS trade_date, NULL AS open, NULL AS high, NULL AS low, '10.20' AS close, NULL AS "
      "volume");
  ASSERT_TRUE(quote) << quote.error();
  EXPECT_FALSE(quote->open || quote->high || quote->low || quote->volume);

  // close_date is a plain string in this record, so a NULL end_date gives an empty text. In the
  // cycle record above it is optional and stays absent.
  auto clearance = rows<ClearanceRecord>(
      "SELECT 1 AS id, 1 AS platform_id, 'p' AS platform_name, 2 AS security_id, 'c' AS code, 'n' AS name, "
      "'2024-03-01' AS start_date, NULL AS end_date, 3 AS holding_days, '1' AS avg_buy_price, "
      "'1' AS avg_sell_price, '1' AS total_buy_amount, '1' AS total_sell_amount, 0 AS volume, '0' AS net_profit, "
      "'0' AS return_rate, '0' AS annualized_return_rate");
  ASSERT_TRUE(clearance);
  EXPECT_EQ((*clearance)[0].close_date, "");

  // Stored enumeration texts typed as text are kept unchecked.
  auto replay = one<ReplayTradeRow>(
      "SELECT '2024-03-01 09:30:00' AS txn_date, 2 AS security_id, 'DIVIDEND_STOCK' AS txn_type, 10 AS "
      "quantity, "
      "'0' AS amount");
  ASSERT_TRUE(replay) << replay.error();
  EXPECT_EQ(replay->txn_type, "DIVIDEND_STOCK");

  // SQLite's date() returns NULL for text that it can't parse, so a malformed time arrives as an
  // empty day and not as an error.
  auto day = one<CycleDayTradeRow>(
      "SELECT 1 AS cycle_id, date('not a time') AS txn_day, 'BUY' AS txn_type, 1 AS quantity, '1' AS amount, "
      "'0' AS fee_total, '0' AS fee_tax");
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(day->txn_day, "");

  // net_profit is a text here, so NULL reads as "" where a decimal field would have failed. Code
  // that uses it must handle the empty text.
  auto tilt = one<TiltCycleRow>("SELECT NULL AS close_date, NULL AS net_profit");
  ASSERT_TRUE(tilt) << tilt.error();
  EXPECT_EQ(tilt->net_profit, "");
  EXPECT_FALSE(tilt->close_date);
}

// One query feeds two record types. The typed one parses '2024-03-01 09:30' and writes it with
// seconds and a T, while the text one returns the stored characters.
TEST_F(RowTest, CycleTransactionRowsInTypedAndTextForms) {
  const char* sql =
      "SELECT 30 AS id, '2024-03-01 09:30' AS txn_date, 'SELL' AS txn_type, '10.00' AS price, 100 AS "
      "quantity, "
      "'995.00' AS amount, '5.00' AS fee_total, NULL AS note";
  auto typed = one<CycleDetailTransactionRow>(sql);
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(to_json_text(*typed),
            R"({"id":30,"txnDate":"2024-03-01T09:30:00","txnType":"SELL","price":"10.00","quantity":100,)"
            R"("amount":"995.00","feeTotal":"5.00","note":null})");
  auto text = one<TDetailTransactionRow>(sql);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->txn_date, "2024-03-01 09:30");  // as stored
}

TEST_F(RowTest, FinanceCategoryNeedsTheRenamedTypeColumn) {
  exec(R"(CREATE TABLE finance_categories (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, type TEXT,
          sort_order INTEGER, icon TEXT, is_active INTEGER, is_default INTEGER);
          INSERT INTO finance_categories VALUES (1, NULL, '餐饮', 'EXPENSE', NULL, NULL, NULL, NULL);)");
  // The table calls the column type and the record asks for category_type, so SELECT * can't fill
  // the record. The query must rename the column.
  EXPECT_EQ(one<FinanceCategory>("SELECT * FROM finance_categories").error(),
            R"(column "category_type" not found)");
  // The NULL sort_order and flags become 0 and false, whereas the NULL parent_id and icon are
  // written as null.
  auto c = one<FinanceCategory>(
      "SELECT id, parent_id, name, type AS category_type, sort_order, icon, is_active, is_default "
      "FROM finance_categories");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(to_json_text(*c),
            R"({"id":1,"parentId":null,"name":"餐饮","categoryType":"EXPENSE","sortOrder":0,"icon":null,)"
            R"("isActive":false,"isDefault":false})");
}

}  // namespace
}  // namespace vorlane
