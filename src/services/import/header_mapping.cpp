#include "services/import/header_mapping.hpp"

#include <initializer_list>

#include "services/import/statement_text.hpp"

namespace vorlane {

using import_text::contains;
using F = StatementField;

namespace {

bool any_of(std::string_view t, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (contains(t, w)) return true;
  }
  return false;
}

// The words that make a title a quantity (before the amount exclusion).
bool names_quantity(std::string_view t) {
  return any_of(t, {"数量", "股数", "成交量", "证券发生数", "发生股数", "qty", "quantity", "volume", "shares"}) ||
         (contains(t, "发生数") && !contains(t, "资金"));
}

// Applies the rules to one normalised title in column `c`. `date_is_time` says that the
// date column mapped so far is a time title (a date-time column such as 成交时间).
void map_title(FieldMap& map, std::string_view t, std::size_t c, bool& date_is_time) {
  if (t.empty()) return;
  // 1: date. A time title is the date while no date is mapped (it then holds date and
  // time), else the time of day; a date title after a time title takes the date and
  // leaves that column the time.
  const bool time_title = any_of(t, {"时间", "time"});
  if (any_of(t, {"日期", "date"})) {
    if (date_is_time && !map.has(F::Time)) map.set(F::Time, *map.column(F::Date));
    date_is_time = false;
    return map.set(F::Date, c);
  }
  if (time_title && !map.has(F::Date)) {
    date_is_time = true;
    return map.set(F::Date, c);
  }
  if (time_title && !date_is_time) return map.set(F::Time, c);
  // 2: platform.
  if (any_of(t, {"平台", "券商", "账户", "营业部", "托管", "资金账号", "broker", "platform"})) {
    return map.set(F::Platform, c);
  }
  // 3: code. A bare "证券" title names the code only while no code column is known and
  // when it is not a quantity such as 证券发生数: a holdings column like 证券余额 beside
  // 证券代码 must not take the codes' place.
  if (any_of(t, {"代码", "code", "symbol"})) return map.set(F::Code, c);
  if (contains(t, "证券") && !any_of(t, {"名称", "买卖", "类型", "操作"}) && !names_quantity(t) &&
      !map.has(F::Code)) {
    return map.set(F::Code, c);
  }
  // 4 to 6.
  if (any_of(t, {"名称", "标的", "股票", "简称", "name"})) return map.set(F::Name, c);
  if (any_of(t, {"类型", "方向", "动作", "操作", "摘要", "买卖", "类别", "业务", "side", "type", "action"})) {
    return map.set(F::Type, c);
  }
  if (any_of(t, {"单价", "价格", "成交价", "均价", "结算价", "price"})) return map.set(F::Price, c);
  // 7: quantity; a second quantity title replaces the first only when it is explicit.
  if (names_quantity(t) && !contains(t, "金额")) {
    if (!map.has(F::Quantity) || contains(t, "成交数量") || t == "数量") map.set(F::Quantity, c);
    return;
  }
  // 8: amount, strong titles always, weak ones only while no amount is mapped.
  if (any_of(t, {"成交金额", "成交额", "结算金额"})) return map.set(F::Amount, c);
  const bool weak_amount = any_of(t, {"发生金额", "清算金额", "资金发生数", "amount"}) ||
                           (contains(t, "发生数") && contains(t, "资金")) || t == "金额";
  if (weak_amount && !map.has(F::Amount)) return map.set(F::Amount, c);
  // 9 to 13.
  if (any_of(t, {"佣金", "手续费", "commission", "fee"}) && !any_of(t, {"经手", "证管", "其他", "服务"})) {
    return map.set(F::Commission, c);
  }
  if (any_of(t, {"印花税", "税", "tax", "duty"})) return map.set(F::Tax, c);
  if (any_of(t, {"过户费", "transfer"})) return map.set(F::Transfer, c);
  if (any_of(t, {"其他", "杂费", "结算费", "other"})) return map.set(F::Other, c);
  if (any_of(t, {"备注", "说明", "附言", "note", "remark", "memo"})) return map.set(F::Note, c);
}

}  // namespace

std::string_view statement_field_name(StatementField field) {
  static constexpr std::array<std::string_view, kStatementFieldCount> kNames = {
      "date", "platform", "code", "name", "type", "price", "quantity",
      "amount", "commission", "tax", "transfer", "other", "note", "time"};
  return kNames[static_cast<std::size_t>(field)];
}

std::size_t FieldMap::size() const {
  std::size_t n = 0;
  for (const auto& c : columns) n += c.has_value() ? 1 : 0;
  return n;
}

std::size_t FieldMap::width() const {
  std::size_t w = 0;
  for (const auto& c : columns) {
    if (c && *c + 1 > w) w = *c + 1;
  }
  return w;
}

std::string normalize_header_title(std::string_view title) {
  std::string t(import_text::trim(title));
  for (std::string_view mark : {"*", ":", " ", "：", "\u3000"}) t = import_text::replace_all(t, mark, "");
  // Trading programs write 帐 for 账 (股东帐户, 资金帐号): one word to every rule.
  t = import_text::replace_all(t, "帐", "账");
  return import_text::to_lower(t);
}

FieldMap map_statement_headers(const std::vector<std::string>& cells) {
  FieldMap map;
  bool date_is_time = false;
  for (std::size_t c = 0; c < cells.size(); ++c) map_title(map, normalize_header_title(cells[c]), c, date_is_time);
  return map;
}

std::optional<std::string_view> get_mapped_cell(const std::vector<std::string>& row, const FieldMap& map,
                                                StatementField field) {
  const auto column = map.column(field);
  if (!column || *column >= row.size()) return std::nullopt;
  const std::string& cell = row[*column];
  if (import_text::is_blank(cell)) return std::nullopt;
  return std::string_view(cell);
}

std::optional<HeaderChoice> choose_header_row(const std::vector<std::vector<std::string>>& candidates) {
  std::optional<HeaderChoice> best;
  std::size_t best_score = 0;
  for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) {
    FieldMap map = map_statement_headers(candidates[i]);
    const std::size_t score = map.size();
    if (score >= 2 && score > best_score) {
      best_score = score;
      best = HeaderChoice{i, map};
    }
  }
  return best;
}

}  // namespace vorlane
