"""The daemon's status and picture in the real Kodi (Debian's kodi.bin under
Xvfb, a throwaway home, a network namespace with only loopback, JSON-RPC on
127.0.0.1): the status line at the top of the add-on's settings and the
report it opens, for each state an owner meets (following the video, no
video, no capture device node, a library of the other userland, no light
server), and "What the daemon sees" showing the daemon's picture, judged by
the screenshot's pixels.

The daemon is a stand-in that keeps the status files the daemon writes
(the status folder is LUMACAST_STATUS_DIR in Kodi's environment) and
answers SIGUSR1 as the daemon does: frame.ppm with the emulated capture
device's "corner" picture, then the status anew. systemctl is a stand-in
too: "show" answers what the test says of the unit. Each case leaves its
screenshots in KODI_SCREENSHOTS (the build folder's kodi-real-screenshots/):
status-<case>.png, status-<case>-report.png and picture.png.

    test_realkodi_status.py [-v]        the tests (ctest -L kodi-real)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from lumacast_testing import addontree, ctest, elf, realkodi
from test_zip import stale

ZIP = os.environ.get("KODI_ADDON_ZIP", "")
SCREENSHOTS = os.environ.get("KODI_SCREENSHOTS", "")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
UNIT = addontree.ADDON_ID
SIDE = 160
WIDTH, HEIGHT = 1280, 720
# Where the add-on shows the picture (preview.PICTURE_BOX) and how much
# larger than the daemon's: 4 screen pixels a picture pixel.
PICTURE_X, PICTURE_Y, PICTURE_SIDE = 320, 16, 640
OK_DIALOG = 12002           # WINDOW_DIALOG_OK
FOCUSED_ROW = (176, 48)     # the rows of the status line in the settings dialog, where a long one scrolls

# systemctl: records each call; "show" prints the file $UNIT_FILE.
SYSTEMCTL = """#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$SYSTEMCTL_RECORD"
if [ "$1" = show ]; then cat "$UNIT_FILE"; fi
exit 0
"""

# The daemon's stand-in: python3 daemon.py FOLDER. On SIGUSR1 it writes
# frame.ppm (the emulation's "corner" picture: red (x + y + 30) mod 256,
# green y + 20, blue x + 10) and then the status file anew, with the time
# of the frame and of the write (the other keys as the test wrote them).
DAEMON = r'''import os, signal, sys, time
folder = sys.argv[1]
def put(name, data):
    path = os.path.join(folder, name)
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)
picture = bytes(v for y in range(160) for x in range(160) for v in ((x + y + 30) % 256, y + 20, x + 10))
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGTERM})
open(os.path.join(folder, "daemon.ready"), "w").close()
while signal.sigwait({signal.SIGUSR1, signal.SIGTERM}) == signal.SIGUSR1:
    with open(os.path.join(folder, "status")) as f:
        lines = f.read().splitlines()
    now = "{:.3f}".format(time.time())
    put("frame.ppm", b"P6\n160 160\n255\n" + picture)
    fresh = {"frame": now, "written": now}
    put("status", "".join(line.split("=")[0] in fresh and "{}={}\n".format(line.split("=")[0], fresh[line.split("=")[0]])
                          or line + "\n" for line in lines).encode())
'''


def corner(x, y):
    return ((x + y + 30) % 256, y + 20, x + 10)


class RealKodiStatusTest(unittest.TestCase):
    """One Kodi, its settings dialog open from the first case on (the test
    names carry the order)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="realkodi-status-")
        cls.shots = SCREENSHOTS or os.path.join(cls.work, "screenshots")
        os.makedirs(cls.shots, exist_ok=True)
        cls.folder = os.path.join(cls.work, "run")
        os.makedirs(cls.folder)
        bin_dir = os.path.join(cls.work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "systemctl"), "w") as f:
            f.write(SYSTEMCTL)
        os.chmod(os.path.join(bin_dir, "systemctl"), 0o755)
        cls.unit_file = os.path.join(cls.work, "unit")
        cls.record = os.path.join(cls.work, "systemctl.record")
        cls.daemon = None
        cls.kodi = realkodi.Kodi(os.path.join(cls.work, "kodi"), env={
            "PATH": bin_dir + os.pathsep + os.environ["PATH"], "SYSTEMCTL_RECORD": cls.record,
            "UNIT_FILE": cls.unit_file, "LUMACAST_STATUS_DIR": cls.folder})
        cls.kodi.prepare_home()
        staged = os.path.join(cls.work, "staged")
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(staged)
        cls.kodi.add_addon(os.path.join(staged, UNIT))
        cls.data = os.path.join(cls.kodi.userdata, "addon_data", UNIT)
        cls.library = os.path.join(cls.data, "lib", "liblumacast.so")
        os.makedirs(os.path.dirname(cls.library))
        shutil.copy(SIM_LUMACAST, cls.library)
        try:
            cls.start_daemon()
            cls.kodi.start()
            start = len(cls.kodi.log_text())
            cls.kodi.enable_addon(UNIT)
            cls.kodi.wait_for_log(UNIT + ": watching", start=start)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_daemon(cls):
        script = os.path.join(cls.work, "daemon.py")
        with open(script, "w") as f:
            f.write(DAEMON)
        cls.daemon = subprocess.Popen([sys.executable, script, cls.folder], stdin=subprocess.DEVNULL)
        ready = os.path.join(cls.folder, "daemon.ready")
        if not realkodi.wait_until(lambda: os.path.exists(ready), 10):
            raise AssertionError("the daemon's stand-in did not start")

    @classmethod
    def tearDownClass(cls):
        cls.kodi.stop()
        if cls.daemon is not None:
            cls.daemon.terminate()
            cls.daemon.wait(10)
        if not os.environ.get("REALKODI_KEEP"):
            shutil.rmtree(cls.work)

    # Helpers.
    def set_state(self, running=True, active="active", sub="running", **fields):
        """The status file as the daemon writes it (the stand-in's process
        id, or one that has ended) and the unit as systemd says it."""
        pid = self.daemon.pid if running else 999999
        status = dict(state="capturing", since=str(int(time.time()) - 75), pid=str(pid), version="0.1.0",
                      server="127.0.0.1:19444", priority="128", library=self.library if running else "",
                      device="/dev/amvideocap0", code="", option="", error="", fps="0.0", frame="",
                      written="1798876543.000")
        status.update(fields)
        keys = ("state", "since", "pid", "version", "server", "priority", "library", "device", "code", "option",
                "error", "fps", "frame", "written")
        put(os.path.join(self.folder, "status"), "".join("{}={}\n".format(k, status[k]) for k in keys))
        put(self.unit_file, "LoadState=loaded\nActiveState={}\nSubState={}\nMainPID={}\n".format(
            active, sub, self.daemon.pid if running else 0))

    def open_settings(self):
        if self.kodi.window_id() != realkodi.ADDON_SETTINGS:
            self.kodi.builtin("Addon.OpenSettings({})".format(UNIT), wait=False)
            self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
            self.kodi.wait_for_focus_any()

    def focus_status_line(self, line):
        """Waits for the status line to say line, with the focus on it."""
        self.open_settings()
        self.kodi.wait_for_focus_prefix("Status: ", "Up", limit=10)
        self.kodi.wait_for_focus("Status: " + line, 15)

    def screenshot(self, name):
        path = os.path.join(self.shots, name)
        self.kodi.settled_screenshot(path, ignore=FOCUSED_ROW)
        return path

    def status_case(self, name, line, report):
        """The status line says line; its report holds each of report."""
        self.focus_status_line(line)
        self.screenshot("status-{}.png".format(name))
        self.kodi.input("Select")
        self.kodi.wait_for_window(realkodi.TEXT_VIEWER)
        text = self.kodi.wait_for_control_text(realkodi.TEXT_VIEWER_TEXT, "State: " + line)
        for part in report:
            self.assertIn(part, text)
        self.screenshot("status-{}-report.png".format(name))
        self.kodi.execute_action("back")
        self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)

    # The cases, in order.
    def test_1_following_the_video(self):
        self.set_state(state="capturing", fps="25.0")
        self.status_case("capturing", "Following the video: 25.0 frames a second",
                         ["Light server: 127.0.0.1:19444", "Capture device: /dev/amvideocap0",
                          "Library: {}, {} bytes, sha256 ".format(self.library, os.path.getsize(self.library)),
                          "Last error: none", "Daemon version: 0.1.0"])

    def test_2_no_video(self):
        self.set_state(state="no-video")
        self.status_case("no-video", "No video shown", ["Last error: none"])

    def test_3_no_capture_device_node(self):
        self.set_state(state="waiting-device", code="ENOENT", error="No such file or directory")
        self.status_case("no-device",
                         "Waiting for the capture device /dev/amvideocap0: "
                         "this box's kernel has no video capture driver",
                         ["Last error: No such file or directory"])

    def test_4_a_library_of_the_other_userland(self):
        put(self.library, elf.library(b"\0" * 64, system=elf.ARM64), binary=True)
        self.set_state(running=False, active="activating", sub="auto-restart", state="library", code="load",
                       error=self.library + ": wrong ELF class: ELFCLASS64")
        self.status_case("wrong-library",
                         "Restarting: Library unusable: built for 64-bit Arm, this system runs 64-bit x86",
                         ["Last error: {}: wrong ELF class: ELFCLASS64".format(self.library)])
        shutil.copy(SIM_LUMACAST, self.library)

    def test_5_no_light_server(self):
        self.set_state(state="connecting", code="connect", error="Connection refused")
        self.status_case("no-server", "Connecting to the light server 127.0.0.1:19444: Connection refused",
                         ["Last error: Connection refused", "Light server: 127.0.0.1:19444"])

    def test_6_what_the_daemon_sees(self):
        self.set_state(state="capturing", fps="25.0")
        self.open_settings()
        self.kodi.move_focus_to("What the daemon sees", "Down", limit=10)
        self.kodi.input("Select")
        if not realkodi.wait_until(lambda: self.kodi.window_id() != realkodi.ADDON_SETTINGS, 10):
            self.fail("the picture did not open")
        path = os.path.join(self.shots, "picture.png")
        self.wrong = None
        if not realkodi.wait_until(lambda: self.picture_shown(path), 10, 0.2):
            self.fail("the screen does not show the picture; (x, y), seen, meant: {}".format(self.wrong[:10]))
        self.kodi.execute_action("back")
        self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)

    def test_7_no_picture_while_the_daemon_does_not_run(self):
        self.set_state(running=False, active="inactive", sub="dead", state="stopped")
        self.open_settings()
        self.kodi.move_focus_to("What the daemon sees", "Down", limit=10)
        self.kodi.input("Select")
        self.kodi.wait_for_window(OK_DIALOG)
        self.kodi.wait_for_control_text(realkodi.OK_DIALOG_TEXT, "The daemon is not running.")
        self.kodi.execute_action("back")
        self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
        self.assertEqual(self.kodi.log_problems(), [])

    def picture_shown(self, path):
        """True when the screenshot shows the corner picture where the add-on
        puts it, each sampled pixel within 3 of its value (what differed is
        left in self.wrong)."""
        pixels = self.kodi.screen_pixels(path)
        scale = PICTURE_SIDE // SIDE
        wrong = []
        for y in range(2, SIDE, 11):
            for x in range(1, SIDE, 9):
                if (x + y + 30) % 256 in range(254, 256) or (x + y + 30) % 256 < 2:
                    continue      # beside the wrap of red, a scaled screen may blend
                at = ((PICTURE_Y + y * scale + scale // 2) * WIDTH + PICTURE_X + x * scale + scale // 2) * 3
                seen = tuple(pixels[at:at + 3])
                if any(abs(a - b) > 3 for a, b in zip(seen, corner(x, y))):
                    wrong.append(((x, y), seen, corner(x, y)))
        self.wrong = wrong
        return not wrong


def put(path, data, binary=False):
    """Writes a file whole under another name, then renames it over."""
    with open(path + ".new", "wb" if binary else "w") as f:
        f.write(data)
    os.replace(path + ".new", path)


if __name__ == "__main__":
    needs = [("the add-on zip (cmake --build <build> --target kodi-addon)", ZIP),
             ("Kodi (Debian package kodi)", realkodi.KODI_BIN), ("the stand-in liblumacast.so", SIM_LUMACAST),
             ("ImageMagick's convert", shutil.which("convert"))]
    if os.environ.get("KODI_ADDON_TREE") and ZIP and os.path.exists(ZIP) and stale():
        print("skipped: {} is newer than {}; make it again with the kodi-addon target".format(stale(), ZIP))
        raise SystemExit(ctest.SKIP)
    realkodi.enter_loopback_namespace()
    ctest.main(needs=needs)
