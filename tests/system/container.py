"""A root folder booted with systemd as PID 1 (systemd-nspawn), loopback
only, and the commands the system tests run in it.

Every container a test boots ends with the test: at the end, on failure, on
SIGTERM, SIGINT or SIGHUP (which ctest and a developer's Ctrl-C send), the
container is asked to halt and, when it has not ended within 30 s, its init
and systemd-nspawn are killed by their PIDs. A test that was killed itself
(SIGKILL) leaves their PIDs in its work folder; the next run of that test
kills what is still there before it starts.
"""

import atexit
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
BOOT_SECONDS = 120
HALT_SECONDS = 30
RESTART_SEC = 10          # RestartSec= of the units
TIMEOUT_STOP_SEC = 10     # TimeoutStopSec= of the units
SLACK = 2                 # what a figure may exceed the unit's setting by

_live = []


class Failure(Exception):
    """A check of a system test failed."""


def check(condition, text):
    """Raises Failure(text) unless condition holds."""
    if not condition:
        raise Failure(text)


def say(text):
    """One line of the test's report on standard output."""
    print(text, flush=True)


def now():
    """CLOCK_MONOTONIC in seconds: the clock of the record's t= and of
    systemd's *Monotonic properties, inside the containers as well."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def run_case(case, container, name):
    """Runs case() and then closes container, whatever happened: the test
    program's status, 0 with "<name>: passed in N s", or 1 with the failed
    check and the container's last journal lines on standard error."""
    began = now()
    try:
        case()
    except Failure as failure:
        print("FAILED: {}".format(failure), file=sys.stderr)
        print(container.journal("-n 60 -o short-monotonic") if container.init else "", file=sys.stderr)
        return 1
    finally:
        container.close()
    say("{}: passed in {:.0f} s".format(name, now() - began))
    return 0


def wait_for(what, seconds, probe, interval=0.2):
    """Calls probe until it returns something true and returns that; raises
    Failure naming what after seconds."""
    deadline = now() + seconds
    while True:
        value = probe()
        if value:
            return value
        if now() > deadline:
            raise Failure("{} not within {} s".format(what, seconds))
        time.sleep(interval)


def _end_all(*_):
    for container in list(_live):
        container.close()


def _on_signal(number, _frame):
    _end_all()
    sys.exit(128 + number)


atexit.register(_end_all)
for _number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_number, _on_signal)


def _start_time(pid):
    """The start time of process pid (field 22 of its stat), or None."""
    try:
        with open("/proc/{}/stat".format(pid)) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def _kill_recorded(path):
    """Kills the processes recorded in path ("PID STARTTIME" lines) that
    still run, and removes the file."""
    try:
        with open(path) as f:
            entries = [line.split() for line in f if line.strip()]
    except OSError:
        return
    for pid, started in entries:
        if _start_time(pid) == started:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
    os.remove(path)


def image(name):
    """The folder of the image name, built by scripts/system-images when the
    cache does not hold it yet."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "system-images")
    done = subprocess.run([script, name], stdout=subprocess.PIPE, universal_newlines=True)
    check(done.returncode == 0, "scripts/system-images {} failed".format(name))
    for line in done.stdout.splitlines():
        if line.startswith(name + " "):
            return line.split(" ", 1)[1]
    raise Failure("scripts/system-images named no folder for " + name)


def one_file(pattern):
    """The one file that matches the glob pattern."""
    found = glob.glob(pattern)
    check(len(found) == 1, "{} files match {}: {}".format(len(found), pattern, found))
    return found[0]


class Container:
    """One booted root folder.

    box: the root is booted read-only with <work>/storage bound over
    /storage and a tmpfs on /var (a box's system); otherwise the image is the
    lower layer of an overlay in <work>, so that the cached image itself is
    never written."""

    def __init__(self, name, image, work, box):
        self.name = name
        self.image = image
        self.work = work
        self.box = box
        self.home = "/storage" if box else "/root"
        self.nspawn = None
        self.init = None
        self.pids = os.path.join(work, "pids")
        self.root = image if box else os.path.join(work, "root")
        self.console = os.path.join(work, "console.log")

    def _unmount(self):
        if not self.box and os.path.ismount(self.root):
            subprocess.run(["umount", "-l", self.root], check=False)

    def prepare(self, binds=()):
        """Ends what an aborted run of this test left, makes the work folder
        and, for a Debian image, the overlay. binds: (host folder, folder in
        the container, read-only) to bind."""
        _kill_recorded(self.pids)
        self._unmount()
        if os.path.isdir(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        self.binds = list(binds)
        if self.box:
            os.makedirs(os.path.join(self.work, "storage"))
            self.binds.append((os.path.join(self.work, "storage"), "/storage", False))
        else:
            for part in ("upper", "workdir", "root"):
                os.makedirs(os.path.join(self.work, part))
            subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                            "lowerdir={},upperdir={},workdir={}".format(
                                self.image, os.path.join(self.work, "upper"),
                                os.path.join(self.work, "workdir")), self.root], check=True)

    def path(self, inside):
        """The host's path of a file of the container (/storage on a box,
        anything on a Debian image)."""
        if self.box:
            check(inside.startswith("/storage/"), "only /storage of a box is seen from outside")
            return os.path.join(self.work, "storage", inside[len("/storage/"):])
        return os.path.join(self.root, inside.lstrip("/"))

    def boot(self):
        """Boots the container and waits until systemd has started
        everything (running, or degraded when a unit of the image failed)."""
        command = ["systemd-nspawn", "--quiet", "--boot", "--private-network", "--register=no",
                   "--keep-unit", "--link-journal=no", "--resolv-conf=off", "--timezone=off",
                   "--console=read-only", "--machine=" + self.name, "-D", self.root]
        if self.box:
            command += ["--read-only", "--tmpfs=/var"]
        for host, inside, read_only in self.binds:
            command.append("{}={}:{}".format("--bind-ro" if read_only else "--bind", host, inside))
        with open(self.console, "wb") as console:
            self.nspawn = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=console,
                                           stderr=subprocess.STDOUT)
        _live.append(self)
        self._record(self.nspawn.pid)
        self.init = wait_for("the container's init", BOOT_SECONDS, self._find_init)
        self._record(self.init)
        state = wait_for("the end of the boot", BOOT_SECONDS, self._booted, interval=0.5)
        say("{}: booted ({}), systemd {}".format(self.name, state, self.systemd_version()))
        # Only loopback: the container has no other network interface.
        links = self.output("ls /sys/class/net").split()
        check(links == ["lo"], "the container has the network interfaces {}".format(links))

    def _record(self, pid):
        with open(self.pids, "a") as f:
            f.write("{} {}\n".format(pid, _start_time(pid)))

    def _find_init(self):
        check(self.nspawn.poll() is None, "systemd-nspawn ended: {}".format(self.console_tail()))
        for task in os.listdir("/proc/{}/task".format(self.nspawn.pid)):
            try:
                with open("/proc/{}/task/{}/children".format(self.nspawn.pid, task)) as f:
                    children = f.read().split()
            except OSError:
                continue
            # systemd-nspawn's first child forks the init and ends: only a
            # child running systemd is the init.
            for child in children:
                try:
                    with open("/proc/{}/comm".format(child)) as f:
                        if f.read().strip() == "systemd":
                            return int(child)
                except OSError:
                    continue
        return None

    def _booted(self):
        check(self.nspawn.poll() is None, "systemd-nspawn ended: {}".format(self.console_tail()))
        state = self.run("systemctl is-system-running", check_status=False).stdout.strip()
        return state if state in ("running", "degraded") else None

    def systemd_version(self):
        return self.output("systemctl --version").split("\n", 1)[0].split()[1]

    def console_tail(self):
        try:
            with open(self.console, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def run(self, command, check_status=True, timeout=120, input=None):
        """Runs the shell command (the container's /bin/sh) inside, as root
        with HOME set as a login would set it; returns the completed process
        (text). check_status: a status other than 0 is a Failure."""
        argv = ["nsenter", "-t", str(self.init), "-a", "--", "/usr/bin/env", "-i", "PATH=" + PATH,
                "HOME=" + self.home, "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0", "LANG=C", "/bin/sh", "-c",
                command]
        done = subprocess.run(argv, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=timeout)
        if check_status and done.returncode != 0:
            raise Failure("{}: \"{}\" ended with {}:\n{}{}".format(
                self.name, command, done.returncode, done.stdout[-3000:], done.stderr[-3000:]))
        return done

    def output(self, command, **kwargs):
        """The standard output of the command, stripped."""
        return self.run(command, **kwargs).stdout.strip()

    def show(self, unit, *properties):
        """systemctl show's values of the unit's properties: one string for
        one property, else a dict."""
        text = self.output("systemctl show {} -p {}".format(unit, ",".join(properties)))
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        if len(properties) == 1:
            return values.get(properties[0], "")
        return values

    def main_pid(self, unit):
        """The unit's main PID (inside the container), 0 when none."""
        return int(self.show(unit, "MainPID") or 0)

    def journal(self, arguments):
        """journalctl's output (no pager) for the arguments."""
        return self.run("journalctl --no-pager " + arguments, check_status=False).stdout

    def close(self):
        """Powers the container off (systemctl poweroff inside: under
        qemu-user the real-time signals by which systemd-nspawn asks an init
        to halt arrive as other signals), kills its init and systemd-nspawn
        by PID when it has not ended within HALT_SECONDS, and unmounts the
        overlay. Idempotent."""
        if self in _live:
            _live.remove(self)
        if self.nspawn is not None and self.nspawn.poll() is None:
            if self.init:
                try:
                    self.run("systemctl --no-block poweroff", check_status=False, timeout=HALT_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
            try:
                self.nspawn.wait(HALT_SECONDS)
            except subprocess.TimeoutExpired:
                say("{}: did not halt within {} s; killed".format(self.name, HALT_SECONDS))
                for pid in (self.init, self.nspawn.pid):
                    if pid:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except OSError:
                            pass
                self.nspawn.wait(HALT_SECONDS)
        _kill_recorded(self.pids)
        self._unmount()


class Record:
    """The stand-in server's record (lumacastd --record): one line per change
    of what the lights show, "t=<us> client=<id> priority=<p> name=r,g,b ..."."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        """[(t in seconds, client, priority, coloured)] of the lines so far."""
        result = []
        try:
            with open(self.path) as f:
                text = f.read()
        except OSError:
            return result
        for line in text.splitlines():
            fields = line.split()
            if len(fields) < 3 or not fields[0].startswith("t="):
                continue
            client = fields[1].split("=", 1)[1]
            priority = fields[2].split("=", 1)[1]
            coloured = any(channel != "0" for field in fields[3:]
                           for channel in field.split("=", 1)[1].split(","))
            result.append((int(fields[0][2:]) / 1e6, client, priority, coloured))
        return result

    def first_colours(self, after, priority=None):
        """The first line after time `after` that shows a client's colours (of
        that priority, when given): (t, client, priority), or None."""
        for t, client, shown, coloured in self.lines():
            if t >= after and client != "-" and coloured and (priority is None or shown == str(priority)):
                return t, client, shown
        return None

    def wait_colours(self, what, after, seconds, priority=None):
        """Waits for first_colours(after, priority); returns it."""
        return wait_for(what, seconds, lambda: self.first_colours(after, priority))


def start_light_server(container, program, record, port, *flags):
    """Starts the stand-in light server in the container as a transient unit
    named lightserver-<port>, listening on 127.0.0.1:port."""
    unit = "lightserver-{}".format(port)
    container.run("systemd-run --quiet --unit={} {} --port {} --record {} {}".format(
        unit, program, port, record, " ".join(flags)))
    wait_for("the light server on port {}".format(port), 30,
             lambda: "listening on" in container.journal("-u {} -o cat".format(unit)))
    return unit
