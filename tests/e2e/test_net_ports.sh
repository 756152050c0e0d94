#!/usr/bin/env bash
# kd714 read, send and port, and the program's R and P, through ser2net in front of simulated units, in
# RFC 2217 (telnet with the COM-PORT-OPTION) and raw TCP mode; and the network's faults: no server, a
# server stopped in the middle of a block, a second client, a server that takes another rate or refuses
# the COM-PORT-OPTION, and one that never answers. Each case has its own unit and its own server on a
# free port of 127.0.0.1, ended by its process id.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/menu_lib.sh"
source "$here/net_lib.sh"
bin=$build/kd714
unit=$build/kd714-unit
need_ser2net


python3 "$here/maps.py" "$E2E_WORK"
# A map whose checksum byte is 0xFF: one card entry of 0x81, everything else zero, every group empty.
python3 -c 'import sys; sys.stdout.buffer.write(bytes([0x81] + [0] * 2047 + [255] * 64))' >"$E2E_WORK/ff.map"

# rfc_server NAME: a unit that saves what it takes, behind ser2net in RFC 2217 mode; sets rfc to its URL.
rfc_server() {
  start_unit "$1" --save "$E2E_DIR/$1/saved.map"
  start_ser2net "$1" rfc2217 "$unit_dir/port"
  rfc=rfc2217://127.0.0.1:$server_port
}

check_rfc2217() {
  # --- RFC 2217: port, read, send --verify, the 0xFF checksum, a reply of 0xFF --------------------------
  start_unit rfc --map "$E2E_WORK/any-bytes.map" --save "$E2E_DIR/rfc/saved.map"
  start_ser2net rfc rfc2217 "$unit_dir/port"
  rfc=rfc2217://127.0.0.1:$server_port

  run_tool port-rfc port --port "$rfc"
  expect_status port-rfc 0
  expect_out port-rfc "Port $rfc (from --port)"
  expect_out port-rfc "connected      yes, to 127.0.0.1"
  expect_out port-rfc "options        BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION"
  expect_out port-rfc "settings       4800 bit/s 8N1, no flow control, as the server took them"
  expect_out port-rfc "modem lines    DSR off, CTS off, DCD off, RI off (as the server reports them)"
  expect_out port-rfc "usable         yes"

  run_tool read-rfc read --port "$rfc" got.map
  expect_status read-rfc 0
  same_file "$E2E_WORK/got.map" "$E2E_WORK/any-bytes.map" "the map read through RFC 2217"
  expect_err read-rfc "$rfc: read into got.map, checksum good ("

  run_tool send-rfc send --verify --port "$rfc" inverted.map
  expect_status send-rfc 0
  expect_err send-rfc "$rfc: sent, accepted and verified ("
  same_file "$E2E_DIR/rfc/saved.map" "$E2E_WORK/inverted.map" "the map the unit took through RFC 2217"

  # socket:// to ser2net's telnet port: refused with the hint, nothing sent to the unit as junk.
  run_tool socket-to-telnet read --port "socket://127.0.0.1:$server_port" x.map
  expect_status socket-to-telnet 1
  expect_err socket-to-telnet "refused: the server speaks telnet (it opened with option negotiation); use $rfc"
  [ ! -e "$E2E_WORK/x.map" ] || fail "a refused read wrote a file"
}

check_rfc2217_ff() {
  # --- RFC 2217 and the byte 0xFF, which telnet doubles: a checksum byte of 0xFF, a reply of 0xFF ------
  rfc_server rfc-ff
  run_tool send-ff send --verify --port "$rfc" ff.map
  expect_status send-ff 0
  same_file "$E2E_DIR/rfc-ff/saved.map" "$E2E_WORK/ff.map" "the map with checksum byte 0xFF"
  grep -qF "checksum FF good -> EOT" "$unit_dir/log" || fail "the unit did not take checksum FF: $(cat "$unit_dir/log")"

  # KD714_PORT names the server too.
  KD714_PORT=$rfc run_tool env-rfc read env.map
  expect_status env-rfc 0
  same_file "$E2E_WORK/env.map" "$E2E_WORK/ff.map" "the map read through KD714_PORT"

  # The unit answers 0xFF, which ser2net doubles: one character 0xFF arrives, not a telnet command.
  start_unit reply-ff --reply 0xFF
  start_ser2net reply-ff rfc2217 "$unit_dir/port"
  run_tool reply-ff send --port "rfc2217://127.0.0.1:$server_port" inverted.map
  expect_status reply-ff 1
  expect_err reply-ff "not accepted: the unit answered 0xFF, not EOT"
}

check_raw_and_mixed() {
  # --- raw TCP, and several ports at once: RFC 2217, raw and a local device --------------------------------
  start_unit raw --save "$E2E_DIR/raw/saved.map"
  start_ser2net raw raw "$unit_dir/port"
  raw=socket://127.0.0.1:$server_port
  run_tool port-raw port --port "$raw"
  expect_status port-raw 0
  expect_out port-raw "plain TCP: the line's settings are the server's"
  run_tool send-raw send --verify --port "$raw" other.map
  expect_status send-raw 0
  same_file "$E2E_DIR/raw/saved.map" "$E2E_WORK/other.map" "the map the unit took through raw TCP"
  run_tool read-raw read --port "$raw" raw.map
  expect_status read-raw 0
  same_file "$E2E_WORK/raw.map" "$E2E_WORK/other.map" "the map read through raw TCP"

  rfc_server rfc
  start_unit local --save "$E2E_DIR/local/saved.map"
  run_tool mixed send --port "$rfc" --port "$raw" --port "$unit_dir/port" plain.map
  expect_status mixed 0
  for n in rfc raw local; do
    same_file "$E2E_DIR/$n/saved.map" "$E2E_WORK/plain.map" "the map the $n unit took in a send to three"
  done
  expect_err mixed "$raw: sent and accepted ("
}

check_refused() {
  # --- faults -------------------------------------------------------------------------------------------
  rfc_server rfc
  # Nothing listens: not on line, for read, send and port, at once.
  nothing=$(free_port)
  run_tool refused read --port "rfc2217://127.0.0.1:$nothing" x.map
  expect_status refused 1
  expect_err refused "not on line: the server refused the connection (nothing listens at 127.0.0.1 port $nothing)"
  [ ! -e "$E2E_WORK/x.map" ] || fail "a refused read wrote a file"
  run_tool refused-send send --port "socket://127.0.0.1:$nothing" --port "$rfc" plain.map
  expect_status refused-send 1
  expect_err refused-send "socket://127.0.0.1:$nothing: not on line: the server refused the connection"
  expect_err refused-send "$rfc: sent and accepted"
  run_tool refused-port port --port "rfc2217://127.0.0.1:$nothing"
  expect_status refused-port 1
  expect_out refused-port "connected      no: not on line: the server refused the connection"

  # A URL with a password, or a scheme this program does not know: bad usage, nothing sent.
  run_tool password send --port "rfc2217://admin:secret@127.0.0.1:$nothing" plain.map
  expect_status password 2
  expect_err password "no user name or password is taken in a port URL"
  ! grep -q secret "$E2E_WORK/password.err" || fail "password: the refusal shows the password: $(err_of password)"
  run_tool scheme read --port "telnet://127.0.0.1:$nothing" x.map
  expect_status scheme 2
  expect_err scheme "rfc2217://HOST:PORT or socket://HOST:PORT"
}

check_busy() {
  # A second client while one is served: busy, in both modes.
  start_unit busy --pace --map "$E2E_WORK/any-bytes.map"
  start_ser2net busy rfc2217 "$unit_dir/port"
  busy=rfc2217://127.0.0.1:$server_port
  (cd "$E2E_WORK" && "$bin" read --port "$busy" first.map >first.out 2>first.err) &
  first=$!
  wait_until grep -qF "read  ENQ -> ENQ" "$unit_dir/log" || fail "the first client was not served"
  run_tool busy read --port "$busy" second.map
  expect_status busy 1
  expect_err busy "$busy: busy: the server serves another client (it said \"Port already in use\")"
  wait "$first" || fail "the first client's read failed: $(cat "$E2E_WORK/first.err")"
  same_file "$E2E_WORK/first.map" "$E2E_WORK/any-bytes.map" "the first client's map"
  # Raw TCP: ser2net says the same and closes, before anything could be taken for the unit's answer.
  start_unit busy-raw --pace --map "$E2E_WORK/any-bytes.map"
  start_ser2net busy-raw raw "$unit_dir/port"
  busy=socket://127.0.0.1:$server_port
  (cd "$E2E_WORK" && "$bin" read --port "$busy" first-raw.map >first-raw.out 2>first-raw.err) &
  first=$!
  wait_until grep -qF "read  ENQ -> ENQ" "$unit_dir/log" || fail "the first raw client was not served"
  run_tool busy-raw send --port "$busy" plain.map
  expect_status busy-raw 1
  expect_err busy-raw "$busy: busy: the server serves another client (it said \"Port already in use\")"
  wait "$first" || fail "the first raw client's read failed: $(cat "$E2E_WORK/first-raw.err")"
}

# e2e_tool ARGS...: $bin with ARGS in the terminal, wide enough for a live line with its bar, so that a
# case waits for the progress it shows.
e2e_tool() { e2e_start -x 200 "$bin" "$@"; }

check_dropped() {
  # ser2net stopped in the middle of a block (the live line shows a tenth of it): the line gone
  # mid-block, the old file as it was.
  start_unit drop --pace --map "$E2E_WORK/any-bytes.map"
  start_ser2net drop rfc2217 "$unit_dir/port"
  cp "$E2E_WORK/counting.map" "$E2E_WORK/drop.map"
  e2e_tool read --port "rfc2217://127.0.0.1:$server_port" drop.map
  wait_for_text "reading        [##"
  kill "$server_pid"
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status of the dropped read"
  wait_for_text "line gone: after "
  wait_for_text "of 4354 characters of the map block (the server closed the connection)"
  same_file "$E2E_WORK/drop.map" "$E2E_WORK/counting.map" "the old file after a dropped read"

  # The same during a send: the line gone in the middle of the block, which the unit never takes whole.
  start_unit drop-send --pace --save "$E2E_DIR/drop-send/saved.map"
  start_ser2net drop-send rfc2217 "$unit_dir/port"
  e2e_tool send --port "rfc2217://127.0.0.1:$server_port" plain.map
  wait_for_text "sending        [##"
  kill "$server_pid"
  wait_for_exit
  expect_eq "$(exit_status)" 1 "status of the dropped send"
  wait_for_text "line gone: after "
  wait_for_text "of 4355 characters of the send (the server closed the connection)"
}

check_stopped_send() {
  # Ctrl-C in the middle of a send (the live line shows a tenth of it): the server holds no more than a
  # short lead of it and is asked to throw that away; the unit keeps the map it had.
  start_unit stop-send --pace --save "$E2E_DIR/stop-send/saved.map"
  start_ser2net stop-send rfc2217 "$unit_dir/port"
  e2e_tool send --port "rfc2217://127.0.0.1:$server_port" plain.map
  wait_for_text "sending        [##"
  send_signal INT  # as Ctrl-C sends it, to the program alone
  wait_for_exit
  expect_eq "$(exit_status)" 130 "status of the stopped send"
  wait_for_text "interrupted before the whole map went out: the unit keeps the map it had"
  # The unit gives up on the block it did not get whole, and tells so.
  wait_until grep -qF ", then nothing for 3 s -> NAK" "$unit_dir/log" ||
    fail "the unit did not give up on the stopped send's block: $(cat "$unit_dir/log")"
  [ ! -e "$E2E_DIR/stop-send/saved.map" ] || fail "the unit took the map of a stopped send"
}

# client_of PORT: succeeds once a connection to 127.0.0.1:PORT stands.
client_of() { ss -Htn state established "( dport = :$1 )" 2>/dev/null | grep -q .; }

check_fake_servers() {
  # A server that sets 9600 bit/s, one that refuses the COM-PORT-OPTION, one that never answers.
  start_fake rate rate-9600
  run_tool rate send --port "rfc2217://127.0.0.1:$server_port" plain.map
  expect_status rate 1
  expect_err rate "refused: the server set 9600 bit/s"
  run_tool rate-port port --port "rfc2217://127.0.0.1:$server_port"
  expect_status rate-port 1
  expect_out rate-port "settings       not taken: the server set 9600 bit/s"
  start_fake no-comport no-comport
  run_tool no-comport read --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status no-comport 1
  expect_err no-comport "refused: the server does not take the COM-PORT-OPTION"
  start_fake silent silent
  run_tool silent read --timeout 1 --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status silent 1
  expect_err silent "not on line: the server took up no COM-PORT-OPTION within 1 s"
  ! grep -qF "(0.0 s)" "$E2E_WORK/silent.err" || fail "silent: the time told is not the opening's: $(err_of silent)"

  # Ctrl-C while the line is being opened (connected, the silent server not negotiating) ends the
  # command at once.
  e2e_tool read --timeout 30 --port "rfc2217://127.0.0.1:$server_port" x.map
  wait_until client_of "$server_port" || fail "the read did not connect to the silent server"
  send_signal INT  # as Ctrl-C sends it, to the program alone
  wait_for_exit
  expect_eq "$(exit_status)" 130 "status of the read stopped while opening"
  wait_for_text "interrupted"
}

check_resolver_thread() {
  # A name is looked up in a thread of its own. Where none can be started (here each new thread would
  # want a stack larger than the machine has), that port fails to open, told as such, and the other
  # ports go on: no abort.
  start_unit near --save "$E2E_DIR/near/saved.map"
  status=0
  (cd "$E2E_WORK" && { ulimit -S -s 100000000 2>/dev/null || exit 77; } &&
    exec timeout 60 "$bin" send --timeout 2 --port rfc2217://localhost:1 --port "$(port_of near)" plain.map \
      >no-thread.out 2>no-thread.err) || status=$?
  [ "$status" != 77 ] || { echo "SKIPPED: the stack size limit cannot be raised here" >&2; exit 77; }
  expect_status no-thread 1
  expect_err no-thread "rfc2217://localhost:1: not on line: the name localhost cannot be looked up (no thread for the resolver: "
  expect_err no-thread "$(port_of near): sent and accepted ("
  same_file "$E2E_DIR/near/saved.map" "$E2E_WORK/plain.map" "the map the other port's unit took"
}

# The program's high-water mark of resident memory in KiB, while it runs in the terminal.
program_peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$(program_pid)/status"; }

# expect_bounded NAME BASE: the peak of the last run_tool_peak is within 16 MiB of BASE (KiB).
expect_bounded() {
  [ "$peak_kib" -gt 0 ] && [ "$peak_kib" -le $(($2 + 16384)) ] ||
    fail "$1: peak memory $peak_kib KiB, against $2 KiB for a server that says nothing"
}

check_hostile_servers() {
  # Servers that never end what they send: the outcome within the time-out, with the reason, and the
  # memory within a few MiB of what a silent server costs.
  start_fake base silent
  run_tool_peak base read --timeout 2 --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status base 1
  expect_err base "not on line: the server took up no COM-PORT-OPTION within 2 s"
  base_kib=$peak_kib
  start_fake flood option-flood
  run_tool_peak flood read --timeout 3 --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status flood 1
  expect_err flood "not on line: the server sent nothing but telnet options for 3 s"
  expect_bounded flood "$base_kib"
  start_fake endless-sb endless-sb
  run_tool_peak endless-sb read --timeout 2 --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status endless-sb 1
  expect_err endless-sb "not on line: the server sent nothing but telnet options for 2 s"
  expect_bounded endless-sb "$base_kib"
  [ ! -e "$E2E_WORK/x.map" ] || fail "a read from a hostile server wrote a file"

  # COM-PORT answers that were never asked for set nothing: the port is refused, with the reason.
  start_fake unasked unasked
  run_tool unasked-port port --port "rfc2217://127.0.0.1:$server_port"
  expect_status unasked-port 1
  expect_out unasked-port "settings       not answered"
  expect_out unasked-port "usable         no: refused: the server answered settings that were never sent"
  run_tool unasked read --timeout 1 --port "rfc2217://127.0.0.1:$server_port" x.map
  expect_status unasked 1
  expect_err unasked "refused: the server answered settings that were never sent"
}

check_raw_socket() {
  # socket:// to a telnet server: the hint to use rfc2217://.
  start_fake telnet-only telnet-only
  run_tool telnet-only read --port "socket://127.0.0.1:$server_port" x.map
  expect_status telnet-only 1
  expect_err telnet-only "refused: the server speaks telnet (it opened with option negotiation); use rfc2217://127.0.0.1:$server_port"

  # A raw socket carries the exchange's bytes and nothing else: a read's ENQ, a send's STX and block.
  start_fake record record "$E2E_DIR/read.got"
  run_tool record read --timeout 1 --port "socket://127.0.0.1:$server_port" x.map
  expect_status record 1
  expect_eq "$(od -An -tx1 "$E2E_DIR/read.got" | tr -d ' \n')" "05" "what a read sent on a raw socket"
  start_fake record-send record "$E2E_DIR/send.got"
  run_tool record-send send --timeout 1 --port "socket://127.0.0.1:$server_port" plain.map
  expect_status record-send 1
  expect_eq "$(head -c 1 "$E2E_DIR/send.got" | od -An -tx1 | tr -d ' ')" "02" "the first byte a send sent"
  expect_eq "$(wc -c <"$E2E_DIR/send.got")" 4355 "the bytes a send sent on a raw socket"
  ! LC_ALL=C grep -q $'\xff' "$E2E_DIR/send.got" || fail "a send on a raw socket sent a telnet command"

}

check_streaming_server() {
  # The screens' R on a server that streams hex digits without end once the line is open: the read ends
  # (one block's line time waiting for a quiet line, the pause, one block's line time more waiting for an
  # answer that is no character of a block), and the program's memory stays within a few MiB of what it
  # had at the menu.
  start_fake stream stream
  e2e_start "${measured_env[@]}" "$bin" --port "rfc2217://127.0.0.1:$server_port"
  menu
  menu_kib=$(program_peak_kib)
  send_text r
  wait_for_line 9 "Upload error" 30
  peak_kib=$(program_peak_kib)
  expect_bounded "R on a streaming server" "$menu_kib"
  send_text x
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
}

check_screens() {
  # --- the program's P and R through ser2net ----------------------------------------------------------------
  start_unit screens --map "$E2E_WORK/any-bytes.map" --save "$E2E_DIR/screens/saved.map"
  start_ser2net screens rfc2217 "$unit_dir/port"
  e2e_start "$bin" --port "rfc2217://127.0.0.1:$server_port"
  menu
  load_from inverted.map
  send_text p
  wait_for_line 7 "Map successfully sent"
  send_text x
  menu
  same_file "$E2E_DIR/screens/saved.map" "$E2E_WORK/inverted.map" "the map P sent through RFC 2217"
  # R brings the unit's map (now inverted.map) in; load another first so that R must change it.
  load_from other.map
  send_text r
  wait_for_line 3 "Loading map from KD-714"
  menu
  save_as read-back.map
  same_file "$E2E_WORK/read-back.map" "$E2E_WORK/inverted.map" "the map R read through RFC 2217"
  # With the server gone: P says not on line, R fails, and the map in memory stays.
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  send_text p
  wait_for_line 3 "KD-714 not on line"
  send_text x
  menu
  send_text r
  wait_for_line 9 "Upload error"
  send_text x
  menu
  send_text q
  wait_for_exit
  expect_eq "$(exit_status)" 0 "exit status"
  expect_terminal_restored
}

# The cases, each a function check_CASE with units and servers of its own; CMakeLists.txt makes each a
# ctest entry of its own (e2e_test_net_ports.CASE), so that they run side by side.
cases=(rfc2217 rfc2217_ff raw_and_mixed refused busy dropped stopped_send fake_servers resolver_thread
  hostile_servers raw_socket streaming_server screens)
run_cases "${2:-}"
echo "ok"
