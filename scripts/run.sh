#!/usr/bin/env bash
# Installs what is needed, builds and starts Vorlane for the default user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${VORLANE_BUILD_DIR:-build}"
exec "$BUILD_DIR/vorlane-invoke"
