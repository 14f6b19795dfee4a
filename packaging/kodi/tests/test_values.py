"""The add-on's checks of the values the daemon would refuse
(resources/lib/lumacast_aml/values.py) against the table of cases that the
daemon's own tests read too (tests/cases/values.tsv), and the ranges and
defaults of the add-on's settings.xml against those checks and against the
daemon's usage text."""

import os
import re
import subprocess
import tempfile
import shutil
import unittest
import xml.etree.ElementTree as ET

from lumacast_testing import addontree, ctest, sourcetree

import xbmcaddon  # the stand-in, for the texts of strings.po (on PYTHONPATH)
from lumacast_aml import values  # the tree's resources/lib, on PYTHONPATH

TABLE = sourcetree.path("tests", "cases", "values.tsv")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
CHECKS = {"port": values.port_error, "priority": values.priority_error,
          "lightoption": values.light_option_error, "address": values.address_error}


def table():
    """The table's rows: (line number, check, input, daemon, addon, message)."""
    rows = []
    with open(TABLE, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                raise ValueError("{}:{}: {} fields, not 5: {!r}".format(TABLE, number, len(fields), line))
            rows.append((number,) + tuple(fields))
    return rows


def settings_xml():
    root = ET.parse(os.path.join(addontree.tree(), "resources", "settings.xml")).getroot()
    return {s.get("id"): s for s in root.iter("setting")}


class ValuesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xbmcaddon.reset()
        xbmcaddon.path = addontree.tree()
        cls.localize = xbmcaddon.Addon().getLocalizedString

    def test_each_row_of_the_shared_table_gets_the_add_ons_verdict_and_message(self):
        rows = table()
        self.assertTrue(rows)
        self.assertLessEqual({row[1] for row in rows}, set(CHECKS))
        for number, check, text, daemon, addon, message in rows:
            with self.subTest(line=number, check=check, input=text):
                self.assertIn(daemon, ("ok", "refused"))
                self.assertIn(addon, ("ok", "refused"))
                # The add-on may refuse more than the daemon, never less.
                self.assertFalse(daemon == "refused" and addon == "ok")
                reason = CHECKS[check](text)
                self.assertEqual("ok" if reason is None else "refused", addon)
                if message:
                    self.assertEqual(reason.text(self.localize), message)

    def test_every_reason_has_its_text(self):
        for text in ("99999", "x", "speed", "tv:1234", "[tv]", "a b", "", "\x01", "[::1"):
            for check in (values.port_error, values.light_option_error, values.address_error,
                          lambda t: values.host_form(t)[1]):
                reason = check(text)
                if reason is not None:
                    with self.subTest(check=check, text=text):
                        self.assertTrue(self.localize(reason.id))
                        self.assertNotIn("{", reason.text(self.localize))

    def test_the_settings_ranges_are_the_checks_ranges(self):
        settings = settings_xml()
        for key, (low, high) in (("port", values.PORT_RANGE), ("priority", values.PRIORITY_RANGE)):
            with self.subTest(setting=key):
                constraints = settings[key].find("constraints")
                self.assertEqual((int(constraints.findtext("minimum")), int(constraints.findtext("maximum"))),
                                 (low, high))

    def test_the_settings_defaults_are_the_daemons(self):
        # The daemon's usage text names its range and default of -p and its
        # default device.
        if not SIM_LUMACAST:
            self.skipTest("no stand-in liblumacast.so")
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        shutil.copy(SIM_LUMACAST, os.path.join(work, "liblumacast.so"))
        daemon = os.path.join(addontree.tree(), "bin", "lumacast-aml.aarch64")
        done = subprocess.run([daemon, "-h"], env=dict(os.environ, LD_LIBRARY_PATH=work),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                              timeout=30)
        priority = re.search(r"-p  priority, from (\d+) to (\d+), default is (\d+)", done.stdout)
        device = re.search(r"-d  <device> \(defaults to (\S+)\)", done.stdout)
        self.assertIsNotNone(priority, done.stdout)
        self.assertIsNotNone(device, done.stdout)
        settings = settings_xml()
        self.assertEqual(tuple(map(int, priority.group(1, 2))), values.PRIORITY_RANGE)
        self.assertEqual(settings["priority"].findtext("default"), priority.group(3))
        self.assertEqual(settings["device"].findtext("default"), device.group(1))


if __name__ == "__main__":
    ctest.main()
