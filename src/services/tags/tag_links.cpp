#include "services/tags/tag_links.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/statistics/read_snapshot.hpp"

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

// A link as the link query reads it: the transaction and its tag.
struct TagLinkRow {
  std::int64_t transaction_id = 0;
  std::int64_t tag_id = 0;
};

}  // namespace

template <>
inline constexpr auto kRecord<TagLinkRow> = record<TagLinkRow>(
    "TagLinkRow", field("transactionId", &TagLinkRow::transaction_id), field("tagId", &TagLinkRow::tag_id));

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
  // The trades page asks for every trade it lists, so the ids go in as one JSON array:
  // one statement text whatever their number, compiled once and kept, and no limit on
  // how many ids one statement may take.
  const std::string id_list = fmt::format("[{}]", fmt::join(transaction_ids, ","));

  // Per link only its two ids are read. Each tag's texts are read once, from the small
  // tags table, and copied to its links, rather than decoded and checked again for each
  // of tens of thousands of links.
  struct Read {
    std::vector<Tag> tags;
    std::vector<TagLinkRow> links;
  };
  auto read = read_snapshot(pool, [&](sqlite::Connection& conn) -> Result<Read> {
    Read out;
    auto tags = conn.prepare(
        "SELECT id, name, category, color, icon, is_system, created_at, NULL AS usage_count FROM tags "
        "ORDER BY category ASC, id ASC");
    if (!tags) return fail(std::move(tags.error()));
    auto tag_rows = read_rows<Tag>(*tags);
    if (!tag_rows) return fail(std::move(tag_rows.error()));
    out.tags = std::move(*tag_rows);
    auto links = prepare_bound(conn,
                               "SELECT transaction_id, tag_id FROM transaction_tags "
                               "WHERE transaction_id IN (SELECT value FROM json_each(?))",
                               id_list);
    if (!links) return fail(std::move(links.error()));
    auto link_rows = read_rows<TagLinkRow>(*links);
    if (!link_rows) return fail(std::move(link_rows.error()));
    out.links = std::move(*link_rows);
    return out;
  });
  if (!read) return plain_sql_fail(read.error());

  // A tag's place in (category, id) order, the order of each transaction's tags.
  std::unordered_map<std::int64_t, std::size_t> rank;
  rank.reserve(read->tags.size());
  for (std::size_t i = 0; i < read->tags.size(); ++i) rank.emplace(read->tags[i].id, i);
  struct RankedLink {
    std::int64_t transaction_id;
    std::size_t rank;
  };
  std::vector<RankedLink> links;
  links.reserve(read->links.size());
  for (const TagLinkRow& link : read->links) {
    if (auto it = rank.find(link.tag_id); it != rank.end()) {
      links.push_back({link.transaction_id, it->second});
    }
  }
  // Each transaction's links together, in its tags' order.
  std::sort(links.begin(), links.end(), [](const RankedLink& a, const RankedLink& b) {
    return a.transaction_id != b.transaction_id ? a.transaction_id < b.transaction_id : a.rank < b.rank;
  });

  // Each transaction's run of links; a repeated id gets its tags at every place.
  std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> runs;
  runs.reserve(links.size());
  for (std::size_t i = 0; i < links.size();) {
    std::size_t j = i;
    while (j < links.size() && links[j].transaction_id == links[i].transaction_id) ++j;
    runs.emplace(links[i].transaction_id, std::pair{i, j});
    i = j;
  }
  reply.reserve(transaction_ids.size());
  for (const std::int64_t id : transaction_ids) {
    TransactionTags entry{id, {}};
    if (auto it = runs.find(id); it != runs.end()) {
      entry.tags.reserve(it->second.second - it->second.first);
      for (std::size_t k = it->second.first; k < it->second.second; ++k) {
        entry.tags.push_back(read->tags[links[k].rank]);
      }
    }
    reply.push_back(std::move(entry));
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
