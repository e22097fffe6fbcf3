#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite: the C++ tests,
# the front end's tests, and the end-to-end tests of the real window (WebKitWebDriver
# driving the application on a virtual X server; screenshots land in
# $BUILD_DIR/e2e-artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${VORLANE_BUILD_DIR:-build}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"

# The build has installed the front end's packages (npm ci) to embed it.
(cd frontend && npm test)

BUILD_PATH="$(cd "$BUILD_DIR" && pwd)"
ARTIFACTS="$BUILD_PATH/e2e-artifacts"

# Every end-to-end file starts an X server of its own (tests/e2e/display.mjs) and ends it
# with its process; the command's status is the suite's own. A file whose tests have all
# ended is ended too (--test-force-exit): a handle its failure left open must fail that
# file, not hold the whole run open until CI's limit.
# Two files at a time at least: node's own default of one less than the cores leaves one file
# at a time on two cores, where a file's window mostly waits on its own processes in turn
# (on two busy cores: 16 minutes one at a time, 8 two at a time).
cores="$(nproc)"
concurrency=$(( cores > 2 ? cores - 1 : 2 ))
status=0
VORLANE_BINARY="$BUILD_PATH/vorlane" VORLANE_E2E_ARTIFACTS="$ARTIFACTS" \
  node --test --test-force-exit --test-concurrency="$concurrency" tests/e2e/ || status=$?
echo "End-to-end screenshots: $ARTIFACTS"
exit "$status"
