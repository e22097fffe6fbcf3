#!/usr/bin/env bash
# Installs what is needed, builds and starts Vorlane for the default user. Without a
# display (a server, a container) the window opens on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${VORLANE_BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/vorlane"
fi
exec "$BUILD_DIR/vorlane"
