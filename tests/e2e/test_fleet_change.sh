#!/usr/bin/env bash
# kd714 fleet plan, apply and log against simulated units on pseudo-terminals (and behind ser2net): what a
# plan tells and holds, an apply that keeps to it (units that moved since the plan, a unit that refuses its
# map, a unit that goes away in the middle, told by the units' own logs of what they took), one connection
# a unit, the question of --confirm in tmux and the way back (also when the terminal goes away), a stopped
# or killed apply, one fleet run at a time, the record and the git commit of the held files. Every case has
# a facility and units of its own; a unit is paced only where the line's time matters (a send to stop in
# the middle, a way back to meet). Batches, the limit of failures and the stops in their other shapes are
# decided in process on the test's clock (fleet_change_test).
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/net_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit

cases=(round moved refused gone killed confirm_yes confirm_raw confirm_no confirm_answers confirm_gone confirm_stop stopped stopped_term git network one_run usage)

python3 "$here/maps.py" "$E2E_WORK"

# facility DIR UNIT:MAP...: units.toml in $E2E_WORK/DIR, each UNIT on its simulated unit's line (started
# before), its map maps/UNIT.map a copy of MAP.
facility() {
  local dir=$E2E_WORK/$1 entry name
  shift
  mkdir -p "$dir/maps"
  : >"$dir/units.toml"
  for entry in "$@"; do
    name=${entry%%:*}
    cp "$E2E_WORK/${entry#*:}" "$dir/maps/$name.map"
    printf '[unit.%s]\nport = "%s"\nmap = "maps/%s.map"\n' "$name" "$(port_of "$name")" "$name" \
      >>"$dir/units.toml"
  done
}

# fleet NAME DIR COMMAND ARGS...: kd714 fleet COMMAND on the facility in DIR (run_tool NAME).
fleet() {
  local name=$1 dir=$2 command=$3
  shift 3
  run_tool "$name" fleet "$command" --units "$dir/units.toml" --timeout 2 "$@"
}
fleet_log() { run_tool "$1" fleet log --units "$2/units.toml" "${@:3}"; }

# taken NAME: how many maps unit NAME took, by its own log; exchanges NAME: how many exchanges it had.
taken() { grep -c "map taken" "$E2E_DIR/$1/log" || true; }
exchanges() { grep -cE " (read|send)  " "$E2E_DIR/$1/log" || true; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
operator() { echo "$(id -un)@$(hostname)"; }

# record DIR FIELDS...: the record's lines of outcomes, each as its fields joined by '|' ('-' for null);
# under_way DIR FIELDS...: its lines that a send is under way, the same way.
record_lines() {
  python3 - "$E2E_WORK/$2/units.log" "$1" "${@:3}" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    j = json.loads(line)
    if (j["outcome"] == "under way") == (sys.argv[2] == "under-way"):
        print("|".join("-" if j[k] is None else str(j[k]) for k in sys.argv[3:]))
PY
}
record() { record_lines outcomes "$@"; }
under_way() { record_lines under-way "$@"; }

# holds NAME MAP: unit NAME holds MAP, by reading it.
holds() {
  run_tool "read-$1" read --port "$(port_of "$1")" "read-$1.map"
  expect_status "read-$1" 0
  same_file "$E2E_WORK/read-$1.map" "$E2E_WORK/$2" "what $1 holds"
}

check_round() {
  for u in r1 r2 r3; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  saving_unit r4 --map "$E2E_WORK/inverted.map"
  facility round r1:inverted.map r2:other.map r3:plain.map r4:inverted.map
  printf 'names = "facility.names"\n' | cat - "$E2E_WORK/round/units.toml" >"$E2E_WORK/round/u" &&
    mv "$E2E_WORK/round/u" "$E2E_WORK/round/units.toml"
  printf '1 Producer\n2 Studio A\n' >"$E2E_WORK/round/facility.names"

  fleet plan round plan --output round/change.plan
  expect_status plan 1
  # Each change as kd714 diff --names tells it, from what the unit holds to its map.
  run_tool diff diff --names round/facility.names plain.map inverted.map
  # Each change on a line of its own under its unit.
  sed 's/^/    /' "$E2E_WORK/diff.out" >"$E2E_WORK/r1.expected"
  { echo "r1: $(wc -l <"$E2E_WORK/diff.out") switches would change:"; cat "$E2E_WORK/r1.expected"; } >"$E2E_WORK/r1.lines"
  sed -n "1,$(wc -l <"$E2E_WORK/r1.lines")p" "$E2E_WORK/plan.out" | cmp -s - "$E2E_WORK/r1.lines" ||
    fail "plan: r1's lines: $(out_of plan)"
  expect_out plan "r2: "
  expect_out plan "r3: holds its map, nothing to send"
  expect_out plan "r4: holds its map, nothing to send"
  [ "$(exchanges r1)" = 2 ] || fail "plan: r1's exchanges: $(cat "$E2E_DIR/r1/log")"
  [ "$(taken r1)" = 0 ] || fail "plan sent a map"
  # The plan file: what each unit held and is to take, with their digests, and the inventory's.
  python3 - "$E2E_WORK/round/change.plan" "$(sha "$E2E_WORK/round/units.toml")" "$(sha "$E2E_WORK/plain.map")" \
    "$(sha "$E2E_WORK/inverted.map")" "$(operator)" <<'PY' || fail "the plan file"
import json, sys
p = json.load(open(sys.argv[1]))
assert p["inventory"]["sha256"] == sys.argv[2], p["inventory"]
assert p["operator"] == sys.argv[5], p["operator"]
assert [u["unit"] for u in p["units"]] == ["r1", "r2"], p["units"]
r1 = p["units"][0]
assert r1["held"]["sha256"] == sys.argv[3] and r1["send"]["sha256"] == sys.argv[4], r1
assert r1["send"]["file"] == "maps/r1.map" and r1["send"]["file_sha256"] == sys.argv[4], r1["send"]
assert bytes.fromhex(r1["held"]["map"]) == open(sys.argv[1].rsplit("/", 2)[0] + "/plain.map", "rb").read()
assert p["holding"] == ["r3", "r4"], p["holding"]
PY
  fleet plan-json round plan --json
  expect_status plan-json 1
  python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); assert [u["unit"] for u in p["units"]]==["r1","r2"]' \
    "$E2E_WORK/plan-json.out" || fail "plan --json: $(out_of plan-json)"

  fleet apply round apply round/change.plan
  expect_status apply 0
  expect_err apply "r1: sent, accepted and verified ("
  expect_err apply "r2: sent, accepted and verified ("
  expect_err apply "2 units: 2 taken, 0 failed, 0 moved, 0 not started"
  same_file "$E2E_DIR/r1/saved.map" "$E2E_WORK/inverted.map" "what r1 took"
  same_file "$E2E_DIR/r2/saved.map" "$E2E_WORK/other.map" "what r2 took"
  expect_eq "$(taken r1) $(taken r2) $(taken r3) $(taken r4)" "1 1 0 0" "maps taken by the units"

  # The record: one line a unit, with the operator, the plan's digest and the maps' digests.
  expect_eq "$(record round unit outcome operator plan before after | tr '\n' ' ')" \
    "r1|taken|$(operator)|$(sha "$E2E_WORK/round/change.plan")|$(sha "$E2E_WORK/plain.map")|$(sha "$E2E_WORK/inverted.map") r2|taken|$(operator)|$(sha "$E2E_WORK/round/change.plan")|$(sha "$E2E_WORK/plain.map")|$(sha "$E2E_WORK/other.map") " \
    "the record"
  # Each send recorded before it began.
  expect_eq "$(under_way round unit before after | tr '\n' ' ')" \
    "r1|$(sha "$E2E_WORK/plain.map")|- r2|$(sha "$E2E_WORK/plain.map")|- " "the record of the sends under way"
  # (grep reads all of its input: with pipefail, a grep -q that ends early fails the pipe.)
  expect_eq "$(record round time | grep -cxE '[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z')" 2 \
    "record times in UTC"
  fleet_log log round
  expect_status log 0
  expect_eq "$(wc -l <"$E2E_WORK/log.out")" 2 "log lines"
  expect_out log "  $(operator)  r1  taken: sent, accepted and verified  (port $(port_of r1), map $(sha "$E2E_WORK/plain.map" | cut -c1-12) -> $(sha "$E2E_WORK/inverted.map" | cut -c1-12), plan $(sha "$E2E_WORK/round/change.plan" | cut -c1-12))"
  fleet_log log-r2 round r2
  expect_eq "$(cut -d' ' -f5 "$E2E_WORK/log-r2.out")" r2 "log of one unit"
  fleet_log log-since round --since "$(date -u -d tomorrow +%Y-%m-%d)"
  expect_status log-since 0
  [ ! -s "$E2E_WORK/log-since.out" ] || fail "log --since tomorrow: $(out_of log-since)"
  fleet_log log-today round --since "$(date -u +%Y-%m-%d)"
  expect_eq "$(wc -l <"$E2E_WORK/log-today.out")" 2 "log --since today"
  fleet_log log-bad round --since yesterday
  expect_status log-bad 2
  expect_err log-bad "kd714 fleet log: --since 'yesterday' is not a date"

  # Once applied, nothing is left to send.
  fleet again round plan
  expect_status again 0
  expect_out again "r1: holds its map, nothing to send"
  expect_out again "r2: holds its map, nothing to send"
  # The plan run again: the units that hold the planned map are done, and nothing is sent.
  fleet rerun round apply round/change.plan
  expect_status rerun 0
  expect_err rerun "r1: already holds the planned map ("
  expect_err rerun "2 units: 0 taken, 0 failed, 0 moved, 0 not started, 2 already held"
  expect_eq "$(taken r1) $(taken r2)" "1 1" "maps taken after the plan ran again"
  expect_eq "$(record round outcome | tail -2 | tr '\n' ' ')" "already held already held " "the record of a plan run again"
}

check_moved() {
  for u in m1 m2 m3; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility moved m1:inverted.map m2:inverted.map m3:inverted.map
  fleet plan moved plan --output moved/change.plan
  expect_status plan 1
  # Between plan and apply: m1 is programmed by hand, m3's map file is edited.
  run_tool by-hand send --port "$(port_of m1)" other.map
  expect_status by-hand 0
  cp "$E2E_WORK/other.map" "$E2E_WORK/moved/maps/m3.map"
  fleet apply moved apply moved/change.plan
  expect_status apply 1
  run_tool count diff plain.map other.map
  expect_err apply "m1: the unit changed since the plan: $(grep -c '^panel' "$E2E_WORK/count.out") switches and 8 groups differ; plan again"
  expect_err apply "m2: sent, accepted and verified"
  expect_err apply "m3: its map file maps/m3.map changed since the plan; plan again"
  expect_err apply "3 units: 1 taken, 0 failed, 2 moved, 0 not started"
  expect_eq "$(taken m1) $(taken m2) $(taken m3)" "1 1 0" "maps taken"
  same_file "$E2E_DIR/m1/saved.map" "$E2E_WORK/other.map" "m1 keeps the map sent by hand"
  expect_eq "$(record moved unit outcome before after | sed -n 1p)" \
    "m1|moved|$(sha "$E2E_WORK/other.map")|$(sha "$E2E_WORK/other.map")" "the record of a moved unit"
  expect_eq "$(record moved unit outcome | sed -n 3p)" "m3|moved" "the record of a map file that moved"

  # An inventory edited since the plan: nothing is sent.
  saving_unit m4 --map "$E2E_WORK/plain.map"
  facility moved2 m4:inverted.map
  fleet plan2 moved2 plan --output moved2/change.plan
  printf '# edited\n' >>"$E2E_WORK/moved2/units.toml"
  fleet apply2 moved2 apply moved2/change.plan
  expect_status apply2 1
  expect_err apply2 "m4: the inventory changed since the plan; plan again"
  expect_eq "$(taken m4)" 0 "a send after the inventory moved"
}

check_refused() {
  for u in f1 f3 f4; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  saving_unit f2 --map "$E2E_WORK/plain.map" --reply NAK
  facility refused f1:inverted.map f2:inverted.map f3:inverted.map f4:inverted.map
  fleet plan refused plan --output refused/change.plan
  # One at a time, stopping at the first failure: the units after it are never reached.
  local before
  before="$(exchanges f3) $(exchanges f4)"
  fleet apply refused apply refused/change.plan --batch 1
  expect_status apply 1
  expect_err apply "f1: sent, accepted and verified"
  expect_err apply "f2: not accepted: the unit answered 0x15 (NAK), not EOT"
  expect_err apply "f3: not started"
  expect_err apply "f4: not started"
  expect_err apply "4 units: 1 taken, 1 failed, 0 moved, 2 not started"
  # (The unit that answers NAK keeps the map all the same: a record that says "failed" with no map after
  # it is the truth, the outcome of the send is not known.)
  expect_eq "$(taken f1) $(taken f2) $(exchanges f3) $(exchanges f4)" "1 1 $before" "the units' exchanges"
  expect_eq "$(record refused unit outcome after | tr '\n' ' ')" \
    "f1|taken|$(sha "$E2E_WORK/inverted.map") f2|failed|- f3|not started|- f4|not started|- " \
    "the record"
  # (Batches and the limit of failures in their other shapes: the in-process tests, fleet_change_test.)
  # A unit that answers EOT and keeps its old map fails its verify.
  saving_unit f5 --map "$E2E_WORK/plain.map" --forget
  facility forget f5:inverted.map
  fleet plan3 forget plan --output forget/change.plan
  fleet apply3 forget apply forget/change.plan
  expect_status apply3 1
  expect_err apply3 "f5: verify failed: the unit holds another map: "
  expect_eq "$(record forget outcome after)" "failed|$(sha "$E2E_WORK/plain.map")" "the record of a failed verify"
}

check_gone() {
  saving_unit g1 --map "$E2E_WORK/plain.map"
  facility gone g1:inverted.map
  fleet plan gone plan --output gone/change.plan
  # The unit goes away in the middle of the send, a paced one's nine seconds: the record tells that the
  # send is under way before it starts, on the port that the read before it opened.
  repace g1 "$E2E_WORK/plain.map"
  (cd "$E2E_WORK" && exec "$bin" fleet apply --units gone/units.toml gone/change.plan >apply.out 2>apply.err) &
  local pid=$!
  e2e_background "$pid"
  sending() { grep -qF '"outcome":"under way"' "$E2E_WORK/gone/units.log" 2>/dev/null; }
  E2E_TIMEOUT=30 wait_until sending || fail "the apply did not start the send: $(cat "$E2E_WORK/apply.err")"
  kill "$(cat "$E2E_DIR/g1/pid")"
  status=0
  wait "$pid" || status=$?
  expect_status apply 1
  expect_err apply "g1: line gone: "
  expect_eq "$(under_way gone unit before after)" "g1|$(sha "$E2E_WORK/plain.map")|-" "the record of the send under way"
  expect_eq "$(record gone outcome after)" "failed|-" "the record of a unit gone in the middle"
}

check_killed() {
  # An apply killed in the middle of a send (SIGKILL, a power cut) leaves the line that the send was under
  # way, and fleet log tells it as unfinished.
  saving_unit x1 --map "$E2E_WORK/plain.map" --no-reply
  facility killed x1:inverted.map
  fleet plan killed plan --output killed/change.plan
  (cd "$E2E_WORK" && exec "$bin" fleet apply --units killed/units.toml killed/change.plan >apply.out 2>apply.err) &
  local pid=$!
  e2e_background "$pid"
  sending() { grep -qF '"outcome":"under way"' "$E2E_WORK/killed/units.log" 2>/dev/null; }
  E2E_TIMEOUT=30 wait_until sending || fail "the apply did not start the send: $(cat "$E2E_WORK/apply.err")"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  expect_eq "$(record killed unit)" "" "outcomes of a killed apply"
  fleet_log log killed
  expect_status log 0
  expect_out log "  x1  under way, no outcome recorded: the apply is running, or ended before it told it; kd714 read tells what the unit holds: sending the planned map $(sha "$E2E_WORK/inverted.map" | cut -c1-12)"
}

check_confirm_yes() {
  setup_git
  saving_unit c1 --map "$E2E_WORK/plain.map"
  facility yes c1:inverted.map
  mkdir "$E2E_WORK/yes/held"
  git -C "$E2E_WORK/yes/held" init -q
  fleet plan yes plan --output yes/change.plan
  e2e_start -x 200 "$bin" fleet apply --units yes/units.toml yes/change.plan --confirm 20
  wait_for_text "keep the new maps in 1 unit? type yes within 20 s"
  send_text yes
  send_keys Enter
  wait_for_exit
  expect_eq "$(exit_status)" 0 "status after yes"
  expect_terminal_restored
  holds c1 inverted.map
  # The whole round: the record and the held folder's history say who changed the unit.
  expect_eq "$(record yes outcome operator)" "taken|$(operator)" "the record"
  expect_eq "$(git -C "$E2E_WORK/yes/held" log --format='%an <%ae> %s')" \
    "Ann Operator <ann@example.org> kd714 fleet apply: c1 took its new map" "the held folder's history"
  # Without a terminal to ask on, --confirm is bad usage, and nothing is sent.
  status=0
  (cd "$E2E_WORK" && setsid -w "$bin" fleet apply --units yes/units.toml yes/change.plan --confirm 5 \
    >tty.out 2>tty.err) || status=$?
  expect_status tty 2
  expect_err tty "kd714 fleet apply: --confirm asks on the terminal, and there is none"
  expect_eq "$(taken c1)" 1 "maps taken"
}

check_confirm_raw() {
  # On a terminal that another program left raw, Enter is a carriage return, and still ends the answer.
  saving_unit c4 --map "$E2E_WORK/plain.map"
  facility raw c4:inverted.map
  fleet plan-raw raw plan --output raw/change.plan
  e2e_start -x 200 sh -c 'stty -icanon -icrnl && exec "$0" "$@"' "$bin" fleet apply --units raw/units.toml \
    raw/change.plan --confirm 20
  wait_for_text "keep the new maps in 1 unit? type yes within 20 s"
  send_text " yes"
  send_keys Enter
  wait_for_exit
  expect_eq "$(exit_status)" 0 "status after yes on a raw terminal"
  holds c4 inverted.map
  # A unit that did not take its map: the question names it, and the one that took its map keeps it
  # only on yes.
  saving_unit c2 --map "$E2E_WORK/plain.map"
  saving_unit c3 --map "$E2E_WORK/plain.map" --forget
  facility partly c2:inverted.map c3:inverted.map
  fleet plan2 partly plan --output partly/change.plan
  e2e_start -x 200 "$bin" fleet apply --units partly/units.toml partly/change.plan --confirm 20
  wait_for_text "keep the new maps in 1 unit (failed: c3)? type yes within 20 s"
  send_text yes
  send_keys Enter
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status when a unit failed"
  holds c2 inverted.map
}

# repace NAME [MAP]: unit NAME started again at the line's own pace, holding what it took last (or MAP):
# what follows then takes a real unit's time.
repace() {
  kill "$(cat "$E2E_DIR/$1/pid")"
  wait "$(cat "$E2E_DIR/$1/pid")" 2>/dev/null || true
  cp "${2:-$E2E_DIR/$1/saved.map}" "$E2E_DIR/$1/held.map"
  saving_unit "$1" --map "$E2E_DIR/$1/held.map" --pace
}

check_confirm_gone() {
  # The terminal goes away while apply asks (tmux kill-session, as an SSH connection that drops): both
  # units go back, the paced one too, although the hang-up came at once.
  for u in k1 k2; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility lost k1:inverted.map k2:other.map
  fleet plan lost plan --output lost/change.plan
  e2e_start -x 200 "$bin" fleet apply --units lost/units.toml lost/change.plan --confirm 60
  wait_for_text "keep the new maps in 2 units? type yes within 60 s"
  repace k1
  local pid
  pid=$(program_pid)
  e2e_tmux kill-session -t e2e
  # The hang-up that a shell passes on to its jobs once its terminal has gone comes later, in the middle
  # of the way back: once k2 is back, k1's paced send is under way.
  wait_k2_back() { [ "$(taken k2)" -ge 2 ]; }
  E2E_TIMEOUT=30 wait_until wait_k2_back || fail "k2 was not sent back: $(unit_log k2)"
  kill -HUP "$pid" 2>/dev/null || true
  E2E_TIMEOUT=60 wait_until e2e_not kill -0 "$pid" || fail "the apply did not end after its terminal went away"
  expect_eq "$(record lost unit outcome | tr '\n' ' ')" "k1|taken k2|taken k1|rolled back k2|rolled back " \
    "the record of a way back without a terminal"
  same_file "$E2E_DIR/k1/saved.map" "$E2E_WORK/plain.map" "what k1 holds"
  same_file "$E2E_DIR/k2/saved.map" "$E2E_WORK/plain.map" "what k2 holds"
}

check_confirm_stop() {
  # A stop signal during the way back is told, and waited out until the unit is back.
  saving_unit q1 --map "$E2E_WORK/plain.map"
  facility halt q1:inverted.map
  fleet plan halt plan --output halt/change.plan
  e2e_start -x 200 "$bin" fleet apply --units halt/units.toml halt/change.plan --confirm 60
  wait_for_text "keep the new maps in 1 unit? type yes within 60 s"
  repace q1
  send_text no
  send_keys Enter
  wait_for_text "the answer was not yes: sending the unit back the map it held before"
  wait_for_text "q1  sending"
  send_signal INT
  wait_for_text "a stop signal came: the way back goes on until the units are back (one send and verify each)"
  wait_for_exit 40
  expect_eq "$(exit_status)" 130 "status after a stop during the way back"
  wait_for_text "q1: back to the map it held before, verified"
  expect_terminal_restored
  expect_eq "$(record halt outcome | tr '\n' ' ')" "taken rolled back " "the record"
  same_file "$E2E_DIR/q1/saved.map" "$E2E_WORK/plain.map" "what q1 holds"
}

check_confirm_no() {
  for u in n1 n2; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility no n1:inverted.map n2:other.map
  mkdir "$E2E_WORK/no/held"
  git -C "$E2E_WORK/no/held" init -q
  fleet plan no plan --output no/change.plan
  # No answer in time: both units go back to what they held.
  e2e_start -x 200 "$bin" fleet apply --units no/units.toml no/change.plan --confirm 1
  wait_for_text "keep the new maps in 2 units? type yes within 1 s"
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status without an answer"
  wait_for_text "no yes within 1 s: sending the units back the maps they held before"
  wait_for_text "n1: back to the map it held before, verified"
  wait_for_text "back: n1, n2"
  expect_terminal_restored
  holds n1 plain.map
  holds n2 plain.map
  # Maps that went back are no change: nothing is committed.
  git -C "$E2E_WORK/no/held" rev-parse -q --verify HEAD >/dev/null && fail "a commit after the way back"
  expect_eq "$(record no unit outcome before after | tr '\n' ' ')" \
    "n1|taken|$(sha "$E2E_WORK/plain.map")|$(sha "$E2E_WORK/inverted.map") n2|taken|$(sha "$E2E_WORK/plain.map")|$(sha "$E2E_WORK/other.map") n1|rolled back|$(sha "$E2E_WORK/inverted.map")|$(sha "$E2E_WORK/plain.map") n2|rolled back|$(sha "$E2E_WORK/other.map")|$(sha "$E2E_WORK/plain.map") " \
    "the record of a way back"
}

check_confirm_answers() {
  # Ctrl-C at the question, and another answer than yes, are no as well.
  for u in n1 n2; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility no n1:inverted.map n2:other.map
  fleet plan2 no plan --output no/change2.plan
  e2e_start -x 200 "$bin" fleet apply --units no/units.toml no/change2.plan --confirm 30
  wait_for_text "keep the new maps in 2 units? type yes within 30 s"
  send_signal INT  # as Ctrl-C sends it, to the program alone (the wrapper shell would die of it too)
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status after Ctrl-C at the question"
  wait_for_text "interrupted at the question: sending the units back"
  holds n1 plain.map
  e2e_start -x 200 "$bin" fleet apply --units no/units.toml no/change2.plan --confirm 30
  wait_for_text "type yes within 30 s"
  send_text y
  send_keys Enter
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status after y"
  wait_for_text "the answer was not yes: sending the units back"
  expect_eq "$(taken n1) $(taken n2)" "4 4" "maps taken, there and back"
  holds n2 plain.map
}

# stopped_by SIG STATUS: an apply in a terminal stopped by SIG in the middle of a paced unit's send.
stopped_by() {
  for u in s1 s2; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility stopped s1:inverted.map s2:inverted.map
  fleet plan stopped plan --output stopped/change.plan
  repace s1 "$E2E_WORK/plain.map"
  e2e_start -x 200 "$bin" fleet apply --units stopped/units.toml stopped/change.plan --batch 1
  sending() { grep -qF '"outcome":"under way"' "$E2E_WORK/stopped/units.log" 2>/dev/null; }
  E2E_TIMEOUT=30 wait_until sending || fail "the apply did not start s1's send: $(unit_log s1)"
  send_signal "$1"  # as Ctrl-C sends it, to the program alone (the wrapper shell would die of it too)
  wait_for_exit 20
  expect_eq "$(exit_status)" "$2" "status of an apply stopped by SIG$1"
  wait_for_text "s1: interrupted before the whole map went out: the unit keeps the map it had"
  wait_for_text "s2: not started"
  wait_for_text "2 units: 0 taken, 0 failed, 0 moved, 1 not started, 1 interrupted"
  expect_terminal_restored
  # No live line is left behind.
  screen_has "s1  sending" && fail "a live line stayed"
  expect_eq "$(record stopped unit outcome before after | tr '\n' ' ')" \
    "s1|interrupted|$(sha "$E2E_WORK/plain.map")|$(sha "$E2E_WORK/plain.map") s2|not started|-|- " "the record"
  expect_eq "$(taken s1) $(exchanges s2)" "0 2" "the units' exchanges (s2: the plan's read)"
}
check_stopped() { stopped_by INT 130; }
check_stopped_term() { stopped_by TERM 143; }

check_git() {
  setup_git
  for u in h1 h2; do saving_unit $u --map "$E2E_WORK/plain.map"; done
  facility git h1:inverted.map h2:plain.map
  mkdir "$E2E_WORK/git/held"
  git -C "$E2E_WORK/git/held" init -q
  fleet plan git plan --output git/change.plan
  fleet apply git apply git/change.plan
  expect_status apply 0
  # As git's identity, as a backup commits; the plan and the operator in the message.
  expect_eq "$(git -C "$E2E_WORK/git/held" log -1 --format='%an <%ae>|%cn <%ce>')" \
    "Ann Operator <ann@example.org>|Ann Operator <ann@example.org>" "the author and committer"
  git -C "$E2E_WORK/git/held" log -1 --format=%B | grep -cF "Plan $(sha "$E2E_WORK/git/change.plan")" >/dev/null ||
    fail "the commit's message: $(git -C "$E2E_WORK/git/held" log -1 --format=%B)"
  git -C "$E2E_WORK/git/held" log -1 --format=%B | grep -cxF "Applied by $(operator)" >/dev/null ||
    fail "the commit's operator: $(git -C "$E2E_WORK/git/held" log -1 --format=%B)"
  expect_eq "$(git -C "$E2E_WORK/git/held" ls-files | tr '\n' ' ')" "h1.txt " "the files committed"
  run_tool show show inverted.map
  same_file "$E2E_WORK/git/held/h1.txt" "$E2E_WORK/show.out" "the held file"

  # git's hooks run as for any commit: one that refuses makes no commit, git's words are told whole,
  # and the index is as it was (the new held file is not left staged), the held file written.
  cp "$E2E_WORK/other.map" "$E2E_WORK/git/maps/h2.map"
  fleet plan2 git plan --output git/change2.plan
  printf '#!/bin/sh\necho "first line of the hook" >&2\necho "second line of the hook" >&2\nexit 1\n' \
    >"$E2E_WORK/git/held/.git/hooks/pre-commit"
  chmod +x "$E2E_WORK/git/held/.git/hooks/pre-commit"
  echo notes >"$E2E_WORK/git/held/notes.txt"
  git -C "$E2E_WORK/git/held" add notes.txt
  local index
  index=$(git -C "$E2E_WORK/git/held" ls-files --stage | sha256sum)
  fleet apply2 git apply git/change2.plan
  expect_status apply2 2
  expect_err apply2 "h2: sent, accepted and verified"
  expect_err apply2 "kd714 fleet apply: held: no commit: git commit failed:"
  expect_err apply2 "kd714 fleet apply: first line of the hook"
  expect_err apply2 "kd714 fleet apply: second line of the hook"
  expect_eq "$(git -C "$E2E_WORK/git/held" rev-list --count HEAD)" 1 "commits after a refusing hook"
  expect_eq "$(git -C "$E2E_WORK/git/held" ls-files --stage | sha256sum)" "$index" "the index after a refusing hook"
  run_tool show2 show other.map
  same_file "$E2E_WORK/git/held/h2.txt" "$E2E_WORK/show2.out" "the held file written"
  rm "$E2E_WORK/git/held/.git/hooks/pre-commit"

  # Where git knows nobody, --author is the committer too; without it, git's advice whole.
  git config --global --unset user.name
  git config --global --unset user.email
  cp "$E2E_WORK/plain.map" "$E2E_WORK/git/maps/h2.map"
  fleet plan3 git plan --output git/change3.plan
  fleet apply3 git apply git/change3.plan
  expect_status apply3 2
  expect_err apply3 "kd714 fleet apply: *** Please tell me who you are."
  expect_err apply3 "kd714 fleet apply:   git config --global user.email"
  expect_eq "$(git -C "$E2E_WORK/git/held" ls-files --stage | sha256sum)" "$index" "the index after no identity"
  cp "$E2E_WORK/other.map" "$E2E_WORK/git/maps/h2.map"
  fleet plan4 git plan --output git/change4.plan
  fleet apply4 git apply git/change4.plan --author "Bob Engineer <bob@example.org>"
  expect_status apply4 0
  expect_eq "$(git -C "$E2E_WORK/git/held" log -1 --format='%an <%ae>|%cn <%ce>')" \
    "Bob Engineer <bob@example.org>|Bob Engineer <bob@example.org>" "--author where git knows nobody"
  expect_eq "$(git -C "$E2E_WORK/git/held" diff --cached --name-only)" "notes.txt" "the operator's staged file"
}

# start_counter NAME PORT: a TCP relay in front of 127.0.0.1:PORT that writes a line to
# $E2E_DIR/NAME.connections for each connection it takes; sets counter_port.
start_counter() {
  counter_port=$(free_port)
  python3 - "$counter_port" "$2" "$E2E_DIR/$1.connections" <<'PY' >"$E2E_DIR/$1.counter.log" 2>&1 &
import selectors, socket, sys
listen_port, target_port, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen()
sel = selectors.DefaultSelector()
sel.register(server, selectors.EVENT_READ)
peer = {}
while True:
    for key, _ in sel.select():
        s = key.fileobj
        if s is server:
            client, _ = server.accept()
            target = socket.create_connection(("127.0.0.1", target_port))
            with open(log, "a") as f:
                f.write("connection\n")
            peer[client], peer[target] = target, client
            sel.register(client, selectors.EVENT_READ)
            sel.register(target, selectors.EVENT_READ)
            continue
        data = s.recv(65536)
        if data:
            peer[s].sendall(data)
            continue
        other = peer.pop(s)
        peer.pop(other, None)
        for x in (s, other):
            sel.unregister(x)
            x.close()
PY
  e2e_background $!
  wait_until listening "$counter_port" || fail "the relay did not listen: $(cat "$E2E_DIR/$1.counter.log")"
}
connections() { cat "$E2E_DIR/$1.connections" 2>/dev/null | wc -l; }

check_network() {
  command -v ser2net >/dev/null && command -v ss >/dev/null || exit 77
  local urls=() u
  for u in w1 w2; do
    saving_unit $u --map "$E2E_WORK/plain.map"
    start_ser2net "$u" rfc2217 "$(port_of $u)"
    start_counter "$u" "$server_port"
    urls+=("rfc2217://127.0.0.1:$counter_port")
  done
  mkdir -p "$E2E_WORK/network/maps"
  cp "$E2E_WORK/inverted.map" "$E2E_WORK/network/maps/w.map"
  printf '[unit.w1]\nport = "%s"\nmap = "maps/w.map"\n[unit.w2]\nport = "%s"\nmap = "maps/w.map"\n' \
    "${urls[0]}" "${urls[1]}" >"$E2E_WORK/network/units.toml"
  fleet plan network plan --output network/change.plan
  expect_status plan 1
  expect_eq "$(connections w1) $(connections w2)" "1 1" "connections of the plan"
  fleet apply network apply network/change.plan
  expect_status apply 0
  expect_err apply "2 units: 2 taken, 0 failed, 0 moved, 0 not started"
  expect_eq "$(taken w1) $(taken w2)" "1 1" "maps taken behind ser2net"
  # One job a unit: the read before the send, the send and the verify, over one connection.
  expect_eq "$(connections w1) $(connections w2)" "2 2" "connections of the plan and the apply"
  expect_eq "$(record network port | tr '\n' ' ')" "${urls[0]} ${urls[1]} " "the ports recorded"
}

check_one_run() {
  # One fleet run at a time on an inventory: another waits for it, or is told which run holds it.
  saving_unit slow --map "$E2E_WORK/plain.map" --pace
  saving_unit fast --map "$E2E_WORK/plain.map"
  facility runs slow:inverted.map fast:plain.map
  # The lock, in the ports' lock folder, named after the inventory's whole path.
  local lock
  lock=$KD714_LOCK_DIR/kd714-fleet.$(printf '%s' "$(readlink -f "$E2E_WORK/runs/units.toml")" | sha256sum | cut -c1-16).lock
  # The run that holds it: a plan of the paced unit alone, without a terminal.
  (cd "$E2E_WORK" && exec "$bin" fleet plan --units runs/units.toml slow >holder.out 2>holder.err) &
  local pid=$!
  e2e_background "$pid"
  holds_lock() { grep -qx "$pid kd714 fleet plan" "$lock" 2>/dev/null; }
  wait_until holds_lock || fail "the plan did not take the lock: $(cat "$lock" 2>&1)"
  fleet busy runs status --wait 0 fast
  expect_status busy 2
  expect_err busy "kd714 fleet status: runs/units.toml is in use by process $pid (kd714 fleet plan)"
  # A plain send to the unit that the run holds is busy, as ever.
  local device
  device=$(readlink -f "$(port_of slow)")
  has_port() { find "/proc/$pid/fd" -lname "$device" 2>/dev/null | grep -q .; }
  wait_until has_port || fail "the plan did not open the unit's port"
  run_tool send send --port "$(port_of slow)" plain.map
  expect_status send 1
  expect_err send "busy: held by process $pid (kd714)"
  # Waiting on a terminal: its live line says so, and the run goes on once the other has ended.
  e2e_start -x 200 "$bin" fleet status --units runs/units.toml fast
  wait_for_text "runs/units.toml is in use by process $pid (kd714 fleet plan): waiting for it (at most"
  wait_for_exit 40
  expect_eq "$(exit_status)" 0 "status of the run that waited"
  wait_for_text "fast  holds its map"
  wait_for_gone "waiting for it"
  status=0
  wait "$pid" || status=$?
  expect_status holder 1
  # A lock file that is no file is refused at once, never waited on.
  rm "$lock"
  mkfifo "$lock"
  fleet fifo runs status fast
  expect_status fifo 2
  expect_err fifo "kd714 fleet status: $lock: not a regular file, so no lock file; remove it"
}

check_usage() {
  saving_unit u1 --map "$E2E_WORK/plain.map"
  facility usage u1:inverted.map
  # A device named from the inventory's folder, which is not the folder the commands run in.
  sed -i "s|port = \".*\"|port = \"../../u1/port\"|" "$E2E_WORK/usage/units.toml"
  fleet plan usage plan --output usage/change.plan
  expect_status plan 1
  # The plan names the inventory from its own folder.
  expect_eq "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["inventory"]["file"])' \
    "$E2E_WORK/usage/change.plan")" "units.toml" "the plan's inventory"
  # A unit that cannot be read: the plan is written for the others all the same, its status telling
  # both (4: something to send to the others; 3: nothing).
  { cat "$E2E_WORK/usage/units.toml"; printf '[unit.down]\nport = "%s/nobody"\nmap = "maps/u1.map"\n' "$E2E_DIR"; } \
    >"$E2E_WORK/usage/down.toml"
  run_tool down fleet plan --units usage/down.toml --timeout 2 --output usage/down.plan
  expect_status down 4
  expect_out down "down: could not be read: "
  [ -s "$E2E_WORK/usage/down.plan" ] || fail "no plan written beside a unit that could not be read"
  run_tool down-only fleet plan --units usage/down.toml --timeout 2 down
  expect_status down-only 3
  # A plan older than a day, a plan whose maps were changed, a file that is no plan: refused.
  python3 - "$E2E_WORK/usage" <<'PY'
import json, sys
d = sys.argv[1]
p = json.load(open(f"{d}/change.plan"))
p["time"] = "2020-01-01T00:00:00Z"
json.dump(p, open(f"{d}/old.plan", "w"))
p = json.load(open(f"{d}/change.plan"))
m = p["units"][0]["send"]["map"]
p["units"][0]["send"]["map"] = ("1" if m[0] != "1" else "2") + m[1:]
json.dump(p, open(f"{d}/spoilt.plan", "w"))
p = json.load(open(f"{d}/change.plan"))
p["units"].append(p["units"][0])
json.dump(p, open(f"{d}/twice.plan", "w"))
p = json.load(open(f"{d}/change.plan"))
p["units"][0]["port"] = "/dev/null"
json.dump(p, open(f"{d}/port.plan", "w"))
# Edited by hand with care: another map to send, its digest made to match; the changes rewritten; a
# date to come.
import hashlib
p = json.load(open(f"{d}/change.plan"))
m = bytearray(bytes.fromhex(p["units"][0]["send"]["map"]))
m[0] ^= 1
p["units"][0]["send"]["map"] = m.hex().upper()
p["units"][0]["send"]["sha256"] = hashlib.sha256(m).hexdigest()
json.dump(p, open(f"{d}/forged.plan", "w"))
p = json.load(open(f"{d}/change.plan"))
p["units"][0]["changes"] = ["panel 1, switch 1: nothing much"]
json.dump(p, open(f"{d}/reworded.plan", "w"))
p = json.load(open(f"{d}/change.plan"))
p["time"] = "2099-01-01T00:00:00Z"
json.dump(p, open(f"{d}/future.plan", "w"))
PY
  fleet old usage apply usage/old.plan
  expect_status old 2
  expect_err old "kd714 fleet apply: usage/old.plan: the plan was made at 2020-01-01T00:00:00Z, more than a day ago"
  fleet spoilt usage apply usage/spoilt.plan
  expect_status spoilt 2
  expect_err spoilt "usage/spoilt.plan: unit u1: its maps do not have their digests"
  fleet twice usage apply usage/twice.plan
  expect_status twice 2
  expect_err twice "usage/twice.plan: unit u1 is in the plan twice"
  fleet port usage apply usage/port.plan
  expect_status port 1
  expect_err port "u1: its port in the plan is not the inventory's; plan again"
  fleet forged usage apply usage/forged.plan
  expect_status forged 2
  expect_err forged "usage/forged.plan: unit u1: the plan's map to send is not the map of maps/u1.map; the plan was changed after it was made"
  fleet reworded usage apply usage/reworded.plan
  expect_status reworded 1
  expect_err reworded "u1: what sending its map changes is not what the plan tells (or its names changed since); plan again"
  fleet future usage apply usage/future.plan
  expect_status future 2
  expect_err future "usage/future.plan: the plan is dated 2099-01-01T00:00:00Z, later than now"
  # No plan over a file the fleet reads or keeps.
  cp "$E2E_WORK/usage/units.toml" "$E2E_WORK/usage/units.before"
  fleet over-inventory usage plan --output usage/units.toml
  expect_status over-inventory 2
  expect_err over-inventory "kd714 fleet plan: usage/units.toml: is also the input"
  fleet over-map usage plan -o usage/maps/u1.map
  expect_status over-map 2
  expect_err over-map "usage/maps/u1.map: is also the input"
  fleet over-record usage plan -o usage/./units.log
  expect_status over-record 2
  expect_err over-record "usage/./units.log: is also the input (usage/units.log)"
  fleet over-state usage plan -o usage/units.toml.state
  expect_status over-state 2
  expect_err over-state "usage/units.toml.state: is also a file the fleet keeps (usage/units.toml.state)"
  same_file "$E2E_WORK/usage/units.toml" "$E2E_WORK/usage/units.before" "the inventory after the refusals"
  fleet not-a-plan usage apply usage/units.toml
  expect_status not-a-plan 2
  expect_err not-a-plan "usage/units.toml: not a plan"
  fleet batch-0 usage apply usage/change.plan --batch 0
  expect_status batch-0 2
  # A record that cannot be written: nothing is sent.
  rm -f "$E2E_WORK/usage/units.log"
  mkdir "$E2E_WORK/usage/units.log"
  fleet no-record usage apply usage/change.plan
  expect_status no-record 2
  expect_err no-record "units.log: cannot be opened to record the apply: Is a directory; nothing is sent"
  expect_eq "$(taken u1)" 0 "maps taken after refusals"
  rmdir "$E2E_WORK/usage/units.log"
  # A record that takes no line (a full disc, here a file size limit of 0): the send that it cannot
  # record first is never made, and no further unit is started.
  saving_unit u2 --map "$E2E_WORK/plain.map"
  saving_unit u3 --map "$E2E_WORK/plain.map"
  facility full u2:inverted.map u3:inverted.map
  fleet plan-full full plan --output full/change.plan
  local before
  before=$(exchanges u3)
  : >"$E2E_WORK/full/units.log"
  # (Its messages through a pipe, which the limit does not reach.)
  (cd "$E2E_WORK" && trap '' XFSZ && {
    st=0
    sh -c 'ulimit -f 0 && exec "$@"' sh "$bin" fleet apply --units full/units.toml full/change.plan \
      --batch 1 2>&1 >/dev/null || st=$?
    echo "$st" >full.status
  } | cat >full.err)
  status=$(cat "$E2E_WORK/full.status")
  expect_status full 2
  expect_err full "full/units.log: cannot be written: File too large; no further unit is started"
  expect_err full "u2: not started"
  expect_err full "u3: not started"
  expect_eq "$(taken u2) $(exchanges u3)" "0 $before" "the units' exchanges after the record failed"
  fleet forced usage apply usage/old.plan --force
  expect_status forced 0
  expect_eq "$(taken u1)" 1 "maps taken with --force"
}

run_cases "${2:-}"
echo "fleet change: ok"
