#!/usr/bin/env bash
# A send that is stopped, against simulated units that take their line at its rate (kd714-unit --pace)
# on pseudo-terminals: what the unit keeps, what the outcome line says, a retry's reply, the port's
# settings after each stop signal; and the unit's own end on a signal, a verify that finds another map, a
# map read to a terminal.
# Usage: test_unit_stop.sh BUILD_DIR [CASE]  (all cases without one)
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
bin=$build/kd714
unit=$build/kd714-unit
ulimit -c 0  # SIGQUIT dumps no core into the work folder

# A non-interactive shell starts background commands with SIGINT and SIGQUIT ignored; `with_signals
# PROGRAM ARGS...` puts them back to their default, as a terminal's Ctrl-C and Ctrl-\ find them.
with_signals=$E2E_DIR/with_signals
cat >"$with_signals" <<'EOF'
#!/usr/bin/env python3
import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT):
    signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])
EOF
chmod +x "$with_signals"

# holds_port NAME PID: succeeds once process PID has unit NAME's line open.
holds_port() {
  local device fd
  device=$(readlink -f "$(port_of "$1")")
  for fd in /proc/"$2"/fd/*; do [ "$(readlink "$fd" 2>/dev/null)" != "$device" ] || return 0; done
  return 1
}

# stopped_send NAME SIGNAL STATUS FILE: kd714 send FILE to unit NAME, stopped by SIGNAL once the unit has
# taken some of its block (however long a loaded machine takes to start either); the status must be
# STATUS, the outcome line is in $E2E_WORK/NAME.err.
stopped_send() {
  local name=$1 sig=$2 want=$3 file=$4 pid status=0 from
  from=$(unit_reads "$name")
  (cd "$E2E_WORK" && exec "$with_signals" "$bin" send --port "$(port_of "$name")" "$file") \
    2>"$E2E_WORK/$name.err" &
  pid=$!
  wait_until holds_port "$name" "$pid" || fail "$name: the send never opened its port"
  wait_until unit_took "$name" "$from" 200 || fail "$name: the unit did not begin to take the block"
  kill -s "$sig" "$pid"
  { wait "$pid"; } 2>/dev/null || status=$?
  expect_eq "$status" "$want" "status of the send stopped by SIG$sig"
}
taken() { grep -c "map taken" "$E2E_DIR/$1/log" || true; }

python3 "$here/maps.py" "$E2E_WORK"
before_line="interrupted before the whole map went out: the unit keeps the map it had ("

# --- stopped, the unit keeps its map --------------------------------------------------------------------
# The block would have been whole at the unit 9 s after its start; the unit still holds its own map
# well after that, and says so when read.
check_keeps() {
  saving_unit keeps --pace --map "$E2E_WORK/any-bytes.map"
  stopped_send keeps TERM 143 inverted.map
  expect_err keeps "$(port_of keeps): $before_line"
  # The unit gives up on the cut block when nothing more comes (its NAK goes nowhere).
  wait_until unit_logged keeps "then nothing for 3 s -> NAK" ||
    fail "the unit did not see the block stop: $(unit_log keeps)"
  # It learnt of the send's flush on its pseudo-terminal (packet mode), so nothing of the rest reached it.
  unit_logged keeps "the program threw away what it had not sent yet" ||
    fail "the unit did not see the program's flush: $(unit_log keeps)"
  # A read after it: the unit, which takes its line in order, has answered it (its log says so) only after
  # whatever of the block could still have been waiting on the line.
  (cd "$E2E_WORK" && "$bin" read --port "$(port_of keeps)" kept.map 2>keeps-read.err) ||
    fail "read after the stop: $(cat "$E2E_WORK/keeps-read.err")"
  unit_logged keeps "read  HT -> STX and the map block" || fail "the unit did not log the read: $(unit_log keeps)"
  [ "$(taken keeps)" = 0 ] || fail "the unit took the stopped send's map: $(unit_log keeps)"
  [ ! -e "$E2E_DIR/keeps/saved.map" ] || fail "the unit saved the stopped send's map"
  same_file "$E2E_WORK/kept.map" "$E2E_WORK/any-bytes.map" "the unit's map after the stopped send"
}

# --- stopped, then sent again at once: the retry's reply is the retry's ---------------------------------
check_retry() {
  local secs unit_ms
  saving_unit retry --pace
  stopped_send retry INT 130 inverted.map
  expect_err retry "$(port_of retry): $before_line"
  (cd "$E2E_WORK" && "$bin" send --port "$(port_of retry)" other.map 2>retry-again.err) ||
    fail "the retry failed: $(cat "$E2E_WORK/retry-again.err") $(unit_log retry)"
  expect_err retry-again "$(port_of retry): sent and accepted ("
  # When the retry says accepted, the unit has taken the retry's map, and only that one.
  same_file "$E2E_DIR/retry/saved.map" "$E2E_WORK/other.map" "the map the unit took on the retry"
  expect_eq "$(taken retry)" 1 "maps the unit took"
  # Its time runs from the first character to the reply: the block's line time, which the unit tells for
  # the exchange that it took (within a second: the two clocks start a character or a wake-up apart), not
  # the two sends' nor the wait for a quiet line before the retry.
  secs=$(sed -nE 's/.*sent and accepted \(([0-9]+\.[0-9]) s\)$/\1/p' "$E2E_WORK/retry-again.err")
  unit_ms=$(grep -F -- '-> EOT; map taken' "$E2E_DIR/retry/log" | sed -nE 's/.*\(([0-9]+) ms\)$/\1/p')
  awk -v s="$secs" -v u="$unit_ms" 'BEGIN { d = s - u / 1000; exit !(s != "" && u != "" && d > -1 && d < 1) }' ||
    fail "the retry's time: $(cat "$E2E_WORK/retry-again.err"), the unit's: ${unit_ms:-none} ms"
}

# --- SIGHUP and SIGQUIT: the same line, and the port's settings back ------------------------------------
check_settings() {
  local sig name port settings want
  for sig in HUP QUIT; do
    name=settings-$sig
    saving_unit "$name" --pace
    port=$(port_of "$name")
    stty -F "$port" 9600 sane
    settings=$(stty -F "$port" -g)
    case $sig in HUP) want=129 ;; QUIT) want=131 ;; esac
    stopped_send "$name" "$sig" "$want" inverted.map
    expect_err "$name" "$port: $before_line"
    expect_eq "$(stty -F "$port" -g)" "$settings" "the port's settings after SIG$sig"
  done
}

# --- the unit's own end: its link goes with it ----------------------------------------------------------
check_unit_end() {
  local sig dir pid
  for sig in TERM QUIT USR1; do
    dir=$E2E_DIR/unit-$sig
    mkdir -p "$dir"
    "$with_signals" "$unit" --link "$dir/port" >"$dir/out" 2>"$dir/log" &
    pid=$!
    e2e_background "$pid"
    wait_until test -L "$dir/port" || fail "the unit did not start: $(cat "$dir/log")"
    kill -s "$sig" "$pid"
    wait "$pid" 2>/dev/null || true
    [ ! -L "$dir/port" ] || fail "SIG$sig left the unit's link: $(ls -l "$dir/port")"
  done
}

# --- verify against a unit that holds another map: the counts, then the first differences ----------------
check_verify_other_map() {
  saving_unit forget --map "$E2E_WORK/any-bytes.map" --forget
  status=0
  (cd "$E2E_WORK" && "$bin" send --verify --port "$(port_of forget)" inverted.map 2>forget.err) || status=$?
  expect_eq "$status" 1 "status of the verify"
  expect_err forget "$(port_of forget): verify failed: the unit holds another map: 1024 switches and 8 groups differ; the first 5 follow, \`kd714 read\` and \`kd714 diff\` give the rest ("
  expect_err forget "$(port_of forget):   panel 1 switch 1: the file has plain source 27 destination 11 invert, the unit plain source 1 destination 14"
  expect_eq "$(wc -l <"$E2E_WORK/forget.err")" 6 "lines of the verify's outcome"
}

# --- a map read to standard output on a terminal: refused, nothing sent ---------------------------------
check_read_to_terminal() {
  saving_unit screen
  e2e_start "$bin" read --port "$(port_of screen)" -
  wait_for_exit
  expect_eq "$(exit_status)" 2 "status of a read onto the terminal"
  wait_for_text "kd714 read: will not write a map file to a terminal; name a file or redirect"
  expect_terminal_restored
  [ "$(grep -vc ' serving on ' "$E2E_DIR/screen/log")" = 0 ] || fail "the read went to the unit: $(unit_log screen)"
}

# The cases, each a function check_CASE with units of its own; CMakeLists.txt makes each a ctest entry of
# its own (e2e_test_unit_stop.CASE), so that they run side by side.
cases=(keeps retry settings unit_end verify_other_map read_to_terminal)
run_cases "${2:-}"
echo "ok ($SECONDS s)"
