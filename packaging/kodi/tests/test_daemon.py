"""The daemon started as the add-on's unit starts it, from an add-on tree
installed as Kodi installs it (every file without its execute bit) and
given back only the execute bits the system gives back (chmod +x bin/*):
the unit's environment and command line, the launcher, the build machine's
daemon standing in for the box's build, the stand-in liblumacast.so in the
add-on's data folder, and the settings from the light add-on's settings file
under HOME or from the add-on's own settings, naming the stand-in light
server. An update of the add-on keeps the library."""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

from lumacast_testing import addontree, ctest, lightserver
from lumacast_testing.polling import wait_until

LUMACASTD = ctest.tool("LUMACASTD")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
AMLSIM = ctest.tool("AMLSIM")
WAIT_SECONDS = 20

SETTINGS = """<settings>
    <setting id="hostip" value="127.0.0.1" />
    <setting id="hostport" value="{port}" />
    <setting id="movie_autospeed" value="0" />
    <setting id="movie_interpolation" value="False" />
    <setting id="movie_saturation" value="1.0" />
    <setting id="movie_speed" value="100" />
    <setting id="movie_threshold" value="0" />
    <setting id="movie_value" value="0.5" />
</settings>
"""


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def service_of(unit_text, addon_dir, data_dir, home):
    """The environment and the command line of the unit's [Service], with the
    box's add-on folder, data folder and home moved to the test's."""
    environment, command = {}, None
    for line in unit_text.splitlines():
        line = line.replace(addontree.ADDON_DIR_ON_BOX, addon_dir).replace(addontree.DATA_DIR_ON_BOX, data_dir)
        if line.startswith("Environment="):
            name, value = line[len("Environment="):].split("=", 1)
            environment[name] = value
        elif line.startswith("ExecStart="):
            # systemd writes a literal $ as $$ and splits the line like a shell.
            command = shlex.split(line[len("ExecStart="):].replace("$$", "$"))
    environment["HOME"] = home
    return environment, command


class DaemonFromTheAddonTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.addon = os.path.join(self.dir, addontree.ADDON_ID)
        self.install()
        self.data = os.path.join(self.dir, "addon_data", addontree.ADDON_ID)
        os.makedirs(os.path.join(self.data, "lib"))
        shutil.copy(SIM_LUMACAST, os.path.join(self.data, "lib", "liblumacast.so"))
        self.home = os.path.join(self.dir, "storage")
        self.os_release = os.path.join(self.dir, "os-release")
        with open(self.os_release, "w") as f:
            f.write('NAME="CoreELEC"\nLIBREELEC_ARCH="Amlogic-ne.aarch64"\n')

    def install(self):
        """The add-on's folder as an install or update leaves it: made anew,
        every file 0644, then the system's chmod +x bin/*."""
        shutil.rmtree(self.addon, ignore_errors=True)
        shutil.copytree(addontree.tree(), self.addon, symlinks=True)
        for folder, _, files in os.walk(self.addon):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        bin_dir = os.path.join(self.addon, "bin")
        for name in os.listdir(bin_dir):
            os.chmod(os.path.join(bin_dir, name), 0o755)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.communicate(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
        else:
            process.communicate()

    def test_it_connects_to_the_light_server_with_the_settings_options(self):
        record = os.path.join(self.dir, "record")
        try:
            server, port = lightserver.start(LUMACASTD, self.dir, ["--record", record], WAIT_SECONDS)
        except lightserver.LightServerError as e:
            self.fail("the stand-in server did not listen: {}".format(e))
        self.addCleanup(self.stop, server)

        settings = os.path.join(self.home, addontree.SETTINGS_IN_HOME)
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write(SETTINGS.format(port=port))

        self.run_unit(record, "the light add-on's settings")

        # An update replaces the add-on's folder; the library is kept, and
        # now the add-on's own settings name the server (each line one
        # argument, as default.py writes them).
        self.install()
        with open(os.path.join(self.data, "arguments"), "w") as f:
            f.write("here\n-s\n127.0.0.1:{}\n-p\n100\n-o\nvalue=0.5\n".format(port))
        os.remove(settings)
        self.run_unit(record, "the own settings after an update")
        self.assertIsNone(server.poll())

    def run_unit(self, record, what):
        """Starts the unit's command line as systemd would; waits until the
        server shows the colour at priority 100 and value gain 0.5, then
        stops it as the unit's stop does."""
        with open(os.path.join(self.addon, "system.d", addontree.ADDON_ID + ".service")) as f:
            environment, command = service_of(f.read(), self.addon, self.data, self.home)
        self.assertEqual(command[:2], ["/bin/sh", os.path.join(self.addon, "bin", "lumacast-aml")])
        env = dict(os.environ, **environment)
        # The box's devices, emulated: a solid colour while video is shown.
        env.update(LD_PRELOAD=AMLSIM, AMLSIM_PATTERN="solid:200,100,50", AMLSIM_VIDEO="1",
                   LUMACAST_OS_RELEASE=self.os_release)
        offset = len(read(record))
        errors = os.path.join(self.dir, "daemon.err")
        with open(errors, "w") as err:
            daemon = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=err,
                                      universal_newlines=True)
        self.addCleanup(self.stop, daemon)

        # The priority (100) and the value gain (0.5) reach the server: the
        # colour is shown at half its brightness.
        shown = wait_until(lambda: [line for line in read(record)[offset:].splitlines()
                                    if " priority=100 " in line and " top1=100,50,25 " in line],
                           WAIT_SECONDS, 0.05)
        self.assertTrue(shown, what + ": the server's record:\n" + read(record)[offset:] + "\nthe daemon's errors:\n"
                        + read(errors)[-2000:])

        # The unit's stop: SIGTERM reaches the daemon itself (sh and the
        # launcher exec it), which ends cleanly.
        daemon.send_signal(signal.SIGTERM)
        out, _ = daemon.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(daemon.returncode, 0, out)
        self.assertIn("Connection to lumacastd opened\n", out)
        self.assertTrue(out.endswith("Exiting\n"), out)


if __name__ == "__main__":
    ctest.main(needs=[("lumacastd", LUMACASTD), ("the stand-in liblumacast.so", SIM_LUMACAST),
                      ("the device emulation", AMLSIM)])
