// The daily K-line replies of the quote-history service.
//
// A reply is a script assignment of one JSON object:
//
//   kline_day={"code":0,"msg":"","data":{"sh600000":{"day":[
//       ["2024-01-02","10.00","10.50","10.80","9.90","123456"], ...]}}};
//
// Each row holds date, open, close, high, low and volume, in that order (the third item
// is the close, not the high). Prices are decimal texts and are never read through a
// floating-point number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// One daily bar as the service gave it.
struct KlineBar {
  std::string date;  // the trade date as written by the service, trimmed; never empty
  Decimal open;      // the four prices rounded to 4 places, half to even, never padded
  Decimal high;
  Decimal low;
  Decimal close;
  std::optional<std::int64_t> volume;  // absent when the service's value is no integer

  bool operator==(const KlineBar&) const = default;
};
using KlineRow = KlineBar;

// The service's symbol of a security: a lower-case market prefix and the code.
//  1. A non-blank api_code, trimmed and lower-cased, as it is.
//  2. The code, trimmed and lower-cased, when it already starts with sh, sz, bj or hk.
//  3. By the code's leading digits: 60, 688, 51, 56, 58, 11 -> sh; 00, 30, 15, 16, 12 ->
//     sz; 4, 8, 92 -> bj.
//  4. By the market: SH, SZ, BJ, HK; none for US and OTHER.
std::optional<std::string> kline_symbol(std::string_view code, std::optional<std::string_view> api_code, Market market);

// One price item: a JSON string holding a decimal (trimmed); any other value reads as
// the empty text. InvalidArgument "解析历史价格失败: {text}: {reason}" when it is no decimal.
Result<Decimal> parse_kline_number(const Json& value);

// The bars of `symbol` in reply order. InvalidArgument for a body that is not JSON
// ("解析历史行情 JSON 失败: {}"), a non-zero integer "code" ("历史行情接口返回失败: {}", with
// "msg" or "未知错误") and a price that is no decimal text; then no bar is returned. A
// reply that merely lacks the structure (no data, another symbol, no row array) is an
// empty list, and malformed rows (too short, no date) are skipped.
Result<std::vector<KlineBar>> parse_kline_reply(std::string_view body, std::string_view symbol);

}  // namespace vorlane
