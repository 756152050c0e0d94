#!/usr/bin/env bash
# Two operators on one unit: kd714 on the unit's pseudo-terminal and another kd714 through a real ser2net
# in front of the same pseudo-terminal. Whichever comes second is refused as busy and its map never
# reaches the unit: kd714 after ser2net because ser2net holds the device open (found in /proc), ser2net
# after kd714 because of kd714's UUCP lock file, and kd714 after ser2net because of ser2net's own lock
# file where ser2net takes one. A lock folder that cannot be written leaves the port working. Lock files
# that other programs left: a zombie's and a number used again are taken over, a folder or a link in a
# lock's place refuses the port for what it is. Each case has its own unit and its own server on a free
# port of 127.0.0.1.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/net_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

python3 "$here/maps.py" "$E2E_WORK"
# The lock files of kd714 are in a folder of this test's own (lib.sh), unless a case says otherwise.

# send_in_background NAME PORT MAP: kd714 send in the background; sets sender to its process id (the
# one its lock file names). Ended at the end, if still running.
send_in_background() {
  (cd "$E2E_WORK" && exec "$bin" send --port "$2" "$3" >"$1.out" 2>"$1.err") &
  sender=$!
  e2e_background "$sender"
}

# finished_sending NAME: waits for the send in the background and checks that the unit took its map.
finished_sending() {
  local got=0
  wait "$sender" || got=$?
  [ "$got" = 0 ] || fail "$1: status $got; stderr: $(err_of "$1")"
  expect_err "$1" "sent and accepted ("
}

# held_by_pid PORT PID NAME: kd714 port tells that process PID (NAME) holds the port.
held_by_pid() {
  local report
  report=$("$bin" port --port "$1") || true
  grep -qF "held           yes, by another program: process $2 ($3)" <<<"$report"
}

# one_map_taken NAME MAP: unit NAME took exactly one map, MAP.
one_map_taken() {
  same_file "$E2E_DIR/$1/saved.map" "$E2E_WORK/$2" "the map the unit took"
  [ "$(grep -c "good -> EOT" "$E2E_DIR/$1/log")" = 1 ] || fail "the unit took more than one map: $(cat "$E2E_DIR/$1/log")"
}

# ser2net_on_link NAME: ser2net in RFC 2217 mode in front of unit NAME, configured with the unit's link
# as its device name (not the pseudo-terminal it resolves to), as an installation names a device by a
# stable link; ser2net then takes its UUCP lock file, /var/lock/LCK.. and the link's path. Sets rfc and
# server_pid.
ser2net_on_link() {
  server_port=$(free_port)
  cat >"$E2E_DIR/$1.yaml" <<YAML
%YAML 1.1
---
connection: &$1
  accepter: telnet(rfc2217),tcp,127.0.0.1,$server_port
  connector: serialdev,$(port_of "$1"),4800n81,local
YAML
  ser2net -n -d -c "$E2E_DIR/$1.yaml" >"$E2E_DIR/$1.ser2net.log" 2>&1 &
  server_pid=$!
  e2e_background "$server_pid"
  wait_until listening "$server_port" || fail "ser2net did not listen: $(cat "$E2E_DIR/$1.ser2net.log")"
  rfc=rfc2217://127.0.0.1:$server_port
}

check_ser2net_first() {
  need_ser2net
  # The first operator through ser2net, the second on the pseudo-terminal 0.7 s later, as in the field:
  # ser2net holds the device open while it serves, and takes no lock that kd714 would see.
  saving_unit first --pace
  start_ser2net first rfc2217 "$unit_dir/port"
  local rfc=rfc2217://127.0.0.1:$server_port port
  port=$(port_of first)
  send_in_background through-ser2net "$rfc" inverted.map
  wait_until held_by_pid "$port" "$server_pid" ser2net || fail "ser2net did not hold the device"
  run_tool direct send --port "$port" other.map
  expect_status direct 1
  expect_err direct "kd714 send: $port: busy: held by process $server_pid (ser2net) ("
  run_tool port-busy port --port "$port"
  expect_status port-busy 1
  expect_out port-busy "usable         no: busy: held by process $server_pid (ser2net)"
  finished_sending through-ser2net
  one_map_taken first inverted.map

  # Once ser2net has let the device go, the direct send goes out.
  wait_until "$bin" port --port "$port" >/dev/null || fail "ser2net kept the device"
  run_tool direct-after send --port "$port" other.map
  expect_status direct-after 0
  same_file "$E2E_DIR/first/saved.map" "$E2E_WORK/other.map" "the map of the send after ser2net's"
}

# The system's lock folder, where ser2net looks: these cases need to write into it.
system_lock_folder_writable() {
  local probe
  probe=$(mktemp /var/lock/LTMP.XXXXXX 2>/dev/null) || return 1
  rm -f "$probe"
}

# fresh_unit NAME: a saving, paced unit whose pseudo-terminal no lock file in /var/lock names yet (the
# system's folder is shared: another program's lock there, stale or not, on the same number must not
# decide the case); the units passed over keep their numbers until the end. Sets name to the unit's.
fresh_unit() {
  local try pts
  for try in 1 2 3 4 5 6 7 8; do
    saving_unit "$1-$try" --pace
    pts=$(readlink -f "$(port_of "$1-$try")")
    if [ ! -e "/var/lock/LCK..pts_${pts##*/}" ] && [ ! -L "/var/lock/LCK..pts_${pts##*/}" ]; then
      name=$1-$try
      return
    fi
  done
  fail "every pseudo-terminal the units got has a lock file in /var/lock already: $(ls -A /var/lock)"
}

# remove_lock_of PID: ser2net, ended by the test, may leave its lock files in /var/lock: those that
# still name PID go.
remove_lock_of() {
  local file text
  text=$(printf '%10d' "$1")
  for file in /var/lock/LCK..*; do
    [ -f "$file" ] && [ ! -L "$file" ] && [ "$(cat "$file" 2>/dev/null)" = "$text" ] && rm -f "$file"
  done
  return 0
}

check_lock_files() {
  need_ser2net
  system_lock_folder_writable || { echo "the lock folder /var/lock cannot be written here" >&2; exit 77; }
  unset KD714_LOCK_DIR  # ser2net looks in /var/lock
  fresh_unit locks
  ser2net_on_link "$name"
  local port pts own link_lock
  port=$(port_of "$name")
  pts=$(readlink -f "$port")
  own=/var/lock/LCK..pts_${pts##*/}
  link_lock=/var/lock/LCK..$(tr / _ <<<"$port")

  # kd714 first: its lock files, under the device's name and the link's, keep ser2net from the device.
  send_in_background direct "$port" inverted.map
  local lock_text
  lock_text=$(printf '%10d\n' "$sender")
  lock_taken() { [ "$(cat "$own" 2>/dev/null)" = "$lock_text" ] && [ "$(cat "$link_lock" 2>/dev/null)" = "$lock_text" ]; }
  wait_until lock_taken || fail "kd714 did not take its lock files: $(ls -l /var/lock/)"
  run_tool through-ser2net send --port "$rfc" other.map
  expect_status through-ser2net 1
  expect_err through-ser2net "$rfc: busy: the server's serial device is held by another program (it said \""
  finished_sending direct
  one_map_taken "$name" inverted.map
  [ ! -e "$own" ] && [ ! -e "$link_lock" ] || fail "kd714 left its lock files: $(ls -l /var/lock/)"

  # ser2net first: its lock file keeps kd714 off, whoever may look at its open files.
  send_in_background through-ser2net-first "$rfc" other.map
  wait_until test -e "$link_lock" || fail "ser2net took no lock file"
  expect_eq "$(cat "$link_lock")" "$(printf '%10d' "$server_pid")" "ser2net's lock file"
  run_tool direct-second send --port "$port" plain.map
  expect_status direct-second 1
  expect_err direct-second "$port: busy: held by process $server_pid (ser2net), lock file $link_lock ("
  run_tool port-locked port --port "$port"
  expect_out port-locked "lock file      $link_lock: of process $server_pid (ser2net)"
  finished_sending through-ser2net-first
  same_file "$E2E_DIR/$name/saved.map" "$E2E_WORK/other.map" "the map sent through ser2net"
  kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
  remove_lock_of "$server_pid"
}

check_no_lock_folder() {
  # A lock folder that is missing: the port works without a lock file, and kd714 port says so.
  saving_unit nolock
  local port
  port=$(port_of nolock)
  KD714_LOCK_DIR=$E2E_DIR/missing run_tool port-nolock port --port "$port"
  expect_status port-nolock 0
  expect_out port-nolock "lock file      $E2E_DIR/missing/LCK..pts_"
  expect_out port-nolock ": none, and none can be made: the lock folder $E2E_DIR/missing is missing; an exchange goes on without it"
  KD714_LOCK_DIR=$E2E_DIR/missing run_tool send-nolock send --port "$port" inverted.map
  expect_status send-nolock 0
  same_file "$E2E_DIR/nolock/saved.map" "$E2E_WORK/inverted.map" "the map sent without a lock file"
  [ ! -e "$E2E_DIR/missing" ] || fail "the lock folder was made"
}

# joined_screen_has TEXT: TEXT on the screen, its lines joined where the terminal wrapped them.
joined_screen_has() { e2e_tmux capture-pane -p -J -t "$E2E_PANE" | grep -qF -- "$1"; }

check_stale_locks() {
  # In the test's own lock folder, lock files as other programs leave them.
  saving_unit stale
  local port pts lock
  port=$(port_of stale)
  pts=$(readlink -f "$port")
  lock=$KD714_LOCK_DIR/LCK..pts_${pts##*/}

  # A zombie, ended and not yet reaped by its parent, holds nothing.
  python3 -c 'import os, sys, time
pid = os.fork()
if pid == 0:
    os._exit(0)
print(pid, flush=True)
time.sleep(600)' >"$E2E_DIR/zombie.pid" &
  e2e_background $!
  wait_until test -s "$E2E_DIR/zombie.pid" || fail "no zombie"
  local zombie
  zombie=$(cat "$E2E_DIR/zombie.pid")
  wait_until grep -q '^State:.Z' "/proc/$zombie/status" || fail "process $zombie is no zombie"
  printf '%10d
' "$zombie" >"$lock"
  run_tool zombie send --port "$port" inverted.map
  expect_status zombie 0
  [ ! -e "$lock" ] || fail "the zombie's lock file was left: $(cat "$lock")"

  # A live process that has not the device open: its lock holds while it is young, then is taken over,
  # and said so.
  sleep 600 &
  local other=$!
  e2e_background "$other"
  printf '%10d
' "$other" >"$lock"
  run_tool young send --port "$port" other.map
  expect_status young 1
  expect_err young "kd714 send: $port: busy: held by process $other (sleep), lock file $lock, though that process does not have the device open (the lock is taken over once it is 5 s old)"
  run_tool young-port port --port "$port"
  expect_out young-port "lock file      $lock: of process $other (sleep), which does not have the device open; an exchange takes it over once it is 5 s old"
  touch -d '-1 minute' "$lock"
  run_tool reused send --port "$port" other.map
  expect_status reused 0
  expect_err reused "kd714 send: $port: took over the lock file $lock of process $other (sleep), which does not have the device open"
  same_file "$E2E_DIR/stale/saved.map" "$E2E_WORK/other.map" "the map sent after the lock was taken over"
  [ ! -e "$lock" ] || fail "the lock file taken over was left: $(cat "$lock")"
  # The screens say it once the terminal is the shell's again.
  printf '%10d
' "$other" >"$lock"
  touch -d '-1 minute' "$lock"
  e2e_start env KD714_PORT="$port" "$bin"
  menu
  send_text r
  wait_until unit_logged stale "read  HT -> STX and the map block" || fail "no read: $(unit_log stale)"
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status after R with a lock taken over"
  wait_until joined_screen_has "kd714: $port: took over the lock file $lock of process $other (sleep)" ||
    fail "the screens did not tell of the lock taken over"

  # A folder or a symbolic link in the lock's place: refused for what it is, and left alone.
  mkdir "$lock"
  run_tool folder send --port "$port" plain.map
  expect_status folder 1
  expect_err folder "kd714 send: $port: busy: the lock file $lock is a folder, not a lock file (remove it if no program uses the device) ("
  rmdir "$lock"
  printf '%10d
' "$other" >"$E2E_DIR/elsewhere"
  ln -s "$E2E_DIR/elsewhere" "$lock"
  run_tool link send --port "$port" plain.map
  expect_status link 1
  expect_err link "busy: the lock file $lock is a symbolic link, not a lock file (remove it if no program uses the device)"
  [ -L "$lock" ] || fail "the link in the lock's place was removed"
  same_file "$E2E_DIR/stale/saved.map" "$E2E_WORK/other.map" "the unit's map after the refused sends"
}

# The cases, each a function check_CASE with units and servers of its own; CMakeLists.txt makes each a
# ctest entry of its own (e2e_test_port_holders.CASE), so that they run side by side.
cases=(ser2net_first lock_files no_lock_folder stale_locks)
run_cases "${2:-}"
echo "ok"
