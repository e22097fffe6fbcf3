// Deleting a broker account together with the rows that only describe it: positions
// (all of them zero by then), balance snapshots, daily profit-and-loss rows, per-holding
// daily snapshots, performance notes and trade cycles.
//
// Refused, in this order, the first that applies being reported: NotFound "指定的券商
// 账户不存在"; the last remaining account; an account with transactions, with a held
// quantity, with fund flows (InvalidArgument with the texts of platform_delete.cpp).
// The balance is not examined. When the account was the default, the one with the
// lowest remaining id becomes the default. Checks and deletes are one transaction.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

Status delete_platform(const DbPool& pool, std::int64_t id);

}  // namespace vorlane
