"""system.d/service.lumacast-aml.service, the add-on's unit: what it starts
and with what, and that systemd accepts it and finds it confined."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from lumacast_testing import addontree, ctest, sourcetree

UNIT = addontree.ADDON_ID + ".service"
SYSTEMD_ANALYZE = ctest.tool("SYSTEMD_ANALYZE")
COMMON = sourcetree.path("packaging", "unit-common.conf")


def unit_path():
    return os.path.join(addontree.tree(), "system.d", UNIT)


def read_unit():
    with open(unit_path()) as f:
        return f.read()


class UnitTest(unittest.TestCase):
    def test_it_starts_the_launcher_through_sh_with_the_arguments_file(self):
        text = read_unit()
        self.assertIn("\nExecStart=/bin/sh {}/bin/lumacast-aml --unit {}/arguments\n"
                      .format(addontree.ADDON_DIR_ON_BOX, addontree.DATA_DIR_ON_BOX), text)
        self.assertIn("\nEnvironment=HOME=/storage\n", text)
        # The data folder, which updates keep, first; then the add-on's lib/.
        self.assertIn("\nEnvironment=LD_LIBRARY_PATH={}/lib:{}/lib\n"
                      .format(addontree.DATA_DIR_ON_BOX, addontree.ADDON_DIR_ON_BOX), text)
        self.assertIn("\nRestart=always\n", text)
        self.assertIn("\nRestartSec=10s\n", text)
        self.assertIn("\nWantedBy=kodi.target\n", text)
        self.assertNotRegex(text, r"@[A-Z_]+@")

    def test_it_carries_the_shared_lines(self):
        with open(COMMON) as f:
            common = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        self.assertTrue(common)
        service = read_unit().split("[Service]\n", 1)[1].split("\n[", 1)[0].splitlines()
        for line in common:
            self.assertIn(line, service)

    def run_analyze(self, unit_text, *args):
        if not SYSTEMD_ANALYZE:
            self.skipTest("no systemd-analyze")
        # ExecStart names /bin/sh, which exists everywhere, so the unit is
        # checked as it is; kodi.target is only named in [Install], which
        # verify does not follow.
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        copy = os.path.join(work, UNIT)
        with open(copy, "w") as f:
            f.write(unit_text)
        return subprocess.run([SYSTEMD_ANALYZE] + list(args) + [copy], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)

    def exposure(self, unit_text):
        done = self.run_analyze(unit_text, "security", "--offline=yes", "--no-pager")
        figure = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", done.stdout)
        self.assertIsNotNone(figure, done.stdout)
        return float(figure.group(1)), done.stdout

    def test_systemd_analyze_verify_passes(self):
        done = self.run_analyze(read_unit(), "verify", "--man=no")
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_systemd_analyze_security_finds_it_as_confined_as_the_shared_confinement(self):
        # The shared confinement alone, in a unit that only starts a program.
        with open(COMMON) as f:
            bare = "[Service]\nExecStart=/bin/true\n" + f.read()
        figure, report = self.exposure(read_unit())
        shared, _ = self.exposure(bare)
        print("exposure of the add-on's unit: {} (of the shared confinement alone: {})".format(figure, shared))
        self.assertLessEqual(figure, shared, report)


if __name__ == "__main__":
    ctest.main()
