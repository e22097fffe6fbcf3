/*
 * Loads and saves the alert list as one JSON file. Loading narrows step by step: file status,
 * size-capped read, UTF-8 check, blank check, then decoding; content that fails the UTF-8 check or
 * the decoding is set aside. Saving builds the whole text first and replaces the file only when it
 * fits the same size cap.
 */
#include "services/market_data/price_alerts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/json_codec.hpp"
#include "db/unicode_text.hpp"
#include "services/net/charset.hpp"

namespace vorlane {

namespace {

// A damaged file is kept for the person to look at, never read again as the alerts.
void set_aside(const std::filesystem::path& file) { (void)set_damaged_file_aside(file, "price_alerts", ".json"); }

}  // namespace

Result<std::vector<PriceAlertItem>> load_price_alerts(const std::filesystem::path& folder) {
  const auto file = folder / kPriceAlertsFileName;
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec) return std::vector<PriceAlertItem>{};
  auto text = read_text_file(file, kPriceAlertsMaxBytes);
  if (!text) return fail(AppError::invalid_argument(fmt::format("读取价格预警失败: {}", text.error())));
  if (!is_valid_utf8_text(*text)) {
    set_aside(file);
    return fail(AppError::invalid_argument("读取价格预警失败: stream did not contain valid UTF-8"));
  }
  // Blank text is not valid JSON, so without this test the decoding below would fail and set the
  // file aside as damaged.
  if (trim_unicode_white_space(*text).empty()) return std::vector<PriceAlertItem>{};
  auto alerts = read_json_text<std::vector<PriceAlertItem>>(*text);
  if (!alerts) {
    set_aside(file);
    return std::vector<PriceAlertItem>{};
  }
  return std::move(*alerts);
}

Status save_price_alerts(const std::filesystem::path& folder, const std::vector<PriceAlertItem>& alerts) {
  const std::string text = to_json_text(alerts, true);
  // The size is that of the indented text, the very bytes a later load has to read.
  if (text.size() > kPriceAlertsMaxBytes) {
    return fail(AppError::invalid_argument(fmt::format("保存价格预警失败: larger than {} bytes", kPriceAlertsMaxBytes)));
  }
  auto written = write_text_file_replacing(folder / kPriceAlertsFileName, text);
  if (!written) return fail(file_write_failure(written.error(), fmt::format("保存价格预警失败: {}", written.error())));
  return {};
}

}  // namespace vorlane
