#!/usr/bin/env bash
# The fault table: the real program in tmux meets a line, a terminal, signals and files that go wrong.
# Each row ends in the screen's own message or a clean end, never in a hang past a time-out, a crash, or
# a map that mixes old and new; after each the program still answers and its map is the one it had.
#
#   the unit killed (the line's far end closed for good) during a read and during a send
#   noise from the unit between exchanges; a unit that floods bytes without end
#   the terminal made smaller than 80 x 25 during each screen, and back
#   SIGHUP while a send awaits its confirmation and while a read's block arrives
#   a map file replaced by another program while the program runs
#
# The far end closed and back (a hang-up) is in test_unit_program.sh; SIGKILL during a save and two
# programs saving the same name at once are rows of the store's tests (mapfile_store_test.cpp), where a
# save can be stopped half-way.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/menu_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

# start_line NAME MODE: a pseudo-terminal whose far end a small script drives (noise: a few stray bytes
# now and then, never ENQ, STX or EOT; flood: 'A' as fast as the line takes it, without end); its slave
# side linked at $E2E_DIR/NAME/port.
start_line() {
  unit_dir=$E2E_DIR/$1
  mkdir -p "$unit_dir"
  python3 - "$unit_dir/port" "$2" <<'PYTHON' >"$unit_dir/log" 2>&1 &
import os, random, sys, time, tty
link, mode = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
tty.setraw(slave)
os.symlink(os.ttyname(slave), link)
rng = random.Random(7)
stray = [b for b in range(256) if b not in (0x02, 0x04, 0x05)]
while True:
    try:
        if mode == "flood":
            os.write(master, b"A" * 256)
        else:
            os.write(master, bytes(rng.choice(stray) for _ in range(rng.randint(1, 5))))
            time.sleep(0.2)
    except BlockingIOError:
        time.sleep(0.01)
    except OSError:
        time.sleep(0.05)  # the program has the line closed
PYTHON
  e2e_background $!
  wait_until test -L "$unit_dir/port" || fail "the line did not start: $(cat "$unit_dir/log")"
}

# The program's map is still plain.map, and it still answers: Q ends it with status 0.
still_whole() {
  save_as "$1.map"
  same_file "$E2E_WORK/$1.map" "$E2E_WORK/plain.map" "the map after: $1"
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status after: $1"
  expect_terminal_restored
}

# The maps (maps.py): the program holds plain.map; other.map replaces a file under it.
python3 "$here/maps.py" "$E2E_WORK"

# --- the unit killed half-way: a read fails within its time-outs; a send finds no reply, a key ends it --
start_unit killed-read --pace
program "$unit_dir/port"
load_from plain.map
send_text r
wait_for_line 3 "Loading map from KD-714"
sleep 2.5  # the block is arriving, at the line's pace
kill -KILL "$unit_pid"
wait "$unit_pid" 2>/dev/null || true
wait_for_line 9 "Upload error" 15
send_text x
menu
still_whole killed-read

start_unit killed-send --pace
program "$unit_dir/port"
load_from plain.map
send_text p
wait_for_line 3 "Sending Card information"
kill -KILL "$unit_pid"
wait "$unit_pid" 2>/dev/null || true
wait_for_line 6 "Awaiting confirmation" 20
send_text x
menu
still_whole killed-send

# --- noise and floods: each exchange ends in its failure text --------------------------------------------
for mode in noise flood; do
  start_line "$mode" "$mode"
  program "$unit_dir/port"
  load_from plain.map
  send_text r
  # A flood of a block's characters is waited out for one block's line time (about 9 s) before the
  # exchange and one more before an answer is judged.
  wait_for_line 9 "Upload error" 30
  send_text x
  menu
  send_text p
  wait_for_line 7 "Map  * NOT * transferred correctly" 30
  send_text x
  menu
  # The editors do not read the line: they work as ever while it goes on.
  send_text e
  wait_for_line 2 "CONTROL PANEL No  1"
  send_text q
  menu
  still_whole "$mode"
done

# --- a terminal too small for a while, on each screen ------------------------------------------------
# shrink_and_back TEXT: the notice replaces the screen, the screen comes back whole with TEXT.
shrink_and_back() {
  resize 70 20
  wait_for_text "Please enlarge the terminal to 80 x 25"
  program_running || fail "the program ended on a resize"
  resize 80 25
  wait_for_gone "Please enlarge"
  wait_for_text "$1"
}
start_unit resize --no-reply --pace
program "$unit_dir/port"
load_from plain.map
shrink_and_back "Select an option :-"
send_text e
wait_for_line 2 "CONTROL PANEL No  1"
shrink_and_back "CONTROL PANEL No  1"
send_text q
menu
send_text g
wait_for_text "Switch Numbers"
shrink_and_back "Switch Numbers"
send_text q
menu
send_text s
wait_for_text "Name of file to save ?"
shrink_and_back "Name of file to save ?"
send_keys Enter
menu
send_text l
wait_for_text "Name of file to load?"
shrink_and_back "Name of file to load?"
send_text plain.map
send_keys Enter
menu
# While the block arrives the program looks at nothing but the line: the notice comes once the read
# has ended, and the read is not disturbed.
send_text r
wait_for_line 3 "Loading map from KD-714"
resize 70 20
wait_for_text "Please enlarge the terminal to 80 x 25" 30
resize 80 25
wait_for_gone "Please enlarge"
menu
save_as read.map
python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() != bytes(a // 32 for a in range(1024)) + bytes(a % 32 for a in range(1024)) + bytes([255] * 64))' "$E2E_WORK/read.map" ||
  fail "the read during the resize did not bring the unit's default map"
load_from plain.map
send_text p
wait_for_line 6 "Awaiting confirmation" 20
shrink_and_back "Awaiting confirmation"
send_text x
menu
still_whole resize

# --- SIGHUP while a transfer waits: the program ends by it at once, the terminal as it was --------------
for what in send read; do
  if [ "$what" = send ]; then
    start_unit "hup-$what" --no-reply
  else
    start_unit "hup-$what" --pace
  fi
  # Settings no raw line has, for the device to get back.
  stty -F "$unit_dir/port" 9600 sane
  settings=$(stty -F "$unit_dir/port" -g)
  program "$unit_dir/port"
  if [ "$what" = send ]; then
    send_text p
    wait_for_line 6 "Awaiting confirmation"
  else
    send_text r
    wait_for_line 3 "Loading map from KD-714"
    sleep 2
  fi
  # The program holds the device's lock file while it has the device...
  compgen -G "$KD714_LOCK_DIR/LCK..*" >/dev/null || fail "no lock file while a $what runs: $(ls -A "$KD714_LOCK_DIR")"
  send_signal HUP
  wait_for_exit
  expect_eq "$(exit_status)" 129 "exit status after SIGHUP during a $what"
  expect_terminal_restored
  expect_eq "$(stty -F "$unit_dir/port" -g)" "$settings" "the device's settings after SIGHUP during a $what"
  # ... and removes it when a signal ends it.
  ! compgen -G "$KD714_LOCK_DIR/LCK..*" >/dev/null || fail "lock files left after SIGHUP during a $what: $(ls -A "$KD714_LOCK_DIR")"
done

# --- a map file replaced while the program runs ----------------------------------------------------------
# The program holds what it loaded; a load takes the file as it is now; a save replaces it whole.
program "$E2E_DIR/no-unit/port"
cp "$E2E_WORK/plain.map" "$E2E_WORK/shared.map"
load_from shared.map
cp "$E2E_WORK/other.map" "$E2E_WORK/shared.map.new"
mv "$E2E_WORK/shared.map.new" "$E2E_WORK/shared.map"
save_as held.map
same_file "$E2E_WORK/held.map" "$E2E_WORK/plain.map" "the map held after its file was replaced"
load_from shared.map
save_as reloaded.map
same_file "$E2E_WORK/reloaded.map" "$E2E_WORK/other.map" "the replaced file loaded"
load_from plain.map
save_as shared.map
same_file "$E2E_WORK/shared.map" "$E2E_WORK/plain.map" "the replaced file saved over"
still_whole replaced
