// The input records of the platform-cash commands (fund flows and reconciliation) and the
// filters of the two ledger lists (fund flows, transactions). Keys are camelCase; keys
// a record does not list are ignored by the reader, and an optional key that is absent
// or null is none.
//
// Date-time texts stay texts here: the services read them by the user's date-time rule
// so that an unreadable text fails as DateParse carrying it, after the other checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

struct CreatePlatformFundFlowInput {
  std::int64_t platform_id = 0;
  FundFlowType flow_type = FundFlowType::Deposit;
  Decimal amount;                          // must be above 0; stored as given
  std::optional<std::string> occurred_at;  // none: now at UTC+8
  std::optional<std::string> note;         // none: NULL; "" stays ""
};

template <>
inline constexpr auto kRecord<CreatePlatformFundFlowInput> = record<CreatePlatformFundFlowInput>(
    "CreatePlatformFundFlowInput", field("platformId", &CreatePlatformFundFlowInput::platform_id),
    field("flowType", &CreatePlatformFundFlowInput::flow_type),
    field("amount", &CreatePlatformFundFlowInput::amount),
    field("occurredAt", &CreatePlatformFundFlowInput::occurred_at),
    field("note", &CreatePlatformFundFlowInput::note));

// Every value but the id may be none, which keeps what is stored; so a note can be
// emptied but not set back to NULL, and the platform of a flow never changes.
struct UpdatePlatformFundFlowInput {
  std::int64_t id = 0;
  std::optional<FundFlowType> flow_type;
  std::optional<Decimal> amount;
  std::optional<std::string> occurred_at;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<UpdatePlatformFundFlowInput> = record<UpdatePlatformFundFlowInput>(
    "UpdatePlatformFundFlowInput", field("id", &UpdatePlatformFundFlowInput::id),
    field("flowType", &UpdatePlatformFundFlowInput::flow_type),
    field("amount", &UpdatePlatformFundFlowInput::amount),
    field("occurredAt", &UpdatePlatformFundFlowInput::occurred_at),
    field("note", &UpdatePlatformFundFlowInput::note));

// startDate from its first instant; endDate to the last instant of its second (a day
// alone: of the day's last second).
struct PlatformFundFlowQuery {
  std::optional<std::int64_t> platform_id;
  std::optional<FundFlowType> flow_type;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::int64_t> limit;  // negative: no bound

  bool operator==(const PlatformFundFlowQuery&) const = default;
};

template <>
inline constexpr auto kRecord<PlatformFundFlowQuery> = record<PlatformFundFlowQuery>(
    "PlatformFundFlowQuery", field("platformId", &PlatformFundFlowQuery::platform_id),
    field("flowType", &PlatformFundFlowQuery::flow_type),
    field("startDate", &PlatformFundFlowQuery::start_date),
    field("endDate", &PlatformFundFlowQuery::end_date), field("limit", &PlatformFundFlowQuery::limit));

struct ReconcilePlatformBalanceInput {
  std::int64_t platform_id = 0;
  Decimal actual_balance;                  // the broker's figure; not negative
  std::optional<std::string> occurred_at;  // none: now at UTC+8
  std::optional<std::string> note;         // blank counts as none
};

template <>
inline constexpr auto kRecord<ReconcilePlatformBalanceInput> = record<ReconcilePlatformBalanceInput>(
    "ReconcilePlatformBalanceInput", field("platformId", &ReconcilePlatformBalanceInput::platform_id),
    field("actualBalance", &ReconcilePlatformBalanceInput::actual_balance),
    field("occurredAt", &ReconcilePlatformBalanceInput::occurred_at),
    field("note", &ReconcilePlatformBalanceInput::note));

// The dates compare by calendar day on both sides; the prices by value.
struct TransactionQuery {
  std::optional<std::int64_t> platform_id;
  std::optional<std::int64_t> security_id;
  std::optional<TransactionType> txn_type;
  std::optional<SecurityType> sec_type;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<Decimal> price_min;
  std::optional<Decimal> price_max;
  std::optional<std::int64_t> limit;  // negative: no bound

  bool operator==(const TransactionQuery&) const = default;
};

template <>
inline constexpr auto kRecord<TransactionQuery> = record<TransactionQuery>(
    "TransactionQuery", field("platformId", &TransactionQuery::platform_id),
    field("securityId", &TransactionQuery::security_id), field("txnType", &TransactionQuery::txn_type),
    field("secType", &TransactionQuery::sec_type), field("startDate", &TransactionQuery::start_date),
    field("endDate", &TransactionQuery::end_date), field("priceMin", &TransactionQuery::price_min),
    field("priceMax", &TransactionQuery::price_max), field("limit", &TransactionQuery::limit));

}  // namespace vorlane
