#!/usr/bin/env bash
# Configures and builds into ./build (or $VORLANE_BUILD_DIR), optimised as a release is
# unless VORLANE_BUILD_TYPE names another CMake build type (RelWithDebInfo to debug).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VORLANE_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${VORLANE_BUILD_TYPE:-Release}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DVORLANE_WERROR="${VORLANE_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
