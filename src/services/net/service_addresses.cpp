/*
 * Builds the table of service addresses in two layers: the constants compiled into the program,
 * then whatever the process environment holds on top. Nothing is cached, so each call of
 * from_environment() reads the environment again and hands back its own copy. url_host() stands
 * apart and only cuts a piece out of a text.
 */
#include "services/net/service_addresses.hpp"

#include <cstdlib>

#include "net/service_address_defaults.hpp"

namespace vorlane {

namespace {

void override_from(const char* variable, std::string& value) {
  // The text is copied into the string at once, since the storage behind getenv's pointer may
  // change with a later change of the environment.
  if (const char* set = std::getenv(variable); set != nullptr) value = set;
}

}  // namespace

ServiceAddresses ServiceAddresses::build_defaults() {
  return ServiceAddresses{
      .quote_list_base = VORLANE_DEFAULT_QUOTE_LIST_BASE_URL,
      .kline_base = VORLANE_DEFAULT_KLINE_BASE_URL,
      .quote_portal_base = VORLANE_DEFAULT_QUOTE_PORTAL_BASE_URL,
      .sse_query_base = VORLANE_DEFAULT_SSE_QUERY_BASE_URL,
      .szse_report_base = VORLANE_DEFAULT_SZSE_REPORT_BASE_URL,
      .company_overview_base = VORLANE_DEFAULT_COMPANY_OVERVIEW_BASE_URL,
      .securities_snapshot_url = VORLANE_DEFAULT_SECURITIES_SNAPSHOT_URL,
      .securities_snapshot_mirror_url = VORLANE_DEFAULT_SECURITIES_SNAPSHOT_MIRROR_URL,
      .update_manifest_url = VORLANE_DEFAULT_UPDATE_MANIFEST_URL,
  };
}

ServiceAddresses ServiceAddresses::from_environment() {
  ServiceAddresses a = build_defaults();
  override_from("VORLANE_QUOTE_LIST_BASE_URL", a.quote_list_base);
  override_from("VORLANE_KLINE_BASE_URL", a.kline_base);
  override_from("VORLANE_QUOTE_PORTAL_BASE_URL", a.quote_portal_base);
  override_from("VORLANE_SSE_QUERY_BASE_URL", a.sse_query_base);
  override_from("VORLANE_SZSE_REPORT_BASE_URL", a.szse_report_base);
  override_from("VORLANE_COMPANY_OVERVIEW_BASE_URL", a.company_overview_base);
  override_from("VORLANE_SECURITIES_SNAPSHOT_URL", a.securities_snapshot_url);
  override_from("VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL", a.securities_snapshot_mirror_url);
  override_from("VORLANE_UPDATE_MANIFEST_URL", a.update_manifest_url);
  return a;
}

std::string_view url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Without a delimiter find_first_of gives npos and substr takes the rest. The result views the
  // caller's characters, which must outlive it.
  return url.substr(0, url.find_first_of("/?#"));
}

}  // namespace vorlane
