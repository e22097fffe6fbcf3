# Addresses of the outside services. Each is a cache setting whose default is the public
# service that serves that format today; at run time an environment variable of the same
# name replaces it (src/services/net/service_addresses.hpp). The values reach the program
# through one generated header, so changing one rebuilds one file.
# Included from the top-level CMakeLists.txt.

set(VORLANE_QUOTE_LIST_BASE_URL "https://hq.sinajs.cn" CACHE STRING
  "Real-time quote list service (scheme and host, no trailing slash)")
set(VORLANE_KLINE_BASE_URL "https://proxy.finance.qq.com" CACHE STRING "Daily K-line service")
set(VORLANE_QUOTE_PORTAL_BASE_URL "https://vip.stock.finance.sina.com.cn" CACHE STRING "Quote portal market nodes")
set(VORLANE_SSE_QUERY_BASE_URL "https://query.sse.com.cn" CACHE STRING "Shanghai exchange query service")
set(VORLANE_SZSE_REPORT_BASE_URL "https://www.szse.cn" CACHE STRING "Shenzhen exchange report service")
set(VORLANE_COMPANY_OVERVIEW_BASE_URL "http://www.cninfo.com.cn" CACHE STRING "Company overview service")
set(VORLANE_SECURITIES_SNAPSHOT_URL "" CACHE STRING
  "Full URL of the securities snapshot (empty: the snapshot step is skipped)")
set(VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL "" CACHE STRING "Full URL of the snapshot's mirror (empty: none)")
set(VORLANE_UPDATE_MANIFEST_URL "" CACHE STRING "Full URL of the update manifest (empty: no update check)")

set(VORLANE_UPDATE_MAX_BYTES "536870912" CACHE STRING "Largest installer archive a manifest may announce, in bytes")

configure_file(${CMAKE_SOURCE_DIR}/cmake/service_address_defaults.hpp.in
  ${CMAKE_BINARY_DIR}/generated/net/service_address_defaults.hpp @ONLY)
