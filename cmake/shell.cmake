# The desktop application `vorlane` and what it needs in vorlane_core:
#
#  * the embedded front end: frontend/ is built into the build folder (npm ci only when
#    node_modules is missing or older than package-lock.json), every file of the output
#    is compressed with Brotli and laid out in a generated table (tools/);
#  * the secret store's build settings (its key context text and the password the
#    app's pages open their snapshot with), generated into a header;
#  * the `vorlane` executable: src/shell/*.cpp (GTK 3 + WebKitGTK 4.1) and
#    src/main/app_main.cpp.
# Included from the top-level CMakeLists.txt after vorlane_core is declared.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(VORLANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

# --- Secret store settings -------------------------------------------------------------

set(VORLANE_SECRET_STORE_KEY_CONTEXT "vorlane.desk secret-store key context1" CACHE STRING
  "Context text (38 ASCII characters) of the secret store's password-to-key function; snapshots open only under the value they were written with")
set(VORLANE_SECRET_STORE_PAGE_PASSWORD "vorlane-desk-remembered-logins-1" CACHE STRING
  "Password (32 characters) with which the app's pages open their secret-store snapshot")
string(LENGTH "${VORLANE_SECRET_STORE_KEY_CONTEXT}" key_context_length)
if(NOT key_context_length EQUAL 38 OR NOT VORLANE_SECRET_STORE_KEY_CONTEXT MATCHES "^[ -~]+$")
  message(FATAL_ERROR "VORLANE_SECRET_STORE_KEY_CONTEXT must be 38 printable ASCII characters")
endif()
string(LENGTH "${VORLANE_SECRET_STORE_PAGE_PASSWORD}" page_password_length)
if(NOT page_password_length EQUAL 32 OR NOT VORLANE_SECRET_STORE_PAGE_PASSWORD MATCHES "^[ -~]+$")
  message(FATAL_ERROR "VORLANE_SECRET_STORE_PAGE_PASSWORD must be 32 printable ASCII characters")
endif()
string(REPLACE "\\" "\\\\" key_context_c "${VORLANE_SECRET_STORE_KEY_CONTEXT}")
string(REPLACE "\"" "\\\"" key_context_c "${key_context_c}")
string(REPLACE "\\" "\\\\" page_password_c "${VORLANE_SECRET_STORE_PAGE_PASSWORD}")
string(REPLACE "\"" "\\\"" page_password_c "${page_password_c}")
file(CONFIGURE OUTPUT "${VORLANE_GENERATED_DIR}/services/system/secret_store_settings.hpp" CONTENT
"// Generated from the CMake cache (VORLANE_SECRET_STORE_*). Do not edit.
#pragma once
#define VORLANE_SECRET_STORE_KEY_CONTEXT \"@key_context_c@\"
#define VORLANE_SECRET_STORE_PAGE_PASSWORD \"@page_password_c@\"
" @ONLY)

# --- Account service -------------------------------------------------------------------

# Empty (the default): accounts are kept on this computer. Both set: the sign-in screen
# uses the hosted service at that address (its REST contract is in the README). The
# environment variables of the same names replace these at run time.
set(VORLANE_AUTH_SERVICE_URL "" CACHE STRING "Base address of the hosted account service (empty: local accounts)")
set(VORLANE_AUTH_PUBLISHABLE_KEY "" CACHE STRING "Publishable client key of the hosted account service")
foreach(auth_setting VORLANE_AUTH_SERVICE_URL VORLANE_AUTH_PUBLISHABLE_KEY)
  string(REPLACE "\\" "\\\\" ${auth_setting}_c "${${auth_setting}}")
  string(REPLACE "\"" "\\\"" ${auth_setting}_c "${${auth_setting}_c}")
endforeach()
file(CONFIGURE OUTPUT "${VORLANE_GENERATED_DIR}/services/account/auth_service_settings.hpp" CONTENT
"// Generated from the CMake cache (VORLANE_AUTH_*). Do not edit.
#pragma once
#define VORLANE_AUTH_SERVICE_URL \"@VORLANE_AUTH_SERVICE_URL_c@\"
#define VORLANE_AUTH_PUBLISHABLE_KEY \"@VORLANE_AUTH_PUBLISHABLE_KEY_c@\"
" @ONLY)

# --- Embedded front end ----------------------------------------------------------------

find_program(VORLANE_NPM npm)
if(NOT VORLANE_NPM)
  message(FATAL_ERROR "npm (Node 20 or later) is needed to build the embedded front end in frontend/")
endif()

set(frontend_dir "${CMAKE_SOURCE_DIR}/frontend")
set(frontend_dist "${CMAKE_BINARY_DIR}/frontend-dist")
file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
  "${frontend_dir}/src/*" "${frontend_dir}/public/*" "${frontend_dir}/build/*")
list(APPEND frontend_sources
  "${frontend_dir}/index.html" "${frontend_dir}/package.json" "${frontend_dir}/package-lock.json"
  "${frontend_dir}/vite.config.ts" "${frontend_dir}/tsconfig.json")
foreach(optional_file tailwind.config.ts postcss.config.js)
  if(EXISTS "${frontend_dir}/${optional_file}")
    list(APPEND frontend_sources "${frontend_dir}/${optional_file}")
  endif()
endforeach()

add_executable(vorlane-embed-frontend-gen ${CMAKE_SOURCE_DIR}/tools/embed_frontend_gen.cpp)
target_include_directories(vorlane-embed-frontend-gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vorlane-embed-frontend-gen PRIVATE ${VORLANE_WARNINGS})
target_link_libraries(vorlane-embed-frontend-gen PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(embedded_table_cpp "${VORLANE_GENERATED_DIR}/app_context/embedded_frontend_table.cpp")
add_custom_command(
  OUTPUT "${embedded_table_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DFRONTEND_DIR=${frontend_dir} -DOUT_DIR=${frontend_dist} -DNPM=${VORLANE_NPM}
          -P "${CMAKE_SOURCE_DIR}/tools/embed_frontend_build.cmake"
  COMMAND vorlane-embed-frontend-gen "${frontend_dist}" "${embedded_table_cpp}"
  DEPENDS ${frontend_sources} vorlane-embed-frontend-gen "${CMAKE_SOURCE_DIR}/tools/embed_frontend_build.cmake"
  COMMENT "Building the front end and embedding it"
  VERBATIM)

target_sources(vorlane_core PRIVATE "${embedded_table_cpp}")
target_link_libraries(vorlane_core PUBLIC PkgConfig::BROTLI)

# The tests compare the table with the files the front-end build wrote.
function(vorlane_shell_test_settings)
  if(TARGET vorlane_tests)
    target_compile_definitions(vorlane_tests PRIVATE VORLANE_FRONTEND_DIST_DIR="${frontend_dist}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vorlane_shell_test_settings)

# --- The application -------------------------------------------------------------------

file(GLOB VORLANE_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_executable(vorlane ${VORLANE_SHELL_SOURCES} ${CMAKE_SOURCE_DIR}/src/main/app_main.cpp)
target_compile_options(vorlane PRIVATE ${VORLANE_WARNINGS})
target_link_libraries(vorlane PRIVATE vorlane_core PkgConfig::GTK3 PkgConfig::WEBKIT2GTK LibXml2::LibXml2 PkgConfig::EXPAT)
