# Build settings of the updater. The public key is the only key an update package is
# checked against; it is compiled in and nothing at run time replaces it.
# Included from the top-level CMakeLists.txt.

set(VORLANE_UPDATE_PUBLIC_KEY "" CACHE STRING
  "minisign public key text that update packages must be signed with (empty: no update is installed)")
# The key file minisign writes has two lines, a comment and the key, and is given as
# -DVORLANE_UPDATE_PUBLIC_KEY="$(cat key.pub)". The cache cannot keep a line break (it
# would keep the comment alone) and a #define cannot span lines, so only the key line
# is kept, in the cache too.
string(REPLACE "\r" "" _vorlane_key_text "${VORLANE_UPDATE_PUBLIC_KEY}")
string(REPLACE "\n" ";" _vorlane_key_lines "${_vorlane_key_text}")
set(_vorlane_key_line "")
foreach(_vorlane_line IN LISTS _vorlane_key_lines)
  string(STRIP "${_vorlane_line}" _vorlane_line)
  if(_vorlane_line STREQUAL "" OR _vorlane_line MATCHES "^untrusted comment:")
    continue()
  endif()
  if(NOT _vorlane_key_line STREQUAL "")
    message(FATAL_ERROR "VORLANE_UPDATE_PUBLIC_KEY holds more than one key line")
  endif()
  set(_vorlane_key_line "${_vorlane_line}")
endforeach()
if(NOT _vorlane_key_line STREQUAL VORLANE_UPDATE_PUBLIC_KEY)
  set(VORLANE_UPDATE_PUBLIC_KEY "${_vorlane_key_line}" CACHE STRING
    "minisign public key text that update packages must be signed with (empty: no update is installed)" FORCE)
endif()
set(VORLANE_UPDATE_MAX_BYTES "536870912" CACHE STRING "Largest update package the manifest may announce, in bytes")

configure_file(${CMAKE_SOURCE_DIR}/cmake/updater_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/updater/updater_settings.hpp @ONLY)
