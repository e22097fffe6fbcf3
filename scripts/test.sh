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
VORLANE_BINARY="$BUILD_PATH/vorlane" VORLANE_E2E_ARTIFACTS="$ARTIFACTS" \
  xvfb-run -a -s "-screen 0 1280x800x24" node --test tests/e2e/
echo "End-to-end screenshots: $ARTIFACTS"
