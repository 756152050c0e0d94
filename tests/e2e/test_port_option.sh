#!/usr/bin/env bash
# kd714 --port DEV: the interactive program on DEV, whatever KD714_PORT says. A read through --port
# brings the unit's map in while KD714_PORT names no device; a send through a --port that names no device
# finds the unit not on line while KD714_PORT names a working one (that unit receives nothing).
set -euo pipefail
build=$(cd "${1:?usage: test_port_option.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/menu_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

python3 -c 'import sys; sys.stdout.buffer.write(bytes((a * 5 + 3) & 0x3F for a in range(2048)) + bytes(range(64)))' \
  >"$E2E_DIR/unit.map"
start_unit unit --map "$E2E_DIR/unit.map" --save "$E2E_DIR/unit/received.map"

# --port wins over KD714_PORT: the read comes from the unit.
e2e_start env KD714_PORT="$E2E_DIR/no-such-port" "$bin" --port "$unit_dir/port"
menu
send_text r
wait_for_line 3 "Loading map from KD-714"
wait_for_gone "Loading map from KD-714" 30
menu
save_as read.map
same_file "$E2E_WORK/read.map" "$E2E_DIR/unit.map" "the map read through --port and the unit's"
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status"
expect_terminal_restored

# And the other way round: --port names no device, KD714_PORT the unit, which must hear nothing.
e2e_start env KD714_PORT="$unit_dir/port" "$bin" --port "$E2E_DIR/no-such-port"
menu
send_text p
wait_for_line 3 "KD-714 not on line" 15
send_text x
menu
[ ! -e "$unit_dir/received.map" ] || fail "the unit of KD714_PORT received a map"
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status"

# An empty --port (a script's --port "$DEV" with DEV unset) is bad usage on every command, and never
# reaches the unit that KD714_PORT names: that unit hears nothing.
python3 "$here/maps.py" "$E2E_WORK"
empty_port() {
  local status=0
  (cd "$E2E_WORK" && KD714_PORT="$unit_dir/port" timeout 60 "$bin" "$1" --port "" "${@:2}" \
    >empty.out 2>empty.err) || status=$?
  expect_eq "$status" 2 "status of kd714 $1 --port '' ${*:2}"
  grep -qF -- "--port: an empty name names no device; see 'kd714 $1 --help'" "$E2E_WORK/empty.err" ||
    fail "kd714 $1 --port '' ${*:2}: $(cat "$E2E_WORK/empty.err")"
  [ ! -s "$E2E_WORK/empty.out" ] || fail "kd714 $1 --port '' ${*:2} wrote to standard output"
}
empty_port read got.map
empty_port send inverted.map
empty_port send --verify inverted.map
empty_port port
[ ! -e "$E2E_WORK/got.map" ] || fail "kd714 read --port '' wrote its file"
# The same unit still answers, and has heard nothing before this.
(cd "$E2E_WORK" && KD714_PORT="$unit_dir/port" timeout 60 "$bin" read probe.map 2>probe.err) ||
  fail "the unit of KD714_PORT does not answer: $(cat "$E2E_WORK/probe.err")"
[ ! -e "$unit_dir/received.map" ] || fail "the unit of KD714_PORT received a map"
[ "$(grep -c 'read  ENQ' "$unit_dir/log")" = 2 ] ||
  fail "the unit of KD714_PORT was reached more than by the two reads: $(cat "$unit_dir/log")"

# A port's name is shown as every outside text is: a URL whose host holds an escape sequence puts none on
# the terminal, in the outcome line, in its reason, in kd714 port's report and in a refusal.
esc=$'\e'
for cmd in "read got.map" "port" "send inverted.map"; do
  status=0
  # shellcheck disable=SC2086 # the command and its file, word by word
  (cd "$E2E_WORK" && timeout 60 "$bin" $cmd --port "rfc2217://${esc}[31mred:1" >escaped.out 2>escaped.err) ||
    status=$?
  [ "$status" != 0 ] || fail "kd714 $cmd with an unresolvable host succeeded"
  ! grep -qF "$esc" "$E2E_WORK/escaped.out" "$E2E_WORK/escaped.err" ||
    fail "kd714 $cmd put the escape sequence on the terminal: $(cat -v "$E2E_WORK/escaped.out" "$E2E_WORK/escaped.err")"
  grep -qF 'the name \x1B[31mred does not resolve (' "$E2E_WORK/escaped.out" "$E2E_WORK/escaped.err" ||
    fail "kd714 $cmd did not show the host escaped: $(cat -v "$E2E_WORK/escaped.out" "$E2E_WORK/escaped.err")"
done
grep -qF 'rfc2217://\x1B[31mred:1: not on line: the name' "$E2E_WORK/escaped.err" ||
  fail "the outcome line does not show the port escaped: $(cat -v "$E2E_WORK/escaped.err")"
status=0
(cd "$E2E_WORK" && "$bin" read --port "rfc${esc}[1m2217://host:1" got.map 2>escaped.err) || status=$?
expect_eq "$status" 2 "status of a refused port URL"
! grep -qF "$esc" "$E2E_WORK/escaped.err" || fail "the refusal put the escape sequence on the terminal"
expect_err escaped "'rfc\x1B[1m2217://' is no port URL this program knows"
[ ! -e "$E2E_WORK/got.map" ] || fail "a read with an unresolvable port wrote its file"
echo "port option: ok"
