#include "services/import/statement_rows.hpp"

#include "services/import/cell_normalizers.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

namespace {

// A quantity text with a leading minus and a non-zero digit ("-100", "-1,000").
bool is_negative_number(std::string_view text) {
  const std::string_view t = import_text::trim(text);
  if (t.empty() || t.front() != '-') return false;
  for (char c : t.substr(1)) {
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

}  // namespace

StatementRowTexts mapped_row_texts(const std::vector<std::string>& row, const FieldMap& map) {
  auto cell = [&](StatementField f) {
    auto c = get_mapped_cell(row, map, f);
    return c ? std::string(*c) : std::string();
  };
  StatementRowTexts t;
  t.date = cell(StatementField::Date);
  t.platform = cell(StatementField::Platform);
  t.code = cell(StatementField::Code);
  t.name = cell(StatementField::Name);
  t.type = cell(StatementField::Type);
  t.price = cell(StatementField::Price);
  t.quantity = cell(StatementField::Quantity);
  t.amount = cell(StatementField::Amount);
  t.commission = cell(StatementField::Commission);
  t.tax = cell(StatementField::Tax);
  t.transfer = cell(StatementField::Transfer);
  t.other = cell(StatementField::Other);
  t.time = cell(StatementField::Time);
  if (auto note = get_mapped_cell(row, map, StatementField::Note)) t.note = std::string(*note);
  return t;
}

void add_statement_row(ImportPreviewBuilder& builder, std::uint64_t row_index, const StatementRowTexts& texts,
                       const RowWording& wording, std::optional<std::string_view> platform_override,
                       std::optional<std::string_view> line_problem) {
  ImportParsedRow row;
  std::vector<std::string> messages;
  row.row_index = row_index;
  row.txn_date = normalize_trade_date_time(texts.date, texts.time);
  if (row.txn_date.empty()) {
    messages.emplace_back(wording.bad_date);
  } else if (auto problem = trade_date_problem(row.txn_date, builder.today())) {
    messages.push_back(std::move(*problem));
  }
  row.platform_name = platform_override ? std::string(*platform_override)
                                        : std::string(import_text::trim(texts.platform));
  if (row.platform_name.empty() && wording.no_platform) messages.emplace_back(*wording.no_platform);
  row.security_code = normalize_security_code(texts.code);
  if (row.security_code.empty()) {
    messages.emplace_back(wording.no_code);
  } else if (auto problem = unknown_code_problem(row.security_code, builder.listed())) {
    messages.push_back(std::move(*problem));
  }
  if (line_problem) messages.emplace_back(*line_problem);
  auto [code, label] = classify_trade_type(texts.type);
  row.txn_type = std::move(code);
  row.txn_type_label = std::move(label);
  if (row.txn_type.empty()) {
    std::string m(wording.bad_type_prefix);
    m += '\'';
    m += texts.type;
    m += '\'';
    messages.push_back(std::move(m));
  }
  // A signed column says which way cash and shares moved: cash leaves on a buy and
  // shares on a sale, so a minus that agrees with the row's direction is the figure's
  // own sign and the figure is read without it. A minus against the direction (a buy of
  // minus 100 shares, cash paid out on a sale or a dividend) is a statement the rules
  // cannot book.
  const bool buy = row.txn_type == "BUY";
  const Decimal amount = parse_amount_cell(texts.amount);
  const bool cash_out = amount.signum() < 0;
  const std::string amount_text = buy && cash_out ? amount.abs().to_string() : texts.amount;
  auto pq = resolve_price_quantity(row.txn_type, texts.price, texts.quantity, amount_text);
  row.price = pq.price;
  row.quantity = pq.quantity;
  for (auto& m : pq.messages) messages.push_back(std::move(m));
  if ((buy || row.txn_type.empty()) && is_negative_number(texts.quantity)) {
    messages.emplace_back("成交数量不能为负数");
  }
  if (row.txn_type != "DIVIDEND_STOCK" && cash_out && !buy) messages.emplace_back("成交金额不能为负数");
  if (pq.messages.empty()) {
    if (auto problem = out_of_range_problem(row.price, row.quantity)) messages.push_back(std::move(*problem));
  }
  row.fee_commission = parse_amount_cell(texts.commission);
  row.fee_tax = parse_amount_cell(texts.tax);
  row.fee_transfer = parse_amount_cell(texts.transfer);
  row.fee_other = parse_amount_cell(texts.other);
  row.security_name = std::string(import_text::trim(texts.name));
  row.note = texts.note;
  builder.add(std::move(row), messages);
}

}  // namespace vorlane
