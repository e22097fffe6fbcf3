#!/usr/bin/env bash
# Fails when a lower layer includes a header of a layer above it. The layers, bottom up:
# core, db, domain (and the pinyin tables), services, the managed state (src/state),
# cmd, then the window side (app_context, shell) and main.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
# check <folder> <pattern of forbidden include prefixes>
check() {
  local folder="$1" forbidden="$2" hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](${forbidden})/" "src/$folder" \
           --include='*.hpp' --include='*.cpp' --include='*.h' || true)
  if [[ -n "$hits" ]]; then
    echo "src/$folder must not include from ${forbidden//|/, }:" >&2
    echo "$hits" >&2
    status=1
  fi
}

upper="state|app_context|cmd|shell|main"
for folder in core db domain pinyin services; do
  check "$folder" "$upper"
done
check state "app_context|cmd|shell|main"
check cmd "shell|main"

if [[ $status -eq 0 ]]; then echo "layers: every include looks down"; fi
exit $status
