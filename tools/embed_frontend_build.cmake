# Builds the front end into a folder of the build tree. Run with cmake -P:
#
#   -DFRONTEND_DIR=<repository>/frontend
#   -DOUT_DIR=<build>/frontend-dist     where the built files go (emptied first)
#   -DNPM=<path to npm>
#
# `npm ci` runs only when node_modules is missing or older than package-lock.json.
# Several build folders share frontend/, so the install runs under a lock and the
# build output goes to each build folder's own OUT_DIR, never to frontend/dist.
cmake_minimum_required(VERSION 3.25)

foreach(var FRONTEND_DIR OUT_DIR NPM)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "embed_frontend_build.cmake: ${var} is not set")
  endif()
endforeach()

string(SHA256 dir_hash "${FRONTEND_DIR}")
string(SUBSTRING "${dir_hash}" 0 16 dir_hash)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(lock_file "$ENV{TMPDIR}/vorlane-frontend-${dir_hash}.lock")
else()
  set(lock_file "/tmp/vorlane-frontend-${dir_hash}.lock")
endif()
file(LOCK "${lock_file}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "Could not lock ${lock_file}: ${lock_result}")
endif()

set(installed "${FRONTEND_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${FRONTEND_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the front end's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR} (${rc})")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The front-end build failed in ${FRONTEND_DIR} (${rc})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The front-end build wrote no index.html to ${OUT_DIR}")
endif()
