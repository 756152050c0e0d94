# Helpers for the end-to-end tests: a program runs in a pane of a private tmux server (its own socket,
# an 80 x 25 window, TERM=xterm-256color, LANG=C.UTF-8), the test types at it and reads its screen.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_start "$1/kd714"
#   wait_for_text "Select an option :-"
#   send_text e            # literal text
#   send_keys Down NPage   # tmux key names: Enter Escape Tab BSpace Up Down Left Right Home End
#                          # PPage NPage IC DC F1..F10 C-c ...
#   expect_line 2 "   CONTROL PANEL No  1"
#   send_text q; wait_for_exit; expect_eq "$(exit_status)" 0 "exit status"; expect_terminal_restored
#
# Screen coordinates are the console's: columns 1-80, rows 1-25. Every wait is for an event and bounded
# (E2E_TIMEOUT seconds, 30 unless set; a wait given a longer bound of its own has that): the bound is for
# a program that hangs, not a measure of its pace, which on a busy machine may be many times an idle
# one's. A failed check prints the screen and ends the script with status 1. The
# script's EXIT trap (set here) kills the tmux server and removes the temporary folder; set
# E2E_KEEP=1 to keep the folder for a look afterwards.
#
# The program runs in $E2E_WORK, a fresh empty folder, as `program args...` started by a small wrapper
# that records the terminal settings (stty -g) before and after it, its pid and its exit status.

E2E_TIMEOUT=${E2E_TIMEOUT:-30}
E2E_TERM=${E2E_TERM:-xterm-256color}
E2E_LANG=${E2E_LANG:-C.UTF-8}
# The test's folder is under a short base folder, /tmp (E2E_BASE), whatever TMPDIR says: the paths in it
# stand in the programs' lines on an 80-column screen and in their messages, which cut a long path short,
# and tmux's socket in it must keep within the 107 bytes of a socket's path. So they are the same length
# on every machine.
E2E_BASE=${E2E_BASE:-/tmp}
E2E_DIR=$(mktemp -d "$E2E_BASE/kd714-e2e.XXXXXX")
E2E_WORK=$E2E_DIR/work
# A fresh socket for every start (e2e_start): a client started on the socket of a server that is still
# ending can meet that server, which drops it ("server exited unexpectedly"). The sockets stay in the
# temporary folder.
E2E_SOCKET_BASE=kd714-$$-$RANDOM
E2E_STARTS=0
E2E_SOCKET=$E2E_SOCKET_BASE-0
export TMUX_TMPDIR=$E2E_DIR
E2E_PANE=e2e:0.0
mkdir -p "$E2E_WORK"
# The serial ports' lock files in the test's own folder, not the system's /var/lock: a program that a
# test ends by a signal leaves its lock there, and the folder goes with the test.
export KD714_LOCK_DIR=$E2E_DIR/locks
mkdir -p "$KD714_LOCK_DIR"

# git with a home of the case's own: the operator's name and address, and no system configuration.
setup_git() {
  export HOME=$E2E_DIR/home GIT_CONFIG_NOSYSTEM=1
  mkdir -p "$HOME"
  git config --global user.name "Ann Operator"
  git config --global user.email "ann@example.org"
  git config --global init.defaultBranch main
}

# run_cases [CASE]: a script whose cases are functions check_NAME, listed in its array `cases` (a line
# `cases=(NAME...)`, from which CMakeLists.txt makes a ctest entry e2e_SCRIPT.NAME of each), runs the
# case named, or every case in turn without one: `run_cases "${2:-}"` after the list.
run_cases() {
  if [ -n "${1:-}" ]; then
    [[ " ${cases[*]} " == *" $1 "* ]] || fail "no case $1 (the cases: ${cases[*]})"
    "check_$1"
  else
    local c
    for c in "${cases[@]}"; do "check_$c"; done
  fi
}

# e2e_background PID: a helper the script started in the background (a simulated unit, a line driver),
# stopped at the end: woken if it was stopped, ended, and waited for.
E2E_BACKGROUND=()
e2e_background() { E2E_BACKGROUND+=("$1"); }

e2e_cleanup() {
  local pid
  for pid in "${E2E_BACKGROUND[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_BACKGROUND[@]}"; do wait "$pid" 2>/dev/null || true; done
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  if [ "${E2E_KEEP:-0}" = 1 ]; then
    echo "e2e: files kept in $E2E_DIR" >&2
  else
    rm -rf "$E2E_DIR"
  fi
}
trap e2e_cleanup EXIT

# tmux on the private server.
e2e_tmux() { tmux -L "$E2E_SOCKET" "$@"; }

# Prints the screen to stderr, for a failed check.
dump_screen() {
  {
    echo "---- screen ($(e2e_tmux display -p -t "$E2E_PANE" '#{pane_width}x#{pane_height}' 2>/dev/null)," \
      "cursor $(cursor_pos 2>/dev/null)) ----"
    e2e_tmux capture-pane -p -t "$E2E_PANE" 2>/dev/null | cat -n
    echo "----"
  } >&2
}

# fail MESSAGE: reports, shows the screen and ends the script.
fail() {
  echo "FAIL: $*" >&2
  [ -e "$E2E_DIR/status" ] && echo "(the program has ended with status $(cat "$E2E_DIR/status"))" >&2
  dump_screen
  exit 1
}

# skip WHAT: ends the test as skipped (status 77, which ctest reports as skipped), saying what is missing.
skip() {
  echo "SKIPPED: $* (scripts/setup installs it)" >&2
  exit 77
}

# need_browser IMPORTS WHAT: sets chromium to the headless browser and python to a python3 that can
# `import IMPORTS` ("PIL", "html5lib, PIL"), else skips the test; WHAT tells which python3 is missing.
need_browser() {
  chromium=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$chromium" ] || skip "no chromium to render the page"
  local p
  for p in /usr/bin/python3 python3; do
    if "$p" -c "import $1" 2>/dev/null; then
      python=$p
      return 0
    fi
  done
  skip "no python3 with $2"
}

# headless_chromium NAME ARGS...: chromium (from need_browser) with ARGS, a fresh profile
# $E2E_DIR/profile-NAME, nothing from the network and no sandbox only for root; its output in
# chromium.log of the current folder. Its temporary files (a socket among them) go to the test's folder.
headless_chromium() {
  local profile=$E2E_DIR/profile-$1 sandbox=()
  shift
  [ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
  mkdir "$profile"
  TMPDIR=$E2E_DIR timeout 120 "$chromium" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir="$profile" "${sandbox[@]}" \
    "$@" >chromium.log 2>&1
}

# e2e_start [-x COLS] [-y ROWS] PROGRAM [ARGS...]: runs the program in a fresh pane (a program started
# before is killed first, with its tmux server). Returns once the pane runs.
e2e_start() {
  local cols=80 rows=25
  while [ $# -gt 0 ]; do
    case $1 in
      -x) cols=$2; shift 2 ;;
      -y) rows=$2; shift 2 ;;
      *) break ;;
    esac
  done
  e2e_tmux kill-server >/dev/null 2>&1 || true
  E2E_STARTS=$((E2E_STARTS + 1))
  E2E_SOCKET=$E2E_SOCKET_BASE-$E2E_STARTS
  rm -f "$E2E_DIR/pid" "$E2E_DIR/status" "$E2E_DIR/stty.before" "$E2E_DIR/stty.after"
  cat >"$E2E_DIR/tmux.conf" <<'EOF'
set -g status off
set -g default-shell /bin/sh
set -g history-limit 100
set -g remain-on-exit off
EOF
  # The wrapper: the inner sh writes its pid and then becomes the program, so the pid is the program's.
  cat >"$E2E_DIR/run.sh" <<'EOF'
d=$1; export TERM=$2; export LANG=$3; shift 3
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
ulimit -c 0 2>/dev/null  # a crash test leaves no core file behind
cd "$d/work" || exit 1
stty -g >"$d/stty.before"
sh -c 'echo $$ >"$0/pid.tmp" && mv "$0/pid.tmp" "$0/pid" && exec "$@"' "$d" "$@"
echo $? >"$d/status.tmp"
stty -g >"$d/stty.after"
mv "$d/status.tmp" "$d/status"
exec sleep 600
EOF
  env -u TMUX tmux -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" new-session -d -s e2e -x "$cols" -y "$rows" \
    sh "$E2E_DIR/run.sh" "$E2E_DIR" "$E2E_TERM" "$E2E_LANG" "$@" || fail "tmux did not start"
  wait_until test -s "$E2E_DIR/pid" || fail "the program did not start: $*"
}

# nap SECONDS: sleeps without starting a program (a read, with a time-out, of a pipe that nobody writes),
# for the waits' looks again and again.
mkfifo "$E2E_DIR/nap"
exec {E2E_NAP_FD}<>"$E2E_DIR/nap"
nap() {
  local nothing
  read -rt "$1" -u "$E2E_NAP_FD" nothing || true
}

# e2e_bound [SECONDS]: the bound of a wait whose caller gives one of its own: the longer of SECONDS and
# E2E_TIMEOUT.
e2e_bound() {
  local s=${1:-0}
  echo $((s > E2E_TIMEOUT ? s : E2E_TIMEOUT))
}

# wait_until COMMAND [ARGS...]: runs the command every 50 ms until it succeeds (status 0) or
# E2E_TIMEOUT passes (status 1).
wait_until() {
  local tries=$((E2E_TIMEOUT * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    nap 0.05
  done
}

# The same for a look at the screen, which gives up early once the program has ended: its screen
# changes no more.
wait_for_screen() {
  local tries=$((E2E_TIMEOUT * 20))
  while ! "$@"; do
    if [ -e "$E2E_DIR/status" ]; then
      nap 0.1
      "$@"
      return
    fi
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    nap 0.05
  done
}

# send_text TEXT: types TEXT literally. send_keys KEY...: presses keys by their tmux names.
send_text() { e2e_tmux send-keys -t "$E2E_PANE" -l -- "$1"; }
send_keys() { e2e_tmux send-keys -t "$E2E_PANE" "$@"; }

# screen_text: the whole screen, one line per row, trailing blanks removed.
screen_text() { e2e_tmux capture-pane -p -t "$E2E_PANE"; }

# screen_line N: row N (1-based), trailing blanks removed.
screen_line() {
  local rows
  mapfile -t rows <<<"$(screen_text)"
  printf '%s\n' "${rows[$1 - 1]:-}"
}

# screen_cell COL ROW: the character shown at (COL, ROW).
screen_cell() {
  e2e_tmux capture-pane -p -N -t "$E2E_PANE" |
    COL=$1 ROW=$2 perl -CSD -ne 'if ($. == $ENV{ROW}) { print substr($_ . (" " x 200), $ENV{COL} - 1, 1); exit }'
}

# mark_at COL ROW: succeeds when the editors' cursor mark (▀) stands at (COL, ROW).
mark_at() { test "$(screen_cell "$1" "$2")" = "▀"; }

# screen_has TEXT: succeeds when TEXT stands anywhere on the screen. (The waits look again and again: the
# looks compare in the shell, without a program of their own.)
screen_has() {
  local text
  text=$(screen_text)
  [[ $text == *"$1"* ]]
}

# line_has N TEXT: succeeds when row N contains TEXT.
line_has() {
  local row
  row=$(screen_line "$1")
  [[ $row == *"$2"* ]]
}

# wait_for_text TEXT [TIMEOUT]: waits until TEXT shows anywhere on the screen; fails otherwise.
wait_for_text() {
  E2E_TIMEOUT=$(e2e_bound "${2:-}") wait_for_screen screen_has "$1" || fail "text did not appear: '$1'"
}

# wait_for_line N TEXT [TIMEOUT]: waits until row N contains TEXT; fails otherwise.
wait_for_line() {
  E2E_TIMEOUT=$(e2e_bound "${3:-}") wait_for_screen line_has "$1" "$2" || fail "row $1 did not show: '$2'"
}

# wait_for_gone TEXT [TIMEOUT]: waits until TEXT no longer shows; fails otherwise.
wait_for_gone() {
  E2E_TIMEOUT=$(e2e_bound "${2:-}") wait_for_screen e2e_not screen_has "$1" || fail "text did not go: '$1'"
}
e2e_not() { ! "$@"; }

# cell_style COL ROW: the colours and attributes of the cell, as "fg=F bg=B" followed by any of
# " bold", " dim", " italic", " underline", " blink", " reverse". F and B are the terminal's colour
# numbers (0-7, 8-15 bright, up to 255) or "d" for the terminal's default. The PC colours of the console
# arrive with red and blue swapped: PC 14 yellow is 11, PC 12 light red is 9, PC 1 blue is 4. A blank
# made by erasing (rather than by writing a blank) has the default foreground. Cells past the last one
# written in a row have no style: that fails.
cell_style() {
  e2e_tmux capture-pane -p -e -N -t "$E2E_PANE" | COL=$1 ROW=$2 perl -CSD -e '
    my ($col, $row) = ($ENV{COL}, $ENV{ROW});
    my ($fg, $bg, %a) = ("d", "d");
    my @names = qw(bold dim italic underline blink reverse);
    sub sgr {
      my @p = map { $_ eq "" ? 0 : $_ } split /[;:]/, $_[0], -1;
      @p = (0) unless @p;
      while (@p) {
        my $n = shift @p;
        if ($n == 0) { ($fg, $bg, %a) = ("d", "d"); }
        elsif ($n == 1) { $a{bold} = 1 } elsif ($n == 2) { $a{dim} = 1 }
        elsif ($n == 3) { $a{italic} = 1 } elsif ($n == 4) { $a{underline} = 1 }
        elsif ($n == 5 || $n == 6) { $a{blink} = 1 } elsif ($n == 7) { $a{reverse} = 1 }
        elsif ($n == 22) { delete @a{qw(bold dim)} } elsif ($n == 23) { delete $a{italic} }
        elsif ($n == 24) { delete $a{underline} } elsif ($n == 25) { delete $a{blink} }
        elsif ($n == 27) { delete $a{reverse} }
        elsif ($n >= 30 && $n <= 37) { $fg = $n - 30 } elsif ($n == 39) { $fg = "d" }
        elsif ($n >= 40 && $n <= 47) { $bg = $n - 40 } elsif ($n == 49) { $bg = "d" }
        elsif ($n >= 90 && $n <= 97) { $fg = $n - 82 } elsif ($n >= 100 && $n <= 107) { $bg = $n - 92 }
        elsif ($n == 38 || $n == 48) {
          my $kind = shift @p // 0; my $c;
          if ($kind == 5) { $c = shift @p } else { $c = join ",", splice @p, 0, 3 }
          if ($n == 38) { $fg = $c } else { $bg = $c }
        }
      }
    }
    my $r = 0;
    while (my $line = <STDIN>) {
      chomp $line; $r++;
      my $c = 0;
      while (length $line) {
        if ($line =~ s/^\e\[([0-9;:]*)m//) { sgr($1); next }
        if ($line =~ s/^\e\][^\a\e]*(\a|\e\\)//) { next }   # hyperlinks and the like
        $line =~ s/^.//s; $c++;
        if ($r == $row && $c == $col) {
          print "fg=$fg bg=$bg", (map { $a{$_} ? " $_" : "" } @names), "\n"; exit 0;
        }
      }
      if ($r == $row) { exit 1 }
    }
    exit 1;
  ' || fail "no cell at ($1,$2): tmux keeps no cell past the last written one of a row"
}

# cursor_pos: the cursor as COL,ROW (1-based).
cursor_pos() {
  local xy
  xy=$(e2e_tmux display -p -t "$E2E_PANE" '#{cursor_x},#{cursor_y}') || return 1
  echo "$((${xy%,*} + 1)),$((${xy#*,} + 1))"
}

# pane_flag NAME: a tmux format of the pane, e.g. pane_flag cursor_flag (1: cursor shown),
# keypad_cursor_flag, keypad_flag, alternate_on, pane_width, pane_height.
pane_flag() { e2e_tmux display -p -t "$E2E_PANE" "#{$1}"; }

# resize COLS ROWS: makes the window (and the program's terminal) that size.
resize() { e2e_tmux resize-window -t e2e -x "$1" -y "$2" || fail "cannot resize to $1 x $2"; }

# start_unit NAME ARGS...: the simulated unit ($unit) with ARGS in its own folder $E2E_DIR/NAME, linked at
# $E2E_DIR/NAME/port, its log in $E2E_DIR/NAME/log, its pid in $E2E_DIR/NAME/pid; sets unit_name,
# unit_dir and unit_pid, and stops it at the end.
start_unit() {
  unit_name=$1
  unit_dir=$E2E_DIR/$1
  shift
  mkdir -p "$unit_dir"
  "$unit" --link "$unit_dir/port" "$@" >"$unit_dir/out" 2>"$unit_dir/log" &
  unit_pid=$!
  echo "$unit_pid" >"$unit_dir/pid"
  e2e_background "$unit_pid"
  wait_until test -L "$unit_dir/port" || fail "the unit did not start: $(cat "$unit_dir/log")"
}

# saving_unit NAME ARGS...: a unit (start_unit) that saves what it takes to $E2E_DIR/NAME/saved.map.
saving_unit() { start_unit "$1" --save "$E2E_DIR/$1/saved.map" "${@:2}"; }
# port_of NAME: the line of unit NAME.
port_of() { echo "$E2E_DIR/$1/port"; }
# unit_log NAME: the log of unit NAME, for a message. unit_logged NAME TEXT: succeeds once that log holds
# TEXT; `wait_until unit_logged NAME TEXT` waits for the line that tells that something has happened.
unit_log() { cat "$E2E_DIR/$1/log"; }
unit_logged() { [[ $(<"$E2E_DIR/$1/log") == *"$2"* ]]; }
# unit_reads NAME: the bytes that unit NAME has read so far, its line's and its files' (the kernel's
# count). unit_took NAME FROM N: succeeds once that count is N past FROM. A paced unit takes its line one
# character a read (two bytes in packet mode), so after from=$(unit_reads NAME), `wait_until unit_took
# NAME "$from" 100` waits until it has taken some fifty characters of what the program wrote since.
unit_reads() { awk '$1 == "rchar:" { print $2 }' "/proc/$(cat "$E2E_DIR/$1/pid")/io"; }
unit_took() { [ "$(unit_reads "$1")" -ge $(($2 + $3)) ]; }

# menu: waits for the main menu's prompt, on the bottom row.
menu() { wait_for_line 25 "Select an option :-"; }

# program_pid: the pid of the program. send_signal SIG: sends it a signal (TERM, HUP, INT ...).
program_pid() { cat "$E2E_DIR/pid"; }
send_signal() { kill -s "$1" "$(program_pid)" || fail "cannot send SIG$1"; }

# program_running: succeeds while the program has not ended.
program_running() { [ ! -e "$E2E_DIR/status" ] && kill -0 "$(program_pid)" 2>/dev/null; }

# program_waiting: succeeds while the program sleeps in a wait for its input (poll or select): it has
# written all of what it drew since its last key, as it flushes its frame only before it waits.
program_waiting() {
  local pid wchan state
  pid=$(program_pid)
  wchan=$(<"/proc/$pid/wchan") 2>/dev/null || return 1
  state=$(<"/proc/$pid/stat") 2>/dev/null || return 1
  state=${state##*) }
  [ "${state%% *}" = S ] && [[ $wchan == *poll* || $wchan == *select* ]]
}

# wait_for_exit [TIMEOUT]: waits until the program has ended; fails otherwise.
wait_for_exit() {
  E2E_TIMEOUT=$(e2e_bound "${1:-}") wait_until test -e "$E2E_DIR/status" || fail "the program did not end"
}

# exit_status: the program's exit status as the shell reports it (128 + N for signal N).
exit_status() { cat "$E2E_DIR/status"; }

# terminal_restored: succeeds when the terminal settings after the program equal those before it.
terminal_restored() { cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after"; }

# expect_terminal_restored: fails unless the terminal settings are back as they were, the cursor is
# shown and the keypad is out of application mode.
expect_terminal_restored() {
  terminal_restored ||
    fail "terminal settings not restored: before $(cat "$E2E_DIR/stty.before"), after $(cat "$E2E_DIR/stty.after")"
  expect_eq "$(pane_flag cursor_flag)" 1 "cursor shown after the program"
  expect_eq "$(pane_flag keypad_cursor_flag)" 0 "cursor keys back in normal mode"
  expect_eq "$(pane_flag keypad_flag)" 0 "keypad back in normal mode"
}

# same_file A B WHAT: fails unless files A and B hold the same bytes.
same_file() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }

# expect_eq ACTUAL EXPECTED WHAT: fails unless ACTUAL equals EXPECTED.
expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }

# run_tool NAME ARGS...: $bin (the script's program) with ARGS in $E2E_WORK, bounded in time; stdout to
# NAME.out, stderr to NAME.err, the status in $status. Standard input and the environment are the
# caller's: `run_tool NAME ARGS... <FILE`, `VAR=VALUE run_tool NAME ARGS...`.
run_tool() {
  local name=$1
  shift
  status=0
  (cd "$E2E_WORK" && timeout 120 "$bin" "$@" >"$name.out" 2>"$name.err") || status=$?
}
err_of() { cat "$E2E_WORK/$1.err"; }
out_of() { cat "$E2E_WORK/$1.out"; }
expect_status() { [ "$status" = "$2" ] || fail "$1: status $status, expected $2; stderr: $(err_of "$1")"; }
expect_err() { grep -qF -- "$2" "$E2E_WORK/$1.err" || fail "$1: stderr lacks '$2': $(err_of "$1")"; }
expect_out() { grep -qF -- "$2" "$E2E_WORK/$1.out" || fail "$1: stdout lacks '$2': $(out_of "$1")"; }

# expect_line N TEXT: fails unless row N is exactly TEXT (trailing blanks aside).
expect_line() { expect_eq "$(screen_line "$1")" "$2" "row $1"; }

# expect_style COL ROW STYLE: fails unless cell_style COL ROW gives STYLE.
expect_style() { expect_eq "$(cell_style "$1" "$2")" "$3" "style of ($1,$2)"; }

# expect_cursor COL ROW: fails unless the cursor stands there.
expect_cursor() { expect_eq "$(cursor_pos)" "$1,$2" "cursor"; }
