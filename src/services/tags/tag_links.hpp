// Tags on transactions, and the tags a trade cycle's transactions carry. A cycle has no
// tags of its own. Failures are PlainErrors, as in tag_catalogue.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "db/pool.hpp"
#include "domain/models/tags_journal.hpp"
#include "services/tags/sql_error_text.hpp"

namespace vorlane {

// Sets the tags of every listed transaction in one BEGIN IMMEDIATE transaction, every new
// link stamped with one time:
//   "replace" (also an absent mode): exactly the listed tags remain, every link renewed;
//   "append": the listed tags are added, links already there keep their time;
//   "remove": the listed tags are taken off.
// An empty transaction list succeeds at once, whatever the mode. Any other mode, compared
// letter for letter, is refused with "未知的标签设置模式: {mode}" and nothing changes. A
// transaction or tag that does not exist fails the foreign key and the whole batch is
// rolled back.
PlainStatus batch_set_transaction_tags(const DbPool& pool, const Clock& clock,
                                       const std::vector<std::int64_t>& transaction_ids,
                                       const std::vector<std::int64_t>& tag_ids, const std::optional<std::string>& mode);

// One entry per requested id, in request order, each with its tags ordered by category
// text and id (usage count null); a repeated id gets its tags at every place. Two reads
// of one snapshot, the tags and the links of the ids; an empty request makes none.
PlainResult<std::vector<TransactionTags>> get_transaction_tags(const DbPool& pool,
                                                               const std::vector<std::int64_t>& transaction_ids);

// The tags on the cycle's transactions, each counted by how many of them carry it,
// ordered by category text and id. An unknown cycle gives an empty list.
PlainResult<std::vector<Tag>> get_trade_cycle_tags(const DbPool& pool, std::int64_t cycle_id);

}  // namespace vorlane
