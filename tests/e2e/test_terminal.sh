#!/bin/bash
# The terminal layer of the real program in tmux: what it shows (glyphs, colours, cursor), which keys
# reach it, how it copes with a small terminal, and that it gives the terminal back as it found it, on
# a normal end and on signals.
# Usage: test_terminal.sh BUILD_DIR [CASE]  (all cases without one)
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/menu_lib.sh"
prog=$(cd "$1" && pwd)/kd714
[ -x "$prog" ] || fail "no program at $prog"

title="                            KD-714 DIGITAL TALKBACK"

# The menu: its texts in place, white text with yellow key letters on black, the cursor after the prompt.
check_menu_screen() {
  e2e_start "$prog"
  menu
  expect_line 3 "$title"
  expect_style 20 8 "fg=11 bg=0"   # E: PC yellow (14) is the terminal's bright yellow
  expect_style 21 8 "fg=15 bg=0"   # dit: white
  expect_style 20 22 "fg=11 bg=0"  # Q
  expect_style 29 3 "fg=15 bg=0"   # the title
  expect_style 20 25 "fg=11 bg=0"  # the prompt
  expect_cursor 39 25
  expect_eq "$(pane_flag cursor_flag)" 1 "cursor shown"
  expect_eq "$(pane_flag alternate_on)" 0 "main screen in use"
}

# The panel editor's frame, marks and arrows as Unicode box drawing and symbols, with their colours.
check_glyphs() {
  e2e_start "$prog"
  menu
  send_text e
  wait_for_text "CONTROL PANEL No"
  expect_line 4 "╔═════════════╦$(printf '═══╦%.0s' {1..15})═══╗"
  expect_line 8 "╟─────────────╫$(printf '───╫%.0s' {1..15})───╢"
  expect_line 23 "                    Options are « C,G,I,A,Q,S,D,<,>,↑,↓ »"
  expect_eq "$(screen_cell 17 18)" "▀" "cursor mark"
  expect_style 17 18 "fg=9 bg=4"  # light red (12) on blue (1)
  expect_style 1 12 "fg=15 bg=4"  # the frame: white on blue
  send_text q
  wait_for_line 3 "$title"
}

# In a locale without UTF-8 the same screen uses the terminal's line drawing and plain ASCII.
check_glyphs_without_utf8() {
  E2E_LANG=C e2e_start "$prog"
  menu
  send_text e
  wait_for_text "CONTROL PANEL No"
  # tmux reports the line-drawing set by its letters: q is ─, x is │, l ┌ and so on.
  expect_line 4 "lqqqqqqqqqqqqqw$(printf 'qqqw%.0s' {1..15})qqqk"
  expect_line 23 "                    Options are < C,G,I,A,Q,S,D,<,>,^,v >"
  send_text q
  wait_for_line 3 "$title"
}

# Keys that must not act as menu choices: Page Down's second code equals Q, Down's equals P; Ctrl-C is
# a key, not an interrupt. E afterwards proves that the program read them all and is still at the menu.
check_keys_that_do_nothing() {
  e2e_start "$prog"
  menu
  send_keys NPage Down C-c Escape Enter F1 Home
  send_text e
  wait_for_text "CONTROL PANEL No"
  program_running || fail "the program ended"
  send_text q
  wait_for_line 3 "$title"
}

# Q ends with status 0, the terminal's settings back, the last screen left in view and the shell's
# prompt on a fresh bottom line.
check_quit() {
  e2e_start "$prog"
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
  expect_line 2 "$title"  # moved up a row by the fresh line
  expect_line 24 "                   Select an option :-"
  expect_cursor 1 25
}

# A terminating or crash signal gives the terminal back and still ends the program by that signal.
check_signal() {
  local sig=$1 number
  number=$(kill -l "$sig")
  # A sanitized build would take SIGSEGV itself and end with its own report and status; asked not
  # to, it leaves the signal to the program, as a plain build does.
  e2e_start env ASAN_OPTIONS="${ASAN_OPTIONS:-}:handle_segv=0" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:handle_segv=0" \
    "$prog"
  menu
  send_signal "$sig"
  wait_for_exit
  expect_eq "$(exit_status)" $((128 + number)) "exit status after SIG$sig"
  expect_terminal_restored
  expect_eq "$(cursor_pos | cut -d, -f1)" 1 "cursor at the start of a line after SIG$sig"
}

# Too small a terminal gets a notice; the screen comes back whole when the terminal is large enough.
check_resize() {
  e2e_start "$prog"
  menu
  resize 70 20
  wait_for_text "Please enlarge the terminal to 80 x 25"
  program_running || fail "the program ended on a resize"
  resize 80 25
  wait_for_line 3 "$title"
  wait_for_gone "Please enlarge"
  expect_line 25 "                   Select an option :-"
  expect_style 20 8 "fg=11 bg=0"
  expect_cursor 39 25
  resize 100 30
  wait_for_line 3 "$title"
  expect_cursor 39 25
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
}

# While the notice hides the screen, keys reach nothing: e a q q would have made switch 1 an answer
# switch and quit. The map saved afterwards is the map saved before.
check_keys_while_too_small() {
  e2e_start "$prog"
  menu
  save_as before.map
  resize 70 20
  wait_for_text "Keys are ignored until then"
  send_text eaqq
  send_keys Down Enter
  keys_taken
  program_running || fail "a key quit the program while the notice stood"
  resize 80 25
  wait_for_gone "Please enlarge"
  expect_line 3 "$title"
  save_as after.map
  same_file "$E2E_WORK/before.map" "$E2E_WORK/after.map" "keys typed under the notice changed the map"
}

# keys_taken: waits until the program has read every key sent so far. Keys are read in order, and
# Ctrl-L clears what was written to the terminal from outside.
keys_taken() {
  printf 'NOT YET READ' >"$(pane_flag pane_tty)"
  wait_for_text "NOT YET READ"
  send_keys C-l
  wait_for_gone "NOT YET READ"
}

# A send under way goes on while the notice stands; its outcome is on the screen once the terminal is
# large enough, and the key typed meanwhile has not dismissed it.
check_transfer_under_the_notice() {
  e2e_start env KD714_PORT="$E2E_WORK/no-such-port" "$prog"
  menu
  send_text p
  resize 70 20
  wait_for_text "Please enlarge"
  send_text x
  keys_taken
  resize 80 25
  wait_for_text "KD-714 not on line"
  send_text x
  wait_for_line 3 "$title"
}

# A terminal that cannot place the cursor is refused at start, as an unknown TERM is.
check_dumb_terminal_refused() {
  local term
  for term in dumb no-such-terminal; do
    E2E_TERM=$term e2e_start "$prog"
    wait_for_exit
    expect_eq "$(exit_status)" 1 "exit status with TERM=$term"
    expect_terminal_restored
  done
  E2E_TERM=dumb e2e_start "$prog"
  wait_for_exit
  wait_for_text "kd714: this terminal cannot place the cursor (see TERM)"
}

# An Up arrow that a slow link splits after its Esc is still the arrow (the mark moves from switch 1 to
# switch 2), also with a longer delay set in ESCDELAY; sequences that no terminal description knows are
# dropped whole, letters that are commands (I, A) included.
check_split_escape_sequence() {
  local delay gap
  for delay in "" 1000; do
    gap=0.05
    [ -n "$delay" ] && gap=0.5
    e2e_start env ${delay:+ESCDELAY=$delay} "$prog"
    menu
    send_text e
    wait_for_text "CONTROL PANEL No"
    wait_until mark_at 17 18 || fail "no mark on switch 1"
    send_keys Escape
    sleep "$gap"
    send_text "[A"
    wait_until mark_at 17 10 || fail "the split Up arrow (ESCDELAY=${delay:-unset}) did not move the mark"
    send_text $'\e[9;9I\e[9;9A'
    send_keys Down
    wait_until mark_at 17 18 || fail "the Down arrow after the unknown sequences did not arrive"
    expect_line 20 "             Group Control = NO        Invert Switch Function =  NO"
    expect_line 22 "             Answer Switch = NO        Quit This Screen"
    send_text q
    wait_for_line 3 "$title"
  done
}

# Ctrl-L draws the whole screen again from the program's own: text that another program wrote to the
# terminal goes.
check_ctrl_l_repaints() {
  e2e_start "$prog"
  menu
  printf '\033[3;1HBROADCAST MESSAGE FROM ROOT' >"$(pane_flag pane_tty)"
  wait_for_text "BROADCAST MESSAGE"
  send_keys C-l
  wait_for_gone "BROADCAST MESSAGE"
  expect_line 3 "$title"
  expect_style 20 8 "fg=11 bg=0"
  expect_cursor 39 25
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
}

# Ctrl-Z in a shell with job control: the program stops with the terminal given back (the shell's
# prompt on a fresh line below the screen, cursor and keypad normal, the main screen), and fg brings
# the screen back whole. SIGTSTP from outside does the same.
check_ctrl_z_and_fg() {
  e2e_start env PS1='$ ' bash --norc --noprofile -i
  wait_until screen_has '$' || fail "no shell prompt"
  # The program writes down its pid, for the stop signal from outside further on.
  send_text "sh -c 'echo \$\$ >kd714.pid && exec \"\$0\"' $prog"
  send_keys Enter
  wait_for_line 25 "Select an option :-"
  send_keys C-z
  wait_for_text "Stopped"
  wait_until line_has 25 '$' || fail "no shell prompt at the bottom after Ctrl-Z"
  expect_eq "$(pane_flag cursor_flag)" 1 "cursor shown while stopped"
  expect_eq "$(pane_flag keypad_cursor_flag)" 0 "cursor keys normal while stopped"
  expect_eq "$(pane_flag alternate_on)" 0 "main screen while stopped"
  send_text fg
  send_keys Enter
  wait_for_line 25 "                   Select an option :-"
  wait_for_line 3 "$title"
  wait_for_gone "Stopped"
  expect_cursor 39 25
  expect_eq "$(pane_flag alternate_on)" 0 "main screen after fg"
  # A stop signal from outside does the same.
  kill -s TSTP "$(cat "$E2E_WORK/kd714.pid")" || fail "cannot send SIGTSTP to the program"
  wait_for_text "Stopped"
  wait_until line_has 25 '$' || fail "no shell prompt at the bottom after SIGTSTP"
  expect_eq "$(pane_flag keypad_cursor_flag)" 0 "cursor keys normal after SIGTSTP"
  send_text fg
  send_keys Enter
  wait_for_line 3 "$title"
  wait_for_gone "Stopped"
  expect_cursor 39 25
  send_text e
  wait_for_text "CONTROL PANEL No"
  send_text q
  wait_for_line 3 "$title"
  send_text q
  wait_until line_has 25 '$' || fail "no shell prompt after the program"
}

# A byte that is no UTF-8 is dropped alone: the name typed after it, and the Enter, still arrive.
check_bad_byte_keeps_typed_ahead() {
  e2e_start "$prog"
  menu
  send_text s
  wait_for_text "Name of file to save ?"
  # xy, the bad byte, 0-9 and A-Z, Enter: in one write. The name is cut to 19 characters.
  send_keys -H 78 79 ff $(printf '%s' 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ | od -An -tx1) 0d
  wait_for_line 25 "Select an option :-"
  wait_until test -s "$E2E_WORK/xy0123456789ABCDEFG" || fail "the name typed after the bad byte was lost"
}

# A name with a letter outside ASCII is the locale's name for it on disc, and loads by it.
check_non_ascii_file_name() {
  e2e_start "$prog"
  menu
  save_as café
  [ "$(cd "$E2E_WORK" && printf '%s\n' caf* | od -An -tx1 | tr -d ' \n')" = "636166c3a90a" ] ||
    fail "the file is not café in UTF-8: $(cd "$E2E_WORK" && ls)"
  load_from café
  send_text e
  wait_for_text "CONTROL PANEL No"
  wait_for_text "café"
  send_text q
  wait_for_line 3 "$title"
}

# Redirected standard streams do no harm: the program works on its terminal.
check_redirected_streams() {
  e2e_start sh -c 'exec "$0" </dev/null >/dev/null 2>&1' "$prog"
  menu
  expect_line 3 "$title"
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
}

check_signals() { for sig in TERM HUP INT QUIT SEGV ABRT; do check_signal "$sig"; done; }

# The cases, each a function check_CASE that starts the program afresh; CMakeLists.txt makes each a
# ctest entry of its own (e2e_test_terminal.CASE), so that they run side by side.
cases=(menu_screen glyphs glyphs_without_utf8 keys_that_do_nothing quit signals resize keys_while_too_small
  transfer_under_the_notice dumb_terminal_refused split_escape_sequence ctrl_l_repaints ctrl_z_and_fg
  bad_byte_keeps_typed_ahead non_ascii_file_name redirected_streams)
run_cases "${2:-}"
echo "PASS"
