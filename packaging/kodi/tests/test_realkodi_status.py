"""The daemon's status and picture in the real Kodi (Debian's kodi.bin under
Xvfb, a throwaway home, a network namespace with only loopback, JSON-RPC on
127.0.0.1): the status line at the top of the add-on's settings and the
report it opens, for each state an owner meets (following the video, no
video, no capture device node, a library of the other userland, no light
server), and "What the daemon sees" showing the daemon's picture, judged by
the screenshot's pixels.

Each state is reached by the daemon itself (the build machine's, with the
stand-in library, the stand-in light server lumacastd on loopback and the
emulation of the Amlogic devices, whose "corner" picture it captures),
started by the test as the unit would start it, its status folder
LUMACAST_STATUS_DIR in Kodi's environment too. systemctl is a stand-in:
"show" answers what the test says of the unit (the daemon's process id,
or the wait for a restart once it ended). Each case leaves its screenshots
in KODI_SCREENSHOTS (the build folder's kodi-real-screenshots/):
status-<case>.png, status-<case>-report.png and picture.png.

    test_realkodi_status.py [-v]        the tests (ctest -L kodi-real)
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import zipfile

from lumacast_testing import addontree, ctest, elf, lightserver, realkodi
from test_zip import stale

# The tree's resources/lib, on PYTHONPATH: where the add-on puts the picture.
from lumacast_aml import preview

ZIP = os.environ.get("KODI_ADDON_ZIP", "")
SCREENSHOTS = os.environ.get("KODI_SCREENSHOTS", "")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
LUMACASTD = ctest.tool("LUMACASTD")
AMLSIM = ctest.tool("AMLSIM")
WAIT_SECONDS = 15
UNIT = addontree.ADDON_ID
SIDE = 160                  # the daemon's picture, SIDE x SIDE
WIDTH = 1280                # Kodi's screen, as wide as its coordinates
OK_DIALOG = 12002           # WINDOW_DIALOG_OK
FOCUSED_ROW = (176, 48)     # the rows of the status line in the settings dialog, where a long one scrolls

# systemctl: records each call; "show" prints the file $UNIT_FILE.
SYSTEMCTL = """#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$SYSTEMCTL_RECORD"
if [ "$1" = show ]; then cat "$UNIT_FILE"; fi
exit 0
"""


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
        cls.control = os.path.join(cls.work, "amlsim.ctl")
        cls.daemon = cls.server = None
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
            cls.server, cls.port = lightserver.start(LUMACASTD, cls.work, seconds=WAIT_SECONDS)
            cls.kodi.start()
            start = len(cls.kodi.log_text())
            cls.kodi.enable_addon(UNIT)
            cls.kodi.wait_for_log(UNIT + ": watching", start=start)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.kodi.stop()
        cls.stop_daemon()
        if cls.server is not None:
            cls.server.send_signal(signal.SIGTERM)
            cls.server.wait(WAIT_SECONDS)
        if not os.environ.get("REALKODI_KEEP"):
            shutil.rmtree(cls.work)

    # Helpers.
    @classmethod
    def stop_daemon(cls):
        if cls.daemon is not None and cls.daemon.poll() is None:
            cls.daemon.send_signal(signal.SIGTERM)
            cls.daemon.wait(WAIT_SECONDS)
        cls.daemon = None

    def start_daemon(self, control="", port=None, ends=False, state=None):
        """Starts the daemon anew as the unit would (the data folder's lib/
        on the loader's path), with the device emulation's control lines;
        waits until its status says state, or with ends until it has ended,
        and says of the unit what systemd would: running with its process
        id, or waiting to restart it."""
        self.stop_daemon()
        put(self.control, "pattern=corner\n" + control)
        env = dict(os.environ, LD_PRELOAD=AMLSIM, AMLSIM_CONTROL=self.control, LUMACAST_STATUS_DIR=self.folder,
                   LD_LIBRARY_PATH=os.path.dirname(self.library))
        daemon = os.path.join(addontree.tree(), "bin", "lumacast-aml.aarch64")
        with open(os.path.join(self.work, "daemon.log"), "ab") as log:
            type(self).daemon = subprocess.Popen([daemon, "-s", "127.0.0.1:{}".format(port or self.port)],
                                                 env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if ends:
            self.daemon.wait(WAIT_SECONDS)
            put(self.unit_file, "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nMainPID=0\n")
            return
        put(self.unit_file, "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID={}\n".format(
            self.daemon.pid))
        if not realkodi.wait_until(lambda: self.status().get("state") == state, WAIT_SECONDS):
            self.fail("the daemon's status did not become {}: {}".format(state, self.status()))

    def status(self):
        try:
            with open(os.path.join(self.folder, "status")) as f:
                return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        except OSError:
            return {}

    def open_settings(self):
        if self.kodi.window_id() != realkodi.ADDON_SETTINGS:
            self.kodi.builtin("Addon.OpenSettings({})".format(UNIT), wait=False)
            self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
            self.kodi.wait_for_focus_any()

    def focus_status_line(self, line):
        """Waits for the status line to say line (a pattern), with the focus
        on it; returns what it says."""
        self.open_settings()
        self.kodi.wait_for_focus_prefix("Status: ", "Up", limit=10)
        said = realkodi.wait_until(lambda: re.fullmatch("Status: (" + line + ")", self.kodi.focused_label()),
                                   WAIT_SECONDS, 0.2)
        if not said:
            self.fail("the status line does not say {!r}: {}".format(line, self.kodi.gui()))
        return said.group(1)

    def screenshot(self, name):
        path = os.path.join(self.shots, name)
        self.kodi.settled_screenshot(path, ignore=FOCUSED_ROW)
        return path

    def status_case(self, name, line, report):
        """The status line says line (a pattern); its report holds each of
        report (patterns)."""
        self.focus_status_line(line)
        self.screenshot("status-{}.png".format(name))
        self.kodi.input("Select")
        self.kodi.wait_for_window(realkodi.TEXT_VIEWER)
        text = self.kodi.wait_for_control_text(realkodi.TEXT_VIEWER_TEXT, "State: ")
        self.assertRegex(text, "State: " + line)
        for part in report:
            self.assertRegex(text, part)
        self.screenshot("status-{}-report.png".format(name))
        self.kodi.execute_action("back")
        self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)

    # The cases, in order.
    def test_1_following_the_video(self):
        self.start_daemon("video=1\n", state="capturing")
        size = os.path.getsize(self.library)
        self.status_case("capturing", r"Following the video: \d+\.\d frames a second",
                         [r"Light server: 127\.0\.0\.1:{}\n".format(self.port), "Capture device: /dev/amvideocap0",
                          re.escape("Library: {}, {} bytes, sha256 ".format(self.library, size)) + "[0-9a-f]{64}",
                          "Last error: none", "Daemon version: [0-9]"])

    def test_2_no_video(self):
        self.start_daemon("video=0\n", state="no-video")
        self.status_case("no-video", "No video shown", ["Last error: none"])

    def test_3_no_capture_device_node(self):
        self.start_daemon("capture=missing\n", state="waiting-device")
        self.status_case("no-device", re.escape("Waiting for the capture device /dev/amvideocap0: "
                                                "this box's kernel has no video capture driver"),
                         ["Last error: No such file or directory"])

    def test_4_a_library_of_the_other_userland(self):
        put(self.library, elf.library(b"\0" * 64, system=elf.ARM64), binary=True)
        try:
            self.start_daemon(ends=True)
            self.status_case("wrong-library", re.escape("Restarting: Library unusable: built for 64-bit Arm, "
                                                        "this system runs 64-bit x86"),
                             ["Light server: unknown\n", "Last error: .*liblumacast.so"])
        finally:
            shutil.copy(SIM_LUMACAST, self.library)

    def test_5_no_light_server(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        self.start_daemon("video=1\n", port=port, state="connecting")
        self.status_case("no-server", re.escape("Connecting to the light server 127.0.0.1:{}: ".format(port)) + ".+",
                         ["Last error: .+", re.escape("Light server: 127.0.0.1:{}".format(port))])

    def test_6_what_the_daemon_sees(self):
        self.start_daemon("video=1\n", state="capturing")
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
        self.stop_daemon()
        put(self.unit_file, "LoadState=loaded\nActiveState=inactive\nSubState=dead\nMainPID=0\n")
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
        left, top, side, _ = preview.PICTURE_BOX
        scale = side // SIDE
        wrong = []
        for y in range(2, SIDE, 11):
            for x in range(1, SIDE, 9):
                if (x + y + 30) % 256 in range(254, 256) or (x + y + 30) % 256 < 2:
                    continue      # beside the wrap of red, a scaled screen may blend
                at = ((top + y * scale + scale // 2) * WIDTH + left + x * scale + scale // 2) * 3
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
             ("lumacastd", LUMACASTD), ("the device emulation", AMLSIM),
             ("ImageMagick's convert", shutil.which("convert"))]
    if os.environ.get("KODI_ADDON_TREE") and ZIP and os.path.exists(ZIP) and stale():
        print("skipped: {} is newer than {}; make it again with the kodi-addon target".format(stale(), ZIP))
        raise SystemExit(ctest.SKIP)
    realkodi.enter_loopback_namespace()
    ctest.main(needs=needs)
