#!/usr/bin/env bash
# A map as every command takes it, on real files: an input with nothing in it (an empty file, blank lines,
# a byte-order mark alone: a failed save, a failed command before a pipe) is no map for show, check,
# diff, report, merge, import, verify and send, nor for the fleet, where that unit is not compared and not
# planned; nothing is written or sent then. A text of comments alone is the default map, a map file of
# zero bytes is a map file, and send takes the text form and the JSON as verify does.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

cases=(commands send_forms fleet)

python3 "$here/maps.py" "$E2E_WORK"
(cd "$E2E_WORK" && : >empty.map && printf '\n \t\r\n\n' >blank.map && printf '\357\273\277' >bom.map &&
  printf '\357\273\277\n' >bom-line.map && printf '# kd714 map text 1\n' >header.txt &&
  head -c 2112 /dev/zero >zeros.map)

# what_is NAME: how the reader tells the nothing in file NAME.
what_is() {
  case $1 in
    empty.map) echo "empty" ;;
    bom.map) echo "only a byte-order mark" ;;
    *) echo "only blank lines" ;;
  esac
}

# refused NAME ARGS...: kd714 ARGS (run_tool NAME) refuses file $f, as $why tells, with status 2 and nothing
# on standard output.
refused() {
  local name=$1
  shift
  run_tool "$name" "$@"
  expect_status "$name" 2
  expect_err "$name" "kd714 ${name%%-*}: $why"
  [ ! -s "$E2E_WORK/$name.out" ] || fail "$name $f: wrote to standard output: $(out_of "$name")"
}

# exchanges NAME: how many exchanges unit NAME had, by its own log.
exchanges() { grep -cE " (read|send)  " "$E2E_DIR/$1/log" || true; }

check_commands() {
  saving_unit u --map "$E2E_WORK/plain.map"
  cp "$E2E_WORK/other.map" "$E2E_WORK/old.map"
  printf 'old page\n' >"$E2E_WORK/old.html"
  local f why
  for f in empty.map blank.map bom.map bom-line.map; do
    why="$f: $(what_is $f), no map file and no line of the text form or of JSON"
    refused show show "$f"
    refused check check --json "$f"
    refused diff-a diff "$f" plain.map
    refused diff-b diff plain.map "$f"
    refused report report -o old.html "$f"
    refused merge-ours merge plain.map "$f" other.map -o old.map
    refused merge-theirs merge plain.map other.map "$f" -o old.map
    refused verify verify --port "$(port_of u)" "$f"
    refused send send --port "$(port_of u)" "$f"
    refused send-verify send --verify --port "$(port_of u)" "$f"
    run_tool diff-stdin diff - plain.map <"$E2E_WORK/$f"
    expect_status diff-stdin 2
    expect_err diff-stdin "kd714 diff: standard input: $(what_is $f), no map file"
    run_tool import import "$f" old.map
    expect_status import 2
    expect_err import \
      "kd714 import: $f: $(what_is $f), no line of the text form or of JSON; old.map is not written"
  done
  same_file "$E2E_WORK/old.map" "$E2E_WORK/other.map" "the merge's and import's output"
  expect_eq "$(cat "$E2E_WORK/old.html")" "old page" "the report's output"
  # The unit was never read nor sent to.
  expect_eq "$(exchanges u)" 0 "the unit's exchanges"
  [ ! -e "$E2E_DIR/u/saved.map" ] || fail "the unit took a map"

  # A merge's base may be empty: git gives one to a map that both branches added.
  run_tool merge-base merge empty.map plain.map plain.map -o merged.map
  expect_status merge-base 0
  same_file "$E2E_WORK/merged.map" "$E2E_WORK/plain.map" "the merge of an empty base"

  # The header alone is the default map, and 2112 zero bytes are a map file.
  run_tool header show header.txt
  expect_status header 0
  expect_out header "panel 1 switch 1 plain source 1 destination 1"
  run_tool header-check check header.txt
  expect_status header-check 0
  run_tool zeros show zeros.map
  expect_status zeros 0
  expect_out zeros "panel 1 switch 1 plain source 1 destination 1"
  expect_out zeros "group 1 slots 1 1 1 1 1 1 1 1"
  run_tool send-header send --verify --port "$(port_of u)" header.txt
  expect_status send-header 0
  (cd "$E2E_WORK" && "$bin" import header.txt default.map)
  same_file "$E2E_DIR/u/saved.map" "$E2E_WORK/default.map" "the default map sent"
}

check_send_forms() {
  saving_unit u
  "$bin" show "$E2E_WORK/inverted.map" >"$E2E_WORK/inverted.map.txt"
  "$bin" show --json "$E2E_WORK/inverted.map" >"$E2E_WORK/inverted.json"
  local form
  for form in inverted.map.txt inverted.json; do
    rm -f "$E2E_DIR/u/saved.map"
    run_tool send send --verify --port "$(port_of u)" "$form"
    expect_status send 0
    expect_err send "kd714 send: $(port_of u): sent, accepted and verified ("
    same_file "$E2E_DIR/u/saved.map" "$E2E_WORK/inverted.map" "the map the unit took from $form"
  done
  # From standard input, and a text that does not read is told by its line, with nothing sent.
  rm -f "$E2E_DIR/u/saved.map"
  run_tool send-stdin send --port "$(port_of u)" - <"$E2E_WORK/inverted.map.txt"
  expect_status send-stdin 0
  same_file "$E2E_DIR/u/saved.map" "$E2E_WORK/inverted.map" "the map the unit took from standard input"
  local before
  before=$(exchanges u)
  printf 'panel 1 switch 1 plain source 40\n' >"$E2E_WORK/bad.txt"
  run_tool send-bad send --port "$(port_of u)" bad.txt
  expect_status send-bad 2
  expect_err send-bad "kd714 send: bad.txt:1: "
  expect_eq "$(exchanges u)" "$before" "the exchanges after a text that does not read"
  # Its help says so.
  run_tool help send --help
  expect_out help "the map file, its text form or its JSON (- for standard input)"
}

check_fleet() {
  saving_unit full --map "$E2E_WORK/plain.map"
  saving_unit emptied --map "$E2E_WORK/plain.map"
  local site=$E2E_WORK/site
  mkdir -p "$site/maps"
  cp "$E2E_WORK/plain.map" "$site/maps/full.map"
  cp "$E2E_WORK/other.map" "$site/maps/emptied.map"
  printf '[unit.%s]\nport = "%s"\nmap = "maps/%s.map"\n' full "$(port_of full)" full \
    emptied "$(port_of emptied)" emptied >"$site/units.toml"
  # The map file emptied, as a save cut short by a full disc leaves it.
  : >"$site/maps/emptied.map"
  local why="maps/emptied.map: empty, no map file and no line of the text form or of JSON"
  run_tool list fleet list --units site/units.toml
  expect_status list 1
  expect_out list "$why"
  run_tool status fleet status --units site/units.toml --timeout 2
  expect_status status 1
  expect_out status "emptied  not compared: $why"
  run_tool plan fleet plan --units site/units.toml --timeout 2 --output site/change.plan
  expect_status plan 3  # a unit not planned, and nothing to send to the other
  expect_out plan "emptied: not planned: $why"
  expect_out plan "full: holds its map, nothing to send"
  # Nothing was sent to either unit.
  [ ! -e "$E2E_DIR/full/saved.map" ] && [ ! -e "$E2E_DIR/emptied/saved.map" ] || fail "a unit took a map"
}

run_cases "${2:-}"
echo "ok ($SECONDS s)"
