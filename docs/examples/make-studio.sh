#!/usr/bin/env bash
# Builds docs/examples/studio.map with the program itself: the interactive build/kd714 runs in a private
# tmux session, this script types the keys of the group and panel editors, and the map is saved with S.
#
#   docs/examples/make-studio.sh [BUILD_DIR]      (default build/)
#
# The facility: two production control rooms, A (panels 1-4: director, producer, vision, sound) and B
# (panels 5-8, the same); floor managers 9-12; lighting 13; master control 14; transmission 15;
# engineering 16; camera beltpacks 17-23 (17-20 in studio A, 21-23 in studio B); presenters' earpieces
# 25-28 (25, 26 in A, 27, 28 in B); reporters' lines 29-32. Switch n of a panel keys panel n, as in the
# default map; the edits below make the group calls, answer keys, latching (inverted) keys and the
# listening of the beltpacks and earpieces.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
source "$root/tests/e2e/lib.sh"
E2E_TIMEOUT=20

two() { printf '%02d' "$1"; }  # numbers are typed as two digits, so that no Enter is needed

# The group editor: group G gets the members given, one column after another.
members() {
  local g=$1 k=0
  shift
  for m in "$@"; do
    ((k == 0)) || send_keys Right
    send_text "c$(two "$m")"
    k=$((k + 1))
  done
  # Back to column 1, one group down.
  send_keys Down
  for ((i = 1; i < k; i++)); do send_keys Left; done
}

# In the panel editor: panel P, switch S made current, then the keys given (commands and numbers).
at() {
  local p=$1 s=$2
  shift 2
  send_text "c$(two "$p")"
  wait_for_line 2 "CONTROL PANEL No $(printf '%2d' "$p")"
  ((s % 2 == 1)) || send_keys Up
  for ((i = 0; i < (s - 1) / 2; i++)); do send_keys Right; done
  for k in "$@"; do send_text "$k"; done
}

e2e_start "$build/kd714"
wait_for_text "Select an option :-"

send_text g
wait_for_text "Switch Numbers"
members 1 17 18 19 20 21 22 23  # all cameras
members 2 1 2 3 4               # control room A
members 3 5 6 7 8               # control room B
members 4 25 26 27 28           # all presenters
members 5 17 18 19 20 25 26     # studio A floor
members 6 21 22 23 27 28        # studio B floor
wait_for_line 15 "║ 28║"
send_text q
wait_for_text "Select an option :-"

send_text e
wait_for_text "Select an option :-"
# Directors: group calls, an answer key, a latching key to master control.
at 1 9 "g01"; at 1 10 "g02"; at 1 11 "g04"; at 1 24 "g05"; at 1 12 a; at 1 14 i; at 1 30 "d14"
at 5 9 "g01"; at 5 10 "g03"; at 5 11 "g04"; at 5 24 "g06"; at 5 12 a; at 5 14 i; at 5 30 "d14"
# Producers and sound: answer keys, a latching key to the director, the floor.
at 2 12 a; at 2 1 i; at 2 24 "g05"; at 6 12 a; at 6 5 i; at 6 24 "g06"
at 4 12 a; at 4 1 i; at 8 12 a; at 8 5 i
# Vision: all cameras of its studio.
at 3 24 "g05"; at 7 24 "g06"
# Floor managers hear their director and answer.
at 9 1 "s01"; at 10 1 "s01"; at 11 5 "s05"; at 12 5 "s05"; at 9 12 a; at 11 12 a
# Master control and transmission: latching keys to each other, answer keys, the reporters' lines.
at 14 15 i; at 15 14 i; at 14 12 a; at 15 12 a; at 14 32 "d29"
# Camera beltpacks listen to their director, presenters' earpieces too, and both can answer.
for p in 17 18 19 20; do at "$p" 1 "s01"; at "$p" 12 a; done
for p in 21 22 23; do at "$p" 5 "s05"; at "$p" 12 a; done
at 25 1 "s01"; at 26 1 "s01"; at 27 5 "s05"; at 28 5 "s05"
for p in 25 26 27 28; do at "$p" 2 a; done
# Reporters hear master control and talk to it on a latching key.
for p in 29 30 31 32; do at "$p" 14 "s14" i; done
send_text c01
wait_for_line 2 "CONTROL PANEL No  1"
send_text q
wait_for_text "Select an option :-"

send_text s
wait_for_text "Name of file to save ?"
send_text studio.map
send_keys Enter
wait_until test -s "$E2E_WORK/studio.map" || fail "the map was not saved"
wait_for_text "Select an option :-"
send_text q
wait_for_exit
cp "$E2E_WORK/studio.map" "$root/docs/examples/studio.map"
echo "docs/examples/studio.map written"
