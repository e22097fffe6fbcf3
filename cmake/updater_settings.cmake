# Build settings of the updater. The public key is the only key an update package is
# checked against; it is compiled in and nothing at run time replaces it.
# Included from the top-level CMakeLists.txt.

set(VORLANE_UPDATE_PUBLIC_KEY "" CACHE STRING
  "minisign public key text that update packages must be signed with (empty: no update is installed)")
set(VORLANE_UPDATE_MAX_BYTES "536870912" CACHE STRING "Largest update package the manifest may announce, in bytes")

configure_file(${CMAKE_SOURCE_DIR}/cmake/updater_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/updater/updater_settings.hpp @ONLY)
