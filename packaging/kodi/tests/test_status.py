"""The daemon's status in the owner's words, without Kodi: the status line
for each state the daemon writes and systemd reports, the report it opens,
when a lasting failure is notified, how often systemctl is asked; the
picture of what the daemon sees (the request, the PPM read, the PNG
written); the service's loop keeping the line and notifying."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from lumacast_testing import ctest, elf

# The tree's resources/lib, on PYTHONPATH.
from lumacast_aml import library, ownerstatus, preview, service, values

UNIT = "service.lumacast-aml"
DEVICE = "/dev/amvideocap0"
NO_DRIVER = "Waiting for the capture device /dev/amvideocap0: this box's kernel has no video capture driver"
WRONG_ARCH = "Library unusable: built for 64-bit Arm, this system runs 32-bit Arm"
MISSING = "liblumacast.so is missing: pick it in the add-on's settings, Library"


def status_file(**fields):
    """A status file as the daemon writes it: every key, in its order."""
    values_ = dict(state="capturing", since="1798876543", pid=str(os.getpid()), version="0.1.0",
                   server="10.0.0.7:19444", priority="128", library="", device=DEVICE, code="", option="",
                   error="", fps="0.0", frame="", written="1798876543.000")
    values_.update(fields)
    return "".join("{}={}\n".format(key, values_[key]) for key in ownerstatus.KEYS).encode()


def unit(active, sub, main_pid=None, load="loaded"):
    return ownerstatus.Unit(load, active, sub, main_pid)


def dead_pid():
    """The id of a process that has ended."""
    process = subprocess.Popen([sys.executable, "-c", ""])
    process.wait()
    return process.pid


class Folder(unittest.TestCase):
    """A temporary folder as the data folder, the add-on's folder and the
    status folder (LUMACAST_STATUS_DIR), on a box of 32-bit Arm."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.data = os.path.join(self.dir, "data")
        self.addon = os.path.join(self.dir, "addon")
        self.folder = os.path.join(self.dir, "run")
        self.places = ownerstatus.library_places(self.data, self.addon)
        saved = library.this_system
        library.this_system = lambda: library.System(elf.ARM32[0], library.ELFDATA2LSB, elf.ARM32[1])
        self.addCleanup(setattr, library, "this_system", saved)
        old = os.environ.get(ownerstatus.STATUS_VARIABLE)
        os.environ[ownerstatus.STATUS_VARIABLE] = self.folder
        self.addCleanup(lambda: os.environ.pop(ownerstatus.STATUS_VARIABLE) if old is None
                        else os.environ.__setitem__(ownerstatus.STATUS_VARIABLE, old))

    def keep_library(self, system, place=0):
        """A library of system (class, machine) in the data folder (place 0)
        or the add-on's lib/ (1)."""
        os.makedirs(os.path.dirname(self.places[place]), exist_ok=True)
        with open(self.places[place], "wb") as f:
            f.write(elf.library(b"payload", system=system))

    def write_status(self, data):
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, ownerstatus.STATUS_FILE), "wb") as f:
            f.write(data)


class OwnerLineTest(Folder):
    # (case, status fields or None, whether its process runs, the unit or
    # None, the library kept ("arm64", "fits" or None), the line, its kind)
    CASES = [
        ("capturing", dict(state="capturing", fps="24.9"), True, None, "fits",
         "Following the video: 24.9 frames a second", ownerstatus.GOOD),
        ("no video", dict(state="no-video"), True, None, "fits", "No video shown", ownerstatus.GOOD),
        ("no device node", dict(state="waiting-device", code="ENOENT", error="No such file or directory"),
         True, None, "fits", NO_DRIVER, ownerstatus.FAILING),
        ("device refused", dict(state="waiting-device", code="EACCES", error="Permission denied"), True, None,
         "fits", "Waiting for the capture device /dev/amvideocap0: Permission denied", ownerstatus.FAILING),
        ("no server", dict(state="connecting", code="connect", error="Connection refused"), True, None, "fits",
         "Connecting to the light server 10.0.0.7:19444: Connection refused", ownerstatus.FAILING),
        ("first connect", dict(state="connecting", server=""), True, None, "fits",
         "Connecting to the light server (the library's default)", ownerstatus.FAILING),
        ("library of the other userland", dict(state="library", code="load", error="wrong ELF class: ELFCLASS64"),
         True, None, "arm64", WRONG_ARCH, ownerstatus.FAILING),
        ("no library", dict(state="library", code="load", error="liblumacast.so: cannot open shared object file"),
         True, None, None, MISSING, ownerstatus.FAILING),
        ("library that fits but does not load", dict(state="library", code="load", error="undefined symbol: x"),
         True, None, "fits", "Library unusable: undefined symbol: x", ownerstatus.FAILING),
        ("light option refused", dict(state="library", code="option", option="speed=fast",
                                      error="speed must be a number"), True, None, "fits",
         "The library refused the light option speed=fast: speed must be a number", ownerstatus.FAILING),
        ("starting", dict(state="starting"), True, None, "fits", "Starting", ownerstatus.PASSING),
        ("stopped by request", dict(state="stopped"), False, None, "fits", "Stopped", ownerstatus.STOPPED_KIND),
        # Between two runs: systemd waits to start the daemon again.
        ("restarting after the library", dict(state="library", code="load", error="wrong ELF class"), False,
         unit("activating", "auto-restart"), "arm64", "Restarting: " + WRONG_ARCH, ownerstatus.FAILING),
        ("restarting, no status, library of the other userland", None, False, unit("activating", "auto-restart"),
         "arm64", "Restarting: " + WRONG_ARCH, ownerstatus.FAILING),
        ("restarting after a start", dict(state="starting"), False, unit("activating", "auto-restart"), "fits",
         "Restarting", ownerstatus.PASSING),
        ("restarting, not asked", dict(state="connecting", error="Connection refused"), False, None, "fits",
         "Restarting: Connecting to the light server 10.0.0.7:19444: Connection refused", ownerstatus.FAILING),
        ("a new run that wrote nothing yet", None, False, None, "fits", "Starting", ownerstatus.PASSING),
        ("the status of an earlier run", dict(state="connecting"), True, unit("active", "running", 1),
         "fits", "Starting", ownerstatus.PASSING),
        ("a daemon that writes no status", None, False, unit("active", "running", 1), "fits",
         "Running; it reports no status", ownerstatus.PASSING),
        ("stopping", dict(state="capturing"), False, unit("deactivating", "stop-sigterm"), "fits", "Stopping",
         ownerstatus.PASSING),
        ("stopped", dict(state="capturing"), False, unit("inactive", "dead"), "fits", "Stopped",
         ownerstatus.STOPPED_KIND),
        ("no such unit", None, False, unit("inactive", "dead", load="not-found"), "fits",
         "Not running: the system has no unit service.lumacast-aml", ownerstatus.STOPPED_KIND),
    ]

    def test_the_line_of_each_state(self):
        for case, fields, running, the_unit, kept, text, kind in self.CASES:
            with self.subTest(case):
                shutil.rmtree(self.data, ignore_errors=True)
                if kept:
                    self.keep_library(elf.ARM64 if kept == "arm64" else elf.ARM32)
                status = ownerstatus.parse_status(status_file(**fields)) if fields is not None else None
                line = ownerstatus.owner_line(status, running, the_unit, self.places, values.english, UNIT)
                self.assertEqual((line.text, line.kind), (text, kind))
                self.assertEqual(line.failure is not None, kind == ownerstatus.FAILING)

    def test_a_restart_is_the_same_failure_as_the_run_before_it(self):
        self.keep_library(elf.ARM64)
        status = ownerstatus.parse_status(status_file(state="library", code="load", error="wrong ELF class"))
        running = ownerstatus.owner_line(status, True, None, self.places, values.english, UNIT)
        waiting = ownerstatus.owner_line(status, False, unit("activating", "auto-restart"), self.places,
                                         values.english, UNIT)
        none_yet = ownerstatus.owner_line(None, False, unit("activating", "auto-restart"), self.places,
                                          values.english, UNIT)
        self.assertEqual({running.failure, waiting.failure, none_yet.failure}, {("library", WRONG_ARCH[18:])})

    def test_the_library_the_unit_would_load_comes_first(self):
        # The data folder's copy before the add-on's own: the data folder's
        # fits, the add-on's is of the other userland.
        self.keep_library(elf.ARM32, 0)
        self.keep_library(elf.ARM64, 1)
        status = ownerstatus.parse_status(status_file(state="library", code="load", error="undefined symbol: x"))
        line = ownerstatus.owner_line(status, True, None, self.places, values.english, UNIT)
        self.assertEqual(line.text, "Library unusable: undefined symbol: x")
        os.remove(self.places[0])
        line = ownerstatus.owner_line(status, True, None, self.places, values.english, UNIT)
        self.assertEqual(line.text, WRONG_ARCH)

    def test_a_status_file_is_read_by_its_keys(self):
        status = ownerstatus.parse_status(b"state=no-video\nnew=1\nerror=a=b \r\nbroken line\n\xff=x\n")
        self.assertEqual((status["state"], status["error"], status["fps"]), ("no-video", "a=b ", ""))
        self.assertNotIn("new", status)
        for data in (None, b"", b"pid=1\n", b"state=\n"):
            self.assertIsNone(ownerstatus.parse_status(data), data)

    def test_systemctls_answer(self):
        self.assertEqual(ownerstatus.parse_unit("LoadState=loaded\nActiveState=activating\nSubState=auto-restart\n"
                                                "MainPID=0\n"), unit("activating", "auto-restart"))
        self.assertEqual(ownerstatus.parse_unit("MainPID=812\nActiveState=active\n").main_pid, 812)

        def fails(*args, **kwargs):
            raise FileNotFoundError(2, "No such file or directory")
        self.assertIsNone(ownerstatus.query_unit(UNIT, run=fails))


class ReportTest(Folder):
    def test_the_report_names_the_state_since_when_the_server_library_device_error_and_version(self):
        self.keep_library(elf.ARM32)
        with open(self.places[0], "rb") as f:
            content = f.read()
        status = ownerstatus.parse_status(status_file(state="connecting", since="1798876543", code="connect",
                                                      error="Connection refused", library=self.places[0]))
        line = ownerstatus.owner_line(status, True, None, self.places, values.english, UNIT)
        lines = ownerstatus.report(line, status, self.places, values.english)
        self.assertEqual(lines, [
            "State: Connecting to the light server 10.0.0.7:19444: Connection refused",
            "Since: " + ownerstatus.format_time(1798876543),
            "Light server: 10.0.0.7:19444",
            "Library: {}, {} bytes, sha256 {}".format(self.places[0], len(content),
                                                      hashlib.sha256(content).hexdigest()),
            "Capture device: /dev/amvideocap0",
            "Last error: Connection refused",
            "Daemon version: 0.1.0"])

    def test_a_daemon_without_its_library_has_read_no_server(self):
        status = ownerstatus.parse_status(status_file(state="library", code="load", server="", device="",
                                                      error="liblumacast.so: cannot open shared object file"))
        line = ownerstatus.owner_line(status, True, None, self.places, values.english, UNIT)
        lines = ownerstatus.report(line, status, self.places, values.english)
        self.assertEqual(lines[2:3] + lines[4:6], ["Light server: unknown", "Capture device: unknown",
                                                   "Last error: liblumacast.so: cannot open shared object file"])

    def test_without_a_status_or_a_library_the_report_says_what_it_does_not_know(self):
        line = ownerstatus.Line(ownerstatus.STOPPED_KIND, "Stopped", None)
        self.assertEqual(ownerstatus.report(line, None, self.places, values.english), [
            "State: Stopped", "Since: unknown", "Light server: unknown", "Library: none",
            "Capture device: unknown", "Last error: none", "Daemon version: unknown"])


class NoticeTest(unittest.TestCase):
    LIBRARY = ownerstatus.Line(ownerstatus.FAILING, "Library unusable: x", ("library", "x"))
    RESTARTING = ownerstatus.Line(ownerstatus.FAILING, "Restarting: Library unusable: x", ("library", "x"))
    SERVER = ownerstatus.Line(ownerstatus.FAILING, "Connecting to the light server s", ("connecting", "s"))
    STARTING = ownerstatus.Line(ownerstatus.PASSING, "Starting", None)
    GOOD = ownerstatus.Line(ownerstatus.GOOD, "No video shown", None)
    STOPPED = ownerstatus.Line(ownerstatus.STOPPED_KIND, "Stopped", None)

    # (case, [(from second, to second, line)], the seconds at which a
    # notification comes, with its text)
    CASES = [
        ("a failure that lasts", [(0, 60, LIBRARY)], [(30, "Library unusable: x")]),
        ("restarts every 10 s do not start it anew",
         [(0, 2, LIBRARY), (2, 10, RESTARTING), (10, 12, STARTING), (12, 14, LIBRARY), (14, 22, RESTARTING),
          (22, 24, STARTING), (24, 26, LIBRARY), (26, 60, RESTARTING)], [(30, "Restarting: Library unusable: x")]),
        ("too short", [(0, 20, LIBRARY), (20, 25, GOOD), (25, 45, LIBRARY)], []),
        ("ended, then again", [(0, 31, LIBRARY), (31, 32, GOOD), (32, 70, LIBRARY)],
         [(30, "Library unusable: x"), (62, "Library unusable: x")]),
        ("a stop ends it", [(0, 20, LIBRARY), (20, 21, STOPPED), (21, 40, LIBRARY)], []),
        ("another cause", [(0, 20, LIBRARY), (20, 60, SERVER)], [(50, "Connecting to the light server s")]),
    ]

    def test_one_notification_per_lasting_failure(self):
        for case, periods, expected in self.CASES:
            with self.subTest(case):
                notice = ownerstatus.Notice()
                shown = []
                for start, end, line in periods:
                    for second in range(start, end):
                        text = notice.update(line, 1000.0 + second)
                        if text:
                            shown.append((second, text))
                self.assertEqual(shown, expected)


class WatcherTest(Folder):
    def setUp(self):
        Folder.setUp(self)
        self.now = 100.0
        self.asked = []
        self.answer = unit("activating", "auto-restart")
        self.signals = []
        self.watcher = ownerstatus.Watcher(UNIT, self.places, values.english, query=self.query,
                                           clock=lambda: self.now, kill=lambda pid, sig: self.signals.append(pid))

    def query(self, name):
        self.asked.append((self.now, name))
        return self.answer

    def test_no_status_folder_is_a_stopped_unit_and_asks_nothing(self):
        line, notice = self.watcher.look()
        self.assertEqual((line.text, notice, self.asked), ("Stopped", None, []))

    def test_systemctl_is_asked_only_between_runs_and_at_most_every_few_seconds(self):
        self.keep_library(elf.ARM32)
        self.write_status(status_file(state="no-video"))
        self.assertEqual(self.watcher.look()[0].text, "No video shown")
        self.assertEqual(self.asked, [])
        # The daemon ended; systemd waits to restart it.
        self.write_status(status_file(state="connecting", error="Connection refused", pid=str(dead_pid())))
        for step in range(12):
            line, notice = self.watcher.look()
            self.assertEqual(line.text, "Restarting: Connecting to the light server 10.0.0.7:19444: "
                                        "Connection refused")
            self.now += 1
        self.assertEqual([when for when, name in self.asked], [100.0, 105.0, 110.0])

    def test_the_library_is_looked_at_again_only_when_it_changed(self):
        looked = []

        def problem(path, localize):
            looked.append(path)
            return library.library_problem(path, localize)
        self.watcher.library_problem = problem
        self.keep_library(elf.ARM64)
        self.write_status(status_file(state="library", code="load", error="wrong ELF class"))
        for step in range(3):
            self.assertEqual(self.watcher.look()[0].text, WRONG_ARCH)
        with open(self.places[0], "wb") as f:
            f.write(elf.library(b"a longer payload", system=elf.ARM32))
        self.assertEqual(self.watcher.look()[0].text, "Library unusable: wrong ELF class")
        self.assertEqual(looked, [self.places[0]] * 2)

    def test_a_lasting_failure_notifies_once(self):
        self.write_status(status_file(state="waiting-device", code="ENOENT", error="No such file or directory"))
        shown = []
        for step in range(40):
            line, notice = self.watcher.look()
            shown += [notice] if notice else []
            self.now += 1
        self.assertEqual(shown, [NO_DRIVER])

    def test_the_daemon_is_asked_for_a_fresh_status_only_while_it_follows_the_video(self):
        self.answer = unit("active", "running", os.getpid())
        self.write_status(status_file(state="no-video"))
        self.watcher.look()
        self.watcher.ask()
        self.write_status(status_file(state="capturing"))
        self.watcher.look()
        for step in range(6):
            self.watcher.ask()
            self.now += 1
        self.assertEqual(self.signals, [os.getpid(), os.getpid()])
        # Not the unit's daemon: no signal.
        self.answer = unit("active", "running", 1)
        self.now += 5
        self.watcher.ask()
        self.assertEqual(len(self.signals), 2)


class PreviewTest(Folder):
    def setUp(self):
        Folder.setUp(self)
        self.pid = 4321
        self.write_status(status_file(pid=str(self.pid), written="1.000", frame=""))

    def daemon(self, pid, sig, frame="1798876543.250"):
        """What the daemon does on the request: frame.ppm, then the status."""
        self.assertEqual(pid, self.pid)
        with open(os.path.join(self.folder, preview.FRAME_FILE), "wb") as f:
            f.write(b"P6\n2 1\n255\n" + bytes([255, 0, 0, 0, 0, 255]))
        self.write_status(status_file(pid=str(self.pid), written="2.000", frame=frame))

    def test_the_request_gives_the_fresh_status_and_the_frame(self):
        status = preview.request(self.folder, self.pid, kill=self.daemon)
        self.assertEqual(status["written"], "2.000")
        self.assertEqual(preview.read_frame(self.folder, status),
                         (2, 1, bytes([255, 0, 0, 0, 0, 255]), 1798876543.25))

    def test_no_picture_and_why(self):
        clock = [0.0]

        def sleep(seconds):
            clock[0] += seconds

        def nothing(pid, sig):
            pass

        def gone(pid, sig):
            raise ProcessLookupError(3, "No such process")
        cases = [("another process", self.pid + 1, nothing, "The daemon is not running."),
                 ("gone", self.pid, gone, "The daemon is not running."),
                 ("no answer", self.pid, nothing, "The daemon did not answer within 3 s."),
                 ("no frame yet", self.pid, lambda pid, sig: self.daemon(pid, sig, frame=""),
                  "No picture yet: the daemon has captured nothing since it started.")]
        for case, pid, kill, text in cases:
            with self.subTest(case):
                self.write_status(status_file(pid=str(self.pid), written="1.000"))
                with self.assertRaises(preview.Unavailable) as caught:
                    status = preview.request(self.folder, pid, kill=kill, sleep=sleep, clock=lambda: clock[0])
                    preview.read_frame(self.folder, status)
                self.assertEqual(caught.exception.text(values.english), text)

    def test_a_ppm_is_read_only_when_whole(self):
        self.assertEqual(preview.parse_ppm(b"P6 # a comment\n1\t1 255\n\x01\x02\x03extra"), (1, 1, b"\x01\x02\x03"))
        for data in (b"P3\n1 1\n255\n1 2 3", b"P6\n1 1\n65535\n" + b"\0" * 6, b"P6\n1 1\n255\n\x01\x02",
                     b"P6\n5000 1\n255\n", b"P6\n1\n", b"P6\n1 1\n255"):
            with self.subTest(data[:16]), self.assertRaises(ValueError):
                preview.parse_ppm(data)

    def test_the_png_holds_the_picture_scaled_up_by_whole_pixels(self):
        rgb = bytes(range(2 * 3 * 3))
        data = preview.png(3, 2, rgb, scale=4)
        width, height, pixels = decode_png(data)
        self.assertEqual((width, height), (12, 8))
        for y in range(8):
            for x in range(12):
                source = ((y // 4) * 3 + x // 4) * 3
                self.assertEqual(pixels[(y * 12 + x) * 3:(y * 12 + x) * 3 + 3], rgb[source:source + 3], (x, y))

    def test_a_new_picture_replaces_the_earlier_ones(self):
        pictures = os.path.join(self.dir, "temp")
        first = preview.write_png(pictures, 1, 1, b"\0\0\0", 1.5)
        second = preview.write_png(pictures, 1, 1, b"\0\0\0", 2.5)
        self.assertNotEqual(first, second)
        self.assertEqual(os.listdir(pictures), [os.path.basename(second)])


def decode_png(data):
    """(width, height, RGB bytes) of an 8-bit RGB PNG without filters, its
    chunks' CRCs checked."""
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xffffffff, kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert (depth, colour) == (8, 2)
    raw = zlib.decompress(idat)
    rows = [raw[y * (width * 3 + 1):(y + 1) * (width * 3 + 1)] for y in range(height)]
    assert all(row[0] == 0 for row in rows)
    return width, height, b"".join(row[1:] for row in rows)


class FakeKodi:
    """The service's adapter (service.py), for the status alone."""
    addon_id = UNIT
    name = "lumacast-aml"

    def __init__(self, folder):
        self.folder = folder
        self.addon_dir = os.path.join(folder, "addon")
        self.notified = []
        self.properties = {}

    def translate(self, path):
        return os.path.join(self.folder, path.replace("special://", ""))

    def localize(self, number):
        return values.english(number)

    def log(self, text, level=service.INFO):
        pass

    def notify(self, message):
        self.notified.append(message)

    def set_property(self, name, value):
        self.properties[name] = value

    def settings_open(self):
        return False


class ServiceStatusTest(Folder):
    def setUp(self):
        Folder.setUp(self)
        self.kodi = FakeKodi(self.dir)
        self.service = service.Service(self.kodi)
        self.places = self.service.status.places
        self.now = 0.0
        self.service.status.clock = lambda: self.now
        self.service.status.query = lambda name: unit("activating", "auto-restart")
        self.property = ownerstatus.PROPERTY.format(UNIT)

    def run_for(self, seconds):
        for step in range(seconds):
            self.service.show_status()
            self.now += 1

    def test_the_line_is_kept_in_the_property_and_a_lasting_failure_notified_once(self):
        self.run_for(1)
        self.assertEqual(self.kodi.properties, {self.property: "Stopped"})
        self.write_status(status_file(state="connecting", error="Connection refused"))
        self.run_for(40)
        self.assertEqual(self.kodi.properties[self.property],
                         "Connecting to the light server 10.0.0.7:19444: Connection refused")
        self.assertEqual(self.kodi.notified, ["Connecting to the light server 10.0.0.7:19444: Connection refused"])
        self.write_status(status_file(state="capturing", fps="25.0"))
        self.run_for(1)
        self.assertEqual(self.kodi.properties[self.property], "Following the video: 25.0 frames a second")
        self.assertEqual(len(self.kodi.notified), 1)

    def test_a_kept_library_that_does_not_fit_is_said_once(self):
        self.keep_library(elf.ARM64)
        self.service.check_library()
        self.assertEqual(len(self.kodi.notified), 1)
        self.write_status(status_file(state="library", code="load", error="wrong ELF class", pid=str(dead_pid())))
        self.run_for(40)
        self.assertEqual(self.kodi.properties[self.property], "Restarting: " + WRONG_ARCH)
        self.assertEqual(len(self.kodi.notified), 1, self.kodi.notified)


if __name__ == "__main__":
    ctest.main()
