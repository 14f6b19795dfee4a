"""The stand-in stack of the soak test, driven from Python: the device
emulation's control file, the light server lumacastd, its record file, the
daemon under test and the sampler of its resources in /proc."""

import os
import signal
import subprocess
import sys
import threading
import time

from lumacast_testing import lightserver, sourcetree

ROOT = sourcetree.ROOT
# The project's one atomic file write lives with the service add-on.
sys.path.insert(0, sourcetree.path("packaging", "kodi", "resources", "lib"))
from lumacast_aml.atomicfile import write_atomically  # noqa: E402

PRIORITY = 100               # the daemon's -p while video is shown
CLK_TCK = os.sysconf("SC_CLK_TCK")


def now():
    return time.monotonic()


class Failures:
    """The reasons the run fails, collected from every thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            self.items.append(text)
        log("FAIL: " + text)


def log(text):
    print(f"soak: {text}", flush=True)


class Control:
    """The device emulation's control file, replaced whole on every change."""

    DEFAULTS = {"video": "1", "amvideo": "present", "capture": "present", "status_fail": "none",
                "width_fail": "none", "height_fail": "none", "read": "full", "pattern": "bars"}

    def __init__(self, path):
        self.path = path
        self.state = dict(self.DEFAULTS)
        self.write()

    def set(self, **changes):
        self.state.update(changes)
        self.write()

    def clear_faults(self):
        pattern = self.state["pattern"]
        self.state = dict(self.DEFAULTS, pattern=pattern)
        self.write()

    def write(self):
        text = "".join(f"{key}={value}\n" for key, value in self.state.items())
        write_atomically(self.path, text.encode("ascii"))


class Server:
    """One lumacastd on a fixed port, restarted with other fault flags at will."""

    def __init__(self, binary, folder, name, record=True):
        self.binary = binary
        self.folder = folder
        self.name = name
        self.port = 0
        self.process = None
        self.flags = []
        self.record = os.path.join(folder, name + ".record") if record else None

    def start(self, flags=()):
        """Starts it (the first time on a free port, then on that port again)
        and returns the time it listens; <name>.log collects the standard
        error of every start."""
        self.flags = list(flags)
        extra = ["--record", self.record] if self.record else []
        reason = ""
        for _attempt in range(50):
            try:
                self.process, self.port = lightserver.start(self.binary, self.folder, self.flags + extra,
                                                            port=self.port, name=self.name, append=True)
                return now()
            except lightserver.LightServerError as error:
                reason = str(error)
                time.sleep(0.1)  # the port may still be held for a moment
        raise RuntimeError(f"{self.name}: lumacastd {' '.join(self.flags)} does not start: {reason}")

    def stop(self, sig=signal.SIGTERM):
        if self.process is None:
            return
        self.process.send_signal(sig)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def restart(self, flags=(), down=0.0, sig=signal.SIGTERM):
        self.stop(sig)
        if down > 0:
            time.sleep(down)
        return self.start(flags)


class Record:
    """Reads the light server's record file as it grows."""

    def __init__(self, path):
        self.path = path

    def offset(self):
        try:
            return os.path.getsize(self.path)
        except FileNotFoundError:
            return 0

    def lines_from(self, offset):
        """The whole lines after offset, and the offset after them."""
        try:
            with open(self.path, "rb") as file:
                file.seek(offset)
                data = file.read()
        except FileNotFoundError:
            return [], offset
        end = data.rfind(b"\n") + 1
        return data[:end].decode("ascii", "replace").splitlines(), offset + end

    @staticmethod
    def parse(line):
        fields = dict(field.split("=", 1) for field in line.split(" ") if "=" in field)
        return fields

    def wait(self, offset, predicate, deadline):
        """Waits for a line after offset that satisfies predicate; its time (s) or None."""
        while True:
            lines, offset = self.lines_from(offset)
            for line in lines:
                fields = self.parse(line)
                if predicate(fields):
                    return int(fields["t"]) / 1e6
            if now() >= deadline:
                return None
            time.sleep(0.02)


LIGHT_KEYS = ("t", "client", "priority")


def shows(colour):
    """A record predicate: the daemon's priority, every light in colour."""
    text = ",".join(str(c) for c in colour)

    def predicate(fields):
        if fields.get("priority") != str(PRIORITY):
            return False
        lights = [v for k, v in fields.items() if k not in LIGHT_KEYS]
        return bool(lights) and all(v == text for v in lights)
    return predicate


def dark(fields):
    return fields.get("client") == "-"


class Daemon:
    """The daemon under test, with the stand-in library and the emulation."""

    def __init__(self, paths, server_port, control, out_path, err_path=None, priority=PRIORITY):
        env = dict(os.environ)
        env["LD_LIBRARY_PATH"] = paths["library_dir"]
        env["LD_PRELOAD"] = paths["amlsim"]
        env["AMLSIM_CONTROL"] = control
        env.pop("AMLSIM_TRACE", None)
        self.out_path = out_path
        self.err_path = err_path or out_path
        self.out = open(out_path, "wb")
        self.err = open(err_path, "wb") if err_path else subprocess.STDOUT
        self.started = now()
        self.process = subprocess.Popen(
            [paths["daemon"], "-s", f"127.0.0.1:{server_port}", "-p", str(priority)],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err, env=env)
        self.pid = self.process.pid

    def output(self):
        with open(self.out_path, "rb") as file:
            out = file.read().decode("ascii", "replace")
        if self.err_path == self.out_path:
            return out, out
        with open(self.err_path, "rb") as file:
            return out, file.read().decode("ascii", "replace")

    def output_bytes(self):
        size = os.path.getsize(self.out_path)
        if self.err_path != self.out_path:
            size += os.path.getsize(self.err_path)
        return size

    def wait_output(self, text, timeout, stream=0):
        deadline = now() + timeout
        while now() < deadline:
            if text in self.output()[stream]:
                return now()
            if self.process.poll() is not None:
                return None
            time.sleep(0.01)
        return None

    def stop(self, sig, timeout=30):
        """Signals the daemon; its status and how long it took to end."""
        sent = now()
        self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
            return status, now() - sent, True
        return status, now() - sent, False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        if self.err is not subprocess.STDOUT:
            self.err.close()


def read_proc(pid):
    """fds, VmRSS kB, VmHWM kB, threads, CPU seconds of a process; None once it is gone."""
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        status = {}
        with open(f"/proc/{pid}/status", encoding="ascii") as file:
            for line in file:
                key, _, value = line.partition(":")
                status[key] = value.split()
        with open(f"/proc/{pid}/stat", encoding="ascii") as file:
            stat = file.read()
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z":
            return None
        cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime
        return fds, int(status["VmRSS"][0]), int(status["VmHWM"][0]), int(status["Threads"][0]), cpu
    except (FileNotFoundError, ProcessLookupError, KeyError, IndexError):
        return None


class Sampler(threading.Thread):
    """Samples the daemon every interval seconds into rows for the CSV."""

    def __init__(self, daemon, interval, start_time, failures):
        super().__init__(daemon=True)
        self.target_daemon = daemon
        self.interval = interval
        self.start_time = start_time
        self.failures = failures
        self.phase = "start"
        self.rows = []
        self.halt = threading.Event()
        self.gone = threading.Event()

    def sample(self):
        values = read_proc(self.target_daemon.pid)
        if values is None:
            return None
        t = now()
        fds, rss, hwm, threads, cpu = values
        out = self.target_daemon.output_bytes()
        previous = self.rows[-1] if self.rows else None
        cpu_pct = out_bps = 0.0
        if previous:
            span = t - self.start_time - previous["t"]
            cpu_pct = 100.0 * (cpu - previous["cpu"]) / span
            out_bps = (out - previous["out"]) / span
        row = {"t": t - self.start_time, "phase": self.phase, "fds": fds, "rss": rss, "hwm": hwm,
               "threads": threads, "cpu": cpu, "cpu_pct": cpu_pct, "out": out, "out_bps": out_bps}
        self.rows.append(row)
        return row

    def run(self):
        while not self.halt.is_set():
            if self.sample() is None:
                if not self.halt.is_set():
                    status = self.target_daemon.process.poll()
                    self.failures.add(f"the daemon ended by itself during \"{self.phase}\" (status {status})")
                    self.gone.set()
                return
            self.halt.wait(self.interval)

