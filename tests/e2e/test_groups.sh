#!/usr/bin/env bash
# The group editor in the real program in an 80 x 25 terminal: its screen, the cursor with its
# wrap-around, members entered, sorted and removed, the members showing as member marks in the panel
# editor once a switch there is made the group's control, and that control refused as a member after.
set -u
build=${1:?usage: test_groups.sh BUILD_DIR}
program=$(cd "$build" && pwd)/kd714
[ -x "$program" ] || { echo "no $program"; exit 1; }
source "$(dirname "$0")/lib.sh"

# cell_is COL ROW CHAR: succeeds when the cell shows CHAR. wait_for_cell COL ROW CHAR: waits for it.
cell_is() { [ "$(screen_cell "$1" "$2")" = "$3" ]; }
wait_for_cell() { wait_until cell_is "$1" "$2" "$3" || fail "($1,$2) did not show '$3'"; }
style_is() { [ "$(cell_style "$1" "$2")" = "$3" ]; }
wait_for_style() { wait_until style_is "$1" "$2" "$3" || fail "($1,$2) did not get '$3'"; }

# columns FIRST COUNT: COUNT characters of standard input from column FIRST on.
columns() { perl -CSD -e 'my $l = <STDIN> // ""; chomp $l; print substr($l . (" " x 80), $ARGV[0] - 1, $ARGV[1])' -- "$1" "$2"; }

# The group row g (1..8) as shown, from the frame's left edge to its right edge.
group_line() { screen_line $((3 + 2 * $1)) | columns 18 43; }
group_is() { [ "$(group_line "$1")" = "$2" ]; }
wait_for_group() { wait_until group_is "$1" "$2" || fail "group $1 did not show '$2'"; }
row_of() { printf '║ Group %d     ║ %-2s║ %-2s║ %-2s║ %-2s║ %-2s║ %-2s║ %-2s║' "$@"; }

# member NUMBER: C, the number and Enter, waiting for the prompt each way.
member() {
  send_text c
  wait_for_line 25 " Enter new Switch :-"
  send_text "$1"
  send_keys Enter
  wait_for_line 25 "Select an option :-"
}

e2e_start "$program"
wait_for_text "Select an option :-"
send_text g
wait_for_text "Switch Numbers"

# The screen.
expect_line 1 ""
expect_line 3 "                                  Switch Numbers"
expect_line 4 "                 ╔═════════════╦═══╦═══╦═══╦═══╦═══╦═══╦═══╗"
expect_line 6 "                 ╟─────────────╫─▀─╫───╫───╫───╫───╫───╫───╢"
expect_line 20 "                 ╚═════════════╩═══╩═══╩═══╩═══╩═══╩═══╩═══╝"
expect_line 22 "                      Change Switch         Quit This Screen"
expect_line 23 "                        Options are « C,Q,<,>,↑,↓ »"
expect_line 25 "                            Select an option :-"
for g in 1 2 3 4 5 6 7 8; do
  expect_eq "$(group_line $g)" "$(row_of $g '' '' '' '' '' '' '')" "group $g on entry"
done
expect_style 18 4 "fg=15 bg=4"
expect_style 61 19 "fg=15 bg=4"
expect_style 34 6 "fg=9 bg=4"
expect_style 23 22 "fg=11 bg=0"
expect_style 24 22 "fg=15 bg=0"
expect_style 45 22 "fg=11 bg=0"
expect_style 25 23 "fg=11 bg=0"
expect_style 29 25 "fg=11 bg=0"

# The cursor: Up from group 1 to group 8 on the bottom border, Left from column 1 to column 7, and back.
send_keys Up
wait_for_cell 34 20 "▀"
expect_eq "$(screen_cell 34 6)" "─" "rule under group 1 restored"
expect_style 34 6 "fg=15 bg=4"
send_keys Left
wait_for_cell 58 20 "▀"
expect_eq "$(screen_cell 34 20)" "═" "bottom border restored"
send_keys Down
wait_for_cell 58 6 "▀"
expect_eq "$(screen_cell 58 20)" "═" "bottom border restored"
send_keys Right
wait_for_cell 34 6 "▀"
expect_eq "$(screen_cell 58 6)" "─" "rule under group 1 restored"

# Members of group 1: entered, sorted in, a repeat left once, one removed; the cursor stays put.
member 5
wait_for_group 1 "$(row_of 1 5 '' '' '' '' '' '')"
send_keys Right
wait_for_cell 38 6 "▀"
member 3
wait_for_group 1 "$(row_of 1 3 5 '' '' '' '' '')"
expect_eq "$(screen_cell 38 6)" "▀" "cursor stays on column 2"
send_keys Right
wait_for_cell 42 6 "▀"
member 7
wait_for_group 1 "$(row_of 1 3 5 7 '' '' '' '')"
send_keys Left Left
wait_for_cell 34 6 "▀"
member 9
wait_for_group 1 "$(row_of 1 5 7 9 '' '' '' '')"
expect_eq "$(screen_cell 34 6)" "▀" "cursor stays on column 1"
send_keys Right
wait_for_cell 38 6 "▀"
member 5
wait_for_group 1 "$(row_of 1 5 9 '' '' '' '' '')"
member 0
wait_for_group 1 "$(row_of 1 5 '' '' '' '' '' '')"
member 32
wait_for_group 1 "$(row_of 1 5 32 '' '' '' '' '')"
member 9
wait_for_group 1 "$(row_of 1 5 9 '' '' '' '' '')"
# Group 2 gets switch 12.
send_keys Down
wait_for_cell 38 8 "▀"
member 12
wait_for_group 2 "$(row_of 2 12 '' '' '' '' '' '')"

# In the panel editor, switch 1 of panel 1 becomes the control of group 1: the source cells of switches
# 5 and 9 (lower grid, columns 25 and 33) turn white on cyan; switch 3 and switch 12 stay on blue.
send_text q
wait_for_text "Group edit"
send_text e
wait_for_text "CONTROL PANEL No  1"
expect_style 25 15 "fg=15 bg=4"
send_text g
wait_for_line 25 "     Enter Group No"
send_text 1
send_keys Enter
wait_for_style 25 15 "fg=15 bg=6"
expect_style 33 15 "fg=15 bg=6"
expect_style 21 15 "fg=15 bg=4"
expect_style 29 15 "fg=15 bg=4"
expect_style 37 7 "fg=15 bg=4"
expect_eq "$(screen_line 17 | columns 1 22)" "║ Destination ║ G1║ 3 " "switch 1 is the control of group 1"

# Back in the group editor, switch 1 is refused in group 1 (it is its control on panel 1), the group
# stays as it was and is still ordered; group 2 takes it.
send_text q
wait_for_text "Group edit"
send_text g
wait_for_text "Switch Numbers"
wait_for_group 1 "$(row_of 1 5 9 '' '' '' '' '')"
wait_for_group 2 "$(row_of 2 12 '' '' '' '' '' '')"
send_keys Right Right
wait_for_cell 42 6 "▀"
member 1
expect_eq "$(group_line 1)" "$(row_of 1 5 9 '' '' '' '' '')" "switch 1 refused in group 1"
send_keys Down
wait_for_cell 42 8 "▀"
member 1
wait_for_group 2 "$(row_of 2 1 12 '' '' '' '' '')"
expect_eq "$(screen_cell 42 8)" "▀" "cursor stays on column 3"

send_text q
wait_for_text "Group edit"
send_text q
wait_for_exit
expect_eq "$(exit_status)" 0 "exit status"
expect_terminal_restored
echo "PASS"
