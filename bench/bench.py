#!/usr/bin/env python3
"""The project's benchmark: each figure beside the reference it is compared with, both measured here.

Usage: bench.py BUILD_DIR JSON_OUT

1. Line-time efficiency against kd714-unit --pace: R and P in the program, kd714 read and kd714 send,
   each divided by its line time; kd714 send to 1, 4 and 8 paced units at once against one.
   Through ser2net in RFC 2217 mode (when it is installed): kd714 send to one paced unit against its
   line time, to eight at once against one, and the CPU of a send awaiting its time-out.
2. Terminal traffic of the program on an 80 x 25 pseudo-terminal, beside a full repaint (Ctrl-L) of
   the same screen.
3. CPU while waiting, from the process's own accounting (/proc/PID/schedstat), over 10 s.
4. Start-up to the complete first menu, peak resident memory of a session, and show, check and diff
   as whole processes against cmp of the same files.
5. The fleet: kd714 fleet status of 8 and 32 paced units behind ser2net against one unit's read through
   it, of 8 with one more that never answers, and the peak resident memory of a status of 128 units;
   kd714 fleet apply to 32 paced units behind ser2net at once against one unit's read, send and
   verify, and eight at a time against four applies to eight. kd714 fleet status of 128 and of 512 units
   on local pseudo-terminals against one unit's kd714 read, with its peak resident memory.

Usage: bench.py BUILD_DIR JSON_OUT [SECTION...] runs only the sections named (start, traffic, waiting,
line, network, fleet, fleet_local, fleet_apply).
"""
import json
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl

BITS_PER_CHAR = 10
RATE = 4800
BLOCK = 4354  # the map block: card, slot and group information and the checksum pair
READ_PAUSE = 1.0  # R waits this long between its request and the unit's answer
QUIET = 0.1  # every exchange first waits this long for a quiet line

build = os.path.abspath(sys.argv[1])
json_out = sys.argv[2]
kd714 = os.path.join(build, "kd714")
unit_bin = os.path.join(build, "kd714-unit")
work = tempfile.mkdtemp(prefix="kd714-bench.")
rows = []
units = []  # the simulated units still running, stopped at the end whatever ends the run
servers = []  # the same for the ser2net servers


def line_time(chars, pause=0.0):
    return chars * BITS_PER_CHAR / RATE + pause


def row(section, name, value, unit, reference, ref_label, target=None, ratio=None, ok=None):
    r = {"section": section, "name": name, "value": value, "unit": unit, "reference": reference,
         "reference_label": ref_label}
    if ratio is not None:
        r["ratio"] = ratio
    if target is not None:
        r["target"] = target
        r["met"] = ok
    rows.append(r)
    sys.stderr.write(f"  {name}: {value:.4g} {unit}\n")


class Unit:
    def __init__(self, name, *args):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.port = os.path.join(self.dir, "port")
        self.log_path = os.path.join(self.dir, "log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([unit_bin, "--link", self.port, *args], stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        units.append(self)
        for _ in range(200):
            if os.path.islink(self.port):
                return
            time.sleep(0.01)
        raise RuntimeError(f"unit {name} did not start")

    def wait_log(self, text, limit=30.0):
        """Waits until a line of the unit's log holds text."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            with open(self.log_path) as f:
                if any(text in line for line in f):
                    return
            time.sleep(0.01)
        raise RuntimeError(f"{text!r} did not appear in the log of the unit in {self.dir}")

    def stop(self):
        units.remove(self)
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Ser2net:
    """ser2net in the foreground in front of units, in RFC 2217 mode, one free port of 127.0.0.1 each."""

    def __init__(self, name, units_served):
        self.ports = [free_port() for _ in units_served]
        config = os.path.join(work, f"{name}.yaml")
        with open(config, "w") as f:
            f.write("%YAML 1.1\n---\n")
            for i, (u, port) in enumerate(zip(units_served, self.ports)):
                f.write(f"connection: &{name}{i}\n"
                        f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                        f"  connector: serialdev,{os.path.realpath(u.port)},4800n81,local\n")
        self.proc = subprocess.Popen(["ser2net", "-n", "-d", "-c", config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        servers.append(self)
        end = time.monotonic() + 10
        while not all(self.listening(p) for p in self.ports):
            if time.monotonic() > end:
                raise RuntimeError("ser2net did not listen")
            time.sleep(0.02)

    @staticmethod
    def listening(port):
        out = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True).stdout
        return bool(out.strip())

    def urls(self):
        return [f"rfc2217://127.0.0.1:{p}" for p in self.ports]

    def stop(self):
        servers.remove(self)
        self.proc.terminate()
        self.proc.wait()


def proc_cpu_ns(pid):
    """The CPU time the process has had, in nanoseconds, from the kernel's own accounting."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


class Program:
    """build/kd714 on a pseudo-terminal of 80 x 25; every byte it writes is counted."""

    def __init__(self, port=None, env_extra=None):
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("TMUX", None)
        if port:
            env["KD714_PORT"] = port
        if env_extra:
            env.update(env_extra)
        self.t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve(kd714, [kd714], env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.out = bytearray()
        self.status = None

    def read_for(self, quiet=0.3, limit=30.0):
        """Reads until nothing has come for quiet seconds; returns what came."""
        got = bytearray()
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], quiet)
            if not r:
                break
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                break
            if not data:
                break
            got += data
        self.out += got
        return bytes(got)

    def wait_text(self, text, limit=60.0):
        """Reads until text has appeared in the output since the call; returns the time it appeared."""
        text = text.encode()
        seen = bytearray()
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], 0.5)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                seen += data
                self.out += data
                if text in seen:
                    return time.monotonic()
        raise RuntimeError(f"{text!r} did not appear")

    def key(self, data):
        os.write(self.fd, data if isinstance(data, bytes) else data.encode())

    def cpu_ns(self):
        return proc_cpu_ns(self.pid)

    def quit(self):
        self.key(b"q")
        _, self.status = os.waitpid(self.pid, 0)
        self.read_for(0.1, 1)
        os.close(self.fd)


def median(values):
    return statistics.median(values)


# ---- 1. line-time efficiency
def bench_line():
    sys.stderr.write("line-time efficiency\n")
    # P in the program: from the key to "Map successfully sent".
    u = Unit("p", "--pace")
    p = Program(u.port)
    p.wait_text("Select an option :-")
    p.read_for(0.2)
    t = time.monotonic()
    p.key("p")
    done = p.wait_text("Map successfully sent")
    lt = line_time(1 + BLOCK + 1, QUIET)
    row("line", "P in the program", done - t, "s", lt, "line time (STX, block, EOT) + quiet", 1.01, (done - t) / lt,
        (done - t) / lt <= 1.01)
    p.key(" ")
    p.wait_text("Select an option :-")
    # R in the program: from the key to the menu again, the map read.
    t = time.monotonic()
    p.key("r")
    done = p.wait_text("Select an option :-")
    lt = line_time(1 + 1 + 1 + 1 + BLOCK, QUIET + READ_PAUSE)
    row("line", "R in the program", done - t, "s", lt, "line time (ENQ, ENQ, HT, STX, block) + quiet, pause", 1.01,
        (done - t) / lt, (done - t) / lt <= 1.01)
    p.quit()
    u.stop()

    mapfile = os.path.join(work, "default.map")
    u = Unit("read", "--pace")
    t = time.monotonic()
    subprocess.run([kd714, "read", "--port", u.port, os.path.join(work, "read.map")], check=True,
                   stderr=subprocess.DEVNULL)
    el = time.monotonic() - t
    lt = line_time(1 + 1 + 1 + 1 + BLOCK, QUIET + READ_PAUSE)
    row("line", "kd714 read", el, "s", lt, "line time (ENQ, ENQ, HT, STX, block) + quiet, pause", 1.01, el / lt,
        el / lt <= 1.01)
    u.stop()
    one = None
    for n in (1, 4, 8):
        units = [Unit(f"send{n}-{i}", "--pace") for i in range(n)]
        args = [kd714, "send"]
        for x in units:
            args += ["--port", x.port]
        t = time.monotonic()
        subprocess.run(args + [mapfile], check=True, stderr=subprocess.DEVNULL)
        el = time.monotonic() - t
        for x in units:
            x.stop()
        if n == 1:
            one = el
            lt = line_time(1 + BLOCK + 1, QUIET)
            row("line", "kd714 send", el, "s", lt, "line time (STX, block, EOT) + quiet", 1.01, el / lt,
                el / lt <= 1.01)
        else:
            row("line", f"kd714 send to {n} units at once", el, "s", one, "kd714 send to one unit", 1.02,
                el / one, el / one <= 1.02)


def bench_network():
    if shutil.which("ser2net") is None or shutil.which("ss") is None:
        sys.stderr.write("network ports: ser2net or ss is not installed, skipped\n")
        return
    sys.stderr.write("network ports through ser2net (RFC 2217)\n")
    mapfile = os.path.join(work, "default.map")
    one = None
    for n in (1, 8):
        served = [Unit(f"net{n}-{i}", "--pace") for i in range(n)]
        server = Ser2net(f"net{n}", served)
        args = [kd714, "send"]
        for url in server.urls():
            args += ["--port", url]
        t = time.monotonic()
        subprocess.run(args + [mapfile], check=True, stderr=subprocess.DEVNULL)
        el = time.monotonic() - t
        server.stop()
        for x in served:
            x.stop()
        if n == 1:
            one = el
            lt = line_time(1 + BLOCK + 1, QUIET)
            row("line", "kd714 send through ser2net", el, "s", lt, "line time (STX, block, EOT) + quiet", 1.02,
                el / lt,
                el / lt <= 1.02)
        else:
            row("line", f"kd714 send through ser2net to {n} units at once", el, "s", one,
                "kd714 send through ser2net to one unit", 1.02, el / one, el / one <= 1.02)
    u = Unit("net-noreply", "--no-reply")
    server = Ser2net("net-noreply", [u])
    proc = subprocess.Popen([kd714, "send", "--port", server.urls()[0], "--timeout", "60", mapfile],
                            stderr=subprocess.DEVNULL)
    u.wait_log("-> no reply (--no-reply)")
    c0 = proc_cpu_ns(proc.pid)
    time.sleep(WAIT)
    cpu = (proc_cpu_ns(proc.pid) - c0) / 1e9
    proc.send_signal(signal.SIGINT)
    proc.wait()
    server.stop()
    u.stop()
    row("waiting", "kd714 send through ser2net awaiting its time-out, 10 s", cpu, "s", 0.01, "target", 0.01,
        None, cpu < 0.01)


def bench_fleet():
    if shutil.which("ser2net") is None or shutil.which("ss") is None:
        sys.stderr.write("fleet: ser2net or ss is not installed, skipped\n")
        return
    sys.stderr.write("fleet status through ser2net (RFC 2217)\n")
    mapfile = os.path.join(work, "default.map")

    def inventory(name, ports):
        folder = os.path.join(work, name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "units.toml")
        with open(path, "w") as f:
            for i, port in enumerate(ports):
                f.write(f'[unit.u{i}]\nport = "{port}"\nmap = "{mapfile}"\n')
        return path

    def status(path, *extra):
        """The time and peak resident memory (MiB) of one kd714 fleet status, and its exit status."""
        t = time.monotonic()
        proc = subprocess.Popen([kd714, "fleet", "status", "--quiet", "--units", path, *extra],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, code, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(code)
        return time.monotonic() - t, usage.ru_maxrss / 1024, proc.returncode

    # One paced unit's read through ser2net: the reference.
    u = Unit("fleet-one", "--pace")
    server = Ser2net("fleet-one", [u])
    t = time.monotonic()
    subprocess.run([kd714, "read", "--quiet", "--port", server.urls()[0], os.path.join(work, "one.map")],
                   check=True, stderr=subprocess.DEVNULL)
    one = time.monotonic() - t
    server.stop()
    u.stop()
    for n in (8, 32):
        served = [Unit(f"fleet{n}-{i}", "--pace") for i in range(n)]
        server = Ser2net(f"fleet{n}", served)
        el, _, code = status(inventory(f"fleet{n}", server.urls()))
        if code != 0:
            raise RuntimeError(f"fleet status of {n} units: status {code}")
        row("fleet", f"kd714 fleet status of {n} paced units behind ser2net", el, "s", one,
            "kd714 read of one through ser2net", 1.02, el / one, el / one <= 1.02)
        if n == 8:
            # One more that never answers costs its own time-out, never the others' time.
            mute = Unit("fleet-mute", "--no-answer")
            el, _, code = status(inventory("fleet8-mute", server.urls() + [mute.port]), "--timeout", "5")
            if code != 1:
                raise RuntimeError(f"fleet status with a unit that never answers: status {code}")
            row("fleet", "the same with a ninth that never answers (--timeout 5)", el, "s", one,
                "kd714 read of one through ser2net", 1.02, el / one, el / one <= 1.02)
            mute.stop()
        server.stop()
        for x in served:
            x.stop()
    def peak_memory(path):
        """The peak resident memory (MiB) of kd714 fleet status --json, from its own /proc entry once its
        work is done: its answer goes into a pipe of one page that is read only after the look, so the
        process waits there, whole, until then."""
        proc = subprocess.Popen([kd714, "fleet", "status", "--quiet", "--json", "--units", path],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        fcntl.fcntl(proc.stdout.fileno(), 1031, 4096)  # F_SETPIPE_SZ
        select.select([proc.stdout], [], [], 60)
        time.sleep(0.2)
        with open(f"/proc/{proc.pid}/status") as f:
            hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        out = proc.stdout.read()
        if proc.wait() != 0 or len(out) <= 4096:
            raise RuntimeError(f"fleet status --json for the memory: status {proc.returncode}, {len(out)} bytes")
        return hwm / 1024

    # Memory: 128 units on pseudo-terminals at once, beside 16.
    many = [Unit(f"fleet128-{i}") for i in range(128)]
    base = peak_memory(inventory("fleet16", [x.port for x in many[:16]]))
    mib = peak_memory(inventory("fleet128", [x.port for x in many]))
    row("fleet", "peak resident memory of kd714 fleet status of 128 units", mib, "MiB", base, "the same of 16")
    row("fleet", "what 112 more units add to it", mib - base, "MiB", 6, "target", 6, None, mib - base < 6)
    for x in many:
        x.stop()


def bench_fleet_local():
    """kd714 fleet status of many units on local pseudo-terminals, unpaced, against one unit's read: every
    port claims its device against one look at the other processes' open devices, and the run makes room
    for its open files."""
    sys.stderr.write("fleet status of local units\n")
    mapfile = os.path.join(work, "default.map")
    folder = os.path.join(work, "fleet-local")
    os.makedirs(folder, exist_ok=True)
    one = Unit("local-one")
    t = time.monotonic()
    subprocess.run([kd714, "read", "--quiet", "--port", one.port, os.path.join(folder, "one.map")], check=True,
                   stderr=subprocess.DEVNULL)
    reference = time.monotonic() - t
    one.stop()
    started = []
    for n in (128, 512):
        started += [Unit(f"local-{i}") for i in range(len(started), n)]
        inventory = os.path.join(folder, f"units{n}.toml")
        with open(inventory, "w") as f:
            for i, u in enumerate(started):
                f.write(f'[unit.u{i}]\nport = "{u.port}"\nmap = "{mapfile}"\n')
        t = time.monotonic()
        proc = subprocess.Popen([kd714, "fleet", "status", "--quiet", "--units", inventory],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, code, usage = os.wait4(proc.pid, 0)
        el = time.monotonic() - t
        err = proc.stderr.read().decode()
        if os.waitstatus_to_exitcode(code) != 0:
            raise RuntimeError(f"fleet status of {n} local units: status {os.waitstatus_to_exitcode(code)}: {err}")
        row("fleet", f"kd714 fleet status of {n} local units", el, "s", reference,
            "kd714 read of one local unit", 1.05, el / reference, el / reference <= 1.05)
        mib = usage.ru_maxrss / 1024
        row("fleet", f"peak resident memory of kd714 fleet status of {n} local units", mib, "MiB", 32, "target", 32,
            None, mib < 32)
    for u in started:
        u.stop()


def bench_fleet_apply():
    """kd714 fleet apply of 32 paced units behind ser2net, at once and eight at a time."""
    if shutil.which("ser2net") is None or shutil.which("ss") is None:
        sys.stderr.write("fleet apply: ser2net or ss is not installed, skipped\n")
        return
    sys.stderr.write("fleet apply through ser2net (RFC 2217)\n")
    n = 32
    served = [Unit(f"fleet-{i}", "--pace") for i in range(n)]
    server = Ser2net("fleet", served)
    urls = server.urls()
    folder = os.path.join(work, "fleet")
    os.makedirs(folder, exist_ok=True)
    maps = {"a": os.path.join(folder, "a.map"), "b": os.path.join(folder, "b.map")}
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "examples", "studio.map"),
                maps["a"])
    subprocess.run([kd714, "import", "-", maps["b"]], input=b"panel 1 switch 1 plain source 2 destination 1\n",
                   check=True)
    inventory = os.path.join(folder, "units.toml")
    plan = os.path.join(folder, "change.plan")

    def plan_and_apply(name, chosen, *apply_args):
        """Every unit's map is name's; plans for the chosen units (all when empty), then times the apply."""
        with open(inventory, "w") as f:
            for i, url in enumerate(urls):
                f.write(f'[unit.u{i}]\nport = "{url}"\nmap = "{name}.map"\n')
        planned = subprocess.run([kd714, "fleet", "plan", "--units", inventory, "--output", plan, *chosen],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if planned.returncode != 1:
            raise RuntimeError(f"fleet plan: {planned.stderr.decode()}")
        t = time.monotonic()
        applied = subprocess.run([kd714, "fleet", "apply", "--units", inventory, plan, *apply_args],
                                 stderr=subprocess.PIPE)
        el = time.monotonic() - t
        if applied.returncode != 0:
            raise RuntimeError(f"fleet apply: {applied.stderr.decode()}")
        return el

    # One unit's read, send and verify, as the commands do them, one after the other.
    t = time.monotonic()
    subprocess.run([kd714, "read", "--port", urls[0], os.path.join(folder, "read.map")], check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run([kd714, "send", "--verify", "--port", urls[0], maps["b"]], check=True, stderr=subprocess.DEVNULL)
    one = time.monotonic() - t
    every = plan_and_apply("a", [])
    row("fleet", f"kd714 fleet apply to {n} paced units behind ser2net", every, "s", one,
        "kd714 read, then send --verify, to one unit", 1.02, every / one, every / one <= 1.02)
    batched = plan_and_apply("b", [], "--batch", "8")
    batch = plan_and_apply("a", [f"u{i}" for i in range(8)])
    row("fleet", f"kd714 fleet apply --batch 8 of the same {n} units", batched, "s", 4 * batch,
        "4 x fleet apply to 8 units", 1.02, batched / (4 * batch), batched / (4 * batch) <= 1.02)
    server.stop()
    for x in served:
        x.stop()


# ---- 2. terminal traffic
def repaint(p):
    p.key(b"\x0c")
    return len(p.read_for(0.3))


def traffic_of(p, name, *keys):
    """Sends the keys one after the other and records the bytes the program writes for them, beside a full
    repaint of the screen they end on."""
    got = 0
    for k in keys:
        p.key(k)
        got += len(p.read_for(0.5))
    row("traffic", name, got, "bytes", repaint(p), "full repaint")


def bench_traffic():
    sys.stderr.write("terminal traffic\n")
    p = Program(os.path.join(work, "no-such-port"))
    p.wait_text("Select an option :-")
    first = len(p.out) + len(p.read_for(0.3))
    full = repaint(p)
    row("traffic", "first menu", first, "bytes", full, "full repaint")

    p.key("x")
    ignored = len(p.read_for(0.3))
    row("traffic", "an ignored menu key", ignored, "bytes", full, "full repaint", 16, None, ignored <= 16)

    traffic_of(p, "opening the panel editor", "e")
    moves = []
    for _ in range(32):
        p.key(b"\x1b[C")
        moves.append(len(p.read_for(0.25)))
    m = median(moves)
    full = repaint(p)
    row("traffic", "an arrow move (median of 32)", m, "bytes", full, "full repaint", 80, None, m <= 80)
    traffic_of(p, "an S command with a number", "s", "12")
    p.key("q")
    p.read_for(0.4)
    traffic_of(p, "opening the group editor", "g")
    traffic_of(p, "a member entry", "c", "5\r")
    p.key("q")
    p.read_for(0.4)
    p.quit()


# ---- 3. waiting CPU
WAIT = 10.0


def measure_wait(p):
    c0 = p.cpu_ns()
    time.sleep(WAIT)
    return (p.cpu_ns() - c0) / 1e9


def bench_waiting():
    sys.stderr.write("waiting CPU\n")
    p = Program(os.path.join(work, "no-such-port"))
    p.wait_text("Select an option :-")
    cpu = measure_wait(p)
    row("waiting", "on the menu, 10 s", cpu, "s", 0.01, "target", 0.01, None, cpu < 0.01)
    p.quit()

    u = Unit("noreply", "--no-reply")
    p = Program(u.port)
    p.wait_text("Select an option :-")
    p.key("p")
    p.wait_text("Awaiting confirmation")
    cpu = measure_wait(p)
    row("waiting", "awaiting a reply that never comes, 10 s", cpu, "s", 0.01, "target", 0.01, None, cpu < 0.01)
    p.key(" ")
    p.wait_text("Select an option :-")
    p.quit()
    u.stop()

    u = Unit("noreply2", "--no-reply")
    mapfile = os.path.join(work, "default.map")
    proc = subprocess.Popen([kd714, "send", "--port", u.port, "--timeout", "60", mapfile],
                            stderr=subprocess.DEVNULL)
    u.wait_log("-> no reply (--no-reply)")  # the block has come; kd714 send now waits for the reply
    c0 = proc_cpu_ns(proc.pid)
    time.sleep(WAIT)
    cpu = (proc_cpu_ns(proc.pid) - c0) / 1e9
    proc.send_signal(signal.SIGINT)
    proc.wait()
    u.stop()
    row("waiting", "kd714 send awaiting its time-out, 10 s", cpu, "s", 0.01, "target", 0.01, None,
        cpu < 0.01)


# ---- 4. start-up, memory, commands
def run_many(args, n=40):
    times = []
    for _ in range(n):
        t = time.monotonic()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - t)
    return median(times)


def bench_start():
    sys.stderr.write("start-up, memory, commands\n")
    starts = []
    for _ in range(10):
        p = Program(os.path.join(work, "no-such-port"))
        done = p.wait_text("Select an option :-")
        starts.append(done - p.t0)
        p.quit()
    s = median(starts)
    row("start", "start-up to the first menu (median of 10)", s * 1000, "ms", 20, "target", 20, None, s < 0.020)

    p = Program(os.path.join(work, "no-such-port"))
    p.wait_text("Select an option :-")
    for k in ["e", b"\x1b[C" * 8, "s", "12", "q", "g", "c", "5\r", "q"]:
        p.key(k)
        p.read_for(0.3)
    # The high-water mark of the program's own memory: rusage would also count the copy of this
    # script that ran in the child before it became the program.
    with open(f"/proc/{p.pid}/status") as f:
        hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    p.quit()
    mib = hwm / 1024
    row("start", "peak resident memory of a session", mib, "MiB", 6, "target", 6, None, mib < 6)

    # A real-looking map (the example in docs/) and the default map: the files these commands meet.
    a = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "examples", "studio.map")
    b = os.path.join(work, "default.map")
    floor = run_many(["cmp", a, b])
    for name, args in (("show", [kd714, "show", a]), ("check", [kd714, "check", a]),
                       ("diff", [kd714, "diff", a, b])):
        t = run_many(args)
        row("start", f"kd714 {name} of the example map (median of 40)", t * 1000, "ms", floor * 1000,
            "cmp of the same files", 2.2, t / floor, t / floor <= 2.2)


def table():
    head = ("figure", "value", "reference", "ratio", "target")
    lines = []
    for r in rows:
        ref = ""
        if r["reference_label"] != "target":
            ref = f"{r['reference']:.4g} {r['unit']} ({r['reference_label']})"
        ratio = f"{r['ratio']:.3f}" if "ratio" in r else ""
        target = ""
        if "target" in r:
            bound = "<=" if r["section"] in ("line", "traffic") or "ratio" in r else "<"
            target = f"{bound} {r['target']:g} {'' if 'ratio' in r else r['unit']}".rstrip()
            target += " ok" if r["met"] else " MISSED"
        lines.append((r["name"], f"{r['value']:.4g} {r['unit']}", ref, ratio, target))
    widths = [max(len(x[i]) for x in lines + [head]) for i in range(len(head))]
    fmt = lambda x: "| " + " | ".join(c.ljust(w) for c, w in zip(x, widths)) + " |"
    out = [fmt(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [fmt(x) for x in lines]
    return "\n".join(out)


def main():
    try:
        # The default map as a map file, for the commands and the sends: a text with no switch or group
        # line (import refuses an empty one).
        subprocess.run([kd714, "import", "-", os.path.join(work, "default.map")], input=b"# the default map\n",
                       check=True)
        sections = {"start": bench_start, "traffic": bench_traffic, "waiting": bench_waiting, "line": bench_line,
                    "network": bench_network, "fleet": bench_fleet, "fleet_local": bench_fleet_local,
                    "fleet_apply": bench_fleet_apply}
        for name in sys.argv[3:] or sections:
            sections[name]()
    finally:
        for x in list(servers):
            x.stop()
        for u in list(units):
            u.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open(json_out, "w") as f:
        json.dump({"rows": rows, "date": time.strftime("%Y-%m-%d %H:%M:%S")}, f, indent=2)
    print(table())
    return 0


if __name__ == "__main__":
    sys.exit(main())
