#include "services/tags/tag_links.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;

namespace {

enum class LinkMode { Replace, Append, Remove };

std::optional<LinkMode> parse_mode(const std::optional<std::string>& mode) {
  if (!mode || *mode == "replace") return LinkMode::Replace;
  if (*mode == "append") return LinkMode::Append;
  if (*mode == "remove") return LinkMode::Remove;
  return std::nullopt;
}

// Steps a prepared statement once more with new values for its two or three parameters.
Status rerun(sqlite::Statement& stmt, std::int64_t first, std::int64_t second) {
  if (auto r = stmt.reset(); !r) return r;
  if (auto b = stmt.bind_i64(1, first); !b) return b;
  if (auto b = stmt.bind_i64(2, second); !b) return b;
  return stmt.run();
}

// A tag row of a link query: the link's transaction beside the tag's own columns.
struct LinkedTagRow {
  std::int64_t transaction_id = 0;
  std::int64_t tag_id = 0;
  std::string name;
  std::string category;
  std::string color;
  std::optional<std::string> icon;
  bool is_system = false;
  std::optional<std::string> created_at;
};

}  // namespace

template <>
inline constexpr auto kRecord<LinkedTagRow> = record<LinkedTagRow>(
    "LinkedTagRow", field("transactionId", &LinkedTagRow::transaction_id), field("tagId", &LinkedTagRow::tag_id),
    field("name", &LinkedTagRow::name), field("category", &LinkedTagRow::category),
    field("color", &LinkedTagRow::color), field("icon", &LinkedTagRow::icon),
    field("isSystem", &LinkedTagRow::is_system), field("createdAt", &LinkedTagRow::created_at));

PlainStatus batch_set_transaction_tags(const DbPool& pool, const Clock& clock,
                                       const std::vector<std::int64_t>& transaction_ids,
                                       const std::vector<std::int64_t>& tag_ids,
                                       const std::optional<std::string>& mode) {
  if (transaction_ids.empty()) return {};
  const auto link_mode = parse_mode(mode);
  if (!link_mode) return plain_fail(fmt::format("未知的标签设置模式: {}", *mode));
  const std::string linked_at = now_cst_text(clock);
  auto done = pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto clear = conn.prepare("DELETE FROM transaction_tags WHERE transaction_id = ?");
    if (!clear) return fail(std::move(clear.error()));
    auto insert = prepare_bound(
        conn, "INSERT OR IGNORE INTO transaction_tags (transaction_id, tag_id, created_at) VALUES (?, ?, ?3)",
        std::nullopt, std::nullopt, linked_at);
    if (!insert) return fail(std::move(insert.error()));
    auto remove = conn.prepare("DELETE FROM transaction_tags WHERE transaction_id = ? AND tag_id = ?");
    if (!remove) return fail(std::move(remove.error()));
    for (const std::int64_t txn : transaction_ids) {
      if (*link_mode == LinkMode::Replace) {
        if (auto r = clear->reset(); !r) return r;
        if (auto b = clear->bind_i64(1, txn); !b) return b;
        if (auto r = clear->run(); !r) return r;
      }
      for (const std::int64_t tag : tag_ids) {
        if (auto r = rerun(*link_mode == LinkMode::Remove ? *remove : *insert, txn, tag); !r) return r;
      }
    }
    return {};
  });
  if (!done) return plain_sql_fail(done.error());
  return {};
}

PlainResult<std::vector<TransactionTags>> get_transaction_tags(const DbPool& pool,
                                                               const std::vector<std::int64_t>& transaction_ids) {
  std::vector<TransactionTags> reply;
  if (transaction_ids.empty()) return reply;
  // Each id is bound once; a repeat adds nothing to the IN list but still gets its place
  // in the reply.
  std::vector<std::int64_t> distinct;
  distinct.reserve(transaction_ids.size());
  {
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : transaction_ids) {
      if (seen.insert(id).second) distinct.push_back(id);
    }
  }
  std::string sql =
      "SELECT tt.transaction_id, t.id AS tag_id, t.name, t.category, t.color, t.icon, t.is_system, t.created_at "
      "FROM transaction_tags tt JOIN tags t ON tt.tag_id = t.id WHERE tt.transaction_id IN (";
  for (std::size_t i = 0; i < distinct.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ") ORDER BY tt.transaction_id ASC, t.category ASC, t.id ASC";

  auto rows = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<LinkedTagRow>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (auto b = stmt->bind_i64(static_cast<int>(i + 1), distinct[i]); !b) return fail(std::move(b.error()));
    }
    return read_rows<LinkedTagRow>(*stmt);
  });
  if (!rows) return plain_sql_fail(rows.error());

  std::unordered_map<std::int64_t, std::vector<Tag>> by_transaction;
  by_transaction.reserve(distinct.size());
  for (auto& row : *rows) {
    by_transaction[row.transaction_id].push_back(Tag{row.tag_id, std::move(row.name), std::move(row.category),
                                                     std::move(row.color), std::move(row.icon), row.is_system,
                                                     std::move(row.created_at), std::nullopt});
  }
  reply.reserve(transaction_ids.size());
  for (const std::int64_t id : transaction_ids) {
    auto it = by_transaction.find(id);
    reply.push_back(TransactionTags{id, it != by_transaction.end() ? it->second : std::vector<Tag>{}});
  }
  return reply;
}

PlainResult<std::vector<Tag>> get_trade_cycle_tags(const DbPool& pool, std::int64_t cycle_id) {
  auto tags = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Tag>> {
    auto stmt = prepare_bound(conn,
                              "SELECT t.id, t.name, t.category, t.color, t.icon, t.is_system, t.created_at, "
                              "COUNT(tt.transaction_id) AS usage_count "
                              "FROM transaction_tags tt "
                              "JOIN transactions txn ON tt.transaction_id = txn.id "
                              "JOIN tags t ON tt.tag_id = t.id "
                              "WHERE txn.cycle_id = ? GROUP BY t.id ORDER BY t.category ASC, t.id ASC",
                              cycle_id);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<Tag>(*stmt);
  });
  if (!tags) return plain_sql_fail(tags.error());
  return std::move(*tags);
}

}  // namespace vorlane
