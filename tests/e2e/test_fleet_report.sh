#!/usr/bin/env bash
# kd714 fleet report against simulated units on pseudo-terminals: one holds its map, one holds another,
# one does not answer and one is in maintenance. The page is parsed by a real HTML parser and checked for
# a row a unit, the drifted unit's differences as kd714 diff tells them and its framed crosspoints, and
# for texts from outside kept as text; then the clean fleet, standard output, the failures that
# write nothing, and a run stopped by Ctrl-C, which writes nothing either.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/fleet_report_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

# The python that has html5lib (Debian's python3-html5lib, installed by scripts/setup).
python=
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import html5lib, tomllib' 2>/dev/null; then
    python=$p
    break
  fi
done
[ -n "$python" ] || fail "no python3 with html5lib: run scripts/setup"
check() { "$python" "$here/fleet_report_check.py" "$@" || fail "fleet_report_check.py $*"; }

cd "$E2E_WORK"
report_fleet 'comment = "desk <b>4</b> & \"new\""'
cat >>units.toml <<EOF2
[unit.spare]
port = "$E2E_DIR/spare/port"
map = "a.map"
state = "maintenance"
comment = "back on 2027-01-10 <script>alert(1)</script>"
EOF2
"$bin" diff --names facility.names b.map b-drifted.map >diff.txt && fail "b.map and b-drifted.map do not differ"

# The whole fleet: status 1 (one drifted, one not read), the page in OUT.html.
from=$(date +%s)
run_tool page fleet report --timeout 1 --output page.html
to=$(date +%s)
expect_status page 1
[ ! -s page.out ] || fail "with --output the page went to standard output too"
check page page.html units.toml diff.txt "$from" "$to" all

# The same page as `fleet status` reads it: the outcome of each unit in the same words.
run_tool status fleet status --timeout 1
expect_status status 1
for u in studio-a studio-b mcr spare; do
  line=$(grep "^$u " status.out | sed "s/^$u *//")
  grep -qF -- "$(printf '%s' "$line" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g')" page.html ||
    fail "the page does not say of $u what status says: $line"
done

# Only the unit that holds its map: status 0, a clean page on standard output, also with - and with the
# inventory from KD714_UNITS, the date from SOURCE_DATE_EPOCH.
from=$(date +%s)
SOURCE_DATE_EPOCH=1700000000 run_tool clean fleet report --timeout 1 studio-a
to=$(date +%s)
expect_status clean 0
check page clean.out units.toml diff.txt "$from" "$to" clean
grep -q '<time datetime="2023-11-14T22:13:20Z">2023-11-14 22:13:20 UTC</time>' clean.out ||
  fail "the date of SOURCE_DATE_EPOCH is not on the page"
mkdir elsewhere
(cd elsewhere && KD714_UNITS=../units.toml timeout 60 "$bin" fleet report --timeout 1 -o - studio-a >dash.html) ||
  fail "fleet report -o - with KD714_UNITS"
check page elsewhere/dash.html units.toml diff.txt "$from" "$(date +%s)" clean

# Failures: status 2, the reason on standard error, no page written and an old one left as it was.
# expect_failure NAME PATTERN ARGS...: kd714 ARGS ends with status 2 and says PATTERN; page.html stays.
cp page.html kept.html
expect_failure() {
  local name=$1 pattern=$2
  shift 2
  run_tool "$name" "$@"
  expect_status "$name" 2
  expect_err "$name" "$pattern"
  [ ! -s "$name.out" ] || fail "$name: something was written on standard output"
  same_file page.html kept.html "$name: the old page"
}
printf '[unit.x]\nport = "/dev/null"\nmap = "a.map"\nsate = "up"\n' >bad.toml
expect_failure bad-inventory "kd714 fleet report: bad.toml:4:" fleet report --units bad.toml -o page.html
expect_failure no-inventory "missing.toml" fleet report --units missing.toml -o page.html
expect_failure unknown-unit "nosuch" fleet report -o page.html nosuch
SOURCE_DATE_EPOCH=yesterday expect_failure bad-epoch "SOURCE_DATE_EPOCH" fleet report -o page.html
expect_failure nowhere "nowhere/page.html: cannot be created" fleet report --timeout 1 -o nowhere/page.html
expect_failure bad-timeout "--timeout" fleet report --timeout nan -o page.html
# The page never replaces a file the fleet is read from.
cp units.toml units.before
cp b.map b.before
expect_failure over-inventory "units.toml: is also the input" fleet report -o units.toml
expect_failure over-map "b.map: is also the input" fleet report -o b.map
same_file units.toml units.before "the inventory after a refused report"
same_file b.map b.before "the map after a refused report"

# Stopped with Ctrl-C while a paced unit is read: nothing written, the old page as it was, the command
# ends by the signal.
start_unit slow --map "$E2E_WORK/a.map" --pace
printf '[unit.slow]\nport = "%s"\nmap = "a.map"\n' "$(port_of slow)" >slow.toml
(exec "$bin" fleet report --units slow.toml -o page.html >stopped.out 2>stopped.err) &
pid=$!
wait_until grep -q 'read  ENQ' "$E2E_DIR/slow/log" || fail "the paced unit was not read"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
expect_eq "$status" 130 "the status of a report stopped by Ctrl-C"
expect_err stopped "kd714 fleet report: stopped: nothing written"
same_file page.html kept.html "the old page after a stopped report"

# --help on standard output, status 0, with the command's options.
run_tool help fleet report --help
expect_status help 0
expect_out help "--output"
expect_out help "--timeout"
echo "fleet report: all checks passed"
