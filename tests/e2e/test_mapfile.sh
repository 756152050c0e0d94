#!/usr/bin/env bash
# Map files in the real program: saving and loading through its screens, the editors' headers, and the
# failures: a file that cannot be opened, a faulty file, a device that takes no byte, a file-size limit.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
corpus=$here/../../fuzz/corpus/mapfile
pad14="              "  # the save prompt stands at column 15
pad19="                   "  # the load prompt and the file line at column 20

# save NAME: opens the save screen and types the name.
save_as() { send_text s; wait_for_text "Name of file to save ?"; send_text "$1"; send_keys Enter; }
load_from() { send_text l; wait_for_text "Name of file to load?"; send_text "$1"; send_keys Enter; }
no_temp_left() { [ -z "$(find "$E2E_WORK" -name '.kd714-*')" ] || fail "a temporary file was left"; }

e2e_start "$build/kd714"
menu

# The map the program starts with, saved.
save_as a.map
menu
cmp "$E2E_WORK/a.map" "$corpus/default.map" || fail "a.map is not the default map file"

# A map of line-end and end-of-file bytes loads and saves unchanged (binary, no translation).
cp "$corpus/text-bytes.map" "$E2E_WORK/t.map"
load_from t.map
menu
save_as b.map
menu
cmp "$E2E_WORK/b.map" "$corpus/text-bytes.map" || fail "b.map differs from the loaded t.map"

# The name is shown by save and by both editors.
send_text s
wait_for_text "Name of file to save ?"
expect_line 3 "${pad19}CURRENT FILE IS b.map"
send_keys Enter  # empty line: back at once
menu
send_text e
wait_for_line 1 "FILE = b.map"
expect_eq "$(screen_line 1 | cut -c31-42)" "FILE = b.map" "editor header"
send_text q
menu
send_text g
wait_for_line 1 "FILE = b.map"
send_text q
menu

# Overwrite answered n: the file stays, no message, no key wait.
save_as a.map
wait_for_line 8 "Overwrite existing file ? [Y/N]"
send_text n
menu
cmp "$E2E_WORK/a.map" "$corpus/default.map" || fail "a.map changed after the answer n"

# Loading a file that does not exist, and a file too short.
load_from missing
wait_for_line 5 "Cannot open that file."
expect_line 5 "${pad19}Cannot open that file."
send_text x
menu
head -c 2111 "$corpus/default.map" >"$E2E_WORK/short"
load_from short
wait_for_line 9 "Faulty file"
expect_line 9 "                             Faulty file"
expect_style 30 9 "fg=9 bg=7 blink"  # attribute 252: light red on light grey, blinking
send_text x
menu
# No file name any more, but the map is still the one loaded before.
send_text e
wait_for_text "CONTROL PANEL"
line_has 1 "FILE =" && fail "the editor still shows a file name"
send_text q
menu
send_text g
wait_for_text "Switch Numbers"
line_has 1 "FILE =" && fail "the group editor still shows a file name"
send_text q
menu
save_as c.map
menu
cmp "$E2E_WORK/c.map" "$corpus/text-bytes.map" || fail "a failed load changed the map"

# A device that takes no byte: the failure is reported and the name stays.
save_as /dev/full
wait_for_line 8 "Overwrite existing file ? [Y/N]"
send_text y
wait_for_line 8 "Cannot write that file."
expect_line 8 "${pad14}Overwrite existing file ? [Y/N]Cannot write that file."
line_has 10 "Saving File" && fail "a failed save showed Saving File"
send_text x
menu
send_text s
wait_for_text "Name of file to save ?"
expect_line 3 "${pad19}CURRENT FILE IS c.map"
send_keys Enter
menu
no_temp_left
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status"

# Under a file-size limit smaller than a map file, saving over a map file fails as a write: the program
# keeps running and the old file keeps every byte.
cp "$corpus/text-bytes.map" "$E2E_WORK/old.map"
e2e_start sh -c 'ulimit -f 1 && exec "$0"' "$build/kd714"
menu
save_as old.map
wait_for_line 8 "Overwrite existing file ? [Y/N]"
send_text y
wait_for_line 8 "Cannot write that file."
program_running || fail "the program ended under the file-size limit"
cmp "$E2E_WORK/old.map" "$corpus/text-bytes.map" || fail "old.map changed"
no_temp_left
send_text x
menu
# And a new file under the limit: nothing is left behind.
save_as new.map
wait_for_line 7 "Cannot write that file."
send_text x
menu
[ ! -e "$E2E_WORK/new.map" ] || fail "a partial new.map was left"
no_temp_left
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status under the limit"
# A folder that may be written but not read: the save puts the file in place but cannot flush the
# folder, and says so instead of "Cannot write that file.". Run as another user, since root reads every
# folder.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  as_other=(setpriv --reuid=47142 --regid=47144 --clear-groups)
  mkdir "$E2E_WORK/wx"
  chmod 0333 "$E2E_WORK/wx"
  e2e_start "${as_other[@]}" "$build/kd714"
  menu
  save_as wx/m.map
  wait_for_line 12 "File written, but not confirmed on disc."
  expect_line 10 "                             Saving File"
  expect_line 12 "${pad14}File written, but not confirmed on disc."
  send_text x
  menu
  cmp "$E2E_WORK/wx/m.map" "$corpus/default.map" || fail "wx/m.map is not the map saved"
  send_text s
  wait_for_text "Name of file to save ?"
  expect_line 3 "${pad19}CURRENT FILE IS wx/m.map"
  send_keys Enter
  menu
  send_text q
  wait_for_exit
  # The command says the same, with status 2.
  printf 'panel 1 switch 4 group 2\n' >"$E2E_WORK/g.txt"
  status=0
  (cd "$E2E_WORK" && "${as_other[@]}" "$build/kd714" import g.txt wx/g.map) 2>"$E2E_WORK/err.txt" || status=$?
  expect_eq "$status" 2 "import into a folder that cannot be flushed"
  grep -q "wx/g.map: written, but not confirmed on disc" "$E2E_WORK/err.txt" ||
    fail "import says: $(cat "$E2E_WORK/err.txt")"
  [ -e "$E2E_WORK/wx/g.map" ] || fail "wx/g.map was not written"
  chmod 0700 "$E2E_WORK/wx"
fi
echo "test_mapfile: ok"
