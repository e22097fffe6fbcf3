// Bringing a user's "securities.db" to the current schema at every opening, and filling
// what must never be empty: the securities list, the built-in tags and the journal
// copied from the older performance notes. There is no version number: every step
// decides from what the database holds, so a step whose table is not empty does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// One record of the built-in securities list.
struct SeedSecurityItem {
  std::string code;
  std::string name;
  Market market = Market::Other;
  SecurityType sec_type = SecurityType::Other;
  std::optional<std::string> api_code;
  std::optional<std::string> industry;
};

template <>
inline constexpr auto kRecord<SeedSecurityItem> =
    record<SeedSecurityItem>("SeedSecurityItem", field("code", &SeedSecurityItem::code),
                             field("name", &SeedSecurityItem::name), field("market", &SeedSecurityItem::market),
                             field("secType", &SeedSecurityItem::sec_type),
                             field("apiCode", &SeedSecurityItem::api_code),
                             field("industry", &SeedSecurityItem::industry));

// Where the securities seed comes from: the program's embedded list and pinyin speller,
// or a test's own.
struct SecuritiesSeedSource {
  // A gzip stream of one JSON array of SeedSecurityItem.
  std::span<const std::uint8_t> list_gzip;
  // (initials, full spelling) of a name; each part may be absent.
  std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(std::string_view)> spell;
};

// The embedded list and the program's pinyin spellings.
SecuritiesSeedSource builtin_securities_seed();

struct BuiltinTag {
  std::string_view name;
  std::string_view category;
  std::string_view color;
  std::string_view icon;
};
extern const BuiltinTag kBuiltinTags[18];

inline constexpr std::string_view kJournalTitleFromNotes = "每日交易复盘";

// The quote-service code when the list gives none: the lower-case market and the code
// for SH, SZ and BJ, the bare code elsewhere.
std::string derive_api_code(Market market, std::string_view code);

// The whole gzip stream inflated into memory; the error is zlib's own text.
std::expected<std::string, std::string> gunzip(std::span<const std::uint8_t> gzip);

// Schema, platform columns, securities list, tags, journal copy; in that order. Every
// seed is one transaction, all or nothing. Errors: DbError, or InvalidArgument
// "解压内置证券种子数据失败: {}" / "解析内置证券种子数据失败: {}" for a damaged list (the
// table then stays empty and the next opening tries again).
Status migrate_securities_db(const DbPool& pool, const Clock& clock, const SecuritiesSeedSource& seed);

}  // namespace vorlane
