#!/usr/bin/env bash
# The simulated unit build/kd714-unit on its own, driven over its pseudo-terminal as the program would
# drive it: what needs the real program on a real pseudo-terminal or device. A read and a send, a
# fault of a read and one of a send, the line's hang-up and return as a new pseudo-terminal, pacing,
# a line that the program opens and closes, --device, the exit statuses of the command line and the
# link that a signal removes. The exchanges, every fault, the pacing on the clock and the command line's
# messages are tested case by case in tests/unit_sim_test.cpp, on the library. Each case runs its own
# unit on its own link in its own temporary folder.
set -euo pipefail
build=${1:?usage: test_unit_protocol.sh BUILD_DIR}
unit=$(cd "$build" && pwd)/kd714-unit
[ -x "$unit" ] || { echo "no $unit"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$unit" "$work" <<'PYTHON'
import os, select, signal, subprocess, sys, time, tty

UNIT, WORK = sys.argv[1], sys.argv[2]
ENQ, HT, STX, EOT, ACK, NAK = 0x05, 0x09, 0x02, 0x04, 0x06, 0x15
BLOCK = 4354


# The map block written out here from its definition, to check the unit's against.
def pair(b):
    return b"%02X" % (b & 0xFF)


def member(s):
    if s == 255:
        return b"FFFF"
    return b"0" + bytes([0x30 + ((s >> 3) & 0x1F)]) + b"%X" % ((s & 7) * 2) + b"0"


def block_of(m):
    card, slot, groups = m
    data = b"".join(pair(c) for c in card) + b"".join(pair(s) for s in slot)
    data += b"".join(member(s) for s in groups)
    total = sum(card) + sum(slot)
    total += sum(510 if s == 255 else ((s >> 3) & 0x1F) + ((s << 5) & 0xFFFF) for s in groups)
    return data + pair(((total ^ 0xFF) & 0xFF) + 1)


def file_of(m):
    card, slot, groups = m
    return bytes(card) + bytes(slot) + bytes(groups)


DEFAULT = ([a >> 5 for a in range(1024)], [a & 31 for a in range(1024)], [255] * 64)
# A map with every kind of entry: flags, group controls, bytes 10, 13 and 26, members in slot 7,
# groups out of order.
SAMPLE = (
    [(a * 7 + 3) & 0xFF for a in range(1024)],
    [(a * 13) % 32 for a in range(1024)],
    [9, 0, 31, 255, 7, 8, 255, 1] + [255] * 48 + [10, 13, 26, 255, 255, 255, 255, 5],
)


class Port:
    """The program's end of the line: the slave side, raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.hung = False

    def write(self, data):
        for i in range(0, len(data), 512):
            chunk = data[i:i + 512]
            while chunk:
                try:
                    chunk = chunk[os.write(self.fd, chunk):]
                except BlockingIOError:
                    select.select([], [self.fd], [], 1)
                except OSError:
                    self.hung = True
                    return

    def read(self, n, timeout):
        """Up to n characters, or what came within timeout seconds; stops at a hang-up."""
        out = b""
        end = time.monotonic() + timeout
        while len(out) < n and not self.hung:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                continue
            try:
                data = os.read(self.fd, n - len(out))
            except BlockingIOError:
                continue
            except OSError:
                self.hung = True
                break
            if not data:
                self.hung = True
                break
            out += data
        return out

    def close(self):
        os.close(self.fd)


class Unit:
    def __init__(self, name, *args, files=None):
        self.dir = os.path.join(WORK, name)
        os.mkdir(self.dir)
        for fname, data in (files or {}).items():
            with open(os.path.join(self.dir, fname), "wb") as f:
                f.write(data)
        self.link = os.path.join(self.dir, "port")
        self.logname = os.path.join(self.dir, "unit.log")
        with open(self.logname, "w") as err:
            self.proc = subprocess.Popen([UNIT, "--link", self.link, *args], cwd=self.dir,
                                         stdout=subprocess.PIPE, stderr=err)
        self.first = self.proc.stdout.readline().decode()

    def path(self, fname):
        return os.path.join(self.dir, fname)

    def port(self):
        return Port(self.link)

    def log(self):
        with open(self.logname) as f:
            return f.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(10)
        self.rest = self.proc.stdout.read().decode()
        return rc


failures = []


def reads(proc):
    """The bytes a process has read so far (the kernel's count): the unit reads its line and nothing else
    while it serves, so a change means that it has taken what came on the line."""
    with open(f"/proc/{proc.pid}/io") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("rchar:"))


def wait_for(condition, timeout=10):
    """Waits until condition() holds, looking every 10 ms; whether it came within the time-out."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def check(case, ok, what):
    if not ok:
        failures.append(f"{case}: {what}")
        print(f"FAIL {case}: {what}")


def read_map(port):
    """A whole read: ENQ, HT, STX and the block. Returns the block, or None with the reason."""
    port.write(bytes([ENQ]))
    got = port.read(1, 10)
    if got != bytes([ENQ]):
        return None, f"answer to ENQ {got!r}"
    port.write(bytes([HT]))
    got = port.read(1 + BLOCK, 15)
    if got[:1] != bytes([STX]) or len(got) != 1 + BLOCK:
        return None, f"{len(got)} characters after HT, first {got[:1]!r}"
    return got[1:], ""


def send_map(port, data):
    port.write(bytes([STX]) + data)
    return port.read(1, 15)


def sums_to_zero(block):
    data = [int(block[i:i + 2], 16) for i in range(0, BLOCK, 2)]
    return sum(data) % 256 == 0


# --- reads: the unit's map, as the program expects it --------------------------------------------------
for case, args, files, expected in [
    ("read default map", [], {}, DEFAULT),
    ("read --map file", ["--map", "unit.map"], {"unit.map": file_of(SAMPLE)}, SAMPLE),
]:
    u = Unit(case.replace(" ", "_"), *args, files=files)
    check(case, u.first.startswith("KD-714 unit on /dev/pts/"), f"first line {u.first!r}")
    p = u.port()
    for attempt in (1, 2):  # one run serves many exchanges
        block, why = read_map(p)
        check(case, block == block_of(expected), f"read {attempt}: block differs {why}")
    p.close()
    check(case, DEFAULT != expected or block_of(DEFAULT)[-2:] == b"80", "default checksum is not 80")
    check(case, u.stop() == 0, "exit status after SIGTERM")
    check(case, not os.path.lexists(u.link), "link left behind")
    log = u.log()
    check(case, log.count("read  ENQ -> ENQ") == 2 and log.count("read  HT -> STX and the map block") == 2,
          f"log: {log}")

# --- sends: what the unit answers and takes (a sound block, a faulty one, and a fault of a send) ---------
good = block_of(SAMPLE)
bad_sum = good[:-1] + (b"0" if good[-1:] != b"0" else b"1")
for case, args, data, answer, taken in [
    ("send sound block", [], good, bytes([EOT]), True),
    ("send bad checksum", [], bad_sum, bytes([NAK]), False),
    ("send --reply 0x06", ["--reply", "0x06"], good, bytes([ACK]), True),
]:
    u = Unit(case.replace(" ", "_"), "--save", "saved.map", *args)
    p = u.port()
    got = send_map(p, data)
    check(case, got == answer, f"answer {got!r}, wanted {answer!r}")
    saved = u.path("saved.map")
    if taken:
        check(case, os.path.exists(saved) and open(saved, "rb").read() == file_of(SAMPLE), "saved file")
    else:
        check(case, not os.path.exists(saved), "a faulty block was saved")
    block, why = read_map(p)
    check(case, block == block_of(SAMPLE if taken else DEFAULT), f"map after the send {why}")
    p.close()
    u.stop()
    check(case, "send  STX and 4354 characters" in u.log(), f"log: {u.log()}")

# --- a fault of a read -----------------------------------------------------------------------------------
u = Unit("bad_checksum", "--bad-checksum")
p = u.port()
p.write(bytes([ENQ]))
p.read(1, 10)
p.write(bytes([HT]))
got = p.read(1 + BLOCK, 15)
check("--bad-checksum", len(got) == 1 + BLOCK and got[1:-2] == block_of(DEFAULT)[:-2], "data differs")
check("--bad-checksum", len(got) == 1 + BLOCK and not sums_to_zero(got[1:]), "the checksum passes")
p.close()
u.stop()

# --- hang-up: the line closes mid-block and comes back as a new pseudo-terminal ------------------------
for case, request in [("--hang-up-after 50 read", bytes([HT]))]:
    u = Unit(case.replace(" ", "_").replace("-", ""), "--hang-up-after", "50")
    first = os.readlink(u.link)
    p = u.port()
    p.write(request)
    got = p.read(1 + BLOCK, 10)
    if request[0] == HT:
        # A pseudo-terminal drops what its slave end has not read yet when the master closes, so the test
        # may see any first part of the 51 characters, even none; the unit's log tells that all of them
        # went out before the line closed.
        sent = bytes([STX]) + block_of(DEFAULT)[:50]
        check(case, sent.startswith(got), f"{len(got)} characters, not the first of the block")
    else:
        check(case, got == b"", f"answer {got!r}")
        p.read(1, 1)
    check(case, p.hung, "the program's end did not see the hang-up")
    p.close()
    # The unit is held while the test tries the line, so a slow machine cannot run past its time off line.
    u.proc.send_signal(signal.SIGSTOP)
    try:
        Port(u.link).close()
        check(case, False, "the line opened while the unit was off line")
    except OSError:
        pass
    u.proc.send_signal(signal.SIGCONT)
    back = None
    deadline = time.monotonic() + 30
    while back is None and time.monotonic() < deadline:
        time.sleep(0.1)
        try:
            back = Port(u.link)
        except OSError:
            pass
    check(case, back is not None, "the line did not come back")
    if back:
        back.write(bytes([ENQ]))
        check(case, back.read(1, 10) == bytes([ENQ]), "no answer after the line came back")
        back.close()
    u.stop()
    check(case, "KD-714 unit on /dev/pts/" in u.rest, f"no new line announced: {u.rest!r}")
    check(case, "hung up" in u.log() and "line open again" in u.log(), u.log())
    if request[0] == HT:
        check(case, "hung up after 50 characters of the block" in u.log(), u.log())

# --- pace: characters at 4800 bit/s ------------------------------------------------------------------
u = Unit("pace", "--pace", "--stop-after", "480")
p = u.port()
t0 = time.monotonic()
p.write(bytes([HT]))
got = p.read(481, 15)
took = time.monotonic() - t0
check("--pace read", len(got) == 481 and took >= 0.9, f"{len(got)} characters in {took:.2f} s")
t0 = time.monotonic()
p.write(bytes([STX]) + good[:480] + bytes([ENQ]))
got = p.read(1, 15)
took = time.monotonic() - t0
check("--pace send", got == bytes([ENQ]) and took >= 0.9, f"{got!r} after {took:.2f} s")
p.close()
u.stop()
# --pace-rate: paced too, at its own rate (how much faster is the library's test, on its clock).
u = Unit("pace_rate", "--pace-rate", "48000", "--stop-after", "480")
p = u.port()
t0 = time.monotonic()
p.write(bytes([HT]))
got = p.read(481, 15)
took = time.monotonic() - t0
check("--pace-rate read", len(got) == 481 and took >= 0.09, f"{len(got)} characters in {took:.2f} s")
p.close()
u.stop()
check("--pace-rate", " --pace-rate 48000 --stop-after 480" in u.log().splitlines()[0], u.log())

# --- a program that flushes the line as it opens and closes it (ser2net does each time): a flush that
# throws nothing away is no news in the log; one that cuts a send short is ---------------------------------
import termios
u = Unit("flush", "--pace")
for _ in range(3):
    # The unit learns of a flush on its next read (packet mode tells it): each flush is behind it before
    # the next step, as the program's own writes come after the flushes of its opening.
    before = reads(u.proc)
    fd = os.open(u.link, os.O_RDWR | os.O_NOCTTY)
    termios.tcflush(fd, termios.TCIOFLUSH)
    os.close(fd)
    check("idle flush", wait_for(lambda: reads(u.proc) > before), "the unit did not read the flush")
p = u.port()
check("idle flush", read_map(p)[0] == block_of(DEFAULT), "a read after the flushes")
before = reads(u.proc)
p.write(bytes([STX]) + good[:1000])
# Once the unit has taken a few characters of the block, the program throws the rest away.
check("idle flush", wait_for(lambda: reads(u.proc) >= before + 20), "the unit took nothing of the block")
termios.tcflush(p.fd, termios.TCOFLUSH)
check("idle flush", wait_for(lambda: "the program threw away" in u.log()), u.log())
p.close()
u.stop()
check("idle flush", u.log().count("the program threw away what it had not sent yet") == 1, u.log())

# --- the program opens and closes its port between exchanges: the unit neither fails nor spins ---------
# Spinning shows as a process that is running whenever it is looked at, or that wakes again and again;
# neither depends on how loaded the machine is (its CPU time is the benchmark's to measure).
u = Unit("reopen")
p = u.port()
check("reopen", read_map(p)[0] == block_of(DEFAULT), "first read")
p.close()
def wakeups_and_state(pid):
    status = dict(l.split(":", 1) for l in open(f"/proc/{pid}/status") if ":" in l)
    state = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]
    return int(status["voluntary_ctxt_switches"]), state
time.sleep(0.2)
before, _ = wakeups_and_state(u.proc.pid)
time.sleep(1.0)
after, state = wakeups_and_state(u.proc.pid)
check("reopen", state == "S" and after - before <= 20,
      f"while no program holds the line the unit is {state!r} and woke {after - before} times in 1 s")
p = u.port()
check("reopen", read_map(p)[0] == block_of(DEFAULT), "read after reopening")
p.close()
check("reopen", u.stop() == 0, "exit status")

# --- --device: a serial device (here the slave side of a pseudo-terminal of our own, whose master side
# stands for the program's end of the cable) ----------------------------------------------------------
import pty, termios
master, slave = pty.openpty()
device = os.ttyname(slave)
os.close(slave)
log = open(os.path.join(WORK, "device.log"), "w")
proc = subprocess.Popen([UNIT, "--device", device], stdout=subprocess.PIPE, stderr=log)
check("--device", proc.stdout.readline().decode() == f"KD-714 unit on {device}\n", "first line")
far = Port(device)  # only to read the settings the unit left on the device
attrs = termios.tcgetattr(far.fd)
far.close()
check("--device", attrs[4] == termios.B4800 and attrs[5] == termios.B4800, "not 4800 bit/s")
check("--device", attrs[2] & termios.CSIZE == termios.CS8 and not attrs[2] & (termios.PARENB | termios.CSTOPB),
      "not 8N1")
check("--device", not attrs[3] & (termios.ICANON | termios.ECHO), "not raw")
r = subprocess.run([UNIT, "--device", device], capture_output=True, text=True, timeout=10)
check("--device busy", r.returncode == 1 and "busy" in r.stderr, f"a second unit: {r.returncode} {r.stderr!r}")
os.set_blocking(master, False)
tty.setraw(master)
cable = Port.__new__(Port)
cable.fd, cable.hung = master, False
block, why = read_map(cable)
check("--device", block == block_of(DEFAULT), f"read over the device {why}")
check("--device", send_map(cable, good) == bytes([EOT]), "send over the device")
# The far end goes away for good (a pulled adapter): the unit says so and ends, without spinning.
os.close(master)
try:
    rc = proc.wait(5)
except subprocess.TimeoutExpired:
    proc.kill()
    rc = None
log.close()
check("--device gone", rc == 1, f"exit status {rc}")
check("--device gone", "the line has gone" in open(os.path.join(WORK, "device.log")).read(), "no reason logged")

# --- --device: the device gets its own settings back when the unit ends; a driver that does not take
# 4800 bit/s 8N1 is refused ------------------------------------------------------------------------------
master, slave = pty.openpty()
device = os.ttyname(slave)
odd = termios.tcgetattr(slave)  # cooked, echoing, with flow control, 1200 bit/s, two stop bits
odd[0], odd[1] = termios.ICRNL | termios.IXON, termios.OPOST | termios.ONLCR
odd[2] = termios.CS8 | termios.CREAD | termios.CSTOPB
odd[3] = termios.ICANON | termios.ECHO | termios.ISIG
odd[4] = odd[5] = termios.B1200
termios.tcsetattr(slave, termios.TCSANOW, odd)
odd = termios.tcgetattr(slave)
proc = subprocess.Popen([UNIT, "--device", device], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
check("--device restore", proc.stdout.readline().decode() == f"KD-714 unit on {device}\n", "first line")
held = termios.tcgetattr(slave)
check("--device restore", held[4] == termios.B4800 and not held[3] & termios.ICANON, "not raw while served")
proc.send_signal(signal.SIGINT)
rc = proc.wait(10)
after = termios.tcgetattr(slave)
odd[2] |= termios.HUPCL  # the unit's close drops DTR, also with the old settings
check("--device restore", rc == 0 and after == odd, f"status {rc}, settings {after} instead of {odd}")
# Locking a terminal's rate (as a driver that cannot do 4800 bit/s keeps its own) needs privilege.
if os.geteuid() == 0:
    import fcntl, struct
    lock_settings = getattr(termios, "TIOCSLCKTRMIOS", 0x5457)
    fcntl.ioctl(slave, lock_settings, struct.pack("=IIIIB19s", 0, 0, termios.CBAUD | termios.CSIZE, 0, 0, bytes(19)))
    proc = subprocess.Popen([UNIT, "--device", device], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        _, err = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:  # it took the device and serves
        proc.kill()
        _, err = proc.communicate()
    check("--device refused", proc.returncode == 1 and
          f"{device}: the driver did not take raw mode at 4800 bit/s 8N1" in err, f"{proc.returncode} {err!r}")
    check("--device refused", termios.tcgetattr(slave) == odd, "the device's settings changed")
    fcntl.ioctl(slave, lock_settings, bytes(36))
os.close(slave)
os.close(master)

# --- the command line ----------------------------------------------------------------------------------
def run(*args, cwd=WORK):
    r = subprocess.run([UNIT, *args], cwd=cwd, capture_output=True, text=True, timeout=10)
    return r.returncode, r.stdout, r.stderr

rc, out, err = run("--help")
check("--help", rc == 0 and "Usage: kd714-unit" in out and "--hang-up-after N" in out, out + err)
# The exit statuses: 2 for a command line that is not understood, 1 for a unit that cannot start.
for args, status, text in [
    (["--reply", "300"], 2, "--reply wants a byte"),
    (["--bogus"], 2, "unknown option --bogus"),
    (["--link", "a", "--device", "b"], 2, "exclude each other"),
    (["--map", "missing.map"], 1, "missing.map"),
    (["--map", "short.map"], 1, "not a map file (2111 bytes"),
    (["--device", "/nonexistent/tty"], 1, "no such device"),
    (["--device", "short.map"], 1, "not a serial device"),
    (["--link", "plain"], 1, "exists and is not a symbolic link"),
]:
    with open(os.path.join(WORK, "short.map"), "wb") as f:
        f.write(b"\0" * 2111)
    with open(os.path.join(WORK, "plain"), "w") as f:
        f.write("keep")
    rc, out, err = run(*args)
    check(" ".join(args), rc == status and text in err, f"status {rc}, {err!r}")
check("--link plain", open(os.path.join(WORK, "plain")).read() == "keep", "a plain file was replaced")

# A stale link from an earlier run is taken over.
os.symlink("/dev/null", os.path.join(WORK, "stale"))
proc = subprocess.Popen([UNIT, "--link", os.path.join(WORK, "stale")], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
line = proc.stdout.readline().decode()
check("stale link", os.readlink(os.path.join(WORK, "stale")) == line.split()[-1], "the link was not taken over")
proc.send_signal(signal.SIGINT)
check("stale link", proc.wait(10) == 0 and not os.path.lexists(os.path.join(WORK, "stale")), "SIGINT")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
PYTHON
