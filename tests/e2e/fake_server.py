"""Fake network serial servers, for what a real one does not do on demand.

  python3 fake_server.py KIND PORT [RECORD]

Listens on 127.0.0.1:PORT and serves one client after another:
  rate-9600   telnet: agrees to the COM-PORT-OPTION, answers every setting as asked except the rate,
              which it sets to 9600 bit/s
  no-comport  telnet: refuses the COM-PORT-OPTION (DONT)
  silent      accepts and never says anything
  option-flood  telnet options (DO, WILL, DONT, WONT of options nobody speaks) over and over, reading
              nothing
  endless-sb  opens a subnegotiation of the COM-PORT-OPTION and sends plain data in it for ever,
              reading nothing
  stream      telnet: agrees to everything and answers the settings as asked, then streams the line's
              data without end
  unasked     telnet: never takes up the COM-PORT-OPTION, but sends the answers for 4800 bit/s 8N1
  telnet-only telnet: asks for BINARY and SUPPRESS-GO-AHEAD at once, as a telnet server does
  record      plain TCP: says nothing and appends what it gets to the file RECORD (a third argument)
"""

import select
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


def answer(cmd, value):
    return bytes([IAC, SB, COM_PORT, cmd + 100]) + value + bytes([IAC, SE])


ANSWERS_4800_8N1 = (answer(1, (4800).to_bytes(4, "big")) + answer(2, bytes([8])) + answer(3, bytes([1]))
                    + answer(4, bytes([1])) + answer(5, bytes([1])))


def send_for_ever(conn, chunk, read):
    """Sends chunk over and over; reads what comes when read, else nothing."""
    while True:
        readable, writable, _ = select.select([conn] if read else [], [conn], [])
        if readable and not conn.recv(65536):
            return
        if writable:
            conn.send(chunk)


def serve(kind, conn, record):
    buf = b""
    if kind == "silent":
        while conn.recv(1024):
            pass
        return
    if kind == "record":
        with open(record, "ab", buffering=0) as out:
            while True:
                data = conn.recv(1024)
                if not data:
                    return
                out.write(data)
    if kind == "option-flood":
        send_for_ever(conn, bytes([0xFF, 0xFD, 0x63, 0xFF, 0xFB, 0x62, 0xFF, 0xFE, 0x61, 0xFF, 0xFC, 0x60]) * 1024,
                      False)
        return
    if kind == "endless-sb":
        conn.sendall(bytes([IAC, SB, COM_PORT]))
        send_for_ever(conn, b"x" * 65536, False)
        return
    if kind == "unasked":
        conn.recv(1024)
        conn.sendall(bytes([IAC, WILL, 0, IAC, DO, 0]) + ANSWERS_4800_8N1)
        while conn.recv(1024):
            pass
        return
    if kind == "telnet-only":
        conn.sendall(bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3]))
        while conn.recv(1024):
            pass
        return
    if kind == "stream":
        conn.sendall(bytes([IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3]))
        # The settings come at once on the agreement: answer them, then the line's data for ever.
        while buf.count(bytes([IAC, SE])) < 7:
            data = conn.recv(1024)
            if not data:
                return
            buf += data
        conn.sendall(ANSWERS_4800_8N1)
        send_for_ever(conn, b"D" * 65536, True)
        return
    if kind == "no-comport":
        conn.sendall(bytes([IAC, DONT, COM_PORT, IAC, WILL, 0, IAC, DO, 0]))
    else:
        conn.sendall(bytes([IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3]))
    while True:
        data = conn.recv(1024)
        if not data:
            return
        buf += data
        # Answer every COM-PORT-OPTION setting: IAC SB 44 cmd value... IAC SE.
        while True:
            start = buf.find(bytes([IAC, SB, COM_PORT]))
            end = buf.find(bytes([IAC, SE]), start + 3) if start >= 0 else -1
            if start < 0 or end < 0:
                break
            cmd, value = buf[start + 3], buf[start + 4:end]
            buf = buf[end + 2:]
            if kind != "rate-9600" or cmd > 5:
                continue
            if cmd == 1:
                value = (9600).to_bytes(4, "big")
            conn.sendall(bytes([IAC, SB, COM_PORT, cmd + 100]) + value + bytes([IAC, SE]))


def main():
    kind, port = sys.argv[1], int(sys.argv[2])
    record = sys.argv[3] if len(sys.argv) > 3 else None
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    while True:
        conn, _ = server.accept()
        try:
            serve(kind, conn, record)
        except OSError:
            pass
        conn.close()


main()
