/*
 * Turns SystemSettings into JSON text and back through the generic record codec, so the field
 * table decides keys, order and integer checks. Reader failures come back as plain strings.
 */
#include "domain/models/settings.hpp"

#include "core/json_text.hpp"

namespace vorlane {

// A key added to or dropped from the table must change the constant too, or the build stops.
static_assert(std::remove_cvref_t<decltype(kRecord<SystemSettings>)>::size == kSystemSettingsKeyCount);

SystemSettings default_system_settings() {
  return SystemSettings{};
}

// The walk over the table cannot stop early, so the guard on found keeps the first match;
// "refreshIntervalSecs" gives 1.
std::optional<std::size_t> match_system_settings_field(std::string_view key) {
  std::optional<std::size_t> found;
  for_each_field_indexed<SystemSettings>([&](const auto& f, auto index) {
    if (!found && f.key == key) found = decltype(index)::value;
  });
  return found;
}

std::expected<SystemSettings, std::string> read_system_settings_json(std::string_view text) {
  auto settings = read_json_text<SystemSettings>(text);
  if (!settings) return std::unexpected(settings.error().text());
  return std::move(*settings);
}

std::expected<SystemSettings, std::string> decode_system_settings(const Json& value) {
  auto settings = read_json<SystemSettings>(JsonIn(value));
  if (!settings) return std::unexpected(settings.error().message);
  return std::move(*settings);
}

std::string serialize_system_settings(const SystemSettings& settings) {
  return to_json_text(settings);
}

std::string serialize_system_settings_pretty(const SystemSettings& settings) {
  return to_json_text(settings, /*pretty=*/true);
}

}  // namespace vorlane
