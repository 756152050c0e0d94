#!/usr/bin/env bash
# The fault table: the real program in tmux meets a line, a terminal, signals and files that go wrong.
# Each row ends in the screen's own message or a clean end, never in a hang past a time-out, a crash, or
# a map that mixes old and new; after each the program still answers and its map is the one it had.
#
#   the unit killed (the line's far end closed for good) during a read and during a send
#   noise from the unit between exchanges; a unit that floods bytes without end
#   the terminal made smaller than 80 x 25 during each screen, and back, also while a read's block arrives
#   SIGHUP while a send awaits its confirmation and while a read's block arrives
#   the terminal gone (its tmux server or session killed) at the menu, in an editor and during R and P,
#     with the program a job of a shell (its own process group), also with the hang-up ignored
#   a map file replaced by another program while the program runs
#
# The far end closed and back (a hang-up) is in test_unit_program.sh; SIGKILL during a save and two
# programs saving the same name at once are rows of the store's tests (mapfile_store_test.cpp), where a
# save can be stopped half-way. Every case waits for events (a screen text, a log line, the bytes the
# unit has written), none for a guessed time.
# Usage: test_faults.sh BUILD_DIR [CASE]  (all cases without one)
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

# unit_wrote PID N: succeeds once the simulated unit PID has written N bytes or more (its line and its
# log): with a paced unit, the moment its block is on the way.
unit_wrote() { [ "$(awk '/^wchar:/ { print $2 }' "/proc/$1/io" 2>/dev/null || echo 0)" -ge "$2" ]; }

# The maps (maps.py): the program holds plain.map; other.map replaces a file under it.
python3 "$here/maps.py" "$E2E_WORK"

# --- the unit killed half-way: a read fails within its time-outs; a send finds no reply, a key ends it --
check_killed_read() {
  start_unit killed-read --pace
  program "$unit_dir/port"
  load_from plain.map
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  wait_until unit_wrote "$unit_pid" 1000 || fail "the unit sent no block: $(unit_log killed-read)"
  kill -KILL "$unit_pid"
  wait "$unit_pid" 2>/dev/null || true
  wait_for_line 9 "Upload error" 15
  send_text x
  menu
  still_whole killed-read
}

check_killed_send() {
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
}

# --- noise and floods: each exchange ends in its failure text --------------------------------------------
line_that_babbles() {
  start_line "$1" "$1"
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
  still_whole "$1"
}
check_noise() { line_that_babbles noise; }
check_flood() { line_that_babbles flood; }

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

check_resize() {
  start_unit resize --no-reply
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
  send_text p
  wait_for_line 6 "Awaiting confirmation" 20
  shrink_and_back "Awaiting confirmation"
  send_text x
  menu
  still_whole resize
}

check_resize_during_read() {
  # While the block arrives the program looks at nothing but the line. A resize during the read's opening
  # wait shows the notice at once; the resize back is taken only once the block is in, and the read is not
  # disturbed: the notice goes when the unit has sent its whole block, however long that took.
  start_unit resize-read --pace
  program "$unit_dir/port"
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  resize 70 20
  wait_for_text "Please enlarge the terminal to 80 x 25" 30
  resize 80 25
  wait_until unit_logged resize-read "read  HT -> STX and the map block" ||
    fail "the unit did not send its block: $(unit_log resize-read)"
  wait_for_gone "Please enlarge"
  menu
  save_as read.map
  python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() != bytes(a // 32 for a in range(1024)) + bytes(a % 32 for a in range(1024)) + bytes([255] * 64))' "$E2E_WORK/read.map" ||
    fail "the read during the resize did not bring the unit's default map"
  load_from plain.map
  has_lock_files "after R"  # the screens keep the port from their first R on...
  still_whole resize-read
  no_lock_files "after Q"   # ... and Q lets it go
}

# --- SIGHUP while a transfer waits: the program ends by it at once, the terminal as it was --------------
# no_lock_files WHAT: the program's lock files are gone.
no_lock_files() {
  ! compgen -G "$KD714_LOCK_DIR/LCK..*" >/dev/null || fail "lock files left $1: $(ls -A "$KD714_LOCK_DIR")"
}
has_lock_files() {
  compgen -G "$KD714_LOCK_DIR/LCK..*" >/dev/null || fail "no lock file $1: $(ls -A "$KD714_LOCK_DIR")"
}

# Settings no raw line has, for the device to get back; sets settings.
odd_settings() {
  stty -F "$1" 9600 sane
  settings=$(stty -F "$1" -g)
}

hangup_during() {
  local what=$1
  if [ "$what" = send ]; then
    start_unit "hup-$what" --no-reply
  else
    start_unit "hup-$what" --pace
  fi
  odd_settings "$unit_dir/port"
  program "$unit_dir/port"
  if [ "$what" = send ]; then
    send_text p
    wait_for_line 6 "Awaiting confirmation"
  else
    send_text r
    wait_for_line 3 "Loading map from KD-714"
    wait_until unit_wrote "$unit_pid" 1000 || fail "the unit sent no block: $(unit_log "hup-$what")"
  fi
  # The program holds the device's lock file while it has the device...
  has_lock_files "while a $what runs"
  send_signal HUP
  wait_for_exit
  expect_eq "$(exit_status)" 129 "exit status after SIGHUP during a $what"
  expect_terminal_restored
  expect_eq "$(stty -F "$unit_dir/port" -g)" "$settings" "the device's settings after SIGHUP during a $what"
  # ... and removes it when a signal ends it.
  no_lock_files "after SIGHUP during a $what"
}
check_hangup_signal() {
  hangup_during send
  hangup_during read
}

# --- the terminal gone: its window closed, its connection dropped --------------------------------------
# as_job PORT [nohup]: the program on PORT as a job of a shell with job control, its own process group,
# as under an interactive shell or an SSH session: a terminal that goes away reaches it first as a closed
# terminal, and any hang-up signal comes after (from its shell, or never); with nohup the shell and the
# program ignore the hang-up. The shell writes the program's exit status to job.status; sets job_pid.
as_job() {
  rm -f "$E2E_DIR/job.status"
  e2e_start bash -c '[ "$1" != nohup ] || trap "" HUP; set -m; env KD714_PORT="$2" "$3"; echo $? >"$4.tmp"; mv "$4.tmp" "$4"' \
    job "${2:-}" "$1" "$bin" "$E2E_DIR/job.status"
  menu
  job_pid=$(pgrep -P "$(program_pid)" -x kd714) || fail "no program under the shell"
}

# ended PID: succeeds once process PID has ended (gone, or a zombie that no one has reaped yet).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$state" = Z ] || [ "$state" = X ]
}

# terminal_gone HOW WHAT: the terminal taken away (tmux kill-server or kill-session); the program ends,
# its lock files gone and the device's settings back.
terminal_gone() {
  has_lock_files "$2"
  e2e_tmux "$1"
  wait_until ended "$job_pid" || fail "the program did not end when the terminal went ($2)"
  no_lock_files "when the terminal went ($2)"
  expect_eq "$(stty -F "$unit_dir/port" -g)" "$settings" "the device's settings when the terminal went ($2)"
}

check_terminal_gone() {
  start_unit gone
  odd_settings "$unit_dir/port"
  # At the menu, the port kept open since R.
  as_job "$unit_dir/port"
  send_text r
  wait_until unit_logged gone "read  HT -> STX and the map block" || fail "no read: $(unit_log gone)"
  menu
  terminal_gone kill-server "at the menu after R"
  # In the panel editor, after P.
  as_job "$unit_dir/port"
  send_text p
  wait_for_line 7 "Map successfully sent"
  send_text x
  menu
  send_text e
  wait_for_line 2 "CONTROL PANEL No  1"
  terminal_gone kill-session "in the panel editor after P"
  # P awaiting its confirmation, and R while its block arrives.
  start_unit gone-silent --no-reply
  odd_settings "$unit_dir/port"
  as_job "$unit_dir/port"
  send_text p
  wait_for_line 6 "Awaiting confirmation"
  terminal_gone kill-server "while P awaits its confirmation"
  start_unit gone-paced --pace
  odd_settings "$unit_dir/port"
  as_job "$unit_dir/port"
  send_text r
  wait_until unit_wrote "$unit_pid" 1000 || fail "the unit sent no block: $(unit_log gone-paced)"
  terminal_gone kill-session "while R's block arrives"
}

check_terminal_gone_hangup_ignored() {
  # With the hang-up ignored (nohup) only the closed terminal tells: the program ends all the same, with
  # everything let go, and with the status of a hang-up.
  start_unit gone-nohup
  odd_settings "$unit_dir/port"
  as_job "$unit_dir/port" nohup
  send_text r
  wait_until unit_logged gone-nohup "read  HT -> STX and the map block" || fail "no read: $(unit_log gone-nohup)"
  menu
  terminal_gone kill-server "with the hang-up ignored"
  wait_until test -e "$E2E_DIR/job.status" || fail "the shell did not tell the program's status"
  expect_eq "$(cat "$E2E_DIR/job.status")" 129 "exit status when the terminal went with the hang-up ignored"
}

# --- a map file replaced while the program runs ----------------------------------------------------------
check_replaced_file() {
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
}

# The cases, each a function check_CASE with units and lines of its own; CMakeLists.txt makes each a
# ctest entry of its own (e2e_test_faults.CASE), so that they run side by side.
cases=(killed_read killed_send noise flood resize resize_during_read hangup_signal terminal_gone
  terminal_gone_hangup_ignored replaced_file)
run_cases "${2:-}"
echo "ok"
