#!/usr/bin/env bash
# kd714 report: the page of a fixture map and of the default map, parsed by a real HTML parser and checked
# for the figures the map fixes and for references to anything outside the page; the same page again
# under SOURCE_DATE_EPOCH; any 2112-byte file; and the command's failures.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
kd714=$build/kd714
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-report.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The python that has html5lib (Debian's python3-html5lib, installed by scripts/setup).
python=
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import html5lib' 2>/dev/null; then
    python=$p
    break
  fi
done
[ -n "$python" ] || fail "no python3 with html5lib: run scripts/setup"
check() { "$python" "$here/report_check.py" "$@"; }

check fixture fixture.map
check default default.map

# The pages, checked cell by cell.
SOURCE_DATE_EPOCH=1700000000 "$kd714" report fixture.map -o fixture.html || fail "report of fixture.map"
check page fixture.html fixture || fail "fixture.html"
env -u SOURCE_DATE_EPOCH "$kd714" report default.map >default.html || fail "report of default.map to standard output"
check page default.html default || fail "default.html"
grep -q "<h1>default.map</h1>" default.html || fail "the title is the file's name"
grep -q "$(date -u +%Y-)" default.html || fail "without SOURCE_DATE_EPOCH the page has this year's date"

# The same map and date give the same bytes; the date is the one given.
SOURCE_DATE_EPOCH=1700000000 "$kd714" report fixture.map >again.html
cmp -s fixture.html again.html || fail "two reports with one SOURCE_DATE_EPOCH differ"
grep -q '<time datetime="2023-11-14T22:13:20Z">2023-11-14 22:13:20 UTC</time>' fixture.html ||
  fail "the date of SOURCE_DATE_EPOCH=1700000000 is not on the page"

# Standard input, and a title of the user's own, escaped.
SOURCE_DATE_EPOCH=0 "$kd714" report - --title 'Studio <A> & "B"' <fixture.map >titled.html || fail "report of -"
grep -q '<h1>Studio &lt;A&gt; &amp; &quot;B&quot;</h1>' titled.html || fail "--title is not escaped in the h1"
SOURCE_DATE_EPOCH=0 "$kd714" report - <fixture.map >stdin.html
grep -q '<h1>standard input</h1>' stdin.html || fail "the title of - is not 'standard input'"

# A title with control characters and a file name that is not UTF-8 still give a valid page, declared
# UTF-8 and in UTF-8 throughout: what HTML does not take as text is shown as the replacement character.
SOURCE_DATE_EPOCH=0 "$kd714" report fixture.map --title "$(printf 'Studio\001\033[2J\177 \302\205 \377end')" \
  -o control.html || fail "report with control characters in --title"
check page control.html any || fail "control.html"
grep -q "<h1>Studio\xef\xbf\xbd\xef\xbf\xbd\[2J\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbdend</h1>" control.html ||
  grep -qP '<h1>Studio\x{FFFD}\x{FFFD}\[2J\x{FFFD} \x{FFFD} \x{FFFD}end</h1>' control.html ||
  fail "the control characters of --title are not replaced: $(grep '<h1>' control.html)"
latin1=$(printf 'caf\351.map')
cp fixture.map "$latin1"
SOURCE_DATE_EPOCH=0 "$kd714" report "$latin1" -o latin1.html || fail "report of a file name that is not UTF-8"
check page latin1.html any || fail "latin1.html"
grep -q "<h1>caf$(printf '\357\277\275').map</h1>" latin1.html || fail "the file name's byte is not replaced"

# With the names of the panels, from --names or from KD714_NAMES: named axes, panels and the table.
check names fixture.names
SOURCE_DATE_EPOCH=0 "$kd714" report fixture.map --names fixture.names -o named.html || fail "report --names"
check named named.html || fail "named.html"
SOURCE_DATE_EPOCH=0 KD714_NAMES=fixture.names "$kd714" report fixture.map >env.html || fail "report with KD714_NAMES"
cmp -s named.html env.html || fail "KD714_NAMES gives another page than --names"
SOURCE_DATE_EPOCH=0 KD714_NAMES= "$kd714" report fixture.map >unnamed.html
SOURCE_DATE_EPOCH=0 env -u KD714_NAMES "$kd714" report fixture.map >plain.html
cmp -s unnamed.html plain.html || fail "an empty KD714_NAMES is not the same as none"

# Any 2112-byte file gives a valid page: random bytes, all ones, all zeros.
"$python" -c 'import random, sys; r = random.Random(714); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(2112)))' >random.map
"$python" -c 'import sys; sys.stdout.buffer.write(b"\xff" * 2112)' >ones.map
"$python" -c 'import sys; sys.stdout.buffer.write(b"\0" * 2112)' >zeros.map
for m in random ones zeros; do
  "$kd714" report $m.map -o $m.html || fail "report of $m.map"
  check page $m.html any || fail "$m.html"
done

# Failures: status 2, a message naming the file or variable, nothing written.
# expect_failure WHAT PATTERN COMMAND...: the command ends with status 2 and says PATTERN on standard error.
expect_failure() {
  local what=$1 pattern=$2 status=0
  shift 2
  "$@" >out.txt 2>err.txt || status=$?
  [ "$status" = 2 ] || fail "$what: status $status, expected 2"
  grep -q -- "$pattern" err.txt || fail "$what: the message '$(cat err.txt)' does not say '$pattern'"
  [ ! -s out.txt ] || fail "$what: something was written on standard output"
}
head -c 2111 fixture.map >short.map
expect_failure "missing file" "missing.map: No such file or directory" "$kd714" report missing.map
expect_failure "short file" "short.map: not a map file (2111 bytes" "$kd714" report short.map
expect_failure "a folder" "$work: cannot be read" "$kd714" report "$work"
expect_failure "no file" "FILE is missing" "$kd714" report
expect_failure "unknown option" "--colour" "$kd714" report fixture.map --colour
expect_failure "bad SOURCE_DATE_EPOCH" "SOURCE_DATE_EPOCH" env SOURCE_DATE_EPOCH=yesterday "$kd714" report fixture.map
expect_failure "negative SOURCE_DATE_EPOCH" "SOURCE_DATE_EPOCH" env SOURCE_DATE_EPOCH=-5 "$kd714" report fixture.map
expect_failure "unwritable output" "nowhere/page.html: cannot be created" "$kd714" report fixture.map -o nowhere/page.html

printf '1 Producer\n40 Far\n1 Again\n' >bad.names
expect_failure "bad names file" "kd714 report: bad.names:2: panel '40' is out of range (1 to 32)" \
  "$kd714" report fixture.map --names bad.names
grep -q "bad.names:3: panel 1 is named on line 1 already" err.txt || fail "every bad line of the names is told"
expect_failure "missing names file" "nonames.txt" "$kd714" report fixture.map --names nonames.txt

# -o replaces a file only with a whole page: the old one stays when the map cannot be read.
echo old >kept.html
expect_failure "short file to -o" "short.map" "$kd714" report short.map -o kept.html
[ "$(cat kept.html)" = old ] || fail "a failed report changed the output file"

# The page never replaces its own map: the same file under another name or through a link is refused.
cp fixture.map self.map
ln -s self.map link.map
expect_failure "the output is the input" "self.map: is also the input" "$kd714" report self.map -o self.map
expect_failure "the output is the input through a link" "link.map: is also the input" "$kd714" report self.map -o link.map
cmp -s self.map fixture.map || fail "report -o replaced its own map"

# --help on standard output, status 0.
"$kd714" report --help >help.txt || fail "report --help"
grep -q -- "--title" help.txt || fail "report --help does not list --title"
echo "report: all checks passed"
