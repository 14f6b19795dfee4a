"""default.py, the add-on's service, with stand-ins for Kodi's modules (a
scripted Monitor, settings, special:// folders, notifications) and for
systemctl and journalctl (they record every call)."""

import os
import runpy
import shutil
import sys
import tempfile
import time
import unittest

import addontree

sys.path.insert(0, addontree.STANDIN)
import xbmc  # noqa: E402  (the stand-ins)
import xbmcaddon  # noqa: E402
import xbmcgui  # noqa: E402
import xbmcvfs  # noqa: E402

UNIT = addontree.ADDON_ID
TRY_RESTART = "systemctl --no-block try-restart " + UNIT
ELF = b"\x7fELF\x02\x01\x01" + b"\0" * 57


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.saved_env = dict(os.environ)
        self.addCleanup(self.restore_env)
        self.record = os.path.join(self.dir, "systemctl.record")
        self.master = os.path.join(self.dir, "userdata")
        self.use_profile(self.master)
        self.data = os.path.join(self.master, "addon_data", UNIT)
        self.arguments = os.path.join(self.data, "arguments")
        self.library = os.path.join(self.data, "lib", "liblumacast.so")
        self.addon = os.path.join(self.dir, "addon")
        os.makedirs(os.path.join(self.addon, "lib"))
        os.environ.update(SYSTEMCTL_RECORD=self.record,
                          PATH=addontree.STANDIN + os.pathsep + os.environ["PATH"])
        for name in ("SYSTEMCTL_STATUS", "SYSTEMCTL_DELAY", "SYSTEMCTL_OUTPUT"):
            os.environ.pop(name, None)
        xbmc.reset()
        xbmcgui.reset()
        xbmcaddon.path = self.addon
        xbmcaddon.settings = {}
        xbmcvfs.masterprofile = self.master

    def restore_env(self):
        os.environ.clear()
        os.environ.update(self.saved_env)

    def use_profile(self, folder):
        """Kodi's profile in use (special://profile)."""
        self.profile = folder
        xbmcvfs.profile = folder
        self.light = os.path.join(folder, "addon_data", "script.xbmc.lumacast", "settings.xml")
        self.own = os.path.join(folder, "addon_data", UNIT, "settings.xml")

    def run_service(self, ticks, argv=()):
        """Runs default.py as Kodi does; each tick is what happens during one
        of its polls, and Kodi asks it to end after the last."""
        xbmc.ticks[:] = ticks
        saved, sys.argv = sys.argv, [os.path.join(self.addon, "default.py")] + list(argv)
        try:
            runpy.run_path(os.path.join(addontree.tree(), "default.py"), run_name="__main__")
        finally:
            sys.argv = saved

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def restarts(self):
        return self.calls().count(TRY_RESTART)

    def errors(self):
        return [text for level, text in xbmc.logged if level == xbmc.LOGERROR]

    def arguments_lines(self):
        with open(self.arguments) as f:
            return f.read().split("\n")

    @staticmethod
    def write(path, data="<settings/>\n"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def set_own(self, **settings):
        """What Kodi does when the add-on's settings are saved: the values
        change and the file is written (its content names them)."""
        xbmcaddon.settings.update(settings)
        self.write(self.own, "<settings>{}</settings>\n".format(sorted(xbmcaddon.settings.items())))

    def saved_before(self, **settings):
        """The add-on's settings as a previous run of Kodi left them."""
        xbmcaddon.settings = dict(settings)
        self.set_own()

    def rewrite_light(self):
        """The light add-on's settings written again with the same bytes."""
        with open(self.light) as f:
            text = f.read()
        self.write(self.light, text)
        later = os.stat(self.light).st_mtime_ns + 2 * 10**9
        os.utime(self.light, ns=(later, later))

    # What the unit is started with, and when it is restarted.
    def test_the_start_restarts_nothing_and_runs_no_other_systemctl(self):
        self.write(self.light)
        self.write(self.own, "<settings/>\n")
        self.run_service([lambda: None] * 3)
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.arguments_lines(), ["lightaddon", ""])
        self.assertEqual(self.errors(), [])
        self.assertEqual(xbmc.waits, [1.0] * 4)

    def test_each_change_of_the_light_add_ons_settings_gives_exactly_one_try_restart(self):
        self.write(self.light, "<settings>first</settings>\n")
        changes = [("rewritten", lambda: self.write(self.light, "<settings>other</settings>\n")),
                   ("removed", lambda: os.remove(self.light)),
                   ("created", lambda: self.write(self.light)),
                   ("same bytes again", self.rewrite_light),
                   ("own settings without a change of the arguments", lambda: self.set_own(host="x")),
                   ("own settings rewritten with the same bytes", lambda: self.set_own())]
        expected = [1, 1, 1, 0, 0, 0]
        for (name, change), count in zip(changes, expected):
            with self.subTest(change=name):
                before = self.restarts()
                self.run_service([change, lambda: None, lambda: None, lambda: None])
                self.assertEqual(self.restarts() - before, count, self.calls())
        self.assertEqual(set(self.calls()), {TRY_RESTART})

    def test_a_file_written_over_several_polls_gives_one_try_restart_after_it(self):
        seen = []
        look = lambda: seen.append(self.restarts())  # noqa: E731
        self.write(self.light)
        self.run_service([lambda: self.write(self.light, "<settings>"),
                          lambda: self.write(self.light, "<settings>half"),
                          lambda: self.write(self.light, "<settings>whole</settings>\n"), look, look, look])
        self.assertEqual(seen, [0, 1, 1])

    def test_the_own_settings_become_the_daemons_arguments_each_value_one_line(self):
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), ELF)
        self.run_service([lambda: self.set_own(source="here", host="light.lan", port="19000", priority="7",
                                               options="speed=5 left:value=0.5  a:b:c=d x==1",
                                               device="/dev/cap $HOME *"),
                          lambda: None, lambda: None])
        self.assertEqual(self.arguments_lines(),
                         ["here", "-s", "light.lan:19000", "-p", "7", "-d", "/dev/cap $HOME *",
                          "-o", "speed=5", "-o", "left:value=0.5", "-o", "a:b:c=d", "-o", "x==1", ""])
        self.assertEqual(self.restarts(), 1)
        # Port 0: the library's default port, so no port is given.
        self.run_service([lambda: self.set_own(port="0", options=""), lambda: None, lambda: None])
        self.assertEqual(self.arguments_lines(),
                         ["here", "-s", "light.lan", "-p", "7", "-d", "/dev/cap $HOME *", ""])
        self.assertEqual(self.restarts(), 2)
        # Back to the light add-on's settings.
        self.run_service([lambda: self.set_own(source="lightaddon"), lambda: None, lambda: None])
        self.assertEqual(self.arguments_lines(), ["lightaddon", ""])
        self.assertEqual(self.restarts(), 3)
        self.assertEqual(xbmcgui.notifications, [])

    def test_a_setting_the_daemon_would_refuse_is_reported_once_and_changes_nothing(self):
        good = dict(source="here", host="10.0.0.7", port="812", priority="128", options="", device="/dev/x")
        cases = [
            ({"host": ""}, "the server address is empty"),
            ({"host": "  "}, "the server address is empty"),
            ({"host": "::1"}, 'the server address "::1" holds a ":" or a space'),
            ({"host": "a b"}, 'the server address "a b" holds a ":" or a space'),
            ({"port": "65536"}, "the port 65536 is not from 0 to 65535"),
            ({"port": "-1"}, "the port -1 is not from 0 to 65535"),
            ({"priority": "256"}, "the priority 256 is not from 0 to 255"),
            ({"priority": "high"}, 'the priority is not a number: "high"'),
            ({"options": "speed=5 speed"}, 'wrong option "speed", syntax is [light:]option=value'),
            ({"options": "speed="}, 'wrong option "speed=", syntax is [light:]option=value'),
            ({"options": "left:"}, 'wrong option "left:", syntax is [light:]option=value'),
            ({"options": "left:speed"}, 'wrong option "speed", syntax is [light:]option=value'),
            ({"device": ""}, "the capture device is empty"),
            ({"host": "a\nb"}, "the setting host holds a control character"),
        ]
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), ELF)
        self.run_service([lambda: self.set_own(**good), lambda: None, lambda: None])
        accepted = self.arguments_lines()
        for change, reason in cases:
            with self.subTest(change=change):
                xbmcgui.reset()
                self.saved_before(**good)
                self.run_service([lambda: self.set_own(**change), lambda: None, lambda: None,
                                  lambda: self.set_own(options=good["options"] + " "), lambda: None,
                                  lambda: None])
                # Reported once although the file changed again, still refused.
                self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "Settings refused: " + reason)])
                self.assertEqual(self.arguments_lines(), accepted)
        self.assertEqual(self.restarts(), 1)

    def test_the_light_add_ons_settings_of_the_profile_in_use_are_imported(self):
        profile = os.path.join(self.master, "profiles", "kids")
        self.use_profile(profile)
        self.write(self.light, "<settings>kids</settings>\n")
        self.run_service([lambda: None, lambda: self.write(self.light, "<settings>kids2</settings>\n"),
                          lambda: None, lambda: None])
        home = os.path.join(self.data, "profiles", "kids")
        self.assertEqual(self.arguments_lines(), ["lightaddon", home, ""])
        # The daemon's import reads $HOME/.kodi/userdata/addon_data/...
        imported = os.path.join(home, addontree.SETTINGS_IN_HOME)
        self.assertEqual(os.path.realpath(imported), os.path.realpath(self.light))
        # Once at the start, for the other profile's arguments; once after the change.
        self.assertEqual(self.restarts(), 2)
        # A later start with the same profile restarts nothing.
        self.run_service([lambda: None])
        self.assertEqual(self.restarts(), 2)

    # The library.
    def test_the_picked_library_is_copied_to_the_data_folder_once(self):
        picked = os.path.join(self.dir, "share", "liblumacast-1.so")
        self.write(picked, ELF + b"one")
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None,
                          lambda: self.set_own(host="another"), lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), ELF + b"one")
        self.assertEqual(os.listdir(os.path.dirname(self.library)), ["liblumacast.so"])
        self.assertEqual(self.restarts(), 1)
        # Missing at the start, then there: reported once.
        self.assertEqual(xbmcgui.notifications,
                         [("lumacast-aml", "liblumacast.so is missing: pick it in the add-on's settings, Library")])
        # A newer file picked again.
        self.write(picked, ELF + b"two")
        self.run_service([lambda: self.set_own(library=picked + "x"), lambda: self.set_own(library=picked),
                          lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), ELF + b"two")
        self.assertEqual(self.restarts(), 2)

    def test_a_library_that_cannot_be_copied_is_reported_and_the_old_one_kept(self):
        self.write(self.library, ELF + b"old")
        not_elf = os.path.join(self.dir, "notes.so")
        self.write(not_elf, b"#!/bin/sh\n")
        cases = [(os.path.join(self.dir, "gone.so"), "cannot be read"), (not_elf, "is not a library")]
        for picked, reason in cases:
            with self.subTest(picked=picked):
                xbmcgui.reset()
                self.saved_before()
                self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None])
                self.assertEqual(xbmcgui.notifications,
                                 [("lumacast-aml", "Library not copied: {} {}".format(picked, reason))])
                with open(self.library, "rb") as f:
                    self.assertEqual(f.read(), ELF + b"old")
        self.assertEqual(self.restarts(), 0)

    # systemctl.
    def test_a_failing_or_missing_systemctl_is_logged_and_the_service_goes_on(self):
        os.environ.update(SYSTEMCTL_STATUS="5", SYSTEMCTL_OUTPUT="Unit not loaded.")
        self.write(self.light)
        self.run_service([lambda: self.write(self.light, "a"), lambda: None, lambda: None,
                          lambda: self.write(self.light, "b"), lambda: None, lambda: None])
        self.assertEqual(self.calls(), [TRY_RESTART] * 2)
        self.assertEqual(self.errors(), ["{}: {} exited with status 5: Unit not loaded.".format(UNIT, TRY_RESTART)] * 2)
        xbmc.reset()
        os.environ["PATH"] = os.path.join(self.dir, "empty")
        self.run_service([lambda: self.write(self.light, "c"), lambda: None, lambda: None])
        self.assertEqual(len(self.errors()), 1)
        self.assertTrue(self.errors()[0].startswith(UNIT + ": " + TRY_RESTART + " failed: "), self.errors())

    def test_kodis_stop_request_is_never_held_up_by_systemctl(self):
        os.environ["SYSTEMCTL_DELAY"] = "20"
        self.write(self.light)
        start = time.monotonic()
        self.run_service([lambda: self.write(self.light, "a"), lambda: None])
        self.assertLess(time.monotonic() - start, 10)
        self.assertIn((xbmc.LOGINFO, UNIT + ": stopped"), xbmc.logged)
        self.assertEqual(self.restarts(), 1)

    def test_an_abort_ends_the_service_at_its_first_poll(self):
        self.run_service([])
        self.assertEqual(xbmc.waits, [1.0])
        self.assertEqual(xbmc.logged[-1], (xbmc.LOGINFO, UNIT + ": stopped"))

    # Show log.
    def test_show_log_shows_the_units_journal_in_the_text_viewer(self):
        os.environ["SYSTEMCTL_OUTPUT"] = "Dec 25 lumacast-aml[1]: Connection to lumacastd opened"
        self.run_service([], argv=["showlog"])
        self.assertEqual(self.calls(), ["journalctl -u {} -n 200 --no-pager".format(UNIT)])
        self.assertEqual(xbmcgui.viewed,
                         [("lumacast-aml log", "Dec 25 lumacast-aml[1]: Connection to lumacastd opened")])
        xbmcgui.reset()
        os.environ.update(SYSTEMCTL_STATUS="1", SYSTEMCTL_OUTPUT="No journal files were found.")
        self.run_service([], argv=["showlog"])
        self.assertEqual(xbmcgui.viewed, [("lumacast-aml log", "No journal files were found.\n\n(journalctl -u "
                                           "{} -n 200 --no-pager exited with status 1)".format(UNIT))])
        self.assertFalse(os.path.exists(self.arguments))


if __name__ == "__main__":
    addontree.main()
