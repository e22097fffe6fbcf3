// Changing the ledger after the fact: rewriting one stored trade, or deleting it.
//
// Neither patches the derived figures of the one row. Inside one BEGIN IMMEDIATE
// transaction the row is changed, every touched (platform, security) pair is replayed
// from its first row (rebuild_pair_ledger) and each touched account's cash moves by the
// change of the pairs' cash effect; after the commit each touched account's daily
// series is recomputed from its earliest affected day to today, and only then does the
// call return. Either the whole ledger change is stored or none of it; the
// recomputation never undoes it and never fails the call.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/ledger_inputs.hpp"
#include "services/ledger/transactions.hpp"

namespace vorlane {

// Errors, in the order they are checked:
//   InvalidArgument kQuantityNotPositiveMessage   before the row is read
//   NotFound "交易 {id}"
//   DateParse (the txnDate text)
//   the price's errors (choose_trade_price)       for the security after the edit
//   the settings' error
//   NotFound "平台 {id}", "证券 {id}"              the platforms of both pairs, then the targets
//   the replay's errors (rebuild_pair_ledger)     naming the row where it stopped
//   DbError
// The reply is the row read back after the recomputation; should only that read fail,
// its error is returned although the edit is stored.
Result<Transaction> update_transaction(const LedgerEnv& env, const UpdateTransactionInput& input);

// NotFound "交易 {id}", the settings' error, the replay's errors, DbError. The row's tag
// links go with it.
Status delete_transaction(const LedgerEnv& env, std::int64_t id);

}  // namespace vorlane
