#!/usr/bin/env bash
# Makes the README's pictures of `kd714 report`: the top of the report of the default map and of the
# example map docs/examples/studio.map, as headless Chromium shows them.
#
#   docs/make-screenshots.sh [BUILD_DIR]      (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shot MAP TITLE PNG HEIGHT: the report of MAP, 1700 pixels wide and HEIGHT high.
shot() {
  local sandbox=()
  [ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
  SOURCE_DATE_EPOCH=1798761600 "$build/kd714" report "$1" --title "$2" -o "$work/page.html"
  rm -rf "$work/profile" && mkdir "$work/profile"
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir="$work/profile" "${sandbox[@]}" --hide-scrollbars \
    --window-size="1700,$4" --screenshot="$root/docs/$3" "file://$work/page.html" >"$work/chromium.log" 2>&1
  echo "docs/$3 written"
}

shot "$root/fuzz/corpus/mapfile/default.map" "default.map" report-default.png 1420
shot "$root/docs/examples/studio.map" "studio.map" report-studio.png 1420
