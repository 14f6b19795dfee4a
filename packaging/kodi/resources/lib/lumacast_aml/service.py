"""The add-on's service, run by Kodi 20 and later through default.py, which
hands it Kodi as a small adapter (kodi.Kodi; a test may give its own): the
service imports no Kodi module.

The system starts, stops and restarts the unit on install, update, enable,
disable and removal; this service only keeps what the unit starts the daemon
with up to date, and says in Kodi what the user must do:

- It writes the arguments file (its format: arguments.py) from the setting
  "source": "here" gives the add-on's own settings; "lightaddon" the light
  add-on's settings of the profile in use, found for a profile other than the
  master profile through a link to the profile's folder under
  <data>/profiles/.
- It copies the library picked in the setting "library" to
  <data>/lib/liblumacast.so, which the unit looks in first (library.py).
- After a change of what the daemon gets (the arguments, the light add-on's
  settings it imports, the library) it runs
  "systemctl --no-block try-restart", which leaves a stopped unit stopped
  and returns at once; a settings file written again with the same bytes
  changes nothing. Nothing is restarted when the service starts, unless the
  arguments differ from those the unit was started with (another profile).
- It notifies the user once per cause, the reason first: the library
  missing, or the copy in use not fit for this system; a setting the daemon would refuse
  (the arguments are then left as they were and the setting is put back to
  the value in use); a picked library that is not copied (one that cannot be
  read, from a USB stick that is gone, only while no copy is in place); an
  arguments file that cannot be written (tried again at each look until it
  is written, then the unit is restarted as usual); a unit that the system
  has not enabled (at the start).

Run as "default.py showlog" (the setting "Show log"), it shows the unit's
last journal lines in Kodi's text viewer (show_log).

The adapter (see kodi.Kodi for Kodi's): addon_id, name (the add-on's name),
addon_dir, log(text, level), notify(message), localize(number),
settings(keys) (a dict), set_setting(key, value), translate(path) (a
special:// path as a path of this system), open_file(path) (a picked file
on a network share, read through Kodi as library.LocalFile),
wait_for_abort(seconds) (True when Kodi asks the service to end),
show_text(heading, text), set_property(name, value) (of Kodi's Home window),
settings_open() (whether an add-on's settings dialog is open).
"""

import glob
import os
import subprocess

from . import arguments, library, ownerstatus, values
from .atomicfile import read_or_none, write_atomically

# The levels of the adapter's log.
INFO, WARNING, ERROR = "info", "warning", "error"

LIGHT_ADDON = "script.xbmc.lumacast"
POLL_SECONDS = 1.0
SYSTEMCTL_SECONDS = 10
JOURNAL_LINES = 200
SETTINGS = ("source",) + arguments.OWN_SETTINGS + ("library",)

# Numbers of the texts in resources/language/*/strings.po.
LIBRARY_NOT_COPIED = 32110    # "Library not copied: {0} ({1})" (the reason, the path)
MISSING_LIBRARY = 32116
NOT_SAVED = 32120             # "Settings not saved: {0} ({1})"
LIBRARY_UNFIT = 32161         # "Library in use does not fit: {0} ({1})" (the reason, the path)
NOT_ENABLED = 32162           # "{0} is not enabled: ..." (the unit)
LOG_HEADING = 32130
NO_LOG_LINES = 32131
EXITED = 32132
FAILED = 32133


class Notifier:
    """Notifications, once per cause: a kind is shown again only when its
    message changes, or after it was cleared."""

    def __init__(self, kodi):
        self.kodi = kodi
        self.shown = {}

    def notify(self, kind, message, detail=None):
        """Shows message unless it is the one last shown for kind; detail,
        if given, goes to the log with it."""
        if self.shown.get(kind) == message:
            return
        self.shown[kind] = message
        self.kodi.log(message + (" ({})".format(detail) if detail else ""), WARNING)
        self.kodi.notify(message)

    def clear(self, kind):
        self.shown.pop(kind, None)


class Service:
    """What the service does while Kodi runs it (see the module's text)."""

    def __init__(self, kodi):
        self.kodi = kodi
        self.unit = kodi.addon_id
        self.data = kodi.translate("special://masterprofile/addon_data/" + self.unit)
        self.profile = kodi.translate("special://profile")
        self.master = kodi.translate("special://masterprofile")
        self.own_settings = os.path.join(self.profile, "addon_data", self.unit, "settings.xml")
        self.light_settings = os.path.join(self.profile, "addon_data", LIGHT_ADDON, "settings.xml")
        self.arguments_file = os.path.join(self.data, "arguments")
        self.library = os.path.join(self.data, "lib", library.NAME)
        self.library_lock = os.path.join(self.data, "library.lock")
        self.notifier = Notifier(kodi)
        self.read = None        # (own, light) as last read
        self.acted = None       # (own, light) as last acted on
        self.light_used = None  # the light add-on's settings the daemon last got
        self.previous = {}      # the settings as last acted on
        self.unsaved = False    # the arguments file could not be written
        self.restart_due = False
        # The own settings the arguments file was written from (None while
        # it holds the light add-on's): what a refused value is put back to.
        self.in_use = arguments.settings_in_use(read_or_none(self.arguments_file))
        self.status = ownerstatus.Watcher(self.unit, ownerstatus.library_places(self.data, kodi.addon_dir),
                                          kodi.localize)
        self.status_line = None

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

    def put_back(self, key, settings):
        """Sets a refused setting back to the value in use (or, while the
        own settings are not in use, to the value it had before)."""
        value = (self.in_use or self.previous).get(key)
        if value is None or value == settings[key]:
            return
        self.kodi.log("setting {} back from \"{}\" to \"{}\"".format(key, settings[key], value))
        self.kodi.set_setting(key, value)

    def update_arguments(self, settings):
        """Writes the arguments file for the settings; True when its content
        changed from what the unit was started with. A setting the daemon
        would refuse is reported and put back, and leaves the file as it
        was; a file that cannot be written is reported and tried again at
        the next look (self.unsaved)."""
        self.unsaved = False
        here = settings["source"] == "here"
        if here:
            lines, refusal = arguments.own_arguments(settings)
            if refusal:
                self.notifier.notify("settings", arguments.refusal_text(refusal, self.kodi.localize))
                self.put_back(refusal[0], settings)
                return False
            lines = ["here"] + lines
        self.notifier.clear("settings")
        old = read_or_none(self.arguments_file)
        try:
            if not here:
                lines = self.light_addon_lines()
            content = arguments.content(lines)
            if old != content:
                write_atomically(self.arguments_file, content)
        except OSError as error:
            self.unsaved = True
            self.notifier.notify("arguments", self.kodi.localize(NOT_SAVED).format(
                error.strerror or error, self.arguments_file), repr(error))
            return False
        self.notifier.clear("arguments")
        self.in_use = {key: settings[key] for key in arguments.OWN_SETTINGS} if here else None
        if old == content:
            return False
        self.kodi.log("the daemon's arguments are now: " + " ".join(lines[1:] if here else lines))
        return (old if old is not None else arguments.content(arguments.DEFAULT)) != content

    def update_library(self, picked, new_pick):
        """Copies the picked library into the data folder when it differs
        from the one there; True when it was copied. A picked file that
        cannot be read (a USB stick that is gone) is reported only for a
        new pick or while no usable copy is in place."""
        if not picked:
            return False

        def open_source():
            return self.kodi.open_file(picked) if "://" in picked else library.LocalFile(picked)

        localize = self.kodi.localize
        try:
            copied = library.install(open_source, self.library, self.library_lock)
        except library.Refused as refused:
            reason = values.Reason(*refused.reason).text(localize)
            if refused.unreadable and not new_pick and library.usable(self.library):
                self.kodi.log("{} {}; {} stays in use".format(picked, reason, self.library))
                self.notifier.clear("library")
            else:
                self.notifier.notify("library", localize(LIBRARY_NOT_COPIED).format(reason, picked))
            return False
        except OSError as error:
            self.notifier.notify("library", localize(LIBRARY_NOT_COPIED).format(
                error.strerror or error, self.library), repr(error))
            return False
        self.notifier.clear("library")
        if copied is None:
            return False
        self.kodi.log("copied {} to {}: {} bytes, sha256 {}".format(picked, self.library, copied.size,
                                                                   copied.sha256))
        return True

    def check_library(self):
        """Notifies once while neither library place holds liblumacast.so,
        and once while the copy in the data folder does not fit this system
        (kept from a box of the other userland, say)."""
        shipped = os.path.join(self.kodi.addon_dir, "lib", library.NAME)
        if os.path.exists(self.library) or os.path.exists(shipped):
            self.notifier.clear("missing")
        else:
            self.notifier.notify("missing", self.kodi.localize(MISSING_LIBRARY), "looked for in {} and {}".format(
                os.path.dirname(self.library), os.path.dirname(shipped)))
        problem = library.library_problem(self.library, self.kodi.localize) if os.path.exists(self.library) else None
        if problem is None:
            self.notifier.clear("unfit")
        else:
            self.notifier.notify("unfit", self.kodi.localize(LIBRARY_UNFIT).format(problem, self.library))

    def check_unit(self):
        """Notifies when the system has not enabled the unit: on this
        platform the system's own configuration folder (beside Kodi's home
        folder) links it into a target's wants when the add-on is installed
        or enabled. Says nothing where that folder is not (another system)."""
        folder = os.path.join(os.path.dirname(self.kodi.translate("special://home")), ".config", "system.d")
        unit = self.unit + ".service"
        if os.path.isdir(folder) and not glob.glob(os.path.join(glob.escape(folder), "*.wants", unit)):
            self.notifier.notify("unit", self.kodi.localize(NOT_ENABLED).format(unit),
                                 "no link to it in {}".format(os.path.join(folder, "*.wants")))

    def look(self, starting=False):
        """One look at the settings files; acts on content that has stayed
        the same for two looks (a file written in several steps counts once)
        and differs from what was last acted on, and tries again an
        arguments file that could not be written. Returns True when the unit
        should be restarted: after a change, once the arguments file is
        written."""
        now = (read_or_none(self.own_settings), read_or_none(self.light_settings))
        settled = starting or now == self.read
        self.read = now
        changed = now != self.acted
        if not settled or not (changed or self.unsaved):
            return False
        self.acted = now
        settings = self.kodi.settings(SETTINGS)
        if changed:
            new_pick = not starting and settings["library"] != self.previous.get("library")
            self.restart_due = self.update_library(settings["library"], new_pick) or self.restart_due
        self.restart_due = self.update_arguments(settings) or self.restart_due
        if changed:
            if settings["source"] != "here":
                if not starting and now[1] != self.light_used:
                    self.restart_due = True
                self.light_used = now[1]
            else:
                self.light_used = None
            self.previous = settings
            self.check_library()
        if self.unsaved:
            return False
        restart, self.restart_due = self.restart_due, False
        return restart

    def try_restart(self):
        """systemctl --no-block try-restart of the unit: a running unit
        restarts, a stopped one stays stopped. Waits for systemctl only while
        Kodi does not ask the service to end; a failure is logged."""
        command = ["systemctl", "--no-block", "try-restart", self.unit]
        shown = " ".join(command)
        self.kodi.log("restarting the unit if it runs: " + shown)
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        except OSError as error:
            self.kodi.log("{} failed: {}".format(shown, error), ERROR)
            return
        with process.stdout:
            waited = 0.0
            while process.poll() is None and waited < SYSTEMCTL_SECONDS:
                if self.kodi.wait_for_abort(0.1):
                    return
                waited += 0.1
            if process.poll() is None:
                self.kodi.log("{} did not end within {} s".format(shown, SYSTEMCTL_SECONDS), ERROR)
                return
            output = process.stdout.read().decode("utf-8", "replace").strip()
        if process.returncode != 0:
            self.kodi.log("{} exited with status {}: {}".format(shown, process.returncode, output), ERROR)

    def show_status(self):
        """Keeps the status line at the top of the settings up to date (a
        property of Kodi's Home window, ownerstatus.PROPERTY) and notifies
        once of a failure that lasts (ownerstatus.Notice). A library the
        service has said is missing or does not fit is not said again."""
        if self.kodi.settings_open():
            self.status.ask()
        line, notice = self.status.look()
        if line.text != self.status_line:
            self.status_line = line.text
            self.kodi.set_property(ownerstatus.PROPERTY.format(self.unit), line.text)
        if line.kind != ownerstatus.FAILING:
            self.notifier.clear("status")
        elif notice and not (line.failure[0] == "library" and {"missing", "unfit"} & set(self.notifier.shown)):
            self.notifier.notify("status", notice)

    def run(self):
        """Returns when Kodi asks the service to end."""
        self.kodi.log("watching {} and {}".format(self.own_settings, self.light_settings))
        self.check_unit()
        if self.look(starting=True):
            self.try_restart()
        self.show_status()
        while not self.kodi.wait_for_abort(POLL_SECONDS):
            if self.look():
                self.try_restart()
            self.show_status()
        self.kodi.set_property(ownerstatus.PROPERTY.format(self.unit), "")
        self.kodi.log("stopped")


def show_log(kodi):
    """Shows the unit's last journal lines in Kodi's text viewer."""
    command = ["journalctl", "-u", kodi.addon_id, "-n", str(JOURNAL_LINES), "--no-pager"]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=SYSTEMCTL_SECONDS)
        text = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            text += "\n" + kodi.localize(EXITED).format(" ".join(command), done.returncode)
    except (OSError, subprocess.SubprocessError) as error:
        text = kodi.localize(FAILED).format(" ".join(command), error)
    kodi.show_text(kodi.localize(LOG_HEADING), text.strip() or kodi.localize(NO_LOG_LINES))


def main(kodi, argv):
    """What default.py runs: the service, or with the argument "showlog"
    the log viewer."""
    if argv == ["showlog"]:
        show_log(kodi)
    else:
        Service(kodi).run()
