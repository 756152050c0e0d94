# Helpers for the tests of network serial ports: ser2net in front of a simulated unit, on a free port of
# the loopback address, and small fake servers for what ser2net never does.
#
#   start_ser2net NAME MODE UNIT_PORT   MODE: rfc2217 or raw; sets server_port and server_pid
#   need_ser2net                        skips the test (status 77) where ser2net or ss is missing
#   free_port                           prints a TCP port of 127.0.0.1 that nothing listens on
#   listening PORT                      succeeds once something listens on 127.0.0.1:PORT
#   run_tool_peak NAME ARGS...          run_tool, and the program's peak memory in KiB in $peak_kib
#   measured_env                        the env(1) command line of a program whose memory is measured

need_ser2net() {
  command -v ser2net >/dev/null || { echo "ser2net is not installed (scripts/setup installs it)" >&2; exit 77; }
  command -v ss >/dev/null || { echo "ss is not installed" >&2; exit 77; }
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

listening() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

# start_ser2net NAME MODE UNIT_PORT: ser2net in the foreground with a configuration of its own in
# $E2E_DIR/NAME.yaml, serving the unit's pseudo-terminal at 4800 bit/s 8N1; stopped at the end.
start_ser2net() {
  local name=$1 mode=$2 device=$3 accepter
  server_port=$(free_port)
  case $mode in
    rfc2217) accepter="telnet(rfc2217),tcp,127.0.0.1,$server_port" ;;
    raw) accepter="tcp,127.0.0.1,$server_port" ;;
    *) fail "start_ser2net: no mode $mode" ;;
  esac
  cat >"$E2E_DIR/$name.yaml" <<YAML
%YAML 1.1
---
connection: &$name
  accepter: $accepter
  connector: serialdev,$(readlink -f "$device"),4800n81,local
YAML
  ser2net -n -d -c "$E2E_DIR/$name.yaml" >"$E2E_DIR/$name.ser2net.log" 2>&1 &
  server_pid=$!
  e2e_background "$server_pid"
  wait_until listening "$server_port" || fail "ser2net did not listen: $(cat "$E2E_DIR/$name.ser2net.log")"
}

# start_fake NAME KIND [RECORD]: a fake server (fake_server.py KIND) on a free port; sets server_port,
# server_pid.
start_fake() {
  server_port=$(free_port)
  python3 "$here/fake_server.py" "$2" "$server_port" "${@:3}" >"$E2E_DIR/$1.fake.log" 2>&1 &
  server_pid=$!
  e2e_background "$server_pid"
  wait_until listening "$server_port" || fail "the fake server did not listen: $(cat "$E2E_DIR/$1.fake.log")"
}

# The environment of a program whose memory is measured: a sanitized build holds freed memory aside for
# a while (AddressSanitizer's quarantine), which would count as the program's own; without it the peak
# is what the program itself keeps. Other builds ignore it.
measured_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:quarantine_size_mb=0")

# run_tool_peak NAME ARGS...: run_tool, bounded to 20 seconds, with the program's peak resident memory
# (its high-water mark, in KiB) in $peak_kib.
run_tool_peak() {
  local name=$1
  shift
  status=0
  (cd "$E2E_WORK" && "${measured_env[@]}" timeout 20 python3 -c '
import resource, subprocess, sys
status = subprocess.run(sys.argv[2:]).returncode
with open(sys.argv[1], "w") as out:
    out.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(status if status >= 0 else 128 - status)' "$name.peak" "$bin" "$@" >"$name.out" 2>"$name.err") || status=$?
  peak_kib=$(cat "$E2E_WORK/$name.peak" 2>/dev/null || echo 0)
}
