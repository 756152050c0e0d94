#!/bin/bash
# The terminal layer of the real program in tmux: what it shows (glyphs, colours, cursor), which keys
# reach it, how it copes with a small terminal, and that it gives the terminal back as it found it, on
# a normal end and on signals.
# Usage: test_terminal.sh BUILD_DIR
set -u
source "$(dirname "$0")/lib.sh"
prog=$(cd "$1" && pwd)/kd714
[ -x "$prog" ] || fail "no program at $prog"

start_menu() {
  e2e_start "$@"
  wait_for_line 25 "Select an option :-"
}

title="                            KD-714 DIGITAL TALKBACK"

# The menu: its texts in place, white text with yellow key letters on black, the cursor after the prompt.
check_menu_screen() {
  start_menu "$prog"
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
  start_menu "$prog"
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
  E2E_LANG=C start_menu "$prog"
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
  start_menu "$prog"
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
  start_menu "$prog"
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
  start_menu env ASAN_OPTIONS="${ASAN_OPTIONS:-}:handle_segv=0" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:handle_segv=0" \
    "$prog"
  send_signal "$sig"
  wait_for_exit
  expect_eq "$(exit_status)" $((128 + number)) "exit status after SIG$sig"
  expect_terminal_restored
  expect_eq "$(cursor_pos | cut -d, -f1)" 1 "cursor at the start of a line after SIG$sig"
}

# Too small a terminal gets a notice; the screen comes back whole when the terminal is large enough.
check_resize() {
  start_menu "$prog"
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

# Redirected standard streams do no harm: the program works on its terminal.
check_redirected_streams() {
  start_menu sh -c 'exec "$0" </dev/null >/dev/null 2>&1' "$prog"
  expect_line 3 "$title"
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
}

check_menu_screen
check_glyphs
check_glyphs_without_utf8
check_keys_that_do_nothing
check_quit
for sig in TERM HUP INT QUIT SEGV ABRT; do check_signal "$sig"; done
check_resize
check_redirected_streams
echo "PASS"
