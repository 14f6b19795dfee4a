"""What the daemon does now, in the owner's words: the status line at the top
of the add-on's settings, the short report it opens, and when a failure is
worth a notification. Nothing here imports Kodi; the texts are those of
strings.po, through a localize function (Kodi's getLocalizedString, or
values.english).

Where it comes from:
- The daemon writes its state to the file "status" of its status folder,
  /run/<unit> (the unit sets LUMACAST_STATUS_DIR to it; the same variable in
  Kodi's own environment names another, for a daemon run by hand), one
  key=value a line (see the daemon's manual page), at a change of state and
  when asked with SIGUSR1 (preview.request).
- systemd makes the folder when the unit starts, keeps it while the unit
  restarts the daemon and removes it when the unit stops: no folder is a
  stopped unit. While the folder is there but its daemon is not, systemctl
  show says whether the unit waits to restart it or stops; and before a
  request the add-on checks that the status's process is the unit's main
  process.
- For a library the daemon could not load, the add-on names the reason
  itself where it can (library.library_problem: "built for 64-bit Arm, this
  system runs 32-bit Arm"), else the daemon's (the loader's) text.

A failure (a state in which the lights cannot come: no library, no capture
device, no light server) that lasts FAILURE_SECONDS gives one notification
(Notice). The restarts of the unit in between do not end it, nor start it
again; a good state or a stop does, and a later failure notifies anew.
"""

import collections
import hashlib
import os
import signal
import subprocess
import time

from . import library

STATUS_DIR = "/run/{}"        # the unit's status folder (RuntimeDirectory=%N)
STATUS_FILE = "status"
STATUS_VARIABLE = "LUMACAST_STATUS_DIR"
PROPERTY = "{}.status"        # the Home window property that holds the status line
FAILURE_SECONDS = 30
UNIT_SECONDS = 5              # systemctl is asked at most this often, unless the status changed
SYSTEMCTL_SECONDS = 10
UNIT_PROPERTIES = ("LoadState", "ActiveState", "SubState", "MainPID")
KEYS = ("state", "since", "pid", "version", "server", "priority", "library", "device", "code", "option",
        "error", "fps", "frame", "written")

# Numbers of the texts in resources/language/*/strings.po.
MISSING_LIBRARY = 32116       # "liblumacast.so is missing: pick it in the add-on's settings, Library"
CAPTURING = 32410             # "Following the video: {0} frames a second"
NO_VIDEO = 32411
NO_CAPTURE_DRIVER = 32412     # "Waiting for the capture device {0}: this box's kernel has no video capture driver"
WAITING_DEVICE = 32413        # "Waiting for the capture device {0}: {1}"
CONNECTING_ERROR = 32414      # "Connecting to the light server {0}: {1}"
CONNECTING = 32415            # "Connecting to the light server {0}"
DEFAULT_SERVER = 32416
LIBRARY_UNUSABLE = 32417      # "Library unusable: {0}"
OPTION_REFUSED = 32418        # "The library refused the light option {0}: {1}"
STARTING = 32420
STOPPED = 32421
RESTARTING_AFTER = 32422      # "Restarting: {0}"
RESTARTING = 32423
STOPPING = 32424
NO_UNIT = 32425               # "Not running: the system has no unit {0}"
NO_STATUS = 32426             # "Running; it reports no status"
REPORT_HEADING = 32430
REPORT_STATE = 32431          # "State: {0}"
REPORT_SINCE = 32432          # "Since: {0}"
REPORT_SERVER = 32433         # "Light server: {0}"
REPORT_LIBRARY = 32434        # "Library: {0}, {1} bytes, sha256 {2}"
REPORT_NO_LIBRARY = 32435     # "Library: none"
REPORT_DEVICE = 32436         # "Capture device: {0}"
REPORT_ERROR = 32437          # "Last error: {0}"
REPORT_VERSION = 32438        # "Daemon version: {0}"
NONE = 32439
UNKNOWN = 32440

# The kinds of line: GOOD (the lights follow, or wait for a video), FAILING
# (they cannot come; the line's failure names the cause), PASSING (starting,
# restarting after a cause not known: neither starts nor ends a failure),
# STOPPED (stopped on purpose, or not installed as a service).
GOOD, FAILING, PASSING, STOPPED_KIND = "good", "failing", "passing", "stopped"
Line = collections.namedtuple("Line", "kind text failure")
# What systemctl show says of the unit; None for each it did not say.
Unit = collections.namedtuple("Unit", "load active sub main_pid")


def parse_status(data):
    """The status file's bytes as a dict of the known keys (text values; a
    key that is not in the file is ""); None for no file (data None) or one
    without a state."""
    if data is None:
        return None
    status = dict.fromkeys(KEYS, "")
    for line in data.decode("utf-8", "replace").split("\n"):
        key, equals, value = line.partition("=")
        if equals and key in status:
            status[key] = value.strip("\r")
    return status if status["state"] else None


def number(text, kind=int):
    """text as a number of kind, or None."""
    try:
        return kind(text)
    except (TypeError, ValueError):
        return None


def status_folder(unit):
    """The daemon's status folder: the unit's (/run/<unit>), or the one
    LUMACAST_STATUS_DIR names in Kodi's own environment (a daemon run by
    hand, the tests)."""
    return os.environ.get(STATUS_VARIABLE) or STATUS_DIR.format(unit)


def parse_unit(text):
    """systemctl show's lines (key=value) as a Unit."""
    values = {}
    for line in text.splitlines():
        key, equals, value = line.partition("=")
        if equals:
            values[key] = value
    return Unit(values.get("LoadState"), values.get("ActiveState"), values.get("SubState"),
                number(values.get("MainPID")) or None)


def query_unit(unit, run=subprocess.run):
    """The unit as systemctl show says it; None when systemctl cannot be
    run (a system without systemd)."""
    command = ["systemctl", "show", "-p", ",".join(UNIT_PROPERTIES), unit]
    try:
        done = run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                   timeout=SYSTEMCTL_SECONDS)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    return parse_unit(done.stdout.decode("utf-8", "replace"))


def read_status(status_dir):
    """The status file of the folder, parsed (parse_status); None when
    there is none."""
    try:
        with open(os.path.join(status_dir, STATUS_FILE), "rb") as f:
            return parse_status(f.read(64 << 10))
    except OSError:
        return None


def alive(pid):
    """Whether a process of that id exists."""
    if not pid:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    return True


def ask_daemon(status, main_pid, kill=os.kill):
    """Sends the status request (SIGUSR1) to the daemon that wrote status,
    only when it is the unit's main process (main_pid): before the daemon
    has written its status, the main process may still be the start
    script. Returns whether the request was sent."""
    if not main_pid or status is None or number(status["pid"]) != main_pid:
        return False
    try:
        kill(main_pid, signal.SIGUSR1)
    except OSError:
        return False
    return True


def library_places(data_dir, addon_dir):
    """Where the unit looks for the library, in its order: the data
    folder's lib/, then the add-on's own."""
    return [os.path.join(data_dir, "lib", library.NAME), os.path.join(addon_dir, "lib", library.NAME)]


def library_in_use(status, places):
    """The library the daemon loaded (the status names it), else the first
    of places that holds one; None when there is none."""
    if status and status["library"]:
        return status["library"]
    return next((place for place in places if os.path.exists(place)), None)


def server_text(status, localize):
    return status["server"] or localize(DEFAULT_SERVER)


def daemon_line(status, places, localize, problem=library.library_problem):
    """The Line of a status that the unit's running daemon wrote (or, while
    the unit waits to restart it, its last)."""
    state = status["state"]
    text = localize
    if state == "capturing":
        fps = number(status["fps"], float)
        return Line(GOOD, text(CAPTURING).format("{:.1f}".format(fps) if fps is not None else "?"), None)
    if state == "no-video":
        return Line(GOOD, text(NO_VIDEO), None)
    if state == "waiting-device":
        if status["code"] == "ENOENT":
            line = text(NO_CAPTURE_DRIVER).format(status["device"])
        else:
            line = text(WAITING_DEVICE).format(status["device"], status["error"] or status["code"])
        return Line(FAILING, line, ("device", status["device"], status["code"]))
    if state == "connecting":
        server = server_text(status, localize)
        line = (text(CONNECTING_ERROR).format(server, status["error"]) if status["error"]
                else text(CONNECTING).format(server))
        return Line(FAILING, line, ("connecting", server))
    if state == "library":
        if status["code"] == "option":
            return Line(FAILING, text(OPTION_REFUSED).format(status["option"], status["error"]),
                        ("option", status["option"]))
        if status["library"]:
            reason = problem(status["library"], localize)
        else:
            kept = library_line(places, localize, problem)
            if kept is not None:
                return kept
            reason = None
        reason = reason or status["error"] or text(UNKNOWN)
        return Line(FAILING, text(LIBRARY_UNUSABLE).format(reason), ("library", reason))
    if state == "stopped":
        return Line(STOPPED_KIND, text(STOPPED), None)
    return Line(PASSING, text(STARTING), None)


def library_line(places, localize, problem=library.library_problem):
    """The Line of a library that is missing or does not fit this system,
    looked at by the add-on itself; None for one that fits."""
    path = library_in_use(None, places)
    if path is None:
        return Line(FAILING, localize(MISSING_LIBRARY), ("library", "missing"))
    reason = problem(path, localize)
    if reason is None:
        return None
    return Line(FAILING, localize(LIBRARY_UNUSABLE).format(reason), ("library", reason))


def restarting_line(status, places, localize, problem):
    """The Line while the unit waits to start the daemon again, after a run
    that left status (or none)."""
    last = daemon_line(status, places, localize, problem) if status is not None else None
    if last is None or last.kind == PASSING:
        # A daemon that wrote no status, or only that it started: the
        # library is the cause the add-on can see for itself.
        last = library_line(places, localize, problem)
    if last is not None and last.kind == FAILING:
        return Line(FAILING, localize(RESTARTING_AFTER).format(last.text), last.failure)
    return Line(PASSING, localize(RESTARTING), None)


def owner_line(status, running, unit, places, localize, unit_name, problem=library.library_problem):
    """The status line from the status file (parse_status, or None), whether
    its process runs, and the unit as systemctl says it (a Unit; None when
    it was not asked or cannot tell): the status folder is there, so the
    unit runs or waits to restart the daemon (systemd removes the folder
    when the unit stops)."""
    text = localize
    pid = number(status["pid"]) if status else None
    if running and status is not None and (unit is None or unit.main_pid in (None, pid)):
        return daemon_line(status, places, localize, problem)
    if unit is None:
        if status is None:
            return Line(PASSING, text(STARTING), None)
        if status["state"] == "stopped":
            return Line(STOPPED_KIND, text(STOPPED), None)
        return restarting_line(status, places, localize, problem)
    if unit.load == "not-found":
        return Line(STOPPED_KIND, text(NO_UNIT).format(unit_name), None)
    if unit.active == "active":
        if status is None and unit.sub == "running":
            return Line(PASSING, text(NO_STATUS), None)
        return Line(PASSING, text(STARTING), None)
    if unit.active == "activating" and unit.sub == "auto-restart":
        return restarting_line(status, places, localize, problem)
    if unit.active in ("activating", "reloading"):
        return Line(PASSING, text(STARTING), None)
    if unit.active == "deactivating":
        return Line(PASSING, text(STOPPING), None)
    return Line(STOPPED_KIND, text(STOPPED), None)


def current_line(folder, status, unit, places, localize, unit_name, problem=library.library_problem):
    """The status line for the status folder and its status (read_status),
    the unit as for owner_line: no folder is a stopped unit."""
    if not os.path.isdir(folder):
        return Line(STOPPED_KIND, localize(STOPPED), None)
    running = status is not None and alive(number(status["pid"]))
    return owner_line(status, running, unit, places, localize, unit_name, problem)


def format_time(seconds, milliseconds=False):
    """A UNIX time as the box's local time, "2027-01-02 10:41:23" (with
    milliseconds: "2027-01-02 10:41:23.250"); None for no time."""
    if seconds is None:
        return None
    text = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds))
    return text + ".{:03d}".format(int(seconds * 1000) % 1000) if milliseconds else text


def file_digest(path):
    """(size, sha256) of a file, read in pieces; None when it cannot be read."""
    digest = hashlib.sha256()
    size = 0
    try:
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(library.CHUNK), b""):
                digest.update(piece)
                size += len(piece)
    except OSError:
        return None
    return size, digest.hexdigest()


def report(line, status, places, localize, digest=file_digest):
    """The short report the status line opens, as lines of text: the
    state, since when, the server, the library (size and sha256), the
    capture device, the last error and the daemon's version."""
    text = localize
    status = status or dict.fromkeys(KEYS, "")
    unknown = text(UNKNOWN)
    # A daemon that could not load the library has not read its command
    # line: an empty server is then not the library's default.
    unread = not status["state"] or (status["state"] == "library" and status["code"] != "option")
    server = unknown if unread and not status["server"] else server_text(status, localize)
    lines = [text(REPORT_STATE).format(line.text),
             text(REPORT_SINCE).format(format_time(number(status["since"])) or unknown),
             text(REPORT_SERVER).format(server)]
    path = library_in_use(status, places)
    summary = digest(path) if path else None
    if summary:
        lines.append(text(REPORT_LIBRARY).format(path, *summary))
    else:
        lines.append(text(REPORT_NO_LIBRARY) if not path else text(REPORT_LIBRARY).format(path, "?", "?"))
    lines.append(text(REPORT_DEVICE).format(status["device"] or unknown))
    lines.append(text(REPORT_ERROR).format(status["error"] or text(NONE)))
    lines.append(text(REPORT_VERSION).format(status["version"] or unknown))
    return lines


class Notice:
    """When a failure is worth a notification (see the module's text):
    update(line, now) gives the text to show, once per failure, or None."""

    def __init__(self, seconds=FAILURE_SECONDS):
        self.seconds = seconds
        self.failure = None
        self.since = None
        self.said = False

    def update(self, line, now):
        if line.kind in (GOOD, STOPPED_KIND):
            self.failure = None
            return None
        if line.kind != FAILING:
            return None
        if line.failure != self.failure:
            self.failure, self.since, self.said = line.failure, now, False
        if self.said or now - self.since < self.seconds:
            return None
        self.said = True
        return line.text

    def failing(self):
        """The failure in course (a Line's failure), or None."""
        return self.failure


class Watcher:
    """The status line as it changes, for the service's loop: look() reads
    the status file and returns (line, notification text or None). It asks
    systemctl (query, query_unit's kind) only while the status folder is
    there but its daemon is not (restarting, or stopping), at most every
    UNIT_SECONDS; ask() asks the running daemon for a fresh status, at most
    as often, and only while it follows the video (fresh frames a second).
    Kodi-free: clock is a monotonic clock."""

    def __init__(self, unit, places, localize, query=query_unit, clock=time.monotonic,
                 problem=library.library_problem, kill=os.kill):
        self.unit_name = unit
        self.places = places
        self.localize = localize
        self.query = query
        self.clock = clock
        self.library_problem = problem
        self.problems = {}      # (path, size, modification time): the library's problem
        self.kill = kill
        self.notice = Notice()
        self.unit = None
        self.asked = None       # when systemctl was last asked
        self.signalled = None   # when the daemon was last asked for a fresh status
        self.status = None
        self.line = None

    def problem(self, path, localize):
        """library_problem of the file at path, looked at again only when
        the file changed (a failing daemon's status is read every second)."""
        try:
            info = os.stat(path)
        except OSError:
            return self.library_problem(path, localize)
        key = (path, info.st_size, info.st_mtime_ns)
        if key not in self.problems:
            self.problems = {key: self.library_problem(path, localize)}
        return self.problems[key]

    def due(self, last, now):
        return last is None or now - last >= UNIT_SECONDS

    def look(self):
        now = self.clock()
        folder = status_folder(self.unit_name)
        status = read_status(folder)
        if not os.path.isdir(folder) or (status is not None and alive(number(status["pid"]))):
            self.unit = None
        elif self.due(self.asked, now) or status != self.status:
            self.unit = self.query(self.unit_name)
            self.asked = now
        line = current_line(folder, status, self.unit, self.places, self.localize, self.unit_name, self.problem)
        self.status = status
        self.line = line
        return line, self.notice.update(line, now)

    def ask(self):
        """Asks the daemon for a fresh status when it follows the video (the
        settings are open, say); the next look reads it."""
        now = self.clock()
        status = self.status
        if status is None or status["state"] != "capturing" or not self.due(self.signalled, now):
            return
        self.signalled = now
        unit = self.query(self.unit_name)
        if unit is not None:
            ask_daemon(status, unit.main_pid, self.kill)
