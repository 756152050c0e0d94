#!/usr/bin/env bash
# kd714 read, send and port against simulated units on pseudo-terminals: round trips, verify, every fault
# of the unit with its outcome line and status, several units at once, missing and busy ports, time-outs,
# and on a terminal the live progress and Ctrl-C. Every case has a unit of its own on its own link.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

# The maps: inverted.map to send, any-bytes.map for the units to hold, counting.map as an old file.
python3 "$here/maps.py" "$E2E_WORK"
check_round_trips() {
  # --- round trips ----------------------------------------------------------------------------------------
  saving_unit read --map "$E2E_WORK/any-bytes.map"
  run_tool read read --port "$(port_of read)" got.map
  expect_status read 0
  same_file "$E2E_WORK/got.map" "$E2E_WORK/any-bytes.map" "the map read"
  expect_err read "$(port_of read): read into got.map, checksum good ("
  # To standard output: only the map there.
  run_tool read-stdout read --port "$(port_of read)" -
  expect_status read-stdout 0
  same_file "$E2E_WORK/read-stdout.out" "$E2E_WORK/any-bytes.map" "the map read to standard output"
  expect_err read-stdout "read into standard output, checksum good"

  saving_unit send
  run_tool send send --port "$(port_of send)" inverted.map
  expect_status send 0
  same_file "$E2E_DIR/send/saved.map" "$E2E_WORK/inverted.map" "the map the unit took"
  expect_err send "$(port_of send): sent and accepted ("
  # From standard input, verified: read back equal.
  rm "$E2E_DIR/send/saved.map"
  run_tool verify send --verify --port "$(port_of send)" - <"$E2E_WORK/any-bytes.map"
  expect_status verify 0
  expect_err verify "sent, accepted and verified"
  same_file "$E2E_DIR/send/saved.map" "$E2E_WORK/any-bytes.map" "the map sent from standard input"
  [ ! -s "$E2E_WORK/verify.out" ] || fail "send wrote to standard output"
  grep -qF "read  HT -> STX and the map block" "$E2E_DIR/send/log" || fail "verify did not read back"

  # --quiet: nothing on success.
  run_tool quiet send --quiet --port "$(port_of send)" inverted.map
  expect_status quiet 0
  [ ! -s "$E2E_WORK/quiet.err" ] || fail "--quiet printed on success: $(err_of quiet)"
}

check_read_faults() {
  # --- the unit's faults: outcome line, status 1, no file written (an old file left as it was) -----------
  # read_fault NAME TEXT UNIT-ARGS...
  read_fault() {
    local name=$1 text=$2
    shift 2
    saving_unit "$name" --map "$E2E_WORK/any-bytes.map" "$@"
    cp "$E2E_WORK/counting.map" "$E2E_WORK/$name.map"
    run_tool "$name" read --timeout 1 --port "$(port_of "$name")" "$name.map"
    expect_status "$name" 1
    expect_err "$name" "$(port_of "$name"): $text"
    same_file "$E2E_WORK/$name.map" "$E2E_WORK/counting.map" "the old file after $name"
    run_tool "$name-new" read --timeout 1 --port "$(port_of "$name")" "$name-new.map"
    expect_status "$name-new" 1
    [ ! -e "$E2E_WORK/$name-new.map" ] || fail "$name wrote a file"
  }
  read_fault no-answer "not on line: no answer to ENQ within 1 s" --no-answer
  read_fault bad-checksum "wrong checksum: the block carries " --bad-checksum
  read_fault stop-after "time-out: the unit stopped after 100 of 4354 characters of the map block" --stop-after 100
  read_fault stop-before-checksum "time-out: the unit stopped after 4353 of 4354" --stop-after 4353

  # A hang-up in the middle of the block (paced, so that the characters before it reach the program).
  saving_unit hang-up --map "$E2E_WORK/any-bytes.map" --pace --hang-up-after 100
  run_tool hang-up read --port "$(port_of hang-up)" hang-up.map
  expect_status hang-up 1
  # (The pseudo-terminal may lose the last character or two written just before its master side closes.)
  grep -qE "line gone: after (9[0-9]|100) of 4354 characters of the map block" "$E2E_WORK/hang-up.err" ||
    fail "hang-up: $(err_of hang-up)"
  [ ! -e "$E2E_WORK/hang-up.map" ] || fail "the hang-up wrote a file"
}

check_send_faults() {
  # send_fault NAME TEXT UNIT-ARGS...
  send_fault() {
    local name=$1 text=$2
    shift 2
    saving_unit "$name" "$@"
    run_tool "$name" send --timeout 1 --port "$(port_of "$name")" inverted.map
    expect_status "$name" 1
    expect_err "$name" "$(port_of "$name"): $text"
  }
  send_fault reply-nak "not accepted: the unit answered 0x15 (NAK), not EOT" --reply NAK
  send_fault reply-ack "not accepted: the unit answered 0x06 (ACK), not EOT" --reply 0x06
  # The time-out ends the wait for a reply that never comes (after the block's time on the line).
  send_fault no-reply "no reply: nothing within 1 s after the block" --no-reply
  send_fault hang-up-send "line gone: " --hang-up-after 0

  # Verify: against a unit whose memory fails, the send counts as failed.
  saving_unit forget --map "$E2E_WORK/any-bytes.map" --forget
  run_tool forget send --verify --port "$(port_of forget)" inverted.map
  expect_status forget 1
  expect_err forget "$(port_of forget): verify failed: the unit holds another map: "
  grep -qF "EOT; map NOT kept (--forget)" "$E2E_DIR/forget/log" || fail "unit log: $(cat "$E2E_DIR/forget/log")"
  [ ! -e "$E2E_DIR/forget/saved.map" ] || fail "the forgetful unit saved the map"
  # With the names of the panels, a difference names its panel (KD714_NAMES as well as --names).
  printf '1 Producer\n7 Studio A\n20 MCR\n' >"$E2E_WORK/studio.names"
  run_tool forget-named send --verify --names studio.names --port "$(port_of forget)" any-bytes-s7-d20.map
  expect_status forget-named 1
  expect_err forget-named "panel 1 Producer, switch 1: "
  KD714_NAMES=studio.names run_tool forget-env send --verify --port "$(port_of forget)" any-bytes-s7-d20.map
  expect_err forget-env "panel 1 Producer, switch 1: "
  # A bad names file is trouble, and nothing is sent.
  printf '1 Producer\n1 Again\n' >"$E2E_WORK/bad.names"
  sends=$(grep -c " send " "$E2E_DIR/forget/log" || true)
  run_tool forget-bad-names send --verify --names bad.names --port "$(port_of forget)" any-bytes-s7-d20.map
  expect_status forget-bad-names 2
  expect_err forget-bad-names "kd714 send: bad.names:2: panel 1 is named on line 1 already"
  [ "$(grep -c " send " "$E2E_DIR/forget/log" || true)" = "$sends" ] || fail "a send with a bad names file went out"
  # Without --verify the same send looks accepted: that is what verify is for.
  run_tool forget-plain send --port "$(port_of forget)" inverted.map
  expect_status forget-plain 0
  # And a read-back that fails fails the verify.
  saving_unit verify-no-answer --no-answer
  run_tool verify-no-answer send --verify --timeout 1 --port "$(port_of verify-no-answer)" inverted.map
  expect_status verify-no-answer 1
  expect_err verify-no-answer "verify failed: reading back: not on line: no answer to ENQ within 1 s"
}

check_several_units() {
  # --- several units at once, one of them faulty ----------------------------------------------------------
  # Paced, so that the exchanges overlap, at ten times the line's rate (the line's own is live_terminal's).
  ports=()
  for n in 1 2 3 4; do
    saving_unit "many$n" --pace-rate 48000
    ports+=(--port "$(port_of "many$n")")
  done
  saving_unit many-bad --pace-rate 48000 --reply NAK
  ports+=(--port "$(port_of many-bad)" --port "$E2E_DIR/nowhere")
  run_tool many send --verify "${ports[@]}" inverted.map
  expect_status many 1
  for n in 1 2 3 4; do
    same_file "$E2E_DIR/many$n/saved.map" "$E2E_WORK/inverted.map" "unit $n of several"
    expect_err many "$(port_of "many$n"): sent, accepted and verified ("
  done
  expect_err many "$(port_of many-bad): not accepted: the unit answered 0x15 (NAK)"
  expect_err many "$E2E_DIR/nowhere: missing: no such device"
  # One line per port, in the order given.
  expect_eq "$(sed 's/^kd714 send: //' "$E2E_WORK/many.err" | cut -d: -f1 | tr '\n' ' ')" \
    "$(for p in 1 2 3 4; do printf '%s ' "$(port_of "many$p")"; done)$(port_of many-bad) $E2E_DIR/nowhere " \
    "the outcome lines"
}

check_verify() {
  # --- verify: each unit read and compared with the file; nothing sent ------------------------------------
  saving_unit holds --map "$E2E_WORK/any-bytes.map"
  saving_unit other
  run_tool verify-one verify --port "$(port_of holds)" any-bytes.map
  expect_status verify-one 0
  expect_err verify-one "kd714 verify: $(port_of holds): verified: the unit holds the map of any-bytes.map ("
  # The text form of the file says the same.
  "$bin" show "$E2E_WORK/any-bytes.map" >"$E2E_WORK/any-bytes.map.txt"
  run_tool verify-text verify --port "$(port_of holds)" any-bytes.map.txt
  expect_status verify-text 0
  run_tool verify-some verify --port "$(port_of holds)" --port "$(port_of other)" --port "$E2E_DIR/nowhere" \
    any-bytes.map
  expect_status verify-some 1
  expect_err verify-some "$(port_of holds): verified"
  expect_err verify-some "$(port_of other): verify failed: the unit holds another map: "
  expect_err verify-some "$(port_of other):   panel 1 switch 1: the file has "
  expect_err verify-some "$E2E_DIR/nowhere: missing: no such device"
  # --quiet: only the units that do not hold it.
  run_tool verify-quiet verify --quiet --port "$(port_of holds)" --port "$(port_of other)" any-bytes.map
  expect_status verify-quiet 1
  grep -qF "$(port_of holds)" "$E2E_WORK/verify-quiet.err" && fail "verify --quiet told the unit that holds it"
  # Bad usage, a file that is no map: status 2, and no unit read.
  local reads
  reads=$(grep -c 'read ' "$E2E_DIR/holds/log")
  run_tool verify-bad verify --port "$(port_of holds)" nosuch.map
  expect_status verify-bad 2
  expect_err verify-bad "kd714 verify: nosuch.map: No such file or directory"
  [ "$(grep -c 'read ' "$E2E_DIR/holds/log")" = "$reads" ] || fail "verify-bad read the unit: $(cat "$E2E_DIR/holds/log")"
  # Nothing was ever sent to either unit.
  grep -q " send " "$E2E_DIR/holds/log" "$E2E_DIR/other/log" && fail "verify sent: $(cat "$E2E_DIR/holds/log")"
  [ ! -e "$E2E_DIR/holds/saved.map" ] && [ ! -e "$E2E_DIR/other/saved.map" ] || fail "a unit took a map"
}

check_bad_usage() {
  # --- bad usage and bad files: status 2, nothing sent ----------------------------------------------------
  saving_unit untouched
  for args in "send --port $(port_of untouched) short.map" "send --port $(port_of untouched) absent.map" \
    "send --port $(port_of untouched)" "send --timeout 0 --port $(port_of untouched) inverted.map" \
    "send --port $(port_of untouched) --port $(port_of untouched) inverted.map" "read --port a --port b x.map"; do
    run_tool usage $args
    expect_status "usage ($args)" 2
  done
  # A barrier: one good read on the same line. The unit takes the line in order, so whatever the commands
  # above had put on it would stand in its log before this read's two exchanges.
  run_tool probe read --port "$(port_of untouched)" probe.map
  expect_status probe 0
  wait_until grep -q "read  HT -> STX and the map block" "$E2E_DIR/untouched/log" ||
    fail "the probe read is not in the unit's log: $(cat "$E2E_DIR/untouched/log")"
  expect_eq "$(grep -v ' serving on ' "$E2E_DIR/untouched/log" | sed -E 's/^[0-9:.]+ //; s/, checksum .*//; s/ \([0-9]+ ms\)$//')" \
    $'read  ENQ -> ENQ\nread  HT -> STX and the map block' "the unit's log after the bad usages and the probe read"
}

check_ports() {
  # --- missing and busy ports -----------------------------------------------------------------------------
  run_tool missing read --port "$E2E_DIR/nowhere" missing.map
  expect_status missing 1
  expect_err missing "$E2E_DIR/nowhere: missing: no such device"
  run_tool port-missing port --port "$E2E_DIR/nowhere"
  expect_status port-missing 1
  grep -qE "^  usable +no: missing" "$E2E_WORK/port-missing.out" || fail "port: $(cat "$E2E_WORK/port-missing.out")"

  # Not a serial device: a device that is no terminal, and a plain file (which is left as it was).
  run_tool not-serial send --port /dev/null inverted.map
  expect_status not-serial 1
  expect_err not-serial "/dev/null: not a serial device (character device 1,3: not a terminal device)"
  run_tool port-not-serial port --port "$E2E_WORK/counting.map"
  expect_status port-not-serial 1
  grep -qE "^  usable +no: not a serial device \(regular file\)" "$E2E_WORK/port-not-serial.out" ||
    fail "port: $(cat "$E2E_WORK/port-not-serial.out")"
  run_tool file-port read --port "$E2E_WORK/counting.map" got-from-file.map
  expect_status file-port 1
  expect_err file-port "not a serial device (regular file)"
  same_file "$E2E_WORK/counting.map" <(python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 8 + bytes(64))') \
    "a plain file given as the port"

  saving_unit busy
  run_tool port-free port --port "$(port_of busy)"
  expect_status port-free 0
  grep -qE "^  modem lines +not reported" "$E2E_WORK/port-free.out" || fail "port: $(cat "$E2E_WORK/port-free.out")"
  grep -qE "^  held +no$" "$E2E_WORK/port-free.out" || fail "port: $(cat "$E2E_WORK/port-free.out")"
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.flock(fd, fcntl.LOCK_EX)
time.sleep(60)' "$(port_of busy)" &
  holder=$!
  e2e_background "$holder"
  port_held() { [[ $("$bin" port --port "$(port_of busy)") == *"held"*"yes, by another program"* ]]; }
  wait_until port_held || fail "the lock was not taken"
  run_tool busy-send send --port "$(port_of busy)" inverted.map
  expect_status busy-send 1
  expect_err busy-send "$(port_of busy): busy: held by process $holder (python3) ("
  run_tool busy-read read --port "$(port_of busy)" busy.map
  expect_status busy-read 1
  expect_err busy-read "busy: held by process $holder (python3) ("
  run_tool port-busy port --port "$(port_of busy)"
  expect_status port-busy 1
  grep -qE "held +yes, by another program: process $holder \(python3\)" "$E2E_WORK/port-busy.out" ||
    fail "port: $(cat "$E2E_WORK/port-busy.out")"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  # KD714_PORT names the port when --port does not.
  KD714_PORT="$(port_of busy)" run_tool env port
  expect_status env 0
  grep -qF "Port $(port_of busy) (from KD714_PORT)" "$E2E_WORK/env.out" || fail "port: $(cat "$E2E_WORK/env.out")"

  # A refused open names the device's group, the usual cure. Only root can make a device that another
  # user may not open, and then run the tools as that user.
  if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null; then
    saving_unit refused
    # The device itself: this test's folder is closed to other users.
    pts=$(readlink "$(port_of refused)")
    chgrp dialout "$pts"
    chmod 660 "$pts"
    as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
    status=0
    as_nobody "$bin" send --port "$pts" - <"$E2E_WORK/inverted.map" 2>"$E2E_WORK/refused.err" || status=$?
    expect_status refused 1
    expect_err refused "$pts: refused: this user may not open it (owner root, group dialout, crw-rw----); joining the group dialout is the usual cure"
    status=0
    as_nobody "$bin" port --port "$pts" >"$E2E_WORK/port-refused.out" || status=$?
    expect_status port-refused 1
    grep -qF "this user is not in group dialout; joining it is the usual cure" "$E2E_WORK/port-refused.out" ||
      fail "port: $(cat "$E2E_WORK/port-refused.out")"
  fi
}

check_live_terminal() {
  # --- on a terminal: a live line per port, then the outcome lines; Ctrl-C cuts a send short --------------
  saving_unit live1 --pace
  # A second port of a longer name: the bars still stand in one column.
  saving_unit live-of-a-longer-name --pace
  e2e_start -x 120 -y 25 "$bin" send --port "$(port_of live1)" --port "$(port_of live-of-a-longer-name)" \
    "$E2E_WORK/inverted.map"
  wait_for_text "sending"
  wait_until screen_has "% " || fail "no percentage"
  [[ $(screen_line 1) =~ ^$(port_of live1)\ +sending\ +\[#*\.*\]\ +[0-9]+%\ +[0-9]+\ s\ left$ ]] ||
    fail "live line 1: $(screen_line 1)"
  line_has 2 "$(port_of live-of-a-longer-name)" || fail "no live line for the second port"
  wait_until screen_has "$(port_of live-of-a-longer-name)  sending" || fail "live line 2: $(screen_line 2)"
  local bar1 bar2
  bar1=$(screen_line 1 | sed 's/\[.*//')
  bar2=$(screen_line 2 | sed 's/\[.*//')
  expect_eq "${#bar1}" "${#bar2}" "the column of the bars ($(screen_line 1) / $(screen_line 2))"
  wait_for_exit 30
  expect_eq "$(exit_status)" 0 "status of the live send"
  expect_line 1 "kd714 send: $(port_of live1): sent and accepted ($(screen_line 1 | sed 's/.*(//')"
  line_has 2 "$(port_of live-of-a-longer-name): sent and accepted" || fail "outcome line 2"
  screen_has "sending" && fail "a live line stayed on the screen"
  expect_terminal_restored

  e2e_start -x 100 -y 25 "$bin" send --verify --port "$(port_of live1)" "$E2E_WORK/any-bytes.map"
  wait_for_text "sending"
  # SIGINT as Ctrl-C sends it, to the program alone (the test's wrapper shell would die of it too).
  send_signal INT
  wait_for_exit
  expect_eq "$(exit_status)" 130 "status after Ctrl-C"
  wait_for_text "$(port_of live1): interrupted"
  expect_terminal_restored
  # The port is free again at once.
  run_tool after-interrupt port --port "$(port_of live1)"
  expect_status after-interrupt 0
}

# The cases, each a function check_CASE with units of its own; CMakeLists.txt makes each a ctest entry of
# its own (e2e_test_unit_tools.CASE), so that they run side by side.
cases=(round_trips read_faults send_faults several_units verify bad_usage ports live_terminal)
run_cases "${2:-}"
echo "ok ($SECONDS s)"
