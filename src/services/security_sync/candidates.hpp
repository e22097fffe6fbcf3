// One security as a list source delivers it, and the plain text and list operations the
// securities-list sources share: cleaning cells and names, recognising markets and fund
// codes, watching for fields a source stopped sending, and combining lists.
// Everything here is a pure function; nothing touches the network or a database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "core/record.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

struct SecurityCandidate {
  std::string code;  // without market prefix
  std::string name;
  std::optional<std::string> industry;
  SecurityType sec_type = SecurityType::Other;
  Market market = Market::Other;

  bool operator==(const SecurityCandidate&) const = default;
};

// One element of the published snapshot; other keys are ignored, a missing required key
// or an unknown market or type text refuses the whole file.
template <>
inline constexpr auto kRecord<SecurityCandidate> = record<SecurityCandidate>(
    "OfficialSnapshotItem", field("code", &SecurityCandidate::code), field("name", &SecurityCandidate::name),
    field("market", &SecurityCandidate::market), field("secType", &SecurityCandidate::sec_type),
    field("industry", &SecurityCandidate::industry));

// Field name -> how many rows of one source lacked it.
using MissingFieldTally = std::map<std::string, std::uint64_t>;

// "SH", "SZ", "BJ", "HK", "US", "OTHER".
std::string_view market_code_text(Market market);

// sh/sz/bj (any case) at the start of a portal symbol; anything else, or a text shorter
// than two bytes, is OTHER.
Market market_from_code_prefix(std::string_view symbol);

// Exactly six ASCII digits, and for SZ a 15 or 16 start, for SH 51, 52, 56 or 58; any
// six digits for the other markets.
bool is_etf_code(std::string_view code, Market market);

// Exactly six ASCII digits.
bool is_six_digit_code(std::string_view code);

// The market and type of a code the list has not delivered, by the ranges the list
// sources use: the exchanges' fund codes (SZ 15/16, SH 51/52/56/58, as is_etf_code)
// are funds, 200xxx are Shenzhen B shares; otherwise the first character gives the
// market of a stock (0 and 3 SZ, 6 and 9 SH, 4 and 8 BJ). A code no range claims (an
// empty one too) is OTHER, typed STOCK.
struct CodeClass {
  Market market = Market::Other;
  SecurityType sec_type = SecurityType::Stock;

  bool operator==(const CodeClass&) const = default;
};
CodeClass classify_code_by_range(std::string_view code);

// A report cell without its markup: every "<...>" and every stray ">" dropped (an
// unclosed "<" drops the rest), then &nbsp; &amp; &lt; &gt; replaced in that order.
// Not trimmed.
std::string unescape_report_cell(std::string_view cell);

// A name or industry text cleaned: no-break spaces, tabs and line breaks become blanks,
// runs of white space one blank, ends trimmed; empty or "-" is absent; a leading ASCII
// capital followed by a blank ("C 制造业") is dropped.
std::optional<std::string> normalize_security_name(std::optional<std::string_view> text);
inline std::optional<std::string> normalize_industry_text(std::optional<std::string_view> text) {
  return normalize_security_name(text);
}

// The comparison form of a stored spelling: white space, '-' and '_' removed, ASCII
// letters lower-cased; empty is absent.
std::optional<std::string> normalize_pinyin_text(std::optional<std::string_view> text);

// The first key, in list order, whose value is a string that cleans to a text.
std::optional<std::string> first_text_field(const Json& value, std::span<const std::string_view> keys);

// Raises the tally of every key the row lacks (not an object, absent, null, or a blank
// string); true when any was missing.
bool count_missing_fields(const Json& row, std::span<const std::string_view> keys, MissingFieldTally& tally);

// "codex1, namex2": each entry as name, "x", count; sorted as texts; joined with ", ".
std::string format_missing_fields(const MissingFieldTally& tally);

// Appends each new candidate whose (code, market) pair is not yet in the target or
// earlier in the batch; the first holder of a pair keeps it.
void append_unique_candidates(std::vector<SecurityCandidate>& target, std::vector<SecurityCandidate> batch);
inline void index_by_code(std::vector<SecurityCandidate>& target, std::vector<SecurityCandidate> batch) {
  append_unique_candidates(target, std::move(batch));
}

// One candidate per exact code text, a later one replacing an earlier one whole, ordered
// by code byte by byte.
void merge_security_sources(std::vector<SecurityCandidate>& list);

// One candidate per code compared trimmed, the later entry's content in the earlier
// entry's place. A list with a code twice would otherwise insert it twice.
void keep_last_per_trimmed_code(std::vector<SecurityCandidate>& list);

}  // namespace vorlane
