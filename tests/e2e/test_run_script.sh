#!/usr/bin/env bash
# scripts/run, as the README starts the program, in an interactive shell with job control: Ctrl-Z stops
# the program and gives the terminal back to the shell, whose prompt returns and takes what is typed;
# fg brings the program's screen back and the keys go to it again. With --sim the simulated unit runs
# on in the background meanwhile (R reads from it after fg), and when the program ends the unit is
# stopped and its log's path shown. The script runs from a copy of the checkout's scripts folder whose
# set-up and build do nothing, against the programs of the build folder given.
set -euo pipefail
build=$(cd "${1:?usage: test_run_script.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
title=$(printf '%28s%s' "" "KD-714 DIGITAL TALKBACK")

root=$E2E_DIR/root
mkdir -p "$root/scripts" "$root/build"
cp "$here/../../scripts/run" "$root/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
cp "$root/scripts/setup" "$root/scripts/build"
chmod +x "$root/scripts/"*
ln -s "$build/kd714" "$root/build/kd714"
ln -s "$build/kd714-unit" "$root/build/kd714-unit"

# unit_pids: the simulated units that this copy of the script started (one look at every process's
# command line, not a program started for each).
unit_pids() { pgrep -f -- "^$root/build/kd714-unit --link" || true; }
unit_state() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
no_unit() { [ -z "$(unit_pids)" ]; }

shell_back() { screen_text | grep -qx "the-shell-is-back"; }
shell_said() { screen_text | grep -qx "the-shell-took-this"; }

# start_sim: scripts/run --sim typed into the shell; waits for the menu and sets pid to the unit's.
start_sim() {
  send_keys C-l
  send_text "$root/scripts/run --sim"
  send_keys Enter
  wait_for_line 25 "Select an option :-"
  pid=$(unit_pids)
  [ -n "$pid" ] || fail "no simulated unit runs"
}

# suspend_and_resume: Ctrl-Z gives the shell back, which runs a command typed then; fg brings the menu
# back whole, and the panel editor opens on E.
suspend_and_resume() {
  send_keys C-z
  wait_for_text "Stopped"
  wait_until line_has 25 '$' || fail "no shell prompt at the bottom after Ctrl-Z"
  send_text "echo the-shell-took-this"
  send_keys Enter
  wait_until shell_said || fail "the shell did not run what was typed"
  send_text fg
  send_keys Enter
  wait_for_line 3 "$title"
  wait_for_line 25 "Select an option :-"
  send_text e
  wait_for_text "CONTROL PANEL No"
  send_text q
  wait_for_line 25 "Select an option :-"
}

# A unit that refuses its options ends the script with its message and its status.
status=0
"$root/scripts/run" --sim --bogus </dev/null >"$E2E_DIR/bogus.out" 2>&1 || status=$?
expect_eq "$status" 2 "status of run --sim --bogus"
grep -qF -- "--bogus" "$E2E_DIR/bogus.out" || fail "run --sim --bogus: $(cat "$E2E_DIR/bogus.out")"
no_unit || fail "a unit runs after it refused its options"

e2e_start env PS1='$ ' bash --norc --noprofile -i
wait_until screen_has '$' || fail "no shell prompt"
send_text "KD714_PORT=$E2E_DIR/no-port $root/scripts/run"
send_keys Enter
wait_for_line 25 "Select an option :-"
suspend_and_resume
send_text q
wait_until line_has 25 '$' || fail "no shell prompt after the program"

start_sim
send_keys C-z
wait_for_text "Stopped"
# The unit is no part of the stopped job.
[ "$(unit_state "$pid")" != T ] || fail "the simulated unit stopped with the program"
send_text fg
send_keys Enter
wait_for_line 25 "Select an option :-"
suspend_and_resume
# The unit answers a read after all that.
send_text r
wait_for_line 3 "Loading map from KD-714"
wait_for_line 25 "Select an option :-" 30
grep -q "read  HT -> STX" "$root/build/sim-unit.log" || fail "the unit did not answer the read: $(cat "$root/build/sim-unit.log")"
send_text q
wait_for_text "Simulated unit log: $root/build/sim-unit.log"
# The line may come before the shell's prompt or after it: the shell takes a command either way.
send_text "echo the-shell-is-back"
send_keys Enter
wait_until shell_back || fail "the shell did not take a command after the program"
wait_until no_unit || fail "the simulated unit runs on after the program: $(unit_pids)"
[ ! -e "$root/build/sim-port" ] || fail "the unit's link is left behind"

# Ended by a hang-up of its terminal, the program still takes the unit with it.
start_sim
e2e_tmux kill-server
wait_until no_unit || fail "the simulated unit runs on after its terminal went away"
echo "run script: ok"
