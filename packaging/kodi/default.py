"""The service of the lumacast-aml add-on, run by Kodi 20 and later.

The system starts, stops and restarts the unit on install, update, enable,
disable and removal; this service only keeps what the unit starts the daemon
with up to date, and says in Kodi what the user must do:

- It writes the daemon's arguments to <data>/arguments (<data> is the add-on's
  data folder of the master profile, which updates keep), one per line,
  which the launcher reads without any shell expansion: with the setting
  "source" = "here" the add-on's own settings, each value one argument;
  with "lightaddon" the word "lightaddon" and, for a profile other than the
  master profile, a home under <data>/profiles/ in which the light add-on's
  settings of that profile are found (a link to the profile's folder), so
  the daemon's settings import reads the settings of the profile in use.
- It copies the library picked in the setting "library" to
  <data>/lib/liblumacast.so (under another name first, then renamed), which
  the unit looks in first.
- After a change of what the daemon gets (the arguments, the light add-on's
  settings it imports, the library) it runs
  "systemctl --no-block try-restart", which leaves a stopped unit stopped
  and returns at once; a settings file written again with the same bytes
  changes nothing. Nothing is restarted when the service starts, unless the
  arguments differ from those the unit was started with (another profile).
- It notifies the user once per cause: the library missing, a setting the
  daemon would refuse (the arguments are then left as they were), a picked
  library that cannot be copied.

Run as "default.py showlog" (the setting "Show log"), it shows the unit's
last journal lines in Kodi's text viewer.
"""

import os
import subprocess
import sys

import xbmc
import xbmcaddon
import xbmcgui
import xbmcvfs

UNIT = "service.lumacast-aml"
LIGHT_ADDON = "script.xbmc.lumacast"
HEADING = "lumacast-aml"
POLL_SECONDS = 1.0
SYSTEMCTL_SECONDS = 10
JOURNAL_LINES = 200
NOTIFICATION_MS = 8000
LIBRARY = "liblumacast.so"
ELF_MAGIC = b"\x7fELF"
MISSING_LIBRARY = "liblumacast.so is missing: pick it in the add-on's settings, Library"
# What an absent arguments file means to the launcher.
DEFAULT_ARGUMENTS = "lightaddon\n"


def log(text, level=xbmc.LOGINFO):
    """Writes one line to Kodi's log."""
    xbmc.log("{}: {}".format(UNIT, text), level)


def translate(path):
    """A special:// path as a path of this system, without a trailing slash."""
    return xbmcvfs.translatePath(path).rstrip("/") or "/"


def read_bytes(path):
    """The file's content, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def write_atomically(path, data, mode=0o644):
    """Writes data to path under another name and renames it into place, so
    that a reader sees the old or the new content, never a part."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".new")
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except OSError:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def option_error(option):
    """The daemon's message for a light option ([light:]option=value) that it
    would refuse for its form, or None when the form is right. The text
    after the first ":" is the option (the daemon quotes the whole text when
    nothing follows the ":")."""
    text = option.split(":", 1)[1] if ":" in option else option
    if not text:
        text = option
    elif "=" in text and text.index("=") < len(text) - 1:
        return None
    return 'wrong option "{}", syntax is [light:]option=value'.format(text)


def number(text, name, low, high):
    """(the whole number in text, None) or (None, the reason it is refused)."""
    try:
        value = int(text.strip())
    except ValueError:
        return None, "{} is not a number: \"{}\"".format(name, text)
    if not low <= value <= high:
        return None, "{} {} is not from {} to {}".format(name, value, low, high)
    return value, None


def own_arguments(settings):
    """The daemon's arguments from the add-on's own settings (a dict of the
    setting ids to their texts): (arguments, None), or (None, the reason the
    daemon would refuse them)."""
    values = {key: settings.get(key, "") for key in ("host", "port", "priority", "options", "device")}
    for key, value in values.items():
        if any(ord(c) < 0x20 or ord(c) == 0x7f for c in value):
            return None, "the setting {} holds a control character".format(key)
    host = values["host"].strip()
    if not host:
        return None, "the server address is empty"
    if ":" in host or " " in host:
        return None, "the server address \"{}\" holds a \":\" or a space".format(host)
    port, error = number(values["port"] or "0", "the port", 0, 65535)
    if error:
        return None, error
    priority, error = number(values["priority"] or "128", "the priority", 0, 255)
    if error:
        return None, error
    device = values["device"].strip()
    if not device:
        return None, "the capture device is empty"
    arguments = ["-s", host if port == 0 else "{}:{}".format(host, port), "-p", str(priority), "-d", device]
    for option in values["options"].split():
        error = option_error(option)
        if error:
            return None, error
        arguments += ["-o", option]
    return arguments, None


class Notifier:
    """Kodi notifications, once per cause: a kind is shown again only when
    its message changes, or after it was cleared."""

    def __init__(self):
        self.shown = {}

    def notify(self, kind, message, detail=None):
        """Shows message unless it is the one last shown for kind; detail,
        if given, goes to Kodi's log with it."""
        if self.shown.get(kind) == message:
            return
        self.shown[kind] = message
        log(message + (" ({})".format(detail) if detail else ""), xbmc.LOGWARNING)
        xbmcgui.Dialog().notification(HEADING, message, xbmcgui.NOTIFICATION_WARNING, NOTIFICATION_MS)

    def clear(self, kind):
        self.shown.pop(kind, None)


class Service:
    """What default.py does while Kodi runs it (see the module's text)."""

    def __init__(self, monitor, addon_dir):
        self.monitor = monitor
        self.addon_dir = addon_dir
        self.data = translate("special://masterprofile/addon_data/" + UNIT)
        self.profile = translate("special://profile")
        self.master = translate("special://masterprofile")
        self.own_settings = os.path.join(self.profile, "addon_data", UNIT, "settings.xml")
        self.light_settings = os.path.join(self.profile, "addon_data", LIGHT_ADDON, "settings.xml")
        self.arguments_file = os.path.join(self.data, "arguments")
        self.library = os.path.join(self.data, "lib", LIBRARY)
        self.notifier = Notifier()
        self.read = None      # (own, light) as last read
        self.acted = None     # (own, light) as last acted on
        self.light_used = None  # the light add-on's settings the daemon last got

    def settings(self):
        """The add-on's own settings as Kodi has them now."""
        addon = xbmcaddon.Addon()
        return {key: addon.getSetting(key)
                for key in ("source", "host", "port", "priority", "options", "device", "library")}

    def light_addon_lines(self):
        """The arguments file's lines for the light add-on's settings of the
        profile in use."""
        if self.profile == self.master:
            return ["lightaddon"]
        home = os.path.join(self.data, "profiles", os.path.basename(self.profile))
        link = os.path.join(home, ".kodi", "userdata")
        if os.path.islink(link) and os.readlink(link) == self.profile:
            return ["lightaddon", home]
        os.makedirs(os.path.dirname(link), exist_ok=True)
        new = link + ".new"
        if os.path.lexists(new):
            os.remove(new)
        os.symlink(self.profile, new)
        os.replace(new, link)
        return ["lightaddon", home]

    def update_arguments(self, settings):
        """Writes the arguments file for the settings; True when its content
        changed. A setting the daemon would refuse is reported and leaves
        the file as it was."""
        if settings["source"] == "here":
            arguments, error = own_arguments(settings)
            if error:
                self.notifier.notify("settings", "Settings refused: " + error)
                return False
            lines = ["here"] + arguments
        else:
            lines = self.light_addon_lines()
        self.notifier.clear("settings")
        content = "".join(line + "\n" for line in lines).encode("utf-8")
        old = read_bytes(self.arguments_file)
        if old == content:
            return False
        write_atomically(self.arguments_file, content)
        log("the daemon's arguments are now: " + " ".join(lines[1:] if lines[0] == "here" else lines))
        return (old if old is not None else DEFAULT_ARGUMENTS.encode()) != content

    def update_library(self, picked):
        """Copies the picked library into the data folder when it differs
        from the one there; True when it was copied."""
        if not picked:
            return False
        if "://" in picked:
            f = xbmcvfs.File(picked)
            try:
                data = bytes(f.readBytes())
            finally:
                f.close()
            if not data:
                data = None
        else:
            data = read_bytes(picked)
        if data is None:
            self.notifier.notify("library", "Library not copied: {} cannot be read".format(picked))
            return False
        if not data.startswith(ELF_MAGIC):
            self.notifier.notify("library", "Library not copied: {} is not a library".format(picked))
            return False
        self.notifier.clear("library")
        if read_bytes(self.library) == data:
            return False
        try:
            write_atomically(self.library, data)
        except OSError as error:
            self.notifier.notify("library", "Library not copied to {}: {}".format(self.library, error))
            return False
        log("copied {} to {}".format(picked, self.library))
        return True

    def check_library(self):
        """Notifies once while neither library place holds liblumacast.so."""
        if os.path.exists(self.library) or os.path.exists(os.path.join(self.addon_dir, "lib", LIBRARY)):
            self.notifier.clear("missing")
        else:
            self.notifier.notify("missing", MISSING_LIBRARY, "looked for in {} and {}".format(
                os.path.dirname(self.library), os.path.join(self.addon_dir, "lib")))

    def look(self, starting=False):
        """One look at the settings files; acts on content that has stayed
        the same for two looks (a file written in several steps counts once)
        and differs from what was last acted on. Returns True when the unit
        should be restarted."""
        now = (read_bytes(self.own_settings), read_bytes(self.light_settings))
        settled = starting or now == self.read
        self.read = now
        if not settled or now == self.acted:
            return False
        self.acted = now
        settings = self.settings()
        restart = self.update_library(settings["library"])
        try:
            restart = self.update_arguments(settings) or restart
        except OSError as error:
            log("cannot write {}: {}".format(self.arguments_file, error), xbmc.LOGERROR)
        if settings["source"] != "here":
            if not starting and now[1] != self.light_used:
                restart = True
            self.light_used = now[1]
        else:
            self.light_used = None
        self.check_library()
        return restart

    def try_restart(self):
        """systemctl --no-block try-restart of the unit: a running unit
        restarts, a stopped one stays stopped. Waits for systemctl only while
        Kodi does not ask the service to end; a failure is logged."""
        command = ["systemctl", "--no-block", "try-restart", UNIT]
        shown = " ".join(command)
        log("restarting the unit if it runs: " + shown)
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        except OSError as error:
            log("{} failed: {}".format(shown, error), xbmc.LOGERROR)
            return
        with process.stdout:
            waited = 0.0
            while process.poll() is None and waited < SYSTEMCTL_SECONDS:
                if self.monitor.waitForAbort(0.1):
                    return
                waited += 0.1
            if process.poll() is None:
                log("{} did not end within {} s".format(shown, SYSTEMCTL_SECONDS), xbmc.LOGERROR)
                return
            output = process.stdout.read().decode("utf-8", "replace").strip()
        if process.returncode != 0:
            log("{} exited with status {}: {}".format(shown, process.returncode, output),
                xbmc.LOGERROR)

    def run(self):
        """Returns when Kodi asks the service to end."""
        log("watching {} and {}".format(self.own_settings, self.light_settings))
        if self.look(starting=True):
            self.try_restart()
        while not self.monitor.waitForAbort(POLL_SECONDS):
            if self.look():
                self.try_restart()
        log("stopped")


def show_log():
    """Shows the unit's last journal lines in Kodi's text viewer."""
    command = ["journalctl", "-u", UNIT, "-n", str(JOURNAL_LINES), "--no-pager"]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=SYSTEMCTL_SECONDS)
        text = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            text += "\n({} exited with status {})".format(" ".join(command), done.returncode)
    except (OSError, subprocess.SubprocessError) as error:
        text = "{} failed: {}".format(" ".join(command), error)
    xbmcgui.Dialog().textviewer(HEADING + " log", text.strip() or "(no log lines)")


if __name__ == "__main__":
    if sys.argv[1:] == ["showlog"]:
        show_log()
    else:
        Service(xbmc.Monitor(), translate(xbmcaddon.Addon().getAddonInfo("path"))).run()
