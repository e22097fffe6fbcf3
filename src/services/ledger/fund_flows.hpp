// A platform's fund flows: cash that enters or leaves a broker account other than by a
// trade (deposit, withdrawal, interest, tax, dividend, other income or expense).
//
// Each write moves `platforms.balance` by exactly the change of the flow's cash effect
// (+amount for an inflow, -amount for an outflow), refuses to take the balance below 0
// ("余额不足"), and appends one balance snapshot, all in one BEGIN IMMEDIATE
// transaction of securities.db: a refused or failed write leaves flow, balance and
// history as they were. The record is read back after the commit, so a failed read-back
// is reported although the change is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/fund_inputs.hpp"
#include "domain/models/ledger.hpp"

namespace vorlane {

// +1 for the four inflow kinds, -1 for WITHDRAW, TAX and OTHER_EXPENSE.
int fund_flow_direction(FundFlowType type);

// The occurrence time of a flow: `given` read by the date-time input rule (DateParse
// carrying the text), or now at UTC+8 when absent; a day before the first trading day
// or after today is refused as "{field}超出范围".
Result<DateTime> fund_flow_time(const std::optional<std::string>& given, const Clock& clock, std::string_view field);

// The signed change of cash a flow stands for.
Decimal fund_flow_cash_effect(FundFlowType type, const Decimal& amount);

// Outside any transaction, on the pool; NotFound "资金流水 {id}".
Result<PlatformFundFlow> load_fund_flow(const DbPool& pool, std::int64_t id);
// The same on the connection of an open transaction.
Result<PlatformFundFlow> load_fund_flow_tx(sqlite::Connection& conn, std::int64_t id);

// InvalidArgument "金额必须大于 0" and DateParse come before any database access.
Result<PlatformFundFlow> create_platform_fund_flow(const DbPool& pool, const Clock& clock,
                                                   const CreatePlatformFundFlowInput& input);
// Every successful update writes a snapshot, also when only the note or time changed.
Result<PlatformFundFlow> update_platform_fund_flow(const DbPool& pool, const Clock& clock,
                                                   const UpdatePlatformFundFlowInput& input);
// The snapshot carries the deleted flow's time and note.
Status delete_platform_fund_flow(const DbPool& pool, const Clock& clock, std::int64_t id);

// Newest occurrence first, equal times by descending id. Absent query: every flow.
Result<std::vector<PlatformFundFlow>> list_platform_fund_flows(
    const DbPool& pool, const std::optional<PlatformFundFlowQuery>& query);

}  // namespace vorlane
