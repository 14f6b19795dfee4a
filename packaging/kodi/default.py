"""The service of the lumacast-aml add-on, run by Kodi 19 and later.

The daemon reads the light add-on's settings only when it starts, and a box
has no shell to restart it from, so this service watches the settings file
and restarts the unit once after each change (Kodi writes the file when the
user leaves the light add-on's settings). At start it makes sure the unit is
enabled and running, in case the system did not do it, and it ends when Kodi
asks it to. A failing systemctl is logged and never ends the service.
"""

import os
import subprocess

import xbmc
import xbmcaddon

UNIT = "service.lumacast-aml"
# The file the daemon reads: $HOME/.kodi/userdata/..., with HOME=/storage in
# the unit, which is also Kodi's home on the box. The path is taken from HOME
# and not from Kodi's profile folder, so that a change in another Kodi
# profile, which the daemon never reads, restarts nothing.
SETTINGS = os.path.join(".kodi", "userdata", "addon_data", "script.xbmc.lumacast", "settings.xml")
POLL_SECONDS = 1.0
SYSTEMCTL_TIMEOUT_SECONDS = 60
# The launcher and the two builds it chooses from.
PROGRAMS = (
    os.path.join("bin", "lumacast-aml"),
    os.path.join("bin", "aarch64", "lumacast-aml"),
    os.path.join("bin", "arm", "lumacast-aml"),
)


def log(text, level=xbmc.LOGINFO):
    """Writes one line to Kodi's log."""
    xbmc.log("{}: {}".format(UNIT, text), level)


def settings_path():
    """The light add-on's settings file under HOME (/storage when HOME is unset)."""
    return os.path.join(os.environ.get("HOME") or "/storage", SETTINGS)


def file_signature(path):
    """What tells one version of a file from the next (device, inode, size,
    modification time), or None while the file does not exist."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)


def systemctl(*args):
    """Runs systemctl with args and returns its exit status, or None when it
    could not be run. Never raises; a failure is logged, except the answer
    "no" of a query (is-enabled, is-active), which is not a failure."""
    command = ("systemctl",) + args
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=SYSTEMCTL_TIMEOUT_SECONDS)
    except (OSError, subprocess.SubprocessError) as error:
        log("{} failed: {}".format(" ".join(command), error), xbmc.LOGERROR)
        return None
    if done.returncode != 0 and not args[0].startswith("is-"):
        output = done.stdout.decode("utf-8", "replace").strip()
        log("{} exited with status {}: {}".format(" ".join(command), done.returncode, output),
            xbmc.LOGERROR)
    return done.returncode


def make_programs_executable(addon_dir):
    """Gives the launcher and the builds their execute permission where an
    installation from the zip left it out; the unit, started again every 10
    seconds, then finds them runnable."""
    for name in PROGRAMS:
        path = os.path.join(addon_dir, name)
        try:
            mode = os.stat(path).st_mode
            if mode & 0o111 != 0o111:
                os.chmod(path, mode | 0o111)
                log("made {} executable".format(path))
        except OSError as error:
            log("cannot make {} executable: {}".format(path, error), xbmc.LOGERROR)


def ensure_unit_running():
    """Enables and starts the unit when the system has not done both."""
    enabled = systemctl("is-enabled", "--quiet", UNIT) == 0
    active = systemctl("is-active", "--quiet", UNIT) == 0
    if enabled and active:
        return
    log("the unit is {} and {}: enabling and starting it".format(
        "enabled" if enabled else "not enabled", "running" if active else "not running"))
    systemctl("enable", "--now", UNIT)


class SettingsWatch:
    """Tells when the settings file has changed: once per change, when the
    file has stayed the same for one look after changing, so a file written
    in several steps gives one restart."""

    def __init__(self, path):
        self.path = path
        self._seen = file_signature(path)
        self._changed = False

    def changed(self):
        """Looks at the file once; True once after each settled change
        (the file written, replaced, created or removed)."""
        now = file_signature(self.path)
        if now != self._seen:
            self._seen = now
            self._changed = True
            return False
        changed, self._changed = self._changed, False
        return changed


def run(monitor, addon_dir):
    """The service: returns when Kodi asks it to end."""
    make_programs_executable(addon_dir)
    ensure_unit_running()
    watch = SettingsWatch(settings_path())
    log("watching {}".format(watch.path))
    while not monitor.waitForAbort(POLL_SECONDS):
        if watch.changed():
            log("the light add-on's settings changed: restarting {}".format(UNIT))
            systemctl("restart", UNIT)
    log("stopped")


if __name__ == "__main__":
    run(xbmc.Monitor(), xbmcaddon.Addon().getAddonInfo("path"))
