// Where the outside services are.
//
// Every address is a build setting (cmake/service_addresses.cmake) whose default is the
// public service that serves that format today, replaced at run time by the environment
// variable of the same name when that is set (an empty value counts as set: it switches
// a snapshot or manifest location off). Callers read the addresses where they build a
// client (from_environment()) and hand them on, so a test or a person offline sets the
// variable and nothing else changes. Paths and queries are the callers'; the base
// addresses hold scheme, host and port only, without a trailing slash.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

struct ServiceAddresses {
  std::string quote_list_base;          // VORLANE_QUOTE_LIST_BASE_URL
  std::string kline_base;               // VORLANE_KLINE_BASE_URL
  std::string quote_portal_base;        // VORLANE_QUOTE_PORTAL_BASE_URL
  std::string sse_query_base;           // VORLANE_SSE_QUERY_BASE_URL
  std::string szse_report_base;         // VORLANE_SZSE_REPORT_BASE_URL
  std::string company_overview_base;    // VORLANE_COMPANY_OVERVIEW_BASE_URL
  std::string securities_snapshot_url;  // VORLANE_SECURITIES_SNAPSHOT_URL; empty: no snapshot
  std::string securities_snapshot_mirror_url;  // VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL
  std::string update_manifest_url;             // VORLANE_UPDATE_MANIFEST_URL; empty: no update check

  // The values the build was configured with.
  static ServiceAddresses build_defaults();
  // The build's values, each replaced by its environment variable when that is set.
  static ServiceAddresses from_environment();
};

// The web pages the services expect as Referer: the portal or exchange site whose pages
// call them. They are not addresses the program connects to, so they stay fixed.
inline constexpr std::string_view kQuoteListReferer = "https://finance.sina.com.cn";
inline constexpr std::string_view kKlineReferer = "https://gu.qq.com";
inline constexpr std::string_view kQuotePortalReferer = "https://finance.sina.com.cn";
inline constexpr std::string_view kSseReferer = "https://www.sse.com.cn";
inline constexpr std::string_view kSzseReferer = "https://www.szse.cn";

// The host (and port) of an address: what lies between "://" and the next '/', '?' or
// '#'; the whole text when there is no scheme.
std::string_view url_host(std::string_view url);

}  // namespace vorlane
