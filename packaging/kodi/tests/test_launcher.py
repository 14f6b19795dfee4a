"""bin/lumacast-aml, the launcher: it runs the build of the box's userland,
chosen from LIBREELEC_ARCH in os-release or else from the program loader that
exists, and says clearly when neither fits."""

import os
import shutil
import subprocess
import tempfile
import unittest

import addontree

AARCH64_LOADER = "lib/ld-linux-aarch64.so.1"
ARM_LOADER = "lib/ld-linux-armhf.so.3"


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        # The launcher in a copy of bin/ whose two builds print which they are.
        bin_dir = os.path.join(self.dir, "addon", "bin")
        os.makedirs(bin_dir)
        self.launcher = os.path.join(bin_dir, "lumacast-aml")
        shutil.copy2(os.path.join(addontree.tree(), "bin", "lumacast-aml"), self.launcher)
        for arch in ("aarch64", "arm"):
            os.makedirs(os.path.join(bin_dir, arch))
            with open(os.path.join(bin_dir, arch, "lumacast-aml"), "w") as f:
                f.write('#!/bin/sh\necho "%s $*"\n' % arch)
            os.chmod(os.path.join(bin_dir, arch, "lumacast-aml"), 0o755)
        self.os_release = os.path.join(self.dir, "os-release")
        self.root = os.path.join(self.dir, "root")

    def launch(self, os_release=None, loaders=(), args=("-g",)):
        """Runs the launcher with a stand-in os-release (None: no such file)
        and a stand-in root holding the given loaders."""
        if os_release is not None:
            with open(self.os_release, "w") as f:
                f.write(os_release)
        elif os.path.exists(self.os_release):
            os.remove(self.os_release)
        shutil.rmtree(self.root, ignore_errors=True)
        for loader in loaders:
            path = os.path.join(self.root, loader)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        env = dict(os.environ, LUMACAST_OS_RELEASE=self.os_release, LUMACAST_LOADER_ROOT=self.root)
        return subprocess.run([self.launcher] + list(args), env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=30)

    def test_the_build_of_the_userland_runs_with_the_arguments(self):
        coreelec = 'NAME="CoreELEC"\nVERSION_ID="21.0"\nLIBREELEC_ARCH="{}"\nLIBREELEC_PROJECT="Amlogic-ce"\n'
        cases = [
            # (os-release, loaders present, build expected)
            (coreelec.format("Amlogic-ng.arm"), (), "arm"),
            (coreelec.format("Amlogic-ng.arm"), (AARCH64_LOADER,), "arm"),
            (coreelec.format("Amlogic-ne.aarch64"), (), "aarch64"),
            (coreelec.format("Amlogic-no.aarch64"), (ARM_LOADER,), "aarch64"),
            ("LIBREELEC_ARCH=Amlogic.aarch64", (), "aarch64"),            # unquoted, no line feed
            ("LIBREELEC_ARCH='RPi4.arm'\n", (), "arm"),                   # single quotes
            ('NAME="LibreELEC"\n', (AARCH64_LOADER,), "aarch64"),         # no LIBREELEC_ARCH
            ('NAME="LibreELEC"\n', (ARM_LOADER,), "arm"),
            (None, (ARM_LOADER,), "arm"),                                 # no os-release at all
            (None, (AARCH64_LOADER, ARM_LOADER), "aarch64"),
            ('LIBREELEC_ARCH="Generic.x86_64"\n', (ARM_LOADER,), "arm"),  # a name of no build here
        ]
        for os_release, loaders, build in cases:
            with self.subTest(os_release=os_release, loaders=loaders):
                done = self.launch(os_release, loaders, args=("-s", "10.0.0.7:812", "-o", "value=1.5"))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, build + " -s 10.0.0.7:812 -o value=1.5\n", ""))

    def test_neither_build_fits_exits_127_with_the_reason(self):
        root = self.root
        cases = [
            ('NAME="LibreELEC"\n', self.os_release + " names no LIBREELEC_ARCH"),
            (None, self.os_release + " names no LIBREELEC_ARCH"),
            ('LIBREELEC_ARCH="Generic.x86_64"\n',
             'LIBREELEC_ARCH is "Generic.x86_64" in ' + self.os_release),
        ]
        for os_release, found in cases:
            with self.subTest(os_release=os_release):
                done = self.launch(os_release, ())
                self.assertEqual(done.returncode, 127)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr,
                                 "lumacast-aml: no build for this system: {}, and neither {}/{} (aarch64) nor "
                                 "{}/{} (arm) exists\n".format(found, root, AARCH64_LOADER, root, ARM_LOADER))

    def test_without_the_test_variables_the_systems_own_files_are_read(self):
        # /etc/os-release and /lib of this machine: a build machine has no
        # LIBREELEC_ARCH, and an Arm loader only where Arm libraries are
        # installed for the whole system.
        expected = None
        if os.path.exists("/" + AARCH64_LOADER):
            expected = "aarch64"
        elif os.path.exists("/" + ARM_LOADER):
            expected = "arm"
        if os.path.exists("/etc/os-release"):
            with open("/etc/os-release") as f:
                if "LIBREELEC_ARCH" in f.read():
                    self.skipTest("this machine is a LibreELEC box")
        env = {k: v for k, v in os.environ.items() if not k.startswith("LUMACAST_")}
        done = subprocess.run([self.launcher], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=30)
        if expected:
            self.assertEqual((done.returncode, done.stdout), (0, expected + " \n"))
        else:
            self.assertEqual(done.returncode, 127)
            self.assertIn("/etc/os-release names no LIBREELEC_ARCH, and neither /lib/ld-linux-aarch64.so.1 "
                          "(aarch64) nor /lib/ld-linux-armhf.so.3 (arm) exists", done.stderr)


if __name__ == "__main__":
    addontree.main()
