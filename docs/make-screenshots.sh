#!/usr/bin/env bash
# Makes the README's pictures of `kd714 report`: the top of the report of the default map and of the
# example map docs/examples/studio.map, as headless Chromium shows them; and the top of `kd714 fleet
# report` of three simulated units with the example facility's studio map: one holds it, one holds it
# with two changes, one does not answer.
#
#   docs/make-screenshots.sh [BUILD_DIR]      (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-shots.XXXXXX")
units=()
trap 'kill "${units[@]}" 2>/dev/null; wait; rm -rf "$work"' EXIT

# page PNG HEIGHT: $work/page.html, 1700 pixels wide and HEIGHT high.
page() {
  local sandbox=()
  [ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
  rm -rf "$work/profile" && mkdir "$work/profile"
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir="$work/profile" "${sandbox[@]}" --hide-scrollbars \
    --window-size="1700,$2" --screenshot="$root/docs/$1" "file://$work/page.html" >"$work/chromium.log" 2>&1
  echo "docs/$1 written"
}

# shot MAP TITLE PNG HEIGHT: the report of MAP.
shot() {
  SOURCE_DATE_EPOCH=1798761600 "$build/kd714" report "$1" --title "$2" -o "$work/page.html"
  page "$3" "$4"
}

shot "$root/fuzz/corpus/mapfile/default.map" "default.map" report-default.png 1420
shot "$root/docs/examples/studio.map" "studio.map" report-studio.png 1420

# The fleet: the units on pseudo-terminals beside copies of the facility's studio map and names.
facility=$root/docs/examples/facility
cp "$facility/facility.names" "$work/"
"$build/kd714" import "$facility/maps/studio.txt" "$work/studio.map"
sed -e 's/^panel 1 switch 6 plain source 1 destination 6$/panel 1 switch 6 plain source 1 destination 9/' \
  -e 's/^group 1 slots 7 8 9 10 - - - -$/group 1 slots 7 8 9 - - - - -/' "$facility/maps/studio.txt" >"$work/changed.txt"
"$build/kd714" import "$work/changed.txt" "$work/changed.map"
unit() {
  "$build/kd714-unit" --link "$work/$1" "${@:2}" >/dev/null 2>&1 &
  units+=($!)
  for _ in $(seq 100); do [ -L "$work/$1" ] && return; sleep 0.05; done
  echo "make-screenshots.sh: the simulated unit $1 did not start" >&2
  exit 1
}
unit studio-a --map "$work/studio.map"
unit studio-b --map "$work/changed.map"
unit mcr --no-answer
cat >"$work/units.toml" <<EOF
names = "facility.names"
[unit.studio-a]
port = "$work/studio-a"
map = "studio.map"
[unit.studio-b]
port = "$work/studio-b"
map = "studio.map"
comment = "desk 2 rebuilt on Monday"
[unit.mcr]
port = "$work/mcr"
map = "studio.map"
EOF
(cd "$work" && SOURCE_DATE_EPOCH=1798761600 "$build/kd714" fleet report --quiet --timeout 1 -o page.html) || [ $? = 1 ]
page fleet-report.png 1500
