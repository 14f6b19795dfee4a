"""bin/lumacast-aml, the launcher: it runs the build of the box's userland,
chosen from LIBREELEC_ARCH in os-release or else from the program loader that
exists, and says clearly when neither fits."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from lumacast_testing import addontree, ctest, polling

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
        shutil.copy2(os.path.join(addontree.tree(), "bin", "start-imported.sh"), bin_dir)
        for arch in ("aarch64", "arm"):
            with open(os.path.join(bin_dir, "lumacast-aml." + arch), "w") as f:
                f.write('#!/bin/sh\necho "%s $*"\n' % arch)
            os.chmod(os.path.join(bin_dir, "lumacast-aml." + arch), 0o755)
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
        return subprocess.run(["/bin/sh", self.launcher] + list(args), env=env, stdout=subprocess.PIPE,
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
            ('LIBREELEC_ARCH="Amlogic-ng.arm"\r\nNAME=x\r\n', (AARCH64_LOADER,), "arm"),  # CR LF
            ('export LIBREELEC_ARCH="Amlogic-ne.aarch64"\n', (ARM_LOADER,), "aarch64"),
            ('  \tLIBREELEC_ARCH=Amlogic-no.aarch64 \r\n', (ARM_LOADER,), "aarch64"),  # blanks around
            ('\texport\tLIBREELEC_ARCH=\'Amlogic-ng.arm\'\n', (AARCH64_LOADER,), "arm"),
            ('LIBREELEC_ARCH="Amlogic-ng.arm"\nLIBREELEC_ARCH="Amlogic-no.aarch64"\n', (), "aarch64"),  # the last
        ]
        for os_release, loaders, build in cases:
            with self.subTest(os_release=os_release, loaders=loaders):
                done = self.launch(os_release, loaders, args=("-s", "10.0.0.7:812", "-o", "value=1.5"))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, build + " -s 10.0.0.7:812 -o value=1.5\n", ""))

    def test_a_guess_from_the_loaders_is_said_on_standard_error(self):
        root = self.root
        no_arch = self.os_release + " names no LIBREELEC_ARCH"
        cases = [
            ('NAME="LibreELEC"\n', (AARCH64_LOADER,), "aarch64", no_arch),
            ('NAME="LibreELEC"\n', (ARM_LOADER,), "arm", no_arch),
            (None, (ARM_LOADER,), "arm", no_arch),                               # no os-release at all
            (None, (AARCH64_LOADER, ARM_LOADER), "aarch64", no_arch),
            ('LIBREELEC_ARCH="Generic.x86_64"\n', (ARM_LOADER,), "arm",
             'LIBREELEC_ARCH is "Generic.x86_64" in ' + self.os_release),      # a name of no build here
        ]
        for os_release, loaders, build, found in cases:
            with self.subTest(os_release=os_release, loaders=loaders):
                done = self.launch(os_release, loaders, args=("-g",))
                loader = os.path.join(root, AARCH64_LOADER if build == "aarch64" else ARM_LOADER)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, build + " -g\n", "lumacast-aml: {}; running the {} build, since {} exists\n"
                                  .format(found, build, loader)))

    def test_a_fifo_or_a_folder_in_place_of_os_release_is_not_read(self):
        os.mkfifo(self.os_release)
        loader = os.path.join(self.root, ARM_LOADER)
        os.makedirs(os.path.dirname(loader))
        open(loader, "w").close()
        env = dict(os.environ, LUMACAST_OS_RELEASE=self.os_release, LUMACAST_LOADER_ROOT=self.root)
        for place in (self.os_release, self.dir):
            with self.subTest(place=place):
                env["LUMACAST_OS_RELEASE"] = place
                done = subprocess.run(["/bin/sh", self.launcher, "-g"], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, universal_newlines=True, timeout=30)
                self.assertEqual((done.returncode, done.stdout), (0, "arm -g\n"))
                self.assertIn("names no LIBREELEC_ARCH; running the arm build", done.stderr)

    def test_the_unit_mode_takes_each_line_of_the_arguments_file_as_one_argument(self):
        arguments = os.path.join(self.dir, "arguments")
        release = 'LIBREELEC_ARCH="Amlogic-ne.aarch64"\n'
        cases = [
            ("here\n-s\n$(reboot):1\n-d\n/dev/a b*\n-o\nleft:x=$HOME `id`\n", "-s $(reboot):1 -d /dev/a b* -o left:x=$HOME `id`"),
            ("here\n-p\n7", "-p 7"),                       # no line feed at the end
            ("here\n", ""),
            # Edited on another system: a CR before each line feed.
            ("here\r\n-s\r\nlight:1\r\n-o\r\na= b\r\n", "-s light:1 -o a= b"),
            ("here\r\n-p\r\n7\r", "-p 7"),
        ]
        for content, expected in cases:
            with self.subTest(content=content):
                with open(arguments, "w") as f:
                    f.write(content)
                done = self.launch(release, (), args=("--unit", arguments))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "aarch64 " + expected + "\n", ""))
        with open(arguments, "w") as f:
            f.write("elsewhere\n-p\n7\n")
        done = self.launch(release, (), args=("--unit", arguments))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (2, "", 'lumacast-aml: {} starts with "elsewhere", neither "here" nor "lightaddon"\n'
                          .format(arguments)))

    def test_the_unit_mode_imports_the_light_add_ons_settings_under_the_home_given(self):
        # A build whose -g prints the line the import would, naming HOME.
        build = os.path.join(os.path.dirname(self.launcher), "lumacast-aml.aarch64")
        with open(build, "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = -g ]; then printf "%s" "-p 100 -s $HOME:1 -o a=*"; exit "${G_STATUS:-0}"; fi\n'
                    'for a; do printf "[%s]" "$a"; done; echo\n')
        arguments = os.path.join(self.dir, "arguments")
        release = 'LIBREELEC_ARCH="Amlogic-ne.aarch64"\n'
        self.addCleanup(os.environ.__setitem__, "HOME", os.environ.get("HOME", "/"))
        os.environ["HOME"] = "/storage"
        cases = [(None, "/storage"), ("lightaddon\n", "/storage"), ("lightaddon\n/x/profiles/kids\n", "/x/profiles/kids"),
                 ("lightaddon\r\n/x/profiles/kids\r\n", "/x/profiles/kids")]
        for content, home in cases:
            with self.subTest(content=content):
                if content is None:
                    if os.path.exists(arguments):
                        os.remove(arguments)
                else:
                    with open(arguments, "w") as f:
                        f.write(content)
                done = self.launch(release, (), args=("--unit", arguments))
                # Split at spaces, never globbed.
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, "[-p][100][-s][{}:1][-o][a=*]\n".format(home), ""))
        os.environ["G_STATUS"] = "1"
        self.addCleanup(os.environ.pop, "G_STATUS")
        done = self.launch(release, (), args=("--unit", arguments))
        self.assertEqual((done.returncode, done.stdout), (1, ""))

    def test_a_status_request_before_the_daemon_runs_ends_neither_script(self):
        # A build whose -g waits on a FIFO, and whose daemon says whether
        # SIGUSR1 (10: bit 9 of SigIgn) is ignored in it, as the scripts
        # leave it for the daemon to install its handler over.
        build = os.path.join(os.path.dirname(self.launcher), "lumacast-aml.aarch64")
        ready = os.path.join(self.dir, "ready")
        go = os.path.join(self.dir, "go")
        os.mkfifo(go)
        with open(build, "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = -g ]; then : > "$READY"; read -r _ < "$GO"; printf "%s" "-p 100"; exit; fi\n'
                    'ignored=$(sed -n "s/^SigIgn:[[:blank:]]*//p" /proc/$$/status)\n'
                    'echo "$* usr1-ignored=$(( 0x$ignored >> 9 & 1 ))"\n')
        env = dict(os.environ, READY=ready, GO=go)
        # As the units start it: the request comes while start-imported.sh,
        # the unit's main process, waits for -g.
        start = os.path.join(os.path.dirname(self.launcher), "start-imported.sh")
        unit = subprocess.Popen(["/bin/sh", start, build], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
        self.addCleanup(unit.kill)
        self.assertTrue(polling.wait_until(lambda: os.path.exists(ready), 30, 0.01), "-g was not run")
        unit.send_signal(signal.SIGUSR1)
        with open(go, "w") as f:
            f.write("go\n")
        out, err = unit.communicate(timeout=30)
        self.assertEqual((unit.returncode, out, err), (0, "-p 100 usr1-ignored=1\n", ""))
        # The launcher, which the add-on's unit starts, ignores it as well.
        done = self.launch('LIBREELEC_ARCH="Amlogic-ne.aarch64"\n', (), args=("-p", "7"))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "-p 7 usr1-ignored=1\n", ""))

    def test_a_build_without_its_execute_bit_is_named(self):
        build = os.path.join(os.path.dirname(self.launcher), "lumacast-aml.arm")
        os.chmod(build, 0o644)
        done = self.launch('LIBREELEC_ARCH="Amlogic-ng.arm"\n', ())
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (126, "", "lumacast-aml: {} is not executable (the system makes the programs of bin/ "
                          "executable when it installs the add-on)\n".format(build)))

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
        done = subprocess.run(["/bin/sh", self.launcher], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=30)
        if expected:
            self.assertEqual((done.returncode, done.stdout), (0, expected + " \n"))
            self.assertIn("names no LIBREELEC_ARCH; running the {} build".format(expected), done.stderr)
        else:
            self.assertEqual(done.returncode, 127)
            self.assertIn("/etc/os-release names no LIBREELEC_ARCH, and neither /lib/ld-linux-aarch64.so.1 "
                          "(aarch64) nor /lib/ld-linux-armhf.so.3 (arm) exists", done.stderr)


if __name__ == "__main__":
    ctest.main()
