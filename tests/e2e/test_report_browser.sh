#!/usr/bin/env bash
# kd714 report in a real browser: headless Chromium takes a screenshot of the page of the fixture map and
# of the default map, and the screenshot must have its size and, in both pictures, the colours of the
# fixture's cells where they must be; the page of the fixture with the names of its panels too, and that
# page printed to PDF must hold the table of who keys and hears whom on pages of its own. Where Chromium,
# Pillow or pdftotext is missing, the test is skipped (status 77, which ctest reports as skipped) and says
# why.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kd714=$build/kd714
work=$E2E_WORK
cd "$work"

# The page is no program in the terminal: a failure has no screen to show.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need_browser PIL "PIL (python3-pil) to read the screenshot"
command -v pdftotext >/dev/null || skip "no pdftotext (poppler-utils) to read the printed page"
check() { "$python" "$here/report_check.py" "$@"; }

width=1600
height=3000
# screenshot PAGE PNG: the page in a window of width x height, PNG its screenshot.
screenshot() {
  headless_chromium "$2" --hide-scrollbars --window-size=$width,$height --screenshot="$work/$2" "file://$work/$1" ||
    fail "chromium did not take the screenshot of $1: $(tail -n 5 chromium.log)"
  [ -s "$2" ] || fail "chromium wrote no screenshot of $1: $(tail -n 5 chromium.log)"
}

check fixture fixture.map
check default default.map
check names fixture.names
for m in fixture default; do
  SOURCE_DATE_EPOCH=0 "$kd714" report $m.map -o $m.html || fail "report of $m.map"
  screenshot $m.html $m.png
  check shot $m.png $m $width $height || fail "the screenshot of $m.html"
done
# With names the labels take room, and the cells stay where the map puts them.
SOURCE_DATE_EPOCH=0 "$kd714" report fixture.map --names fixture.names -o named.html || fail "report with names"
screenshot named.html named.png
check shot named.png fixture $width $height || fail "the screenshot of named.html"

# The page with names, printed: the table of who keys and hears whom is on paper, not only in hovers.
headless_chromium print --no-pdf-header-footer --print-to-pdf="$work/named.pdf" "file://$work/named.html" ||
  fail "chromium did not print named.html: $(tail -n 5 chromium.log)"
pdftotext -raw named.pdf named.txt || fail "pdftotext could not read the printed page"
check printed named.txt || fail "the printed page of named.html"
echo "report in the browser: all checks passed"
