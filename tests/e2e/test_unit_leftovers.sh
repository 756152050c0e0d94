#!/usr/bin/env bash
# What a unit still sends after an exchange that the program gave up, and a line that goes in the middle
# of the screens' P. A paced unit (kd714-unit --pace) goes on sending the rest of a block whose read was
# stopped with Ctrl-C, as a real unit does, and its line pauses now and then (--pause-every), as through a
# loaded serial server: the next exchange starts in such a pause and meets the rest of the block where it
# awaits its first answer. The next send, read, send to two units, P and R wait it out and then succeed.
# Through ser2net, P with the server stopped in the middle ends as a failed send at once, and the reasons
# are on standard error when the program ends. Each case has units of its own, and every wait is for an
# event: a live line, a screen, a log line.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/menu_lib.sh"
source "$here/net_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

python3 "$here/maps.py" "$E2E_WORK"

# A unit at the line's real rate whose line stops for half a second after every 700 characters: the rest
# of a stopped read's block pauses for longer than the quiet line, as through a loaded serial server.
pausing_unit() { saving_unit "$1" --pace --pause-every 700 --pause 0.5 "${@:2}"; }

# stopped_read NAME: kd714 read from unit NAME in the terminal, stopped with Ctrl-C once a tenth of the
# unit's block has come (its live line shows it): the unit goes on sending the rest.
stopped_read() {
  e2e_start -x 160 "$bin" read --port "$(port_of "$1")" stopped.map
  wait_for_text "$(port_of "$1")  reading        [##"
  send_signal INT  # as Ctrl-C sends it, to the program alone
  wait_for_exit
  expect_eq "$(exit_status)" 130 "status of the stopped read"
  wait_for_text "$(port_of "$1"): interrupted"
  [ ! -e "$E2E_WORK/stopped.map" ] || fail "the stopped read wrote its file"
}

# unit_cut_short NAME REQUEST: the unit's log tells that REQUEST (STX, ENQ) came while it still sent the
# stopped read's block, which it then left: the exchange started before the block was out.
unit_cut_short() {
  wait_until unit_logged "$1" "cut short by $2" ||
    fail "the exchange did not start while unit $1 still sent: $(unit_log "$1")"
}

check_read_stopped() {
  pausing_unit after-read --map "$E2E_WORK/any-bytes.map"
  stopped_read after-read
  # The send waits, saying so on its live line, until the unit has finished or paused; what the line
  # still brings of the block after that is no reply, and the reply is the unit's answer to this send.
  e2e_start -x 160 "$bin" send --port "$(port_of after-read)" inverted.map
  wait_for_text "$(port_of after-read)  waiting for the unit to finish an earlier block"
  unit_cut_short after-read STX
  wait_for_exit 40
  wait_for_text "$(port_of after-read): sent and accepted ("
  expect_eq "$(exit_status)" 0 "status of the send after the stopped read"
  same_file "$E2E_DIR/after-read/saved.map" "$E2E_WORK/inverted.map" "the map the unit took"
}

check_read_stopped_read() {
  # A read after a stopped read: the rest of the earlier block is no answer to its ENQ.
  pausing_unit again --map "$E2E_WORK/any-bytes.map"
  stopped_read again
  run_tool read-again read --port "$(port_of again)" again.map
  expect_status read-again 0
  unit_cut_short again ENQ
  same_file "$E2E_WORK/again.map" "$E2E_WORK/any-bytes.map" "the map read after the stopped read"
}

check_verify_stopped() {
  # A verify to two units stopped while it reads the maps back (the live lines show a tenth of both
  # blocks), then a send to both.
  pausing_unit one
  pausing_unit two
  e2e_start -x 160 "$bin" send --verify --port "$(port_of one)" --port "$(port_of two)" inverted.map
  for n in one two; do
    E2E_TIMEOUT=30 wait_for_text "$(port_of $n)  verifying      [##"
  done
  send_signal INT  # as Ctrl-C sends it, to the program alone
  wait_for_exit
  expect_eq "$(exit_status)" 130 "status of the stopped verify"
  wait_for_text "$(port_of one): interrupted while reading the map back: the unit had accepted it"
  wait_for_text "$(port_of two): interrupted while reading the map back: the unit had accepted it"
  run_tool both send --port "$(port_of one)" --port "$(port_of two)" other.map
  expect_status both 0
  for n in one two; do
    expect_err both "$(port_of $n): sent and accepted ("
    same_file "$E2E_DIR/$n/saved.map" "$E2E_WORK/other.map" "the map unit $n took"
  done
}

check_screens_p() {
  # The screens' P after a stopped read.
  pausing_unit screens --map "$E2E_WORK/any-bytes.map"
  stopped_read screens
  program "$(port_of screens)"
  load_from inverted.map
  send_text p
  wait_for_line 7 "Map successfully sent" 40
  send_text x
  menu
  same_file "$E2E_DIR/screens/saved.map" "$E2E_WORK/inverted.map" "the map P sent"
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
}

check_screens_r() {
  # The screens' R after a stopped read: the map R read is the unit's whole map.
  pausing_unit screens --map "$E2E_WORK/inverted.map"
  stopped_read screens
  program "$(port_of screens)"
  load_from other.map
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  wait_for_gone "Loading map from KD-714" 40
  menu
  save_as read-back.map
  same_file "$E2E_WORK/read-back.map" "$E2E_WORK/inverted.map" "the map R read"
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
}

check_server_stopped_in_p() {
  need_ser2net
  # ser2net stopped once P's block has reached the slot information: P ends as a failed send within the
  # port's time-out (2 s), not after a key; R then finds no server. Both reasons follow on standard error
  # at the end.
  saving_unit drop --pace
  start_ser2net drop rfc2217 "$unit_dir/port"
  url=rfc2217://127.0.0.1:$server_port
  e2e_start "$bin" --port "$url"
  menu
  load_from inverted.map
  send_text p
  wait_for_line 4 "Sending Slot information"
  kill "$server_pid"
  wait_for_text "Map  * NOT * transferred correctly" 3
  screen_has "Awaiting confirmation" && fail "P went on to await the reply with the line gone"
  send_text x
  menu
  send_text r
  wait_for_line 9 "Upload error"
  send_text x
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  wait_for_text "kd714: $url: line gone: the server closed the connection"
  wait_for_text "kd714: $url: not on line: the server refused the connection"
  expect_terminal_restored
  [ ! -e "$E2E_DIR/drop/saved.map" ] || fail "the unit took the map of a send whose line went"
}

# The cases, each a function check_CASE with units of its own; each is a ctest entry of its own
# (e2e_test_unit_leftovers.CASE), so that they run side by side.
cases=(read_stopped read_stopped_read verify_stopped screens_p screens_r server_stopped_in_p)
run_cases "${2:-}"
echo "ok"
