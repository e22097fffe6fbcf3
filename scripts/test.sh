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

# The end-to-end suite gets an X server of its own: Xvfb picks a free display and writes
# its number to the descriptor given, and is ended by its pid however the suite ends, so
# no server outlives the run and the command's status is the suite's own.
DISPLAY_FILE="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$DISPLAY_FILE" >/dev/null 2>&1 &
XVFB_PID=$!
stop_xvfb() {
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  rm -f "$DISPLAY_FILE"
}
trap stop_xvfb EXIT
for _ in $(seq 1 100); do
  [ -s "$DISPLAY_FILE" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$DISPLAY_FILE" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
E2E_DISPLAY=":$(head -n 1 "$DISPLAY_FILE")"

status=0
DISPLAY="$E2E_DISPLAY" VORLANE_BINARY="$BUILD_PATH/vorlane" VORLANE_E2E_ARTIFACTS="$ARTIFACTS" \
  node --test tests/e2e/ || status=$?
echo "End-to-end screenshots: $ARTIFACTS"
exit "$status"
