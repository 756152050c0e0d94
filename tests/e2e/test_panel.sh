#!/usr/bin/env bash
# The control panel editor of the real program in an 80 x 25 terminal: open it from the menu, move the
# cursor, set a source, invert a switch, set a destination, make a group control, change the panel, and
# read every result, with its colours, off the terminal.
source "$(dirname "$0")/lib.sh"
bin=$1/kd714

# settle: after the change a step waits for has shown, waits until the rest of the same redraw has
# reached the terminal too: the program waits for its next key (so it has written the whole frame), and
# two captures of the screen, with colours, 100 ms apart, are alike (tmux has shown what it was given).
settle() {
  local a b i
  wait_until program_waiting || fail "the program does not wait for a key"
  a=$(e2e_tmux capture-pane -p -e -t "$E2E_PANE")
  for i in $(seq 50); do
    nap 0.1
    b=$(e2e_tmux capture-pane -p -e -t "$E2E_PANE")
    [ "$a" = "$b" ] && return 0
    a=$b
  done
  fail "the screen did not settle"
}

e2e_start "$bin"
wait_for_text "Select an option :-"
send_text e
wait_for_line 23 "Options are"
settle

# The screen as the editor draws it for the default map on panel 1.
cells() { # cells FROM STEP: the 16 two-character values FROM, FROM+STEP, ... with their separators
  local out="" n=$1 i
  for i in $(seq 16); do out+="║ $(printf '%-2d' "$n")"; n=$((n + $2)); done
  printf '%s' "$out"
}
rep() { local out="" i; for i in $(seq "$1"); do out+=$2; done; printf '%s' "$out"; }
ones() { rep 16 "║ $1 "; }
top="╔═════════════$(for i in $(seq 16); do printf '╦═══'; done)╗"
double="╠═════════════$(for i in $(seq 16); do printf '╬═══'; done)╣"
single="╟─────────────$(for i in $(seq 16); do printf '╫───'; done)╢"
bottom="╚═════════════$(for i in $(seq 16); do printf '╩═══'; done)╝"
expect_line 1 ""
expect_line 2 "                              CONTROL PANEL No  1"
expect_line 4 "$top"
expect_line 5 "║ Up Switch   $(cells 2 2)║"
expect_line 6 "$double"
expect_line 7 "║ Source      $(ones 1)║"
expect_line 8 "$single"
expect_line 9 "║ Destination $(cells 2 2)║"
expect_line 10 "$bottom"
expect_line 13 "║ Down Switch $(cells 1 2)║"
expect_line 17 "║ Destination $(cells 1 2)║"
expect_line 18 "╚═════════════╩═▀═$(rep 15 "╩═══")╝"
expect_line 20 "             Group Control = NO        Invert Switch Function =  NO"
expect_line 22 "             Answer Switch = NO        Quit This Screen"
expect_line 23 "                    Options are « C,G,I,A,Q,S,D,<,>,↑,↓ »"
expect_line 25 "                            Select an option :-"
# Colours: white on blue grid, yellow command letters, light red panel number, status fields and mark.
expect_style 1 4 "fg=15 bg=4"
expect_style 3 7 "fg=11 bg=4"
expect_style 4 7 "fg=15 bg=4"
expect_style 31 2 "fg=11 bg=0"
expect_style 32 2 "fg=15 bg=0"
expect_style 49 2 "fg=9 bg=0"
expect_style 30 20 "fg=9 bg=0"
expect_style 17 18 "fg=9 bg=4"
expect_cursor 48 25

# S 5 and Enter: switch 1 takes source 5.
send_text S
wait_for_line 25 "   Enter new Source"
send_text 5
send_keys Enter
wait_for_line 15 "║ Source      ║ 5 ║ 1 "
settle
expect_line 25 "                            Select an option :-"

# Right, then Up: switch 4 of the upper grid; the cursor mark moves with it.
send_keys Right
wait_until mark_at 21 18 || fail "the cursor mark did not move to switch 3"
settle
expect_eq "$(screen_cell 17 18)" "═" "the old mark erased"
expect_style 17 18 "fg=15 bg=4"
send_keys Up
wait_until mark_at 21 10 || fail "the cursor mark did not move to switch 4"
settle
expect_eq "$(screen_cell 21 18)" "═" "the lower mark erased"

# I: switch 4 is inverted, its number cell blue on light grey, blinking.
send_text i
wait_for_line 20 "Invert Switch Function =  YES"
settle
expect_style 21 5 "fg=4 bg=7 blink"
expect_style 22 5 "fg=4 bg=7 blink"
expect_style 25 5 "fg=15 bg=4"

# D 12: the destination changes, the invert flag stays.
send_text D12
wait_for_line 9 "║ Destination ║ 2 ║ 12║ 6 "
settle
expect_line 20 "             Group Control = NO        Invert Switch Function =  YES"

# Left twice from switch 4 wraps round to switch 32; G 2 makes it the control of group 2.
send_keys Left Left
wait_until mark_at 77 10 || fail "left did not wrap to switch 32"
settle
expect_line 20 "             Group Control = NO        Invert Switch Function =  NO"
send_text G2
send_keys Enter
wait_for_line 9 "║ 30║ G2║"
settle
expect_line 20 "             Group Control = YES       Invert Switch Function =  NO"

# C 32: panel 32 is shown, with its own sources, and switch 1 is current again.
send_text C32
wait_for_line 2 "CONTROL PANEL No 32"
settle
expect_style 48 2 "fg=9 bg=0"
expect_line 7 "║ Source      $(rep 16 "║ 32")║"
expect_eq "$(screen_cell 17 18)" "▀" "the mark on switch 1 of panel 32"
expect_eq "$(screen_cell 77 10)" "═" "the mark gone from switch 32"

# C 1 again: the edits of panel 1 are still there. Q leaves, q ends the program.
send_text C1
send_keys Enter
wait_for_line 2 "CONTROL PANEL No  1"
settle
expect_line 15 "║ Source      ║ 5 $(rep 15 "║ 1 ")║"
expect_line 9 "║ Destination ║ 2 ║ 12║ 6 ║ 8 ║ 10║ 12║ 14║ 16║ 18║ 20║ 22║ 24║ 26║ 28║ 30║ G2║"
line_has 9 "║ 12║" || fail "destination 12 of switch 4 lost"
send_text q
wait_for_text "Load from disc"
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status"
expect_terminal_restored
echo "ok"
