"""default.py, the add-on's service, with stand-ins for Kodi's modules (a
scripted Monitor) and for systemctl (it records every call)."""

import os
import runpy
import shutil
import stat
import sys
import tempfile
import unittest

import addontree

sys.path.insert(0, addontree.STANDIN)
import xbmc  # noqa: E402  (the stand-in)
import xbmcaddon  # noqa: E402

UNIT = addontree.ADDON_ID
PROGRAMS = ("bin/lumacast-aml", "bin/aarch64/lumacast-aml", "bin/arm/lumacast-aml")


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.saved_env = dict(os.environ)
        self.addCleanup(self.restore_env)
        self.record = os.path.join(self.dir, "systemctl.record")
        self.home = os.path.join(self.dir, "home")
        self.settings = os.path.join(self.home, addontree.SETTINGS_IN_HOME)
        os.makedirs(os.path.dirname(self.settings))
        self.addon = os.path.join(self.dir, "addon")
        for name in PROGRAMS:
            self.make_program(name, 0o755)
        os.environ.update(HOME=self.home, SYSTEMCTL_RECORD=self.record,
                          PATH=addontree.STANDIN + os.pathsep + os.environ["PATH"])
        for name in ("SYSTEMCTL_IS_ENABLED", "SYSTEMCTL_IS_ACTIVE", "SYSTEMCTL_STATUS"):
            os.environ.pop(name, None)
        xbmc.reset()
        xbmcaddon.path = self.addon

    def restore_env(self):
        os.environ.clear()
        os.environ.update(self.saved_env)

    def make_program(self, name, mode):
        path = os.path.join(self.addon, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, mode)

    def run_service(self, ticks):
        """Runs default.py as Kodi does; each tick is what happens during one
        of its waits, and Kodi asks it to end after the last."""
        xbmc.ticks[:] = ticks
        runpy.run_path(os.path.join(addontree.tree(), "default.py"), run_name="__main__")

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def restarts(self):
        return self.calls().count("restart " + UNIT)

    def errors(self):
        return [text for level, text in xbmc.logged if level == xbmc.LOGERROR]

    # Ways Kodi or a user changes the settings file.
    def write_settings(self, text="<settings/>\n"):
        with open(self.settings, "w") as f:
            f.write(text)

    def replace_settings(self):
        new = self.settings + ".new"
        with open(new, "w") as f:
            f.write("<settings>replaced</settings>\n")
        os.replace(new, self.settings)

    def touch_settings(self):
        """The same bytes written again: only the modification time moves."""
        status = os.stat(self.settings)
        later = status.st_mtime_ns + 2 * 10**9
        os.utime(self.settings, ns=(later, later))

    def remove_settings(self):
        os.remove(self.settings)

    def test_start_enables_and_starts_the_unit_where_the_system_did_not(self):
        # (is-enabled status, is-active status) -> enable --now expected
        cases = [((0, 0), False), ((1, 0), True), ((0, 3), True), ((1, 3), True)]
        for (enabled, active), expect_enable in cases:
            with self.subTest(is_enabled=enabled, is_active=active):
                if os.path.exists(self.record):
                    os.remove(self.record)
                os.environ.update(SYSTEMCTL_IS_ENABLED=str(enabled), SYSTEMCTL_IS_ACTIVE=str(active))
                self.run_service([])
                expected = ["is-enabled --quiet " + UNIT, "is-active --quiet " + UNIT]
                if expect_enable:
                    expected.append("enable --now " + UNIT)
                self.assertEqual(self.calls(), expected)
                self.assertEqual(self.errors(), [])

    def test_each_change_of_the_settings_gives_exactly_one_restart(self):
        self.write_settings()
        changes = [("rewritten", lambda: self.write_settings("<settings>other</settings>\n")),
                   ("replaced", self.replace_settings),
                   ("same bytes, new time", self.touch_settings),
                   ("removed", self.remove_settings),
                   ("created", self.write_settings)]
        for name, change in changes:
            with self.subTest(change=name):
                before = self.restarts()
                self.run_service([change, lambda: None, lambda: None, lambda: None])
                self.assertEqual(self.restarts() - before, 1, self.calls())

    def test_a_change_during_the_run_restarts_once_and_only_after_it(self):
        seen = []
        look = lambda: seen.append(self.restarts())  # noqa: E731
        self.run_service([look, look, self.write_settings, look, look, look, look])
        self.assertEqual(seen, [0, 0, 0, 1, 1, 1])
        self.assertEqual(self.restarts(), 1)
        self.assertTrue(all(0 < t <= 2 for t in xbmc.waits), xbmc.waits)

    def test_a_file_written_over_several_looks_gives_one_restart(self):
        self.run_service([lambda: self.write_settings("<settings>"),
                          lambda: self.write_settings("<settings>half"),
                          lambda: self.write_settings("<settings>whole</settings>\n"),
                          lambda: None, lambda: None, lambda: None])
        self.assertEqual(self.restarts(), 1)

    def test_no_change_gives_no_restart(self):
        self.write_settings()
        self.run_service([lambda: None] * 6)
        self.assertEqual(self.restarts(), 0)
        self.assertEqual(len(xbmc.waits), 7)

    def test_an_abort_ends_the_service(self):
        # Kodi asks the service to end at its first wait: it returns, and
        # a change after that restarts nothing.
        self.run_service([])
        self.assertEqual(xbmc.waits, [1.0])
        self.write_settings()
        self.assertEqual(self.restarts(), 0)
        self.assertIn((xbmc.LOGINFO, UNIT + ": stopped"), xbmc.logged)

    def test_a_failing_systemctl_is_logged_and_the_service_goes_on(self):
        os.environ.update(SYSTEMCTL_IS_ENABLED="1", SYSTEMCTL_STATUS="1")
        self.run_service([self.write_settings, lambda: None, self.replace_settings, lambda: None])
        self.assertEqual(self.calls(), ["is-enabled --quiet " + UNIT, "is-active --quiet " + UNIT,
                                        "enable --now " + UNIT, "restart " + UNIT, "restart " + UNIT])
        errors = self.errors()
        self.assertEqual(len(errors), 3, errors)
        self.assertIn("systemctl restart {} exited with status 1: stand-in systemctl fails as asked"
                      .format(UNIT), errors[-1])

    def test_a_missing_systemctl_is_logged_and_the_service_goes_on(self):
        os.environ["PATH"] = os.path.join(self.dir, "empty")
        self.run_service([self.write_settings, lambda: None, lambda: None])
        errors = self.errors()
        # is-enabled, is-active, enable --now, restart: each could not be run.
        self.assertEqual(len(errors), 4, errors)
        self.assertTrue(errors[-1].startswith(UNIT + ": systemctl restart " + UNIT + " failed: "), errors)

    def test_programs_without_their_execute_permission_get_it(self):
        self.make_program("bin/lumacast-aml", 0o644)
        self.make_program("bin/arm/lumacast-aml", 0o600)
        self.run_service([])
        modes = {name: stat.S_IMODE(os.stat(os.path.join(self.addon, name)).st_mode) for name in PROGRAMS}
        self.assertEqual(modes, {"bin/lumacast-aml": 0o755, "bin/aarch64/lumacast-aml": 0o755,
                                 "bin/arm/lumacast-aml": 0o711})


if __name__ == "__main__":
    addontree.main()
