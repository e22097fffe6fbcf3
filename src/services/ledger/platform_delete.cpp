/*
 * Deletes one platform inside a single transaction, running every refusal check before the first
 * row is removed. The count helper supplies the figures for those checks, and kDependentDeletes
 * holds the statements that then run for the same id. Any failed step returns its error from the
 * transaction body, so a refusal or a database error leaves all rows in place. Moving the default
 * flag comes last because it has to choose among the platforms that remain.
 */
#include "services/ledger/platform_delete.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/row.hpp"
#include "domain/models/ledger.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

// With an id the SQL must hold one placeholder for it; with nullopt it is prepared as it stands
// and must hold none. A query that yields no row is reported as a database error instead of being
// read as 0.
Result<std::int64_t> count(sqlite::Connection& conn, std::string_view sql, std::optional<std::int64_t> id) {
  auto stmt = id ? ledger_sql::prepare_bound(conn, sql, *id) : conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  auto step = stmt->step();
  if (!step) return fail(std::move(step.error()));
  if (*step != sqlite::Step::Row) return fail(AppError::db(fmt::format("no count from: {}", sql)));
  return stmt->column_i64(0);
}

// Every other table that refers to the platform by foreign key is emptied for it
// before the platform row goes; transactions and fund flows were counted as none.
constexpr std::string_view kDependentDeletes[] = {
    "DELETE FROM positions WHERE platform_id = ?",
    "DELETE FROM platform_balance_snapshots WHERE platform_id = ?",
    "DELETE FROM daily_pnl WHERE platform_id = ?",
    "DELETE FROM daily_pnl_unpriced WHERE platform_id = ?",
    "DELETE FROM daily_pnl_due WHERE platform_id = ?",
    "DELETE FROM platform_balance_edits WHERE platform_id = ?",
    "DELETE FROM holding_daily_snapshots WHERE platform_id = ?",
    "DELETE FROM performance_notes WHERE platform_id = ?",
    "DELETE FROM trade_cycles WHERE platform_id = ?",
    "DELETE FROM platforms WHERE id = ?",
};

}  // namespace

Status delete_platform(const DbPool& pool, std::int64_t id) {
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto stmt = ledger_sql::prepare_bound(conn, "SELECT * FROM platforms WHERE id = ?", id);
    if (!stmt) return fail(std::move(stmt.error()));
    auto platform = read_first_row<Platform>(*stmt);
    if (!platform) return fail(std::move(platform.error()));
    if (!*platform) return fail(AppError::not_found("指定的券商账户不存在"));
    // Kept now because the row that holds the flag is gone by the time it is needed.
    const bool was_default = (*platform)->is_default;

    auto platforms = count(conn, "SELECT COUNT(1) FROM platforms", std::nullopt);
    if (!platforms) return fail(std::move(platforms.error()));
    // The platform is known to exist here, so a count of 1 means it is the only one; with 2, one
    // is left to take over the default flag.
    if (*platforms < 2) return fail(AppError::refused("系统必须至少保留一个券商账户，无法全部删除"));

    auto trades = count(conn, "SELECT COUNT(1) FROM transactions WHERE platform_id = ?", id);
    if (!trades) return fail(std::move(trades.error()));
    if (*trades > 0) {
      return fail(AppError::refused(
          fmt::format("该券商账户下存在 {} 笔交易记录，无法删除。请先删除相关交易记录", *trades)));
    }

    // Rows with quantity 0 do not block the delete; the first statement of kDependentDeletes
    // removes them.
    auto held = count(conn, "SELECT COUNT(1) FROM positions WHERE platform_id = ? AND quantity != 0", id);
    if (!held) return fail(std::move(held.error()));
    if (*held > 0) return fail(AppError::refused("该券商账户下仍有持仓股票，无法删除"));

    auto flows = count(conn, "SELECT COUNT(1) FROM platform_fund_flows WHERE platform_id = ?", id);
    if (!flows) return fail(std::move(flows.error()));
    if (*flows > 0) {
      return fail(AppError::refused(
          fmt::format("该券商账户下存在 {} 笔资金流水记录，无法删除。请先在资金明细中清理相关流水", *flows)));
    }

    // The platform row is the last entry, and the first failing statement ends the loop.
    for (std::string_view sql : kDependentDeletes) {
      if (auto deleted = ledger_sql::run_bound(conn, sql, id); !deleted) return deleted;
    }
    if (was_default) {
      // The subquery runs after the delete: removing default 1 from platforms 1, 3 and 5 flags 3.
      return conn.exec(
          "UPDATE platforms SET is_default = 1 WHERE id = (SELECT id FROM platforms ORDER BY id LIMIT 1)");
    }
    return {};
  });
}

}  // namespace vorlane
