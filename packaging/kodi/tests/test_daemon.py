"""The daemon started as the add-on's unit starts it, from an unpacked add-on
tree: the unit's environment and command line, the launcher, the build
machine's daemon standing in for the box's build, the stand-in liblumacast.so
in the add-on's lib/ and a light add-on settings file under HOME, naming the
stand-in light server."""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import addontree

LUMACASTD = addontree.tool("LUMACASTD")
SIM_LUMACAST = addontree.tool("SIM_LUMACAST")
AMLSIM = addontree.tool("AMLSIM")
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


def wait_for(what, seconds=WAIT_SECONDS):
    """Polls what() until it answers something true; returns the answer or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        answer = what()
        if answer:
            return answer
        time.sleep(0.05)
    return None


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def service_of(unit_text, addon_dir, home):
    """The environment and the command line of the unit's [Service], with the
    box's add-on folder and home moved to the test's."""
    environment, command = {}, None
    for line in unit_text.splitlines():
        line = line.replace(addontree.ADDON_DIR_ON_BOX, addon_dir)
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
        shutil.copytree(addontree.tree(), self.addon, symlinks=True)
        shutil.copy(SIM_LUMACAST, os.path.join(self.addon, "lib", "liblumacast.so"))
        self.home = os.path.join(self.dir, "storage")
        self.os_release = os.path.join(self.dir, "os-release")
        with open(self.os_release, "w") as f:
            f.write('NAME="CoreELEC"\nLIBREELEC_ARCH="Amlogic-ne.aarch64"\n')

    def start(self, args, stderr=None):
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr or subprocess.PIPE,
                                   universal_newlines=True)
        self.addCleanup(self.stop, process)
        return process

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
        port_file = os.path.join(self.dir, "port")
        record = os.path.join(self.dir, "record")
        server = self.start([LUMACASTD, "--port", "0", "--port-file", port_file, "--record", record])
        port = wait_for(lambda: read(port_file).strip())
        self.assertTrue(port, "the stand-in server wrote no port")

        settings = os.path.join(self.home, addontree.SETTINGS_IN_HOME)
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write(SETTINGS.format(port=port))

        with open(os.path.join(self.addon, "system.d", addontree.ADDON_ID + ".service")) as f:
            environment, command = service_of(f.read(), self.addon, self.home)
        self.assertEqual(command[:2], ["/bin/sh", "-c"])
        env = dict(os.environ, **environment)
        # The box's devices, emulated: a solid colour while video is shown.
        env.update(LD_PRELOAD=AMLSIM, AMLSIM_PATTERN="solid:200,100,50", AMLSIM_VIDEO="1",
                   LUMACAST_OS_RELEASE=self.os_release)
        with open(os.path.join(self.dir, "daemon.err"), "w") as err:
            daemon = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=err,
                                      universal_newlines=True)
        self.addCleanup(self.stop, daemon)

        # The settings' priority (100, from -g) and their value gain (0.5)
        # reach the server: the colour is shown at half its brightness.
        shown = wait_for(lambda: [line for line in read(record).splitlines()
                                  if " priority=100 " in line and " top1=100,50,25 " in line])
        self.assertTrue(shown, "the server's record:\n" + read(record) + "\nthe daemon's errors:\n"
                        + read(os.path.join(self.dir, "daemon.err"))[-2000:])

        # The unit's stop: SIGTERM reaches the daemon itself (the shell and
        # the launcher exec it), which ends cleanly.
        daemon.send_signal(signal.SIGTERM)
        out, _ = daemon.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(daemon.returncode, 0, out)
        self.assertIn("Connection to lumacastd opened\n", out)
        self.assertTrue(out.endswith("Exiting\n"), out)
        self.assertIsNone(server.poll())


if __name__ == "__main__":
    addontree.main(needs=[("lumacastd", LUMACASTD), ("the stand-in liblumacast.so", SIM_LUMACAST),
                          ("the device emulation", AMLSIM)])
