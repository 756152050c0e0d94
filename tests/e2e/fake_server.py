"""Fake network serial servers, for what a real one does not do on demand.

  python3 fake_server.py KIND PORT

Listens on 127.0.0.1:PORT and serves one client after another:
  rate-9600   telnet: agrees to the COM-PORT-OPTION, answers every setting as asked except the rate,
              which it sets to 9600 bit/s
  no-comport  telnet: refuses the COM-PORT-OPTION (DONT)
  silent      accepts and never says anything
"""

import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


def serve(kind, conn):
    buf = b""
    if kind == "silent":
        while conn.recv(1024):
            pass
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
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    while True:
        conn, _ = server.accept()
        try:
            serve(kind, conn)
        except OSError:
            pass
        conn.close()


main()
