#!/bin/bash
# The program on terminals with fewer colours than the PC's sixteen, in tmux: TERM=xterm has eight, so
# the bright colours 8-15 show as bold of colours 0-7; TERM=vt100 has none, so a bright colour shows as
# bold and any background but black as reverse video. Blinking stays blinking on both. Each case goes
# through the menu, the panel editor (a move and an invert) and a "Faulty file", and ends with the
# terminal given back.
# Usage: test_terminal_types.sh BUILD_DIR
set -u
source "$(dirname "$0")/lib.sh"
prog=$(cd "$1" && pwd)/kd714
[ -x "$prog" ] || fail "no program at $prog"

title="                            KD-714 DIGITAL TALKBACK"
printf 'x' >"$E2E_WORK/short.map"

# check_term TERM YELLOW WHITE FRAME MARK INVERTED ERROR: the styles expected on that terminal of yellow
# and white on black, white and light red on blue (the frame, the cursor mark), blinking blue on light
# grey (an inverted switch's number) and blinking light red on light grey (an error text).
check_term() {
  local term=$1 yellow=$2 white=$3 frame=$4 mark=$5 inverted=$6 error=$7
  E2E_TERM=$term e2e_start "$prog"
  wait_for_line 25 "Select an option :-"
  expect_line 3 "$title"
  expect_style 20 8 "$yellow"  # E
  expect_style 21 8 "$white"   # dit
  expect_style 29 3 "$white"   # the title

  send_text e
  wait_for_line 2 "CONTROL PANEL No  1"
  expect_line 4 "╔═════════════╦$(printf '═══╦%.0s' {1..15})═══╗"
  expect_style 1 12 "$frame"
  expect_eq "$(screen_cell 17 18)" "▀" "cursor mark under switch 1 ($term)"
  expect_style 17 18 "$mark"
  expect_style 14 20 "$yellow"  # G of the legend
  # The arrow keys arrive as this terminal sends them: Right moves the mark to switch 3.
  send_keys Right
  wait_for_screen mark_at 21 18 || fail "the mark did not move on $term"
  expect_eq "$(screen_cell 17 18)" "═" "border back under switch 1 ($term)"
  expect_style 17 18 "$frame"
  expect_style 21 18 "$mark"
  send_text i
  wait_for_line 20 "Invert Switch Function =  YES"
  expect_style 21 13 "$inverted"
  send_text q
  wait_for_line 3 "$title"

  send_text l
  wait_for_text "Name of file to load?"
  send_text short.map
  send_keys Enter
  wait_for_line 9 "Faulty file"
  expect_style 30 9 "$error"
  send_text x
  wait_for_line 3 "$title"

  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status ($term)"
  expect_terminal_restored
}

#          TERM   yellow             white              frame                     mark
#          inverted                  error
check_term xterm "fg=3 bg=0 bold" "fg=7 bg=0 bold" "fg=7 bg=4 bold" "fg=1 bg=4 bold" \
  "fg=4 bg=7 blink" "fg=1 bg=7 bold blink"
check_term vt100 "fg=d bg=d bold" "fg=d bg=d bold" "fg=d bg=d bold reverse" "fg=d bg=d bold reverse" \
  "fg=d bg=d blink reverse" "fg=d bg=d bold blink reverse"

# Without UTF-8 a vt100 draws the frame with its own line-drawing set (tmux reports it by its letters).
E2E_TERM=vt100 E2E_LANG=C e2e_start "$prog"
wait_for_line 25 "Select an option :-"
send_text e
wait_for_line 2 "CONTROL PANEL No"
expect_line 4 "lqqqqqqqqqqqqqw$(printf 'qqqw%.0s' {1..15})qqqk"
send_text q
wait_for_line 3 "$title"
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status (vt100, C locale)"
expect_terminal_restored
echo "PASS"
