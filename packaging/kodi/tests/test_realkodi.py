"""The add-on in the real Kodi (Debian's kodi.bin under Xvfb, a throwaway
home, a network namespace with only loopback, JSON-RPC on 127.0.0.1):
installed through Kodi's own "Install from zip file"; the stand-in light
add-on's settings and the add-on's own settings written by Kodi itself;
what the unit would start with them; the library picked in the settings;
the try-restarts default.py asks systemctl for (a stand-in on PATH); Show
log; disable, enable and quit.

    test_realkodi.py [-v]                the tests (ctest -L kodi-real)
    test_realkodi.py --screenshot OUT    a PNG of the add-on's settings dialog
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from lumacast_testing import addontree, ctest, realkodi, sourcetree
from test_zip import stale

ZIP = os.environ.get("KODI_ADDON_ZIP", "")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
LIGHT_STANDIN = sourcetree.path("sim", "kodi", "script.xbmc.lumacast")
UNIT = addontree.ADDON_ID
TRY_RESTART = "systemctl --no-block try-restart " + UNIT
QUIET_SECONDS = 3.0  # two polls of default.py and a margin: what did not come by then does not come


# The light add-on's settings the second case writes, and the import line
# the daemon makes of them.
LIGHT_SETTINGS = [
    ("String", "hostip", "10.0.0.7"), ("Int", "hostport", 812), ("Int", "movie_autospeed", 0),
    ("Bool", "movie_interpolation", True), ("Number", "movie_saturation", 1.5),
    ("Int", "movie_speed", 60), ("Int", "movie_threshold", 20), ("Number", "movie_value", 1.0)]
LIGHT_LINE = ("-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true "
              "-o saturation=1.5 -o speed=60 -o threshold=20 -o value=1")


class RealKodiTest(unittest.TestCase):
    """One Kodi for all cases, in the order a user goes (the test names
    carry the order). Each case starts from a known state: Kodi's home
    window with no dialog open and, after a case that failed, a Kodi that
    runs (started again if it ended), the master profile and no try-restart
    still to come; a case that needs what an
    earlier one left (settings, the library) makes it itself when it is
    not there, so that one failure does not fail the cases after it."""

    failed = False  # whether the case before failed

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="realkodi-")
        cls.record = os.path.join(cls.work, "systemctl.record")
        open(cls.record, "w").close()
        path = sourcetree.KODI_STANDIN + os.pathsep + os.environ["PATH"]
        cls.kodi = realkodi.Kodi(os.path.join(cls.work, "kodi"),
                                 env={"PATH": path, "SYSTEMCTL_RECORD": cls.record,
                                      "SYSTEMCTL_OUTPUT": "Dec 25 box lumacast-aml[7]: Connection to lumacastd opened"})
        cls.kodi.prepare_home()
        cls.kodi.add_addon(LIGHT_STANDIN)
        cls.kodi.add_profiles(["kids"])
        try:
            cls.kodi.start()
            cls.kodi.enable_addon("script.xbmc.lumacast")
        except BaseException:
            cls.kodi.stop()
            shutil.rmtree(cls.work)
            raise
        cls.data = os.path.join(cls.kodi.userdata, "addon_data", UNIT)
        cls.addon_dir = os.path.join(cls.kodi.addons, UNIT)
        cls.light_settings = os.path.join(cls.kodi.userdata, "addon_data", "script.xbmc.lumacast", "settings.xml")

    @classmethod
    def tearDownClass(cls):
        cls.kodi.stop()
        shutil.rmtree(cls.work)

    def run(self, result=None):
        if result is None:
            return super().run(result)
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        type(self).failed = len(result.failures) + len(result.errors) > problems
        return result

    def setUp(self):
        if self.failed:
            if self.kodi.running():
                self.kodi.reconnect()
                if self.kodi.call("Profiles.GetCurrentProfile")["label"] != "Master user":
                    self.kodi.load_profile("Master user")
            else:
                self.kodi.restart()
            self.settle()
        self.kodi.go_home()

    # Helpers.
    def calls(self):
        with open(self.record) as f:
            return f.read().splitlines()

    def restarts(self):
        return self.calls().count(TRY_RESTART)

    def expect_restarts(self, before, count):
        """Waits for count more try-restarts than before, then for the quiet
        time, in which no further one may come."""
        if count:
            realkodi.wait_until(lambda: self.restarts() >= before + count, 15)
        time.sleep(QUIET_SECONDS)
        self.assertEqual(self.restarts(), before + count, self.calls())
        # No other systemctl call (no enable, start or restart).
        self.assertEqual({call for call in self.calls() if call.startswith("systemctl ")} - {TRY_RESTART}, set())

    def settle(self):
        """Waits until no try-restart has come for the quiet time."""
        count = self.restarts()
        while True:
            time.sleep(QUIET_SECONDS)
            if self.restarts() == count:
                return
            count = self.restarts()

    def switch_profile(self, name, start):
        """Kodi's load_profile. Kodi 20.1 itself ends now and then while it
        loads its skin again for the other profile (SIGSEGV, or glibc's heap
        check), more often on a busy machine; then it is started again, in
        the master profile, and the switch is tried once more. Returns the
        try-restart count before the switch that took place, and the offset
        in kodi.log to look from (start, unless Kodi was started again)."""
        count = self.restarts()
        try:
            self.kodi.load_profile(name)
            return count, start
        except realkodi.KodiError as error:
            if self.kodi.running():
                raise
            print("Kodi ended during the switch to {} ({}); starting it again".format(name, error),
                  file=sys.stderr)
        self.kodi.restart()
        if self.kodi.call("Profiles.GetCurrentProfile")["label"] != "Master user":
            self.kodi.load_profile("Master user")
        self.settle()
        count, start = self.restarts(), len(self.kodi.log_text())
        self.kodi.load_profile(name)
        return count, start

    def set_settings(self, addon_id, calls):
        """Runs Addon(addon_id).setSetting<Type>(id, value) inside Kodi for each
        (type, id, value) of calls."""
        lines = ["import xbmcaddon", "addon = xbmcaddon.Addon({!r})".format(addon_id)]
        lines += ["addon.setSetting{}({!r}, {!r})".format(kind, key, value) for kind, key, value in calls]
        lines.append("result = True")
        self.kodi.run_python("\n".join(lines) + "\n")

    def import_line(self, home=None):
        """What the tree's daemon (the build machine's) prints with -g for the
        settings Kodi wrote (HOME is Kodi's, or home)."""
        lib = os.path.join(self.work, "lib")
        os.makedirs(lib, exist_ok=True)
        shutil.copy(SIM_LUMACAST, os.path.join(lib, "liblumacast.so"))
        daemon = os.path.join(addontree.tree(), "bin", "lumacast-aml.aarch64")
        env = dict(os.environ, HOME=home or self.kodi.home, LD_LIBRARY_PATH=lib)
        done = subprocess.run([daemon, "-g"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return done.stdout

    def unit_command_line(self):
        """The arguments the unit's start line gives the daemon: the
        installed launcher, run as the unit runs it (through sh, with the
        arguments file default.py wrote) against a stand-in daemon that
        prints each argument on a line of its own."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name in ("lumacast-aml", "start-imported.sh"):
            shutil.copy(os.path.join(self.addon_dir, "bin", name), bin_dir)
        standin = os.path.join(bin_dir, "lumacast-aml.aarch64")
        with open(standin, "w") as f:
            f.write('#!/bin/sh\nfor a; do printf "%s\\n" "$a"; done\n')
        os.chmod(standin, 0o755)
        os_release = os.path.join(self.work, "os-release")
        with open(os_release, "w") as f:
            f.write('LIBREELEC_ARCH="Amlogic-ne.aarch64"\n')
        env = dict(os.environ, LUMACAST_OS_RELEASE=os_release, HOME=self.kodi.home)
        done = subprocess.run(["/bin/sh", os.path.join(bin_dir, "lumacast-aml"), "--unit",
                               os.path.join(self.data, "arguments")], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return done.stdout.splitlines()

    def library_to_pick(self):
        """The stand-in library, copied under Kodi's home for the settings'
        file browser; its path."""
        share = os.path.join(self.kodi.home, "share")
        os.makedirs(share, exist_ok=True)
        picked = os.path.join(share, "liblumacast-box.so")
        shutil.copy(SIM_LUMACAST, picked)
        return picked

    def settings_dialog_ok(self, addon_id, edit=None, pick=None):
        """Opens the add-on's settings dialog; with edit=(label, text) types
        text into the setting of that label, with pick=(label, path) chooses
        the file in the file browser of that setting; leaves the dialog with
        OK."""
        self.kodi.builtin("Addon.OpenSettings({})".format(addon_id), wait=False)
        self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
        self.kodi.wait_for_focus_any()
        if edit:
            label, text = edit
            self.kodi.move_focus_to(label, "Down")
            self.kodi.input("Select")
            self.kodi.wait_for_window(realkodi.KEYBOARD)
            self.kodi.input("SendText", {"text": text, "done": True})
            self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
        if pick:
            label, path = pick
            self.kodi.move_focus_to(label, "Down")
            self.kodi.input("Select")
            self.kodi.choose_in_file_browser(path)
            self.kodi.wait_for_window(realkodi.ADDON_SETTINGS)
        self.kodi.move_focus_to("OK", "Right", limit=3)
        self.kodi.input("Select")
        # On a busy machine Kodi can drop the press that follows the file
        # browser's return: while the dialog stays open with OK focused, OK is
        # pressed again, every few seconds.
        for _ in range(4):
            if realkodi.wait_until(lambda: self.kodi.window_id() != realkodi.ADDON_SETTINGS, 4):
                return
            if realkodi.same_label(self.kodi.focused_label(), "OK"):
                self.kodi.input("Select")
        self.fail("the settings dialog did not close")

    # The cases, in order.
    def test_1_the_zip_installs_through_kodis_own_dialog_and_the_service_starts_without_a_restart(self):
        start = len(self.kodi.log_text())
        zips = os.path.join(self.kodi.home, "zips")
        os.makedirs(zips, exist_ok=True)
        shutil.copy(ZIP, zips)
        self.kodi.install_from_zip(os.path.join(zips, os.path.basename(ZIP)))
        details = self.kodi.wait_for_addon(UNIT)
        self.assertTrue(details["enabled"])
        self.kodi.wait_for_log(UNIT + ": watching", start=start)
        self.expect_restarts(0, 0)
        self.assertEqual(self.kodi.log_problems(start), [])
        # Kodi kept no execute bit; the system's chmod +x bin/* is all the
        # start line needs (the launcher is read by sh).
        modes = {name: os.stat(os.path.join(self.addon_dir, "bin", name)).st_mode & 0o111
                 for name in os.listdir(os.path.join(self.addon_dir, "bin"))}
        self.assertEqual(sorted(modes), ["lumacast-aml", "lumacast-aml.aarch64", "lumacast-aml.arm",
                                         "start-imported.sh"])
        with open(os.path.join(self.data, "arguments")) as f:
            self.assertEqual(f.read(), "lightaddon\n")
        self.assertIn("liblumacast.so is missing", self.kodi.log_text()[start:])

    def test_2_the_light_add_ons_settings_written_by_kodi_are_imported_as_meant(self):
        before = self.restarts()
        self.set_settings("script.xbmc.lumacast", LIGHT_SETTINGS)
        self.expect_restarts(before, 1)
        self.assertEqual(self.import_line(), LIGHT_LINE)
        # The same values again: nothing to restart.
        self.set_settings("script.xbmc.lumacast", [("String", "hostip", "10.0.0.7"), ("Int", "hostport", 812)])
        self.expect_restarts(before + 1, 0)

    def test_3_the_light_add_ons_settings_dialog_ok_restarts_only_after_a_change(self):
        if self.import_line() != LIGHT_LINE:
            self.set_settings("script.xbmc.lumacast", LIGHT_SETTINGS)
            self.settle()
        before = self.restarts()
        with open(self.light_settings, "rb") as f:
            old = f.read()
        self.settings_dialog_ok("script.xbmc.lumacast")
        self.expect_restarts(before, 0)
        self.settings_dialog_ok("script.xbmc.lumacast", edit=("Server address", "10.0.0.9"))
        self.expect_restarts(before, 1)
        with open(self.light_settings, "rb") as f:
            self.assertNotEqual(f.read(), old)
        self.assertEqual(self.import_line(), "-p 100 -s 10.0.0.9:812 -o autospeed=0 -o interpolation=true "
                                             "-o saturation=1.5 -o speed=60 -o threshold=20 -o value=1")

    def test_4_the_own_settings_written_by_kodi_reach_the_units_command_line(self):
        before = self.restarts()
        self.set_settings(UNIT, [("String", "source", "here"), ("String", "host", "light.lan"),
                                 ("Int", "port", 19000), ("Int", "priority", 7),
                                 ("String", "options", "speed=5 left:value=0.5 x=$HOME*"),
                                 ("String", "device", "/dev/amvideocap0")])
        self.expect_restarts(before, 1)
        self.assertEqual(self.unit_command_line(),
                         ["-s", "light.lan:19000", "-p", "7", "-d", "/dev/amvideocap0",
                          "-o", "speed=5", "-o", "left:value=0.5", "-o", "x=$HOME*"])
        # A value the daemon would refuse is reported reason first and put
        # back in the settings; nothing changes.
        for host, message in (("", "Server address refused: empty"),
                              ("tv:1234", "Server address refused: holds ':'")):
            start = len(self.kodi.log_text())
            self.set_settings(UNIT, [("String", "host", host)])
            self.expect_restarts(before + 1, 0)
            self.assertIn(UNIT + ": " + message, self.kodi.log_text()[start:])
            self.assertEqual(self.unit_command_line()[:2], ["-s", "light.lan:19000"])
            self.assertEqual(self.kodi.run_python("import xbmcaddon\n"
                                                  "result = xbmcaddon.Addon({!r}).getSetting('host')\n"
                                                  .format(UNIT)), "light.lan")
        # An IPv6 address, in brackets for the daemon.
        self.set_settings(UNIT, [("String", "host", "::1")])
        self.expect_restarts(before + 1, 1)
        self.assertEqual(self.unit_command_line()[:2], ["-s", "[::1]:19000"])
        # An arguments file that cannot be written: said once, written when
        # it can be, then restarted.
        arguments = os.path.join(self.data, "arguments")
        saved = os.path.join(self.work, "arguments.saved")
        os.rename(arguments, saved)
        os.makedirs(os.path.join(arguments, "x"))
        start = len(self.kodi.log_text())
        self.set_settings(UNIT, [("String", "host", "light.lan")])
        self.kodi.wait_for_log(UNIT + ": Settings not saved: Is a directory", start=start)
        self.expect_restarts(before + 2, 0)
        self.assertEqual(self.kodi.log_text()[start:].count("Settings not saved"), 1)
        shutil.rmtree(arguments)
        self.expect_restarts(before + 2, 1)
        os.remove(saved)
        self.assertEqual(self.unit_command_line()[:2], ["-s", "light.lan:19000"])

    def test_5_the_library_picked_in_the_settings_lands_in_the_data_folder(self):
        before = self.restarts()
        picked = self.library_to_pick()
        self.settings_dialog_ok(UNIT, pick=("Library (liblumacast.so)", picked))
        self.expect_restarts(before, 1)
        with open(os.path.join(self.data, "lib", "liblumacast.so"), "rb") as f, open(picked, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.listdir(os.path.join(self.data, "lib")), ["liblumacast.so"])
        # OK without a change: Kodi writes the settings again, nothing restarts.
        self.settings_dialog_ok(UNIT)
        self.expect_restarts(before + 1, 0)
        # The picked file is gone (a USB stick taken out): the copy stays in
        # use, and the service's next start says nothing of it.
        os.rename(picked, picked + ".away")
        start = len(self.kodi.log_text())
        for enabled in (False, True):
            self.kodi.enable_addon(UNIT, enabled)
        self.kodi.wait_for_log(UNIT + ": watching", start=start)
        self.kodi.wait_for_log("stays in use", start=start)
        self.assertNotIn("Library not copied", self.kodi.log_text()[start:])
        os.rename(picked + ".away", picked)
        self.expect_restarts(before + 1, 0)

    def test_6_an_update_keeps_the_library_and_the_arguments(self):
        # What the cases before leave: a library picked, the own settings'
        # server light.lan:19000.
        if (not os.path.exists(os.path.join(self.data, "lib", "liblumacast.so"))
                or self.unit_command_line()[:2] != ["-s", "light.lan:19000"]):
            self.set_settings(UNIT, [("String", "source", "here"), ("String", "host", "light.lan"),
                                     ("Int", "port", 19000), ("String", "library", self.library_to_pick())])
            self.settle()
        before = self.restarts()
        newer = os.path.join(self.kodi.home, "zips", "service.lumacast-aml-99.0.0.zip")
        with zipfile.ZipFile(ZIP) as old, zipfile.ZipFile(newer, "w", zipfile.ZIP_DEFLATED) as new:
            for info in old.infolist():
                data = old.read(info)
                if info.filename == UNIT + "/addon.xml":
                    data = data.replace(b'name="lumacast-aml" version="', b'name="lumacast-aml" version="99.0.0" x="')
                new.writestr(info, data)
        start = len(self.kodi.log_text())
        self.kodi.install_from_zip(newer)
        self.kodi.wait_for_addon(UNIT, version="99.0.0")
        self.kodi.wait_for_log(UNIT + ": watching", start=start)
        self.expect_restarts(before, 0)
        self.assertTrue(os.path.exists(os.path.join(self.data, "lib", "liblumacast.so")))
        self.assertEqual(self.unit_command_line()[:2], ["-s", "light.lan:19000"])
        self.assertEqual(self.kodi.log_problems(start), [])

    def test_7_show_log_shows_the_journal_in_the_text_viewer(self):
        self.kodi.builtin("RunScript(special://home/addons/{}/default.py,showlog)".format(UNIT), wait=False)
        self.kodi.wait_for_window(realkodi.TEXT_VIEWER)
        self.assertIn("journalctl -u {} -n 200 --no-pager".format(UNIT), self.calls())
        self.kodi.execute_action("back")
        realkodi.wait_until(lambda: self.kodi.window_id() != realkodi.TEXT_VIEWER, 10)

    def test_8_the_light_add_ons_settings_of_the_profile_in_use_are_imported(self):
        # The own settings the cases before leave, not the import.
        with open(os.path.join(self.data, "arguments")) as f:
            if f.readline() == "lightaddon\n":
                self.set_settings(UNIT, [("String", "source", "here")])
                self.settle()
        before = self.restarts()
        start = len(self.kodi.log_text())
        self.set_settings(UNIT, [("String", "source", "lightaddon")])
        self.expect_restarts(before, 1)
        before, start = self.switch_profile("kids", start)
        self.kodi.wait_for_log(UNIT + ": watching", start=start)
        # The other profile's arguments: one try-restart at its login.
        self.expect_restarts(before, 1)
        home = os.path.join(self.data, "profiles", "kids")
        with open(os.path.join(self.data, "arguments")) as f:
            self.assertEqual(f.read(), "lightaddon\n{}\n".format(home))
        self.set_settings("script.xbmc.lumacast", [("String", "hostip", "10.0.0.66"), ("Int", "hostport", 6)])
        self.expect_restarts(before + 1, 1)
        self.assertEqual(self.import_line(home), "-p 100 -s 10.0.0.66:6 -o autospeed=0 -o interpolation=false "
                                                 "-o saturation=1 -o speed=100 -o threshold=0 -o value=1")
        self.assertEqual(self.kodi.log_problems(start), [])

    def test_9_disable_enable_and_quit_end_the_service_at_once(self):
        before = self.restarts()
        for enabled in (False, True):
            start = len(self.kodi.log_text())
            self.kodi.enable_addon(UNIT, enabled)
            self.kodi.wait_for_log(UNIT + (": watching" if enabled else ": stopped"), 5, start=start)
        self.expect_restarts(before, 0)
        self.assertEqual(self.kodi.log_problems(), [])
        start = len(self.kodi.log_text())
        self.assertEqual(self.kodi.quit(), 0)
        self.assertIn(UNIT + ": stopped", self.kodi.log_text()[start:])


def screenshot(png):
    """Installs the zip in a throwaway Kodi and writes a PNG of the add-on's
    settings dialog."""
    work = tempfile.mkdtemp(prefix="realkodi-")
    try:
        with realkodi.Kodi(work) as kodi:
            zips = os.path.join(kodi.home, "zips")
            os.makedirs(zips)
            shutil.copy(ZIP, zips)
            kodi.install_from_zip(os.path.join(zips, os.path.basename(ZIP)))
            kodi.wait_for_addon(UNIT)
            kodi.builtin("Addon.OpenSettings({})".format(UNIT), wait=False)
            kodi.wait_for_window(realkodi.ADDON_SETTINGS)
            time.sleep(10)  # the notification of the missing library is gone by then
            kodi.screenshot(os.path.abspath(png))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    needs = [("the add-on zip (cmake --build <build> --target kodi-addon)", ZIP),
             ("Kodi (Debian package kodi)", realkodi.KODI_BIN), ("the stand-in liblumacast.so", SIM_LUMACAST)]
    if os.environ.get("KODI_ADDON_TREE") and ZIP and os.path.exists(ZIP) and stale():
        print("skipped: {} is newer than {}; make it again with the kodi-addon target".format(stale(), ZIP))
        raise SystemExit(ctest.SKIP)
    realkodi.enter_loopback_namespace()
    if sys.argv[1:2] == ["--screenshot"]:
        screenshot(sys.argv[2])
    else:
        ctest.main(needs=needs)
