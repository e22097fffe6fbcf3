// The user's price alerts, "price_alerts.json" in the user's folder. The back end only
// keeps the whole list; watching prices and firing alerts is the front end's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/record.hpp"

namespace vorlane {

inline constexpr std::string_view kPriceAlertsFileName = "price_alerts.json";
// The largest file read, and so the largest list saved (some thousands of alerts).
inline constexpr std::size_t kPriceAlertsMaxBytes = kSmallFileMaxBytes;

struct PriceAlertItem {
  std::string id;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string alert_type;
  std::string target_price;
  bool enabled = false;
  bool triggered = false;
  std::optional<std::string> last_triggered_at;

  bool operator==(const PriceAlertItem&) const = default;
};
template <>
inline constexpr auto kRecord<PriceAlertItem> = record<PriceAlertItem>(
    "PriceAlertItem", field("id", &PriceAlertItem::id), field("securityId", &PriceAlertItem::security_id),
    field("code", &PriceAlertItem::code), field("name", &PriceAlertItem::name),
    field("alertType", &PriceAlertItem::alert_type), field("targetPrice", &PriceAlertItem::target_price),
    field("enabled", &PriceAlertItem::enabled), field("triggered", &PriceAlertItem::triggered),
    field("lastTriggeredAt", &PriceAlertItem::last_triggered_at));

// The list in `folder`: none when there is no file. A file that is not UTF-8 is
// InvalidArgument "读取价格预警失败: {}"; one that does not decode as a list is none. Either
// damaged file is first renamed aside to a name of its own in the folder
// ("price_alerts.damaged-<n>.json"), so the next save cannot destroy what it held; a
// blank file holds nothing and stays.
Result<std::vector<PriceAlertItem>> load_price_alerts(const std::filesystem::path& folder);

// Writes the list (pretty, two-space indent) in place of the file, crash-safe. A list
// whose text would pass kPriceAlertsMaxBytes, which the load would refuse, is refused
// instead and the file stays as it was. Error: InvalidArgument "保存价格预警失败: {}"
// ("larger than 1048576 bytes", as the load says it).
Status save_price_alerts(const std::filesystem::path& folder, const std::vector<PriceAlertItem>& alerts);

}  // namespace vorlane
