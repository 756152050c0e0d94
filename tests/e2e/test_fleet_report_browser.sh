#!/usr/bin/env bash
# kd714 fleet report in a real browser: headless Chromium takes a screenshot of the page of simulated
# units (one holds its map, one another, one does not answer), on which the drifted unit's two pictures
# must frame in red exactly the crosspoints that differ; and the page printed to PDF must have the table
# of the units on its first page, the drifted unit from a page of its own and the frames on paper. Where
# Chromium, Pillow or poppler's tools are missing, the test is skipped (status 77, which ctest reports as
# skipped) and says why.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/fleet_report_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

need_browser "html5lib, tomllib, PIL" "html5lib and PIL (python3-html5lib, python3-pil)"
command -v pdftotext >/dev/null && command -v pdftoppm >/dev/null ||
  skip "no pdftotext and pdftoppm (poppler-utils) to read the printed page"
check() { "$python" "$here/fleet_report_check.py" "$@" || fail "fleet_report_check.py $*"; }

cd "$E2E_WORK"
report_fleet
run_tool page fleet report --timeout 1 -o page.html
expect_status page 1

# chrome PROFILE ARGS...: the page in headless Chromium (lib.sh), a fresh profile each time.
chrome() {
  local profile=$1
  shift
  headless_chromium "$profile" "$@" "file://$E2E_WORK/page.html" || fail "chromium $*: $(tail -n 5 chromium.log)"
}
chrome shot --hide-scrollbars --window-size=1600,3400 --screenshot="$E2E_WORK/page.png"
[ -s page.png ] || fail "chromium wrote no screenshot: $(tail -n 5 chromium.log)"
check shot page.png

chrome print --no-pdf-header-footer --print-to-pdf="$E2E_WORK/page.pdf"
pdftotext -raw page.pdf page.txt || fail "pdftotext could not read the printed page"
# The printed page of the talk picture, as a picture.
talk=$(awk 'BEGIN { RS = "\f" } /^Talk: who keys whom/ { print NR; exit }' page.txt)
[ -n "$talk" ] || fail "no printed page starts with the talk picture"
pdftoppm -r 50 -png -f "$talk" -l "$talk" -singlefile page.pdf talk || fail "pdftoppm could not draw page $talk"
check printed page.txt talk.png
echo "fleet report in the browser: all checks passed"
