#!/usr/bin/env bash
# The real program in tmux against the simulated unit on a pseudo-terminal: P sends the map that was
# edited and the unit saves exactly what the program saves; R reads the unit's map into the program; and
# each fault of the unit gives the program's failure text and leaves the program's map as it was.
# Every case has a unit of its own on its own link.
# Usage: test_unit_program.sh BUILD_DIR [CASE]  (all cases without one)
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/menu_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

# The maps (maps.py), with bytes 10, 13 and 26 among their entries and groups with members in all eight
# slots and out of order: the program holds inverted.map (plain switches, some inverted, as the editor
# leaves them); the units hold any-bytes-s7-d20.map (any byte in the card information; switch 1 of panel
# 1 at destination 20, source 7).
python3 "$here/maps.py" "$E2E_WORK"

# --- P: the edited map goes to the unit, which saves exactly the program's own save --------------------
check_send() {
  start_unit send --save "$E2E_DIR/send/received.map"
  program "$unit_dir/port"
  load_from inverted.map
  send_text e
  wait_for_line 2 "CONTROL PANEL No"
  send_text S
  wait_for_line 25 "Enter new Source"
  send_text 5
  send_keys Enter
  wait_for_line 15 "║ Source      ║ 5 "
  send_keys Right Up
  send_text D12
  wait_for_line 25 "Select an option :-"
  send_text i
  wait_for_line 20 "Invert Switch Function =  YES"
  send_text q
  menu
  save_as edited.map
  cmp -s "$E2E_WORK/edited.map" "$E2E_WORK/inverted.map" && fail "the edit did not change the map"
  send_text p
  wait_for_line 1 "Sending map to KD-714"
  wait_for_line 7 "Map successfully sent"
  expect_line 3 "Sending Card information"
  expect_line 6 "Awaiting confirmation"
  send_text x
  menu
  same_file "$E2E_DIR/send/received.map" "$E2E_WORK/edited.map" "the unit's save and the program's"
  unit_logged "$unit_name" "good -> EOT; map taken, saved to" || fail "unit log: $(unit_log "$unit_name")"
  # The program's map stays as it was: a second send delivers it again, unchanged.
  send_text p
  wait_for_line 7 "Map successfully sent"
  send_text x
  menu
  save_as after-send.map
  same_file "$E2E_WORK/after-send.map" "$E2E_WORK/edited.map" "the map after sending"
}

# --- R: the unit's map comes into the program -----------------------------------------------------------
# read_into_program NAME UNIT-ARGS...: R against a unit that holds any-bytes-s7-d20.map; the program's
# save is then that map.
read_into_program() {
  local name=$1
  shift
  start_unit "$name" --map "$E2E_WORK/any-bytes-s7-d20.map" "$@"
  program "$unit_dir/port"
  load_from inverted.map
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  # A read that succeeds goes straight back to the menu.
  wait_for_gone "Loading map from KD-714" 30
  menu
  save_as "$name.map"
  same_file "$E2E_WORK/$name.map" "$E2E_WORK/any-bytes-s7-d20.map" "the map read from the unit ($*)"
  unit_logged "$unit_name" "read  HT -> STX and the map block" || fail "unit log: $(unit_log "$unit_name")"
}
# At the line's own rate, as a real unit sends it.
check_read_paced() { read_into_program read-paced --pace; }
check_read() {
  read_into_program read
  # The editor shows the unit's map, and no file name: the map no longer comes from a file.
  start_unit read-again --map "$E2E_WORK/any-bytes-s7-d20.map"
  program "$unit_dir/port"
  load_from inverted.map
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  wait_for_gone "Loading map from KD-714"
  menu
  send_text e
  wait_for_line 2 "CONTROL PANEL No  1"
  [[ $(screen_line 15) == "║ Source      ║ 7 ║"* ]] || fail "source of switch 1 read from the unit"
  [[ $(screen_line 17) == "║ Destination ║ 20║"* ]] || fail "destination of switch 1 read from the unit"
  line_has 1 "FILE =" && fail "the editor still shows the file name after the read"
  send_text q
  menu
}

# --- faults: the program's failure texts, and its map as it was ----------------------------------------
# fault NAME KEY TEXT ROW UNIT-ARGS...: the program, with inverted.map loaded, presses KEY (r or p)
# against a unit started with UNIT-ARGS ("none": no unit at all) and shows TEXT on ROW; a key then takes
# it back to the menu, and its map is still inverted.map.
fault() {
  local name=$1 key=$2 text=$3 row=$4 port
  shift 4
  if [ "$1" = none ]; then
    port=$E2E_DIR/no-unit/port
  else
    start_unit "$name" --save "$E2E_DIR/$name/received.map" "$@"
    port=$unit_dir/port
  fi
  program "$port"
  load_from inverted.map
  send_text "$key"
  wait_for_line "$row" "$text" 15
  send_text x
  menu
  save_as "$name.map"
  same_file "$E2E_WORK/$name.map" "$E2E_WORK/inverted.map" "the map after $name"
}
check_send_faults() {
    fault reply-ack p "Map  * NOT * transferred correctly" 7 --reply 0x06
    fault reply-nak p "Map  * NOT * transferred correctly" 7 --reply NAK
    fault no-unit-send p "KD-714 not on line" 3 none
}
check_read_faults() {
    fault no-answer r "Upload error" 9 --no-answer
    fault bad-checksum r "Upload error" 9 --bad-checksum
    fault no-unit-read r "Upload error" 9 none
}
check_read_cut_short() {
    fault stop-after r "Upload error" 9 --stop-after 100
    fault hang-up-read r "Upload error" 9 --hang-up-after 100
}

# No reply: the program waits until a key ends the wait; the unit has the map nonetheless.
check_no_reply() {
  start_unit no-reply --no-reply --save "$E2E_DIR/no-reply/received.map"
  program "$unit_dir/port"
  load_from inverted.map
  send_text p
  wait_for_line 6 "Awaiting confirmation"
  wait_until unit_logged "$unit_name" "no reply (--no-reply)" || fail "unit log: $(unit_log "$unit_name")"
  line_has 7 "Map" && fail "a reply was reported"
  send_text x
  menu
  same_file "$E2E_DIR/no-reply/received.map" "$E2E_WORK/inverted.map" "the map the unit took without replying"
}

# A hang-up in the middle of a send: the program waits for a reply that cannot come, a key ends the
# wait; while the unit is off line a send finds it not on line; once it is back, a read reaches it (and
# is hung up on after 100 characters of the block, as the unit was told).
check_hang_up_send() {
  start_unit hang-up-send --hang-up-after 100 --save "$E2E_DIR/hang-up-send/received.map"
  program "$unit_dir/port"
  load_from inverted.map
  send_text p
  wait_for_line 6 "Awaiting confirmation"
  wait_until unit_logged "$unit_name" "hung up (--hang-up-after 100)" || fail "unit log: $(unit_log "$unit_name")"
  # The unit is held while it is off line, so that a slow machine cannot run past its time off line before
  # the program tries the line.
  wait_until unit_logged "$unit_name" "line closed; it is back in" || fail "unit log: $(unit_log "$unit_name")"
  kill -STOP "$unit_pid"
  send_text x
  menu
  send_text p
  wait_for_line 3 "KD-714 not on line"
  kill -CONT "$unit_pid"
  send_text x
  menu
  wait_until unit_logged "$unit_name" "line open again" || fail "the line did not come back"
  send_text r
  wait_for_line 9 "Upload error" 15
  unit_logged "$unit_name" "read  HT -> STX and the map block, checksum" ||
    fail "the read after the line came back did not reach the unit: $(unit_log "$unit_name")"
  send_text x
  menu
  save_as hang-up-send.map
  same_file "$E2E_WORK/hang-up-send.map" "$E2E_WORK/inverted.map" "the map after the hang-ups"
  [ ! -e "$E2E_DIR/hang-up-send/received.map" ] || fail "the unit saved a map from a send it hung up on"

  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
}

# --- P ended by a signal: the rest of the block never reaches the unit, and the program says so --------
# The unit takes its line at its rate, so the block is still on its way once the unit has begun to take it.
check_stopped() {
  local from
  start_unit stopped --pace --save "$E2E_DIR/stopped/received.map"
  program "$unit_dir/port"
  load_from inverted.map
  from=$(unit_reads stopped)
  send_text p
  wait_for_line 6 "Awaiting confirmation"
  wait_until unit_took stopped "$from" 100 || fail "the unit did not begin to take the block: $(unit_log stopped)"
  send_signal TERM
  wait_for_exit
  expect_eq "$(exit_status)" 143 "status of P ended by SIGTERM"
  wait_for_text "kd714: interrupted before the whole map went out: the unit keeps the map it had"
  expect_terminal_restored
  # The unit saw the block stop short, and took nothing.
  wait_until grep -qE "send  STX and [0-9]+ characters, then nothing for 3 s -> NAK" \
    "$unit_dir/log" || fail "the unit did not see the block cut short: $(unit_log "$unit_name")"
  unit_logged "$unit_name" "map taken" && fail "the unit took the stopped map: $(unit_log "$unit_name")"
  [ ! -e "$E2E_DIR/stopped/received.map" ] || fail "the unit saved the stopped map"
}

# --- the program gives the device back the settings it had when the program ends ----------------------
# A pseudo-terminal of our own, cooked and at 1200 bit/s; no unit reads its other side.
check_settings_back() {
  python3 -c 'import os, pty, time; m, s = pty.openpty(); print(os.ttyname(s), flush=True); time.sleep(300)' \
    >"$E2E_DIR/device" &
  e2e_background $!
  wait_until test -s "$E2E_DIR/device" || fail "no pseudo-terminal"
  device=$(cat "$E2E_DIR/device")
  stty -F "$device" 1200 cstopb icanon echo icrnl ixon opost onlcr
  before=$(stty -F "$device" -g)
  program "$device"
  send_text r
  wait_for_line 9 "Upload error" 15
  held=$(stty -F "$device" -a)
  [[ $held == *"speed 4800 baud"* && $held == *"-icanon"* && $held == *"-opost"* ]] ||
    fail "the port is not raw at 4800 bit/s while the program holds it: $held"
  send_text x
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_eq "$(stty -F "$device" -g)" "$before" "the device's settings after the program"
}

# The cases, each a function check_CASE with units of its own; CMakeLists.txt makes each a ctest entry of
# its own (e2e_test_unit_program.CASE), so that they run side by side.
cases=(send read read_paced send_faults read_faults read_cut_short no_reply hang_up_send stopped settings_back)
run_cases "${2:-}"
echo ok
