#!/usr/bin/env bash
# kd714 fleet against a facility of simulated units, some on pseudo-terminals and some behind a real
# ser2net (RFC 2217 and raw TCP), with the unit's faults, a server that is stopped and a port that
# refuses: status in its forms and exit codes, the metrics file under promtool and a real node exporter,
# backups into real git, bad inventories with their lines, and the schedule's examples under
# systemd-analyze. Each case has its own units, servers and folder.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/net_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit
source_dir=$(cd "$here/../.." && pwd)

# Maps from a few lines of the text form: NAME LINES... makes $E2E_WORK/NAME.map.
make_map() {
  local name=$1
  shift
  printf '%s\n' "$@" | "$bin" import - "$E2E_WORK/$name.map" || fail "cannot make $name.map"
}
make_map default "# the default map" ""
make_map a "panel 1 switch 1 plain source 2 destination 5"
make_map b "panel 3 switch 7 plain source 3 destination 9" "panel 3 switch 8 answer source 1 destination 8" \
  "panel 4 switch 1 group 2" "group 2 slots 6 7 8"
make_map c "panel 2 switch 2 plain source 12 destination 1 invert"

# A facility in $E2E_WORK/site: the names of its panels and the maps its units should hold.
site=$E2E_WORK/site
mkdir -p "$site/maps"
printf '# the facility\n1 Producer\n2 Studio A\n3 Studio B\n12 MCR\n' >"$site/facility.names"

# unit_port NAME: the pseudo-terminal of a unit started with start_unit NAME.
unit_port() { echo "$E2E_DIR/$1/port"; }

# in_site NAME ARGS...: run_tool in the facility's folder.
in_site() {
  local name=$1
  shift
  status=0
  (cd "$site" && timeout 120 "$bin" "$@" >"$E2E_WORK/$name.out" 2>"$E2E_WORK/$name.err") || status=$?
}
expect_out_line() {
  grep -qxF -- "$2" "$E2E_WORK/$1.out" || fail "$1: stdout lacks the line '$2': $(out_of "$1")"
}

# status_facility: units that hold their maps, drift, refuse, never answer, are in maintenance and have
# no map file, some behind ser2net; sets b_url, c_url, c_server and refused.
status_facility() {
  start_unit a --map "$E2E_WORK/a.map"
  start_unit b            # holds the default map, and should hold b.map
  start_ser2net b rfc2217 "$(unit_port b)"
  b_url=rfc2217://127.0.0.1:$server_port
  start_unit c --map "$E2E_WORK/c.map"
  start_ser2net c raw "$(unit_port c)"
  c_url=socket://127.0.0.1:$server_port c_server=$server_pid
  start_unit quiet --no-answer
  start_unit ghost
  start_unit garbled --bad-checksum
  refused=$(free_port)
  "$bin" show "$E2E_WORK/a.map" >"$site/maps/studio-a.txt"  # the text form serves as well as a map file
  cp "$E2E_WORK/b.map" "$site/maps/studio-b.map"
  cp "$E2E_WORK/c.map" "$site/maps/studio-c.map"
  cat >"$site/units.toml" <<EOF
# three rooms
names = "facility.names"
[unit.studio-a]
port = "$(unit_port a)"
map = "maps/studio-a.txt"
[unit.studio-b]
port = "$b_url"
map = "maps/studio-b.map"
[unit.studio-c]
port = "$c_url"
map = "maps/studio-c.map"
[unit.mcr]
port = "socket://127.0.0.1:$refused"
map = "maps/studio-a.txt"
[unit.edit-3]
port = "/dev/null"
map = "maps/studio-a.txt"
state = "maintenance"
comment = "desk 4 rebuilt, back on 2027-01-10"
[unit.tx]
port = "$(unit_port quiet)"
map = "maps/studio-a.txt"
[unit.ghost]
port = "$(unit_port ghost)"
map = "maps/none.map"
[unit.garbled]
port = "$(unit_port garbled)"
map = "maps/studio-a.txt"
EOF
}

check_status() {
  # --- status: holds, drift, refused, time-out, maintenance, a missing map; --diff and --json -----------
  status_facility
  in_site status fleet status --timeout 2
  expect_status status 1
  expect_eq "$(cat "$E2E_WORK/status.out")" "studio-a  holds its map
studio-b  drift: 3 switches and 1 group differ from maps/studio-b.map
studio-c  holds its map
mcr  not read: not on line: the server refused the connection (nothing listens at 127.0.0.1 port $refused)
edit-3  in maintenance: desk 4 rebuilt, back on 2027-01-10
tx  not read: not on line: no answer to ENQ within 2 s
ghost  not compared: maps/none.map: No such file or directory
garbled  not read: wrong checksum: the block carries $(sed -n 's/^garbled  not read: wrong checksum: the block carries //p' "$E2E_WORK/status.out")
8 units: 2 hold their maps, 1 drifted, 3 not read, 1 not compared, 1 in maintenance" "fleet status"
  # The maintenance unit's port was never opened: /dev/null would have failed as no serial device.

  # --diff: each drifted unit's differences as kd714 diff --names gives them.
  in_site diff fleet status --diff studio-b studio-a
  expect_status diff 1
  run_tool read-b read --port "$b_url" held-b.map
  expect_status read-b 0
  "$bin" diff --names "$site/facility.names" "$site/maps/studio-b.map" "$E2E_WORK/held-b.map" \
    >"$E2E_WORK/diff-b.txt" || true
  [ "$(wc -l <"$E2E_WORK/diff-b.txt")" = 4 ] || fail "kd714 diff gave: $(cat "$E2E_WORK/diff-b.txt")"
  expect_eq "$(cat "$E2E_WORK/diff.out")" "studio-a  holds its map
studio-b  drift: 3 switches and 1 group differ from maps/studio-b.map
$(sed 's/^/    /' "$E2E_WORK/diff-b.txt")
2 units: 1 holds its map, 1 drifted" "fleet status --diff of the named units, in the inventory's order"

  # Names are labels: a bad line of the names file is told once as a warning, the unit is compared all the
  # same, and the other lines still name their panels.
  cp "$site/facility.names" "$E2E_WORK/facility.names.good"
  echo '40 Nowhere' >>"$site/facility.names"
  in_site bad-names fleet status --diff studio-b studio-a
  expect_status bad-names 1
  expect_eq "$(cat "$E2E_WORK/bad-names.out")" "$(cat "$E2E_WORK/diff.out")" "fleet status with a bad names line"
  expect_eq "$(grep -c 'warning' "$E2E_WORK/bad-names.err")" 1 "the names warnings: $(err_of bad-names)"
  expect_err bad-names "kd714 fleet status: facility.names:6: warning: panel '40' is out of range (1 to 32); the line is left out"
  cp "$E2E_WORK/facility.names.good" "$site/facility.names"

  # --json: the same per unit.
  in_site json fleet status --json --timeout 2
  expect_status json 1
  python3 - "$E2E_WORK/json.out" "$E2E_WORK/diff-b.txt" "$refused" <<'EOF' || fail "fleet status --json: $(cat "$E2E_WORK/json.out")"
import json, sys
doc = json.load(open(sys.argv[1]))
diff_lines = open(sys.argv[2]).read().splitlines()
units = {u["name"]: u for u in doc["units"]}
assert [u["name"] for u in doc["units"]] == ["studio-a", "studio-b", "studio-c", "mcr", "edit-3", "tx", "ghost", "garbled"]
assert len(doc["inventory"]["sha256"]) == 64
a, b, mcr, edit, ghost = units["studio-a"], units["studio-b"], units["mcr"], units["edit-3"], units["ghost"]
assert a["read"] and a["holds_map"] is True and a["why"] is None and a["read_at"].endswith("Z"), a
assert b["port"].startswith("rfc2217://") and b["holds_map"] is False, b
assert (b["differing_switches"], b["differing_groups"]) == (3, 1), b
assert [d["line"] for d in b["differences"]] == diff_lines, b["differences"]
assert b["differences"][0]["name"] == "Studio B", b["differences"][0]
assert not mcr["read"] and mcr["holds_map"] is None and "refused" in mcr["why"] and mcr["read_at"] is None
assert edit["state"] == "maintenance" and not edit["read"] and edit["comment"].startswith("desk 4")
assert ghost["read"] and ghost["holds_map"] is None and "none.map" in ghost["why"]
EOF

}

check_status_plugin() {
  # --- status --nagios and its exit codes; a ser2net that is stopped; list ----------------------------
  status_facility

  # --nagios: one line, the plugins' exit codes.
  in_site nagios fleet status --nagios studio-a studio-b studio-c mcr
  expect_status nagios 2
  expect_eq "$(cat "$E2E_WORK/nagios.out")" "KD714 CRITICAL - studio-b drifted (3 switches and 1 group); mcr not read (not on line: the server refused the connection (nothing listens at 127.0.0.1 port $refused)); 2 hold their maps | units=4 holding=2 drifted=1 unread=1 uncompared=0 maintenance=0" "critical"
  in_site nagios-warn fleet status --nagios --timeout 2 studio-a tx
  expect_status nagios-warn 1
  expect_out_line nagios-warn "KD714 WARNING - tx not read (not on line: no answer to ENQ within 2 s); 1 holds its map | units=2 holding=1 drifted=0 unread=1 uncompared=0 maintenance=0"
  in_site nagios-ok fleet status --nagios studio-a studio-c
  expect_status nagios-ok 0
  expect_out_line nagios-ok "KD714 OK - 2 units hold their maps | units=2 holding=2 drifted=0 unread=0 uncompared=0 maintenance=0"
  in_site ok fleet status studio-c studio-a
  expect_status ok 0
  in_site nagios-usage fleet status --nagios --timeout never
  expect_status nagios-usage 3
  expect_out nagios-usage "KD714 UNKNOWN - kd714 fleet status: --timeout: 'never' is not a number of seconds"
  in_site nagios-unit fleet status --nagios studio-z
  expect_status nagios-unit 3
  expect_out_line nagios-unit "KD714 UNKNOWN - units.toml: no unit 'studio-z' in the inventory"

  # A ser2net that is stopped: its unit is not read, the others still are.
  kill "$c_server"
  wait "$c_server" 2>/dev/null || true
  in_site stopped fleet status studio-c studio-a
  expect_status stopped 1
  expect_out_line stopped "studio-c  not read: not on line: the server refused the connection (nothing listens at 127.0.0.1 port ${c_url##*:})"
  expect_out_line stopped "studio-a  holds its map"

  # list: every unit with its files, in columns; status 1 for the missing map.
  in_site list fleet list
  expect_status list 1
  expect_out_line list "    maps/none.map: No such file or directory"
  python3 - "$E2E_WORK/list.out" <<'EOF' || fail "fleet list: $(cat "$E2E_WORK/list.out")"
import re, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if not l.startswith("    ")]
assert [l.split()[0] for l in lines] == ["studio-a", "studio-b", "studio-c", "mcr", "edit-3", "tx", "ghost", "garbled"]
fields = {l.split()[0]: re.split(r"  +", l) for l in lines}
assert fields["edit-3"] == ["edit-3", "/dev/null", "maintenance", "map maps/studio-a.txt", "names facility.names",
                            "# desk 4 rebuilt, back on 2027-01-10"], fields["edit-3"]
# The port, the state and the map each stand in a column of their own.
starts = [[0] + [m.end() for m in re.finditer(r"  +", l)] for l in lines]
for column in (1, 2, 3):
    assert len({s[column] for s in starts}) == 1, (column, lines)
EOF
  in_site list-json fleet list --json
  expect_status list-json 1
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); u=d["units"]; assert len(d["inventory"]["sha256"]) == 64; assert u[6]["problems"] == ["maps/none.map: No such file or directory"], u[6]; assert u[0]["problems"] == []' \
    "$E2E_WORK/list-json.out" || fail "fleet list --json: $(cat "$E2E_WORK/list-json.out")"
}

check_inventory() {
  # --- the find rule, and every kind of fault with its line, before any port is touched ----------------
  start_unit a --map "$E2E_WORK/a.map"
  local port
  port=$(unit_port a)
  "$bin" show "$E2E_WORK/a.map" >"$site/maps/a.txt"
  printf '[unit.a]\nport = "%s"\nmap = "maps/a.txt"\n' "$port" >"$site/units.toml"
  mkdir -p "$E2E_WORK/elsewhere"
  cp "$site/units.toml" "$E2E_WORK/elsewhere/inv.toml"
  printf '[unit.other]\nport = "%s"\nmap = "../site/maps/a.txt"\n' "$port" >"$E2E_WORK/elsewhere/units.toml"
  # ./units.toml, else KD714_UNITS, else --units: paths from the inventory's own folder.
  in_site found fleet list
  expect_status found 0
  expect_out_line found "a  $port  up  map maps/a.txt"
  (cd "$E2E_WORK/elsewhere" && KD714_UNITS=../site/units.toml "$bin" fleet status >"$E2E_WORK/env.out" 2>&1) ||
    fail "KD714_UNITS: $(cat "$E2E_WORK/env.out")"
  expect_out_line env "a  holds its map"
  (cd "$E2E_WORK/elsewhere" && KD714_UNITS=nowhere.toml "$bin" fleet list --units units.toml >"$E2E_WORK/opt.out" 2>&1) ||
    fail "--units: $(cat "$E2E_WORK/opt.out")"
  expect_out_line opt "other  $port  up  map ../site/maps/a.txt"
  in_site missing fleet status --units nowhere.toml
  expect_status missing 2
  expect_eq "$(cat "$E2E_WORK/missing.err")" "kd714 fleet status: nowhere.toml: No such file or directory" "a missing inventory"
  # An empty name (a script's variable that is not set) names no inventory: never ./units.toml.
  in_site empty-option fleet status --units ""
  expect_status empty-option 2
  expect_err empty-option "kd714 fleet status: --units: an empty name names no file"
  status=0
  (cd "$site" && KD714_UNITS= "$bin" fleet list >"$E2E_WORK/empty-env.out" 2>"$E2E_WORK/empty-env.err") || status=$?
  expect_status empty-env 2
  expect_err empty-env "kd714 fleet list: KD714_UNITS: an empty name names no inventory"
  # An inventory without units is bad usage, and the plugin's UNKNOWN.
  printf '# the units come later\n' >"$site/empty.toml"
  in_site no-units fleet status --nagios --units empty.toml
  expect_status no-units 3
  expect_eq "$(cat "$E2E_WORK/no-units.out")" "KD714 UNKNOWN - empty.toml: no unit: an inventory names each unit in a table of its own, [unit.NAME]" "an inventory without units"

  # The example facility of the README reads whole: twelve units, every map and names file sound.
  run_tool example fleet list --units "$source_dir/docs/examples/facility/units.toml"
  expect_status example 0
  expect_eq "$(wc -l <"$E2E_WORK/example.out")" 12 "the example facility's units"
  local m
  for m in "$source_dir"/docs/examples/facility/maps/*.txt; do
    "$bin" import "$m" "$E2E_WORK/example.map" 2>"$E2E_WORK/example.err" || fail "$m: $(cat "$E2E_WORK/example.err")"
    [ ! -s "$E2E_WORK/example.err" ] || fail "$m: $(cat "$E2E_WORK/example.err")"
    "$bin" check "$E2E_WORK/example.map" >/dev/null || fail "$m: check finds: $("$bin" check "$E2E_WORK/example.map")"
  done

  # Files that are not files: a FIFO (which no one writes) as the inventory, a map or a names file holds
  # no command; each is refused with its name.
  mkfifo "$site/fifo.toml" "$site/maps/fifo.txt" "$site/fifo.names"
  printf '[unit.a]\nport = "%s"\nmap = "maps/fifo.txt"\n[unit.b]\nport = "/dev/null"\nmap = "maps/a.txt"\nnames = "fifo.names"\nstate = "maintenance"\n' \
    "$port" >"$site/fifos.toml"
  in_site fifo-list fleet list --units fifos.toml
  expect_status fifo-list 1
  expect_out_line fifo-list "    maps/fifo.txt: a FIFO, not a regular file"
  expect_out_line fifo-list "    fifo.names: a FIFO, not a regular file"
  in_site fifo-status fleet status --units fifos.toml a
  expect_status fifo-status 1
  expect_out_line fifo-status "a  not compared: maps/fifo.txt: a FIFO, not a regular file"
  in_site fifo-inventory fleet status --units fifo.toml
  expect_status fifo-inventory 2
  expect_eq "$(cat "$E2E_WORK/fifo-inventory.err")" "kd714 fleet status: fifo.toml: a FIFO, not a regular file" "a FIFO as the inventory"

  # Each fault: the inventory's text, and what fleet status says of it.
  local -a texts=(
    "[unit.a]|port = \"$port\"|map = \"maps/a.txt|"
    "[unit.a]|prot = \"$port\"|map = \"maps/a.txt\""
    "[unit.a]|port = 2217|map = \"maps/a.txt\""
    "[unit.a]|map = \"maps/a.txt\""
    "[unit.a]|port = \"$port\""
    "[unit.a]|port = \"rfc2217://rack1\"|map = \"maps/a.txt\""
    "[unit.a]|port = \"$port\"|map = \"maps/a.txt\"|[unit.b]|port = \"$port\"|map = \"maps/a.txt\""
    "[unit.\"studio a\"]|port = \"$port\"|map = \"maps/a.txt\""
    "held = 3|nmaes = \"x\"|[unit.a]|port = \"$port\"|map = \"maps/a.txt\"|state = \"off\""
  )
  local -a told=(
    "bad.toml:3: Error while parsing string"
    "bad.toml:2: unknown key 'prot' in [unit.a]; did you mean 'port'?"
    "bad.toml:2: port: a string is wanted, not an integer"
    "bad.toml:1: [unit.a] has no port"
    "bad.toml:1: [unit.a] has no map"
    "bad.toml:2: port 'rfc2217://rack1': "
    "bad.toml:4: unit b: port '$port' is also unit a's (line 1)"
    "bad.toml:1: unit name 'studio a': only letters, digits, '-', '_' and '.' make a unit's name"
    "bad.toml:1: held: a string is wanted, not an integer|bad.toml:2: unknown key 'nmaes'; did you mean 'names'?|bad.toml:6: state 'off' is neither \"up\" nor \"maintenance\""
  )
  local i line
  for i in "${!texts[@]}"; do
    tr '|' '\n' <<<"${texts[$i]}" >"$site/bad.toml"
    in_site "bad-$i" fleet status --units bad.toml
    expect_status "bad-$i" 2
    [ ! -s "$E2E_WORK/bad-$i.out" ] || fail "bad-$i: an answer on stdout: $(out_of "bad-$i")"
    while IFS= read -r line; do
      grep -qF -- "kd714 fleet status: $line" "$E2E_WORK/bad-$i.err" ||
        fail "bad-$i: stderr lacks 'kd714 fleet status: $line': $(err_of "bad-$i")"
    done < <(tr '|' '\n' <<<"${told[$i]}")
  done
  # Every fault, and the plugin's UNKNOWN with the first of them.
  in_site bad-nagios fleet status --nagios --units bad.toml
  expect_status bad-nagios 3
  expect_out_line bad-nagios "KD714 UNKNOWN - bad.toml:1: held: a string is wanted, not an integer (and 2 more faults)"
  in_site bad-backup fleet backup --units bad.toml
  expect_status bad-backup 2
  expect_err bad-backup "kd714 fleet backup: bad.toml:2: unknown key 'nmaes'"
  [ ! -e "$site/held" ] || fail "a backup of a bad inventory made the held folder"
  # No fault's run touched the unit: only the good runs above read it (KD714_UNITS's and the FIFO map's).
  [ "$(grep -c 'read  ENQ' "$E2E_DIR/a/log")" = 2 ] || fail "a bad inventory's run reached the unit: $(cat "$E2E_DIR/a/log")"
}

check_bytes() {
  # --- whatever the bytes of the inventory's name and text: JSON that parses, and no abort ------------
  start_unit a --map "$E2E_WORK/a.map"
  "$bin" show "$E2E_WORK/a.map" >"$site/maps/a.txt"
  local inv=$'inv\xff.toml'
  printf '[unit.a]\nport = "%s"\nmap = "maps/a.txt"\ncomment = "desk 4"\n' "$(unit_port a)" >"$site/$inv"
  in_site json fleet status --json --units "$inv"
  expect_status json 0
  python3 - "$E2E_WORK/json.out" <<'EOF' || fail "fleet status --json: $(cat "$E2E_WORK/json.out")"
import json, sys
doc = json.loads(open(sys.argv[1], encoding="utf-8").read())
assert doc["inventory"]["file"] == "inv\ufffd.toml", doc["inventory"]
assert doc["units"][0]["holds_map"] is True, doc["units"][0]
EOF
  in_site list fleet list --json --units "$inv"
  expect_status list 0
  python3 -c 'import json,sys; json.loads(open(sys.argv[1], encoding="utf-8").read())' "$E2E_WORK/list.out" ||
    fail "fleet list --json: $(cat "$E2E_WORK/list.out")"

  # Control characters of a comment or a file's name reach no terminal raw: list and status escape them.
  printf '[unit.a]\nport = "%s"\nmap = "maps/\\u001b[2J.txt"\n[unit.b]\nport = "/dev/null"\nmap = "maps/a.txt"\nstate = "maintenance"\ncomment = "desk \\u001b]0;owned\\u0007 4"\n' \
    "$(unit_port a)" >"$site/escape.toml"
  in_site escape-list fleet list --units escape.toml
  expect_status escape-list 1
  in_site escape-status fleet status --units escape.toml
  expect_status escape-status 1
  local name
  for name in escape-list escape-status; do
    ! grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$E2E_WORK/$name.out" || fail "$name: a control character on standard output: $(cat -A "$E2E_WORK/$name.out")"
  done
  expect_out escape-list '# desk \x1B]0;owned\x07 4'
  expect_out_line escape-list '    maps/\x1B[2J.txt: No such file or directory'
  expect_out_line escape-status 'a  not compared: maps/\x1B[2J.txt: No such file or directory'
  expect_out_line escape-status 'b  in maintenance: desk \x1B]0;owned\x07 4'

  # An exception that no command catches (here the memory that an inventory of 4 MiB of one array needs,
  # refused by a limit) is told as an internal error, status 2, and as the plugin's UNKNOWN, status 3.
  # The sanitizers' run reserves more address space than any such limit allows.
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Sanitize' "$build/CMakeCache.txt"; then
    python3 -c 'import sys; sys.stdout.write("[unit.a]\nport = \"/dev/null\"\nmap = \"a.map\"\nx = [" + "1," * 2097000 + "1]\n")' \
      >"$site/huge.toml"
    local args
    for args in "status" "status --nagios"; do
      status=0
      # shellcheck disable=SC2086
      (cd "$site" && ulimit -v 100000 && exec "$bin" fleet $args --units huge.toml >"$E2E_WORK/huge.out" 2>"$E2E_WORK/huge.err") ||
        status=$?
      expect_eq "$(cat "$E2E_WORK/huge.err")" "kd714 fleet status: internal error: std::bad_alloc" "an exception at main"
      if [ "$args" = status ]; then
        expect_status huge 2
      else
        expect_status huge 3
        expect_eq "$(cat "$E2E_WORK/huge.out")" "KD714 UNKNOWN - kd714 fleet status: internal error: std::bad_alloc" "the plugin's internal error"
      fi
    done
  fi
}

check_backup() {
  # --- backup into real git: author, message, files; nothing when nothing changed; one unit's change --
  command -v git >/dev/null || { echo "git is not installed" >&2; exit 77; }
  setup_git
  start_unit a --map "$E2E_WORK/a.map"
  # b on its pseudo-terminal, so that the sends that change it go at once (a network port paces them);
  # c behind ser2net, which is stopped later.
  start_unit b --map "$E2E_WORK/b.map"
  local b_url
  b_url=$(unit_port b)
  start_unit c --map "$E2E_WORK/c.map"
  start_ser2net c rfc2217 "$(unit_port c)"
  local c_url=rfc2217://127.0.0.1:$server_port c_server=$server_pid
  cp "$E2E_WORK/a.map" "$E2E_WORK/b.map" "$E2E_WORK/c.map" "$site/maps/"
  cat >"$site/units.toml" <<EOF
names = "facility.names"
[unit.a]
port = "$(unit_port a)"
map = "maps/a.map"
[unit.b]
port = "$b_url"
map = "maps/b.map"
[unit.c]
port = "$c_url"
map = "maps/c.map"
[unit.d]
port = "/dev/null"
map = "maps/a.map"
state = "maintenance"
EOF
  # The facility's folder is a repository: the held folder is in its work tree.
  git -C "$site" init -q
  git -C "$site" add units.toml facility.names maps
  git -C "$site" commit -q -m "The facility"
  # A state file beside the inventory, from a status with metrics: never committed.
  in_site metrics fleet status --metrics "$E2E_WORK/kd714.prom"
  [ -s "$site/units.toml.state" ] || fail "no state file beside the inventory"

  in_site first fleet backup
  expect_status first 0
  expect_out_line first "a  first held"
  expect_out_line first "d  in maintenance"
  expect_out first "committed "
  expect_eq "$(git -C "$site" rev-list --count HEAD)" 2 "commits after the first backup"
  expect_eq "$(git -C "$site" log -1 --format='%an <%ae>|%cn <%ce>')" "Ann Operator <ann@example.org>|Ann Operator <ann@example.org>" "author"
  expect_eq "$(git -C "$site" log -1 --format=%B)" "kd714 fleet backup: a, b, c changed

a: first held
b: first held
c: first held" "the first backup's message"
  expect_eq "$(git -C "$site" show --name-only --format= HEAD | sort | tr '\n' ' ')" "held/a.txt held/b.txt held/c.txt " "the first backup's files"
  # The text form without names, as show gives it; the state file left out of git.
  "$bin" show "$E2E_WORK/b.map" | cmp -s - "$site/held/b.txt" || fail "held/b.txt is not b.map's text"
  [ -z "$(git -C "$site" ls-files units.toml.state)" ] || fail "the state file was committed"

  # Nothing changed: no commit, no noise; quiet (as cron runs it) says nothing at all.
  in_site again fleet backup
  expect_status again 0
  expect_out_line again "nothing changed: no commit"
  expect_eq "$(git -C "$site" rev-list --count HEAD)" 2 "commits after a backup without change"
  in_site quiet fleet backup --quiet
  expect_status quiet 0
  [ ! -s "$E2E_WORK/quiet.out" ] && [ ! -s "$E2E_WORK/quiet.err" ] ||
    fail "a quiet backup without change said: $(out_of quiet)$(err_of quiet)"

  # One unit changed: one commit with its file only, by the author given, telling how it changed; a
  # unit that is not read keeps its last held file and is named.
  make_map b2 "panel 3 switch 7 plain source 3 destination 10" "panel 3 switch 8 answer source 1 destination 8" \
    "panel 4 switch 1 group 2" "group 2 slots 6 7 8"
  run_tool send-b send --port "$b_url" b2.map
  expect_status send-b 0
  kill "$c_server"
  wait "$c_server" 2>/dev/null || true
  local c_before
  c_before=$(sha256sum <"$site/held/c.txt")
  in_site changed fleet backup --author "Bob Engineer <bob@example.org>"
  expect_status changed 1
  expect_out_line changed "b  1 switch changed"
  expect_out_line changed "a  unchanged"
  # The units in the inventory's order, the one not read in its place.
  expect_eq "$(cut -d' ' -f1 "$E2E_WORK/changed.out" | tr '\n' ' ')" "a b c d committed " "the order of the lines"
  expect_eq "$(git -C "$site" rev-list --count HEAD)" 3 "commits after one unit changed"
  expect_eq "$(git -C "$site" show --stat --format= HEAD | head -n 1 | awk '{print $1}')" "held/b.txt" "the files of the change"
  expect_eq "$(git -C "$site" show --stat --format= HEAD | grep -c '|')" 1 "files in the change"
  expect_eq "$(git -C "$site" log -1 --format='%an <%ae>|%cn')" "Bob Engineer <bob@example.org>|Ann Operator" "--author"
  git -C "$site" log -1 --format=%B | grep -qxF "b: 1 switch changed" || fail "message: $(git -C "$site" log -1 --format=%B)"
  git -C "$site" log -1 --format=%B | grep -qF "c: not read: not on line: the server refused the connection" ||
    fail "message lacks the unit not read: $(git -C "$site" log -1 --format=%B)"
  expect_eq "$(sha256sum <"$site/held/c.txt")" "$c_before" "the held file of a unit not read"
  # --message names the commit; the operator's own staged work stays out of it.
  echo "notes" >"$site/notes.txt"
  git -C "$site" add notes.txt
  run_tool send-b2 send --port "$b_url" b.map
  in_site named fleet backup --message "Morning round" --quiet
  expect_status named 1
  # Quiet: the change and the trouble, nothing else.
  expect_eq "$(cut -d' ' -f1-3 "$E2E_WORK/named.out" | tr '\n' '|')" "b  1|c  not|committed $(git -C "$site" rev-parse --short HEAD): 1|" \
    "a quiet backup's lines"
  expect_eq "$(git -C "$site" log -1 --format=%s)" "Morning round" "--message"
  expect_eq "$(git -C "$site" show --name-only --format= HEAD)" "held/b.txt" "the files of the commit"
  expect_eq "$(git -C "$site" diff --cached --name-only)" "notes.txt" "the operator's staged file"
}

check_backup_alone() {
  # --- a held folder outside any work tree becomes a repository of its own; Ctrl-C commits nothing ----
  command -v git >/dev/null || { echo "git is not installed" >&2; exit 77; }
  setup_git
  start_unit a --map "$E2E_WORK/a.map"
  start_unit slow --pace --map "$E2E_WORK/c.map"
  cp "$E2E_WORK/a.map" "$E2E_WORK/c.map" "$site/maps/"
  local held=$E2E_DIR/held-alone
  cat >"$site/units.toml" <<EOF
held = "$held"
[unit.a]
port = "$(unit_port a)"
map = "maps/a.map"
EOF
  in_site first fleet backup
  expect_status first 0
  expect_err first "kd714 fleet backup: $held: not in a git work tree: made it a git repository of its own"
  expect_eq "$(git -C "$held" rev-list --count HEAD)" 1 "commits in the new repository"
  expect_eq "$(git -C "$held" rev-parse --show-toplevel)" "$held" "the held folder's own repository"
  # Stopped with Ctrl-C while a paced unit is read: nothing committed, every held file whole.
  cat >>"$site/units.toml" <<EOF
[unit.slow]
port = "$(unit_port slow)"
map = "maps/c.map"
EOF
  run_tool send-a send --port "$(unit_port a)" c.map
  (cd "$site" && exec "$bin" fleet backup >"$E2E_WORK/stopped.out" 2>"$E2E_WORK/stopped.err") &
  local pid=$!
  wait_until grep -q 'read  ENQ' "$E2E_DIR/slow/log" || fail "the paced unit was not read"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  expect_eq "$status" 130 "the status of a backup stopped by Ctrl-C"
  expect_err stopped "stopped during the reads: nothing committed; the held files written so far are whole"
  expect_eq "$(git -C "$held" rev-list --count HEAD)" 1 "commits after a stopped backup"
  [ -z "$(git -C "$held" status --porcelain)" ] || fail "a stopped backup left changes: $(git -C "$held" status --porcelain)"
  [ ! -e "$held/.git/index.lock" ] || fail "git's lock was left"

  # Stopped while git makes the commit (a hook holds it there): git is told, no commit is made, and the
  # held files written before are whole; the next backup commits them.
  sed -i '/^\[unit.slow\]/,$d' "$site/units.toml"
  printf '#!/bin/sh\ntouch "%s"\nwhile [ ! -e "%s" ]; do sleep 0.05; done\n' \
    "$E2E_DIR/in-hook" "$E2E_DIR/hook-may-end" >"$held/.git/hooks/pre-commit"
  chmod +x "$held/.git/hooks/pre-commit"
  (cd "$site" && exec "$bin" fleet backup >"$E2E_WORK/in-git.out" 2>"$E2E_WORK/in-git.err") &
  pid=$!
  wait_until test -e "$E2E_DIR/in-hook" || fail "the commit's hook did not run: $(cat "$E2E_WORK/in-git.err")"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  touch "$E2E_DIR/hook-may-end"
  expect_eq "$status" 130 "the status of a backup stopped in git"
  expect_err in-git "stopped during the commit: nothing committed; the held files written so far are whole"
  expect_eq "$(git -C "$held" rev-list --count HEAD)" 1 "commits after a backup stopped in git"
  "$bin" show "$E2E_WORK/c.map" | cmp -s - "$held/a.txt" || fail "the held file written before the stop is not whole"
  wait_until test ! -e "$held/.git/index.lock" || fail "git's lock was left"
  rm "$held/.git/hooks/pre-commit"
  in_site after fleet backup
  expect_status after 0
  expect_out_line after "a  2 switches changed"
  expect_eq "$(git -C "$held" rev-list --count HEAD)" 2 "commits after the next backup"
}

check_backup_refused() {
  # --- a commit that would go astray is refused before anything is read; a refusing hook keeps the index --
  command -v git >/dev/null || { echo "git is not installed" >&2; exit 77; }
  setup_git
  start_unit a --map "$E2E_WORK/a.map"
  cp "$E2E_WORK/a.map" "$site/maps/"
  printf '[unit.a]\nport = "%s"\nmap = "maps/a.map"\n' "$(unit_port a)" >"$site/units.toml"
  git -C "$site" init -q
  echo one >"$site/notes.txt"
  git -C "$site" add notes.txt units.toml
  git -C "$site" commit -q -m "The facility"
  local reads
  reads() { grep -c 'read  ENQ' "$E2E_DIR/a/log" || true; }
  # refused NAME TEXT: a backup now is refused with TEXT, reads no unit and writes no held file.
  refused() {
    local before
    before=$(reads)
    in_site "$1" fleet backup
    expect_status "$1" 2
    expect_err "$1" "kd714 fleet backup: held: the held files are not committed while $2"
    expect_eq "$(reads)" "$before" "reads of a refused backup ($1)"
    [ ! -e "$site/held/a.txt" ] || fail "a refused backup ($1) wrote a held file"
  }
  # A rebase stopped by a conflict.
  git -C "$site" switch -q -c side
  echo side >"$site/notes.txt"
  git -C "$site" commit -q -am "side"
  git -C "$site" switch -q main
  echo main >"$site/notes.txt"
  git -C "$site" commit -q -am "main"
  git -C "$site" rebase side >/dev/null 2>&1 && fail "the rebase did not stop"
  refused rebase "a rebase is under way"
  git -C "$site" rebase --abort
  git -C "$site" cherry-pick side >/dev/null 2>&1 && fail "the cherry-pick did not stop"
  refused cherry-pick "a cherry-pick is under way"
  git -C "$site" cherry-pick --abort
  git -C "$site" bisect start >/dev/null
  refused bisect "a bisect is under way"
  git -C "$site" bisect reset >/dev/null 2>&1
  git -C "$site" switch -q --detach HEAD
  refused detached "HEAD is detached"
  git -C "$site" switch -q main

  # A hook that refuses: no commit, git's words whole, the index as it was.
  printf '#!/bin/sh\necho "the hook says no" >&2\necho "and why" >&2\nexit 1\n' >"$site/.git/hooks/pre-commit"
  chmod +x "$site/.git/hooks/pre-commit"
  local index
  index=$(git -C "$site" ls-files --stage | sha256sum)
  in_site hooked fleet backup
  expect_status hooked 2
  expect_err hooked "kd714 fleet backup: held: no commit: git commit failed:"
  expect_err hooked "kd714 fleet backup: the hook says no"
  expect_err hooked "kd714 fleet backup: and why"
  expect_eq "$(git -C "$site" ls-files --stage | sha256sum)" "$index" "the index after a refusing hook"
  expect_eq "$(git -C "$site" rev-list --count HEAD)" 2 "commits after a refusing hook"
  rm "$site/.git/hooks/pre-commit"
  in_site after fleet backup
  expect_status after 0
  expect_out_line after "a  first held"
}

check_metrics() {
  # --- the metrics file: promtool accepts it, a real node exporter serves it; the last good read stays --
  command -v promtool >/dev/null || { echo "promtool is not installed (scripts/setup installs prometheus)" >&2; exit 77; }
  command -v prometheus-node-exporter >/dev/null ||
    { echo "prometheus-node-exporter is not installed (scripts/setup installs it)" >&2; exit 77; }
  start_unit a --map "$E2E_WORK/a.map"
  start_unit b
  local b_pid=$unit_pid
  cp "$E2E_WORK/a.map" "$E2E_WORK/b.map" "$site/maps/"
  cat >"$site/units.toml" <<EOF
[unit.studio-a]
port = "$(unit_port a)"
map = "maps/a.map"
[unit.studio-b]
port = "$(unit_port b)"
map = "maps/b.map"
[unit.edit-3]
port = "/dev/null"
map = "maps/a.map"
state = "maintenance"
EOF
  local textfiles=$E2E_DIR/textfiles
  mkdir -p "$textfiles"
  in_site first fleet status --metrics "$textfiles/kd714.prom"
  expect_status first 1
  expect_out_line first "studio-b  drift: 3 switches and 1 group differ from maps/b.map"
  promtool check metrics <"$textfiles/kd714.prom" >"$E2E_WORK/promtool.out" 2>&1 ||
    fail "promtool check metrics: $(cat "$E2E_WORK/promtool.out")"
  [ -z "$(ls -A "$textfiles" | grep -v '^kd714.prom$')" ] || fail "files beside the metrics: $(ls -A "$textfiles")"

  local port
  port=$(free_port)
  prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$textfiles" >"$E2E_DIR/exporter.log" 2>&1 &
  e2e_background $!
  wait_until grep -qs "Listening on" "$E2E_DIR/exporter.log" || fail "the node exporter did not start: $(cat "$E2E_DIR/exporter.log")"
  scrape() {
    python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
      "http://127.0.0.1:$port/metrics" >"$E2E_WORK/scrape.txt" || fail "cannot scrape the node exporter"
  }
  value() { grep -E "^$1 " "$E2E_WORK/scrape.txt" | awk '{print $2}'; }
  scrape
  grep -q 'node_textfile_scrape_error 0' "$E2E_WORK/scrape.txt" || fail "the exporter could not read the file: $(grep textfile "$E2E_WORK/scrape.txt")"
  expect_eq "$(value 'kd714_unit_up\{unit="studio-a"\}')" 1 "studio-a up"
  expect_eq "$(value 'kd714_unit_holds_map\{unit="studio-a"\}')" 1 "studio-a holds its map"
  expect_eq "$(value 'kd714_unit_holds_map\{unit="studio-b"\}')" 0 "studio-b drifted"
  expect_eq "$(value 'kd714_unit_differing_switches\{unit="studio-b"\}')" 3 "studio-b's switches"
  expect_eq "$(value 'kd714_unit_differing_groups\{unit="studio-b"\}')" 1 "studio-b's groups"
  expect_eq "$(value 'kd714_unit_info\{port="\/dev\/null",state="maintenance",unit="edit-3"\}')" 1 "edit-3's info"
  local read_b
  read_b=$(value 'kd714_unit_last_read_success_timestamp_seconds\{unit="studio-b"\}')
  [ -n "$read_b" ] || fail "no last read for studio-b: $(cat "$E2E_WORK/scrape.txt")"
  python3 -c "import sys,time; t=float(sys.argv[1]); sys.exit(0 if abs(time.time()-t) < 60 else 1)" "$read_b" ||
    fail "studio-b's last read $read_b is not now"

  # studio-b no longer answers: not up, no holds_map, and its last good read stays as it was.
  kill "$b_pid"
  wait "$b_pid" 2>/dev/null || true
  in_site second fleet status --metrics "$textfiles/kd714.prom"
  expect_status second 1
  promtool check metrics <"$textfiles/kd714.prom" >"$E2E_WORK/promtool.out" 2>&1 ||
    fail "promtool check metrics: $(cat "$E2E_WORK/promtool.out")"
  scrape
  expect_eq "$(value 'kd714_unit_up\{unit="studio-b"\}')" 0 "studio-b down"
  expect_eq "$(value 'kd714_unit_holds_map\{unit="studio-b"\}')" "" "studio-b's holds_map when not read"
  expect_eq "$(value 'kd714_unit_last_read_success_timestamp_seconds\{unit="studio-b"\}')" "$read_b" "studio-b's last good read"
  grep -q '^kd714_fleet_run_duration_seconds ' "$E2E_WORK/scrape.txt" || fail "no run duration"
}

check_alerts() {
  # --- the README's alert rules fire on what the program writes, case by case; the state file --------
  command -v promtool >/dev/null || { echo "promtool is not installed (scripts/setup installs prometheus)" >&2; exit 77; }
  start_unit a --map "$E2E_WORK/a.map"
  start_unit b
  start_unit ghost
  cp "$E2E_WORK/a.map" "$E2E_WORK/b.map" "$site/maps/"
  cat >"$site/units.toml" <<EOF
[unit.studio-a]
port = "$(unit_port a)"
map = "maps/a.map"
[unit.studio-b]
port = "$(unit_port b)"
map = "maps/b.map"
[unit.never]
port = "socket://127.0.0.1:$(free_port)"
map = "maps/a.map"
[unit.ghost]
port = "$(unit_port ghost)"
map = "maps/none.map"
[unit.edit-3]
port = "/dev/null"
map = "maps/a.map"
state = "maintenance"
EOF
  # The state in a folder of its own (a service's StateDirectory), not beside the inventory.
  local out=$E2E_DIR/metrics state=$E2E_DIR/state/fleet.state
  mkdir -p "$out" "$E2E_DIR/state"
  in_site fleet fleet status --metrics "$out/fleet.prom" --state "$state"
  expect_status fleet 1
  [ -s "$state" ] && [ ! -e "$site/units.toml.state" ] || fail "the state is not in --state's file"
  promtool check metrics <"$out/fleet.prom" >"$E2E_WORK/check.out" 2>&1 || fail "promtool check metrics: $(cat "$E2E_WORK/check.out")"

  # A run for named units would drop the others' series: refused, and the file stays as it was.
  cp "$out/fleet.prom" "$E2E_WORK/fleet.before"
  in_site named fleet status --metrics "$out/fleet.prom" --state "$state" studio-a
  expect_status named 2
  expect_err named "kd714 fleet status: --metrics tells of every unit"
  same_file "$out/fleet.prom" "$E2E_WORK/fleet.before" "the metrics after a run for named units"

  # Metrics that cannot be written: the plugin says UNKNOWN, and its status is UNKNOWN's.
  in_site unwritten fleet status --nagios --metrics "$E2E_DIR/nowhere/fleet.prom" --state "$state"
  expect_status unwritten 3
  expect_eq "$(cat "$E2E_WORK/unwritten.out")" "KD714 UNKNOWN - $E2E_DIR/nowhere/fleet.prom: cannot be created or opened for writing: No such file or directory" "the plugin's line"

  # A state file that is not one is told before it is replaced; one that is a FIFO is refused at once.
  echo "torn" >"$E2E_DIR/state/torn.state"
  in_site torn fleet status --metrics "$out/torn.prom" --state "$E2E_DIR/state/torn.state"
  expect_status torn 1
  expect_err torn "kd714 fleet status: $E2E_DIR/state/torn.state: warning: not a state file of kd714 fleet status; it is replaced"
  grep -q '"studio-a"' "$E2E_DIR/state/torn.state" || fail "the torn state file was not replaced"
  mkfifo "$E2E_DIR/state/fifo.state"
  in_site fifo fleet status --metrics "$out/fifo.prom" --state "$E2E_DIR/state/fifo.state"
  expect_status fifo 2
  expect_err fifo "kd714 fleet status: $E2E_DIR/state/fifo.state: a FIFO, not a regular file"
  [ ! -e "$out/fifo.prom" ] || fail "metrics written without their state"

  # An inventory that does not read: the metrics say so.
  printf '[unit.a]\nprot = "/dev/null"\n' >"$site/bad.toml"
  in_site bad fleet status --units bad.toml --metrics "$out/bad.prom" --state "$state"
  expect_status bad 2
  grep -qx 'kd714_fleet_inventory_ok 0' "$out/bad.prom" || fail "the bad inventory's metrics: $(cat "$out/bad.prom")"

  python3 "$here/fleet_alerts.py" rules "$source_dir/README.md" "$E2E_WORK/rules.yml"
  promtool check rules "$E2E_WORK/rules.yml" >"$E2E_WORK/rules.out" 2>&1 || fail "promtool check rules: $(cat "$E2E_WORK/rules.out")"
  python3 "$here/fleet_alerts.py" tests "$E2E_WORK/rules.yml" "$out/fleet.prom" "$out/bad.prom" "$E2E_WORK/tests.yml"
  promtool test rules "$E2E_WORK/tests.yml" >"$E2E_WORK/tests.out" 2>&1 || fail "promtool test rules: $(cat "$E2E_WORK/tests.out")"
}

check_live() {
  # --- live lines on a terminal: a line a unit by its name, no more lines than the terminal has rows,
  # and none left behind when a stop signal ends the run ---------------------------------------------
  command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 77; }
  start_unit slow --pace --map "$E2E_WORK/a.map"
  cp "$E2E_WORK/a.map" "$site/maps/"
  {
    printf '[unit.studio-b]\nport = "%s"\nmap = "maps/a.map"\n' "$(unit_port slow)"
    local i
    for i in 1 2 3 4 5 6 7 8 9; do printf '[unit.gone-%s]\nport = "socket://127.0.0.1:%s"\nmap = "maps/a.map"\n' "$i" "$(free_port)"; done
  } >"$E2E_WORK/units.toml"
  # The run in the background of a shell that stays, so that the screen can be read once it has ended.
  e2e_start -y 8 sh -c '"$0" fleet status & echo $! >kd714.pid; wait $!; echo "ended $?"; exec sleep 600' "$bin"
  wait_for_text "studio-b  reading"
  wait_for_text "gone-5    failed"
  wait_for_text "... and 4 more"
  screen_has "socket://" && fail "a live line names a port instead of its unit"
  kill -TERM "$(cat "$E2E_WORK/kd714.pid")"
  wait_for_text "ended 143"
  local line
  for line in "studio-b" "gone-1" "failed" "... and"; do
    screen_has "$line" && fail "the live lines stayed after the stop: '$line'"
  done
  screen_has "kd714 fleet status: stopped: nothing written" || fail "the stop was not told"
  # Lines that scrolled out of reach would stay above, one copy a redraw.
  local copies
  copies=$(e2e_tmux capture-pane -p -S -100 -t "$E2E_PANE" | grep -c '^gone-1 ' || true)
  [ "$copies" -le 1 ] || fail "$copies copies of the live lines in the terminal's history"
}

check_schedule() {
  # --- the installed examples name the installed program and pass systemd-analyze verify --------------
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing: the examples are not verified" >&2; exit 77; }
  # As cmake --install puts them under a prefix of the operator's (~/.local, /usr/local) ...
  local prefix=$E2E_DIR/prefix examples f
  cmake --install "$build" --prefix "$prefix" >"$E2E_WORK/install.out" 2>&1 || fail "cmake --install: $(cat "$E2E_WORK/install.out")"
  examples=$prefix/share/doc/kd714/examples
  for f in "$examples"/*.service "$examples"/kd714-fleet.crontab; do
    grep -q "$prefix/bin/kd714 fleet" "$f" || fail "$(basename "$f") does not name the installed program: $(grep kd714 "$f" | grep -v '^#')"
    ! grep -q '/usr/bin/kd714' "$f" || fail "$(basename "$f") names /usr/bin/kd714 under $prefix"
  done
  MANPATH=$prefix/share/man systemd-analyze verify "$examples"/*.service "$examples"/*.timer >"$E2E_WORK/verify.out" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$E2E_WORK/verify.out")"
  [ ! -s "$E2E_WORK/verify.out" ] || fail "systemd-analyze verify warns: $(cat "$E2E_WORK/verify.out")"
  # ... and as the package installs them, under /usr (the package is built the same way, with DESTDIR).
  DESTDIR=$E2E_DIR/staged cmake --install "$build" --prefix /usr >"$E2E_WORK/staged.out" 2>&1 || fail "cmake --install with DESTDIR: $(cat "$E2E_WORK/staged.out")"
  for f in "$E2E_DIR"/staged/usr/share/doc/kd714/examples/*.service "$E2E_DIR"/staged/usr/share/doc/kd714/examples/kd714-fleet.crontab; do
    grep -q '/usr/bin/kd714 fleet' "$f" || fail "$(basename "$f") of the package does not name /usr/bin/kd714"
  done

  # The backup's service commits for an account that git knows nothing of, with the environment that
  # the service gives it.
  command -v git >/dev/null || return 0
  local -a service_env
  mapfile -t service_env < <(python3 -c '
import shlex, sys
for line in open(sys.argv[1]):
    if line.startswith("Environment="):
        print("\n".join(shlex.split(line[len("Environment="):])))' "$examples/kd714-fleet-backup.service")
  start_unit a --map "$E2E_WORK/a.map"
  cp "$E2E_WORK/a.map" "$site/maps/"
  printf '[unit.a]\nport = "%s"\nmap = "maps/a.map"\n' "$(unit_port a)" >"$site/units.toml"
  git -C "$site" init -q
  mkdir -p "$E2E_DIR/fresh-home"
  status=0
  (cd "$site" && env -i PATH="$PATH" HOME="$E2E_DIR/fresh-home" GIT_CONFIG_NOSYSTEM=1 "${service_env[@]}" \
    "$bin" fleet backup --quiet --units units.toml >"$E2E_WORK/service-backup.out" 2>"$E2E_WORK/service-backup.err") || status=$?
  expect_status service-backup 0
  expect_eq "$(git -C "$site" log -1 --format='%an|%cn')" "kd714 fleet backup|kd714 fleet backup" "the service's commit"
}

# The cases, each a function check_CASE with units and servers of its own; CMakeLists.txt makes each a
# ctest entry of its own (e2e_test_fleet.CASE), so that they run side by side.
cases=(status status_plugin inventory bytes live backup backup_alone backup_refused metrics alerts schedule)
run_cases "${2:-}"
echo "ok"
