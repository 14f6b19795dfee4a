"""The add-on's service as Kodi runs it (default.py, which runs
resources/lib/lumacast_aml/service.py), with stand-ins for Kodi's modules (a
scripted Monitor, settings, special:// folders, notifications) and for
systemctl and journalctl (they record every call)."""

import hashlib
import os
import runpy
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from lumacast_testing import addontree, ctest, elf, sourcetree

import xbmc  # the stand-ins, on PYTHONPATH
import xbmcaddon
import xbmcgui
import xbmcvfs
from lumacast_aml import library  # the tree's resources/lib, on PYTHONPATH, as default.py has it

UNIT = addontree.ADDON_ID
TRY_RESTART = "systemctl --no-block try-restart " + UNIT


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
        # Kodi reads the add-on's name, the defaults and the texts from the
        # add-on's addon.xml and resources.
        for name in ("addon.xml", "resources"):
            os.symlink(os.path.join(addontree.tree(), name), os.path.join(self.addon, name))
        os.environ.update(SYSTEMCTL_RECORD=self.record,
                          PATH=sourcetree.KODI_STANDIN + os.pathsep + os.environ["PATH"])
        for name in ("SYSTEMCTL_STATUS", "SYSTEMCTL_DELAY", "SYSTEMCTL_OUTPUT"):
            os.environ.pop(name, None)
        xbmc.reset()
        xbmcgui.reset()
        xbmcaddon.reset()
        xbmcaddon.path = self.addon
        xbmcaddon.settings_file = self.own
        xbmcvfs.masterprofile = self.master
        xbmcvfs.files.clear()
        # Kodi's home folder, and beside it the system's configuration
        # folder, in which the system enabled the unit when it installed the
        # add-on.
        xbmcvfs.home = os.path.join(self.dir, "storage", ".kodi")
        self.wants = os.path.join(self.dir, "storage", ".config", "system.d", "kodi.target.wants")
        os.makedirs(self.wants)
        os.symlink(os.path.join(self.addon, "system.d", UNIT + ".service"), os.path.join(self.wants, UNIT + ".service"))

    def restore_env(self):
        os.environ.clear()
        os.environ.update(self.saved_env)

    def use_profile(self, folder):
        """Kodi's profile in use (special://profile)."""
        self.profile = folder
        xbmcvfs.profile = folder
        self.light = os.path.join(folder, "addon_data", "script.xbmc.lumacast", "settings.xml")
        self.own = os.path.join(folder, "addon_data", UNIT, "settings.xml")
        xbmcaddon.settings_file = self.own

    def on_system(self, system):
        """The service runs as on a box of that (class, machine)."""
        saved = library.this_system
        library.this_system = lambda: library.System(system[0], library.ELFDATA2LSB, system[1])
        self.addCleanup(setattr, library, "this_system", saved)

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
        xbmcaddon.write_settings_file()

    def saved_before(self, **settings):
        """The add-on's settings as a previous run of Kodi left them."""
        xbmcaddon.settings.clear()
        xbmcaddon.settings.update(settings)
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
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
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

    def test_a_refused_setting_is_reported_once_reason_first_and_put_back_to_the_value_in_use(self):
        good = dict(source="here", host="10.0.0.7", port="812", priority="128", options="", device="/dev/x")
        cases = [
            ({"host": ""}, "Server address refused: empty"),
            ({"host": "  "}, "Server address refused: empty"),
            ({"host": "tv:1234"}, "Server address refused: holds ':'"),
            ({"host": "a b"}, "Server address refused: holds a space"),
            ({"host": "[tv]"}, "Server address refused: holds brackets around no IPv6 address"),
            ({"port": "65536"}, "Server port refused: 65536 is not from 0 to 65535"),
            ({"port": "-1"}, 'Server port refused: "-1" is not a whole number'),
            ({"priority": "256"}, "Priority refused: 256 is not from 0 to 255"),
            ({"priority": "high"}, 'Priority refused: "high" is not a whole number'),
            ({"options": "speed=5 speed"}, 'Light options refused: wrong option "speed", syntax is [light:]option=value'),
            ({"options": "speed="}, 'Light options refused: wrong option "speed=", syntax is [light:]option=value'),
            ({"options": "left:"}, 'Light options refused: wrong option "left:", syntax is [light:]option=value'),
            ({"options": "left:speed"}, 'Light options refused: wrong option "speed", syntax is [light:]option=value'),
            ({"device": ""}, "Capture device refused: empty"),
            ({"host": "a\nb"}, "Server address refused: holds a control character"),
            ({"host": "light\u00a0lan"}, "Server address refused: holds a space"),
            # The daemon reads "[::1%]:1]" as the address "::1%" and the port 1.
            ({"host": "::1%]:1"}, "Server address refused: holds ':', a bracket or a space after the % of its "
                                  "IPv6 address"),
            ({"priority": "\u00a07"}, 'Priority refused: "\u00a07" is not a whole number'),
        ]
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
        self.run_service([lambda: self.set_own(**good), lambda: None, lambda: None])
        accepted = self.arguments_lines()
        for change, message in cases:
            with self.subTest(change=change):
                xbmcgui.reset()
                self.saved_before(**good)
                self.run_service([lambda: self.set_own(**change), lambda: None, lambda: None, lambda: None,
                                  lambda: None])
                # Reported once; the settings file that Kodi wrote again
                # with the value put back changes nothing.
                self.assertEqual(xbmcgui.notifications, [("lumacast-aml", message)])
                self.assertEqual(self.arguments_lines(), accepted)
                # Put back in the settings: what the daemon runs with.
                key = list(change)[0]
                self.assertEqual(xbmcaddon.settings[key], good[key])
        self.assertEqual(self.restarts(), 1)

    def test_a_refused_value_at_the_start_is_put_back_to_the_value_the_arguments_file_holds(self):
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
        self.write(self.arguments, "here\n-s\n[::1]:19444\n-p\n7\n-d\n/dev/x\n-o\nspeed=5\n")
        self.saved_before(source="here", host="tv:1234", port="99999", priority="7", options="speed=5",
                          device="/dev/x")
        self.run_service([lambda: None, lambda: None, lambda: None, lambda: None])
        self.assertEqual(xbmcaddon.set_calls, [("host", "::1"), ("port", "19444")])
        self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "Server address refused: holds ':'"),
                                                 ("lumacast-aml", "Server port refused: 99999 is not from 0 to 65535")])
        self.assertEqual(self.arguments_lines(), ["here", "-s", "[::1]:19444", "-p", "7", "-d", "/dev/x",
                                                  "-o", "speed=5", ""])
        self.assertEqual(self.restarts(), 0)

    def test_an_ipv6_host_is_written_in_brackets(self):
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
        cases = [("::1", "19444", "[::1]:19444"), ("[fe80::1]", "0", "[fe80::1]"),
                 (" 2001:db8::7 ", "80", "[2001:db8::7]:80"), ("::ffff:10.0.0.1", "1", "[::ffff:10.0.0.1]:1")]
        for host, port, written in cases:
            with self.subTest(host=host):
                self.run_service([lambda: self.set_own(source="here", host=host, port=port), lambda: None,
                                  lambda: None])
                self.assertEqual(self.arguments_lines()[:3], ["here", "-s", written])
        self.assertEqual(xbmcgui.notifications, [])

    def test_an_arguments_file_that_cannot_be_written_is_reported_once_per_cause_and_written_later(self):
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
        # A folder in the file's place: the rename into place fails.
        os.makedirs(os.path.join(self.arguments, "x"))
        seen = []
        look = lambda: seen.append(self.restarts())  # noqa: E731

        def unblock():
            shutil.rmtree(self.arguments)

        self.run_service([lambda: self.set_own(source="here", host="light.lan"), lambda: None, lambda: None,
                          look, look, lambda: self.set_own(port="5"), lambda: None, look, unblock, look, look])
        with open(self.arguments) as f:
            self.assertEqual(f.read(), "here\n-s\nlight.lan:5\n-p\n128\n-d\n/dev/amvideocap0\n")
        # Restarted once, after the file was written at last.
        self.assertEqual(seen, [0, 0, 0, 1, 1])
        self.assertEqual(xbmcgui.notifications,
                         [("lumacast-aml", "Settings not saved: Is a directory ({})".format(self.arguments))])
        self.assertEqual(sorted(os.listdir(self.data)), ["arguments", "settings.xml"])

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

    def test_the_notifications_heading_is_the_add_ons_name(self):
        with open(os.path.join(self.addon, "addon.xml")) as f:
            text = f.read()
        os.remove(os.path.join(self.addon, "addon.xml"))
        self.write(os.path.join(self.addon, "addon.xml"), text.replace('name="lumacast-aml"', 'name="Lights"', 1))
        self.run_service([lambda: None])
        self.assertEqual(xbmcgui.notifications,
                         [("Lights", "liblumacast.so is missing: pick it in the add-on's settings, Library")])

    # The library.
    def assert_pick_refused(self, picked, reason, kept):
        """Picks the file: it is refused for the reason, said once, and the
        copy in place stays as it was (kept)."""
        xbmcgui.reset()
        self.saved_before()
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None])
        self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "Library not copied: {} ({})".format(reason, picked))])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), kept)

    def test_the_picked_library_is_copied_to_the_data_folder_once(self):
        picked = os.path.join(self.dir, "share", "liblumacast-1.so")
        self.write(picked, elf.library(b"one"))
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None,
                          lambda: self.set_own(host="another"), lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), elf.library(b"one"))
        self.assertEqual(os.listdir(os.path.dirname(self.library)), ["liblumacast.so"])
        self.assertEqual(self.restarts(), 1)
        # Missing at the start, then there: reported once.
        self.assertEqual(xbmcgui.notifications,
                         [("lumacast-aml", "liblumacast.so is missing: pick it in the add-on's settings, Library")])
        # A newer file picked again.
        self.write(picked, elf.library(b"two"))
        self.run_service([lambda: self.set_own(library=picked + "x"), lambda: self.set_own(library=picked),
                          lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), elf.library(b"two"))
        self.assertEqual(self.restarts(), 2)

    def test_a_library_that_cannot_be_copied_is_reported_and_the_old_one_kept(self):
        self.write(self.library, elf.library(b"old"))
        not_elf = os.path.join(self.dir, "notes.so")
        self.write(not_elf, b"#!/bin/sh\n")
        short = os.path.join(self.dir, "short.so")
        self.write(short, b"\x7fE")
        large = os.path.join(self.dir, "film.so")
        with open(large, "wb") as f:
            f.write(elf.library())
            f.truncate(64 * 2**20 + 1)   # sparse: nothing of it is read but its first bytes
        fifo = os.path.join(self.dir, "fifo.so")
        os.mkfifo(fifo)
        cases = [(os.path.join(self.dir, "gone.so"), "cannot be read: No such file or directory"),
                 (not_elf, "not a library (no ELF header)"), (short, "not a library (no ELF header)"),
                 (large, "larger than 64 MB, more than any light client library"),
                 (fifo, "not a regular file"), (self.dir, "not a regular file"),
                 ("smb://nas/gone.so", "cannot be read: smb://nas/gone.so")]
        for picked, reason in cases:
            with self.subTest(picked=picked):
                self.assert_pick_refused(picked, reason, elf.library(b"old"))
        self.assertEqual(self.restarts(), 0)
        self.assertEqual(os.listdir(os.path.dirname(self.library)), ["liblumacast.so"])

    def test_a_library_that_is_cut_short_or_built_for_the_other_userland_is_refused(self):
        self.on_system(elf.ARM64)
        self.write(self.library, elf.library(b"old", system=elf.ARM64))
        whole = elf.library(b"x" * 1000, system=elf.ARM64)
        cases = [("armhf.so", elf.library(system=elf.ARM32), "built for 32-bit Arm, this system runs 64-bit Arm"),
                 ("cut.so", whole[:600], "cut short or damaged (its ELF headers point outside the file)"),
                 ("program", elf.library(system=elf.ARM64, kind=elf.ET_EXEC), "an ELF file, but not a shared library")]
        for name, data, reason in cases:
            with self.subTest(picked=name):
                picked = os.path.join(self.dir, name)
                self.write(picked, data)
                self.assert_pick_refused(picked, reason, elf.library(b"old", system=elf.ARM64))
        self.assertEqual(self.restarts(), 0)

    def test_a_kept_library_that_no_longer_fits_the_userland_is_said_once(self):
        # The data folder kept from an image of the other userland.
        self.write(self.library, elf.library(b"kept", system=elf.ARM64))
        self.on_system(elf.ARM32)
        self.write(self.light)
        unfit = ("lumacast-aml", "Library in use does not fit: built for 64-bit Arm, this system runs 32-bit Arm "
                 "({})".format(self.library))
        self.run_service([lambda: None, lambda: self.write(self.light, "<settings>b</settings>\n"), lambda: None,
                          lambda: None])
        self.assertEqual(xbmcgui.notifications, [unfit])
        # A fitting library picked: copied, and nothing more is said.
        picked = os.path.join(self.dir, "liblumacast-armhf.so")
        self.write(picked, elf.library(b"armhf", system=elf.ARM32))
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None])
        self.assertEqual(xbmcgui.notifications, [unfit, unfit])   # once at this start, before the pick
        self.assertIsNone(library.library_problem(self.library))
        xbmcgui.reset()
        self.run_service([lambda: None])
        self.assertEqual(xbmcgui.notifications, [])

    def test_a_library_on_a_network_share_is_copied_through_kodi(self):
        xbmcvfs.files["smb://nas/liblumacast.so"] = elf.library(b"net" * 1000)
        self.run_service([lambda: self.set_own(library="smb://nas/liblumacast.so"), lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), elf.library(b"net" * 1000))
        self.assertEqual(self.restarts(), 1)

    def test_a_picked_library_that_is_gone_warns_only_while_no_usable_copy_is_in_place(self):
        stick = os.path.join(self.dir, "media", "usb", "liblumacast.so")
        self.write(stick, elf.library(b"usb"))
        self.run_service([lambda: self.set_own(library=stick), lambda: None, lambda: None])
        self.assertEqual(self.restarts(), 1)
        xbmcgui.reset()
        # The stick is gone: the copy stays in use, at every start, silently.
        os.remove(stick)
        for _ in range(2):
            self.run_service([lambda: None])
        self.assertEqual(xbmcgui.notifications, [])
        self.assertIn((xbmc.LOGINFO, "{}: {} cannot be read: No such file or directory; {} stays in use"
                       .format(UNIT, stick, self.library)), xbmc.logged)
        # Without a usable copy it is said, and so is the copy's fault.
        self.write(self.library, b"broken")
        self.run_service([lambda: None])
        self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "Library not copied: cannot be read: No such "
                                                  "file or directory ({})".format(stick)),
                                                 ("lumacast-aml", "Library in use does not fit: not a library (no "
                                                  "ELF header) ({})".format(self.library))])
        # A new pick that cannot be read is said although a copy is in place.
        xbmcgui.reset()
        self.write(self.library, elf.library(b"usb"))
        other = os.path.join(self.dir, "media", "usb", "other.so")
        self.run_service([lambda: self.set_own(library=other), lambda: None, lambda: None])
        self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "Library not copied: cannot be read: No such "
                                                  "file or directory ({})".format(other))])
        self.assertEqual(self.restarts(), 1)

    def test_a_large_library_is_copied_and_compared_in_pieces(self):
        picked = os.path.join(self.dir, "liblumacast-big.so")
        data = elf.library(bytes(range(256)) * (12 * 4096 + 7))   # about 12 MB, not a whole number of pieces
        self.write(picked, data)
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), data)
        copied = [text for _, text in xbmc.logged if "copied " in text]
        self.assertEqual(copied, ["{}: copied {} to {}: {} bytes, sha256 {}".format(
            UNIT, picked, self.library, len(data), hashlib.sha256(data).hexdigest())])
        # The same bytes at the next start: nothing copied; one byte at the
        # end changed: copied again.
        self.run_service([lambda: None])
        self.assertEqual(self.restarts(), 1)
        self.write(picked, data[:-1] + b"!")
        self.run_service([lambda: self.set_own(host="x"), lambda: None, lambda: None])
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), data[:-1] + b"!")
        self.assertEqual(self.restarts(), 2)

    def test_copies_run_one_at_a_time_and_report_the_bytes_they_wrote(self):
        # Another copy holds the lock: this one waits for it, then copies.
        picked = os.path.join(self.dir, "liblumacast-1.so")
        self.write(picked, elf.library(b"mine"))
        lock = os.path.join(self.data, "library.lock")
        os.makedirs(self.data, exist_ok=True)
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys, time\n"
                                   "f = open(sys.argv[1], 'a'); fcntl.flock(f, fcntl.LOCK_EX)\n"
                                   "print('held', flush=True); time.sleep(1.5)", lock],
                                  stdout=subprocess.PIPE, universal_newlines=True)
        self.addCleanup(holder.wait)
        self.assertEqual(holder.stdout.readline(), "held\n")
        start = time.monotonic()
        self.run_service([lambda: self.set_own(library=picked), lambda: None, lambda: None])
        self.assertGreater(time.monotonic() - start, 0.5)
        holder.stdout.close()
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), elf.library(b"mine"))
        self.assertEqual(xbmcgui.notifications[1:], [])

    def test_a_unit_the_system_has_not_enabled_is_said_once_at_the_start(self):
        self.write(os.path.join(self.addon, "lib", "liblumacast.so"), elf.library())
        self.write(self.light)
        os.remove(os.path.join(self.wants, UNIT + ".service"))
        self.run_service([lambda: self.write(self.light, "a"), lambda: None, lambda: None, lambda: None])
        self.assertEqual(xbmcgui.notifications, [("lumacast-aml", "{}.service is not enabled: disable the add-on "
                                                  "and enable it again".format(UNIT))])
        self.assertEqual(self.restarts(), 1)
        # Where the system has no such folder (not a box), nothing is said.
        xbmcgui.reset()
        shutil.rmtree(os.path.dirname(self.wants))
        self.run_service([lambda: None])
        self.assertEqual(xbmcgui.notifications, [])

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
    ctest.main()
