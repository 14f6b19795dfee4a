"""The service add-on on a box's system: a box image (scripts/system-images)
booted with systemd as PID 1, the add-on's zip installed, updated, disabled
and removed the way the box's platform does it (coreelec-addon), the daemon
run by its unit with the stand-in library, server and device emulation.

  box.py --case addon|journal|status --arch arm64|armhf --build DIR --cross-build DIR
         [--other-build DIR] --work DIR

--build: the native build folder holding the add-on's zip; --cross-build:
the build for the box's architecture, whose stand-ins (sim/) are used;
--other-build (status): the build for the other Arm architecture, whose
stand-in library is the library of the wrong userland.

addon:   colours within 15 s of the start; new arguments taken on
         try-restart; back after SIGKILL and SIGSEGV within RestartSec + 2 s;
         a stop while a light library call hangs within TimeoutStopSec + 2 s;
         the update keeping the library, the arguments and the settings;
         disable and uninstall leaving nothing running or linked.
journal: a permanent device fault for two minutes under the box's journald
         with the unit's rate-limit interval scaled down to 30 s: the bytes
         the unit and journald's notes about it write, the figure per day at
         the shipped interval, and another unit's earlier line still there.
status:  the daemon's status in /run/service.lumacast-aml on the read-only
         root, for a library of the other architecture, no light server, a
         missing capture node, no video and capturing; the frame on SIGUSR1;
         the folder gone after a stop.
"""

import argparse
import hashlib
import io
import math
import os
import re
import shutil
import sys
import time
import zipfile

from lumacast_testing import lightaddon
from lumacast_testing.addonzip import with_version
from container import (RESTART_SEC, SLACK, TIMEOUT_STOP_SEC, Container, Record, check, image, now,
                       one_file, run_case, say, start_light_server, wait_for)

ADDON_ID = "service.lumacast-aml"
UNIT = ADDON_ID + ".service"
LIGHT_ADDON = "script.xbmc.lumacast"
ADDONS = "/storage/.kodi/addons"
DATA = "/storage/.kodi/userdata/addon_data/" + ADDON_ID
CONFIG = "/storage/.config/system.d"
TEST = "/storage/.test"
PORT = 25800
HUNG_PORT = 25801
COLOURS_SECONDS = 15
SHIPPED_INTERVAL = 30 * 60
SCALED_INTERVAL = 30
FAULT_SECONDS = 120
# journald's note when it drops a unit's lines (SD_MESSAGE_JOURNAL_DROPPED).
DROPPED = "MESSAGE_ID=a596d6fe7bfa4994828e72309e95d61e"

# The add-on's own settings as Kodi stores them.
ADDON_SETTINGS = """<settings version="2">
    <setting id="source">here</setting>
    <setting id="host">127.0.0.1</setting>
    <setting id="port">{port}</setting>
    <setting id="priority">77</setting>
    <setting id="options" default="true"></setting>
    <setting id="device" default="true">/dev/amvideocap0</setting>
</settings>
"""


def write(path, data, mode=0o644):
    """Writes data (text or bytes) to path under another name and renames it
    into place, as the add-on's service writes its files."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".new")
    with open(temporary, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def arguments(port, priority):
    """The arguments file as the add-on's service writes it for its own
    settings ("here", then one argument a line)."""
    return "".join(line + "\n" for line in
                   ["here", "-s", "127.0.0.1:{}".format(port), "-p", str(priority), "-d", "/dev/amvideocap0"])


def zip_version(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        text = archive.read(ADDON_ID + "/addon.xml").decode()
    return re.search(r'<addon\b[^>]*\bversion="([^"]+)"', text).group(1)


class Box:
    """A booted box image with the stand-ins in /storage/.test."""

    def __init__(self, options):
        self.options = options
        self.container = Container("box-{}-{}".format(options.case, options.arch),
                                   image("box-" + options.arch), options.work, box=True)
        self.zip = one_file(os.path.join(options.build, ADDON_ID + "-*.zip"))
        self.sim = os.path.join(options.cross_build, "sim")
        self.record = None

    def seed(self, control, rate_limit_interval=None):
        """/storage as a fresh box has it, with what the user copied there:
        the add-on's zip where Kodi downloads it, the stand-ins, the light
        add-on's settings; the device emulation in a drop-in of the add-on's
        unit (and a shorter rate-limit interval, when given)."""
        c = self.container
        c.prepare()
        for folder in (ADDONS + "/packages", ADDONS + "/temp", DATA, CONFIG, TEST,
                       "/storage/.kodi/userdata/addon_data/" + LIGHT_ADDON):
            os.makedirs(c.path(folder), exist_ok=True)
        with open(self.zip, "rb") as f:
            self.zip_data = f.read()
        self.version = zip_version(self.zip_data)
        write(c.path("{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, self.version)), self.zip_data)
        for name in ("lumacast/liblumacast.so", "lumacastd/lumacastd", "amlogic/libamlsim.so"):
            shutil.copy(os.path.join(self.sim, name), c.path(TEST))
        os.chmod(c.path(TEST + "/lumacastd"), 0o755)
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "coreelec-addon"), c.path(TEST))
        write(c.path(TEST + "/control"), control)
        write(c.path("/storage/.kodi/userdata/addon_data/{}/settings.xml".format(LIGHT_ADDON)),
              lightaddon.settings_xml(PORT))
        dropin = "[Service]\nEnvironment=LD_PRELOAD={0}/libamlsim.so AMLSIM_CONTROL={0}/control\n".format(TEST)
        if rate_limit_interval:
            dropin += "LogRateLimitIntervalSec={}s\n".format(rate_limit_interval)
        write(c.path("{}/{}.d/test.conf".format(CONFIG, UNIT)), dropin)
        self.record = Record(c.path(TEST + "/record"))

    def boot(self):
        c = self.container
        c.boot()
        check(c.output("readlink /bin/sh") == "busybox", "/bin/sh is not busybox")
        start_light_server(c, TEST + "/lumacastd", TEST + "/record", PORT)

    def platform(self, step, argument):
        """One step of the platform's handling of the add-on."""
        self.container.run("sh {}/coreelec-addon {} {}".format(TEST, step, argument))

    def started(self, after):
        """(main PID, its start in seconds) once the unit's main process is one
        started after `after`, else None."""
        values = self.container.show(UNIT, "MainPID", "ExecMainStartTimestampMonotonic", "ActiveState")
        pid = int(values.get("MainPID") or 0)
        start = int(values.get("ExecMainStartTimestampMonotonic") or 0) / 1e6
        if pid and start > after and values.get("ActiveState") == "active":
            return pid, start
        return None

    def command_line(self, pid):
        return self.container.output("tr '\\0' ' ' < /proc/{}/cmdline".format(pid))

    def install_library(self):
        """The library setting: the library copied into the data folder
        under another name, then renamed."""
        c = self.container
        with open(c.path(TEST + "/liblumacast.so"), "rb") as f:
            write(c.path(DATA + "/lib/liblumacast.so"), f.read())

    def set_arguments(self, port, priority):
        """What default.py does after a change of the settings: the file
        rewritten, then a restart of the unit if it runs."""
        write(self.container.path(DATA + "/arguments"), arguments(port, priority))
        self.container.run("systemctl --no-block try-restart " + UNIT)

    def colours_after(self, what, after, priority):
        """Waits for the unit's new main process and its colours; returns
        (pid, start, seconds from start to colours)."""
        pid, start = wait_for(what + ": the daemon's start", 30, lambda: self.started(after))
        t, _, _ = self.record.wait_colours(what + ": colours at priority {}".format(priority), start,
                                           COLOURS_SECONDS + 5, priority)
        return pid, start, t - start

    def no_process_left(self):
        ps = self.container.output("ps")
        check("lumacast-aml" not in ps, "a process of the add-on still runs:\n" + ps)

    def no_link_left(self):
        c = self.container
        links = c.output("find {} -type l".format(CONFIG)).split()
        check(not links, "links left in {}: {}".format(CONFIG, links))


def addon_case(box):
    c = box.container
    box.seed("video=1\npattern=bars\n")
    box.boot()

    # The library where the add-on's Library setting puts it, then the zip
    # installed as the platform installs it.
    box.install_library()
    t = now()
    box.platform("install", "{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, box.version))
    mode = os.stat(c.path(ADDONS + "/" + ADDON_ID + "/default.py")).st_mode & 0o777
    check(mode == 0o644, "default.py has mode {:o}, not 644 as Kodi leaves it".format(mode))
    check(c.output("readlink {}/kodi.target.wants/{}".format(CONFIG, UNIT))
          == "{}/{}/system.d/{}".format(ADDONS, ADDON_ID, UNIT), "the unit is not linked into kodi.target")
    pid, start, colours = box.colours_after("install", t, 100)
    check(colours <= COLOURS_SECONDS, "colours {:.1f} s after the start".format(colours))
    say("figure: time to colours after the start: {:.2f} s (daemon: {})".format(colours, box.command_line(pid)))
    check(c.show(UNIT, "Environment").find("HOME=/storage") >= 0, "the unit's HOME is not /storage")

    # New arguments as default.py writes them, then try-restart.
    t = now()
    box.set_arguments(PORT, 77)
    pid, start, colours = box.colours_after("try-restart", t, 77)
    check(" -p 77 " in box.command_line(pid) + " ", "the new arguments are not in use: " + box.command_line(pid))
    say("figure: try-restart with new arguments: colours at priority 77 {:.2f} s after the new start, "
        "{:.2f} s after the change".format(colours, start + colours - t))

    # Killed: started again after RestartSec, colours again.
    for signal_name in ("KILL", "SEGV"):
        old = c.main_pid(UNIT)
        t = now()
        c.run("kill -{} {}".format(signal_name, old))
        pid, start, colours = box.colours_after("SIG" + signal_name, t, 77)
        check(pid != old, "the same process after SIG{}".format(signal_name))
        restart = start - t
        check(restart <= RESTART_SEC + SLACK, "started again {:.1f} s after SIG{}".format(restart, signal_name))
        say("figure: SIG{}: running again {:.2f} s after the kill (RestartSec {} s), colours {:.2f} s later"
            .format(signal_name, restart, RESTART_SEC, colours))
    result = c.journal("-u {} -o cat".format(UNIT))
    check("Main process exited, code=killed, status=11/SEGV" in result
          or "status=11/SEGV" in result, "the journal does not show the SIGSEGV end")

    # A light server that accepts and never answers: the daemon is inside
    # the library's connect when the stop comes.
    start_light_server(c, TEST + "/lumacastd", TEST + "/hung-record", HUNG_PORT, "--stall")
    t = now()
    box.set_arguments(HUNG_PORT, 77)
    pid, start = wait_for("the daemon against the hung server", 30, lambda: box.started(t))
    wait_for("the daemon connecting", 15,
             lambda: "Connecting to" in c.journal("-u {} -o cat --since=@{}".format(UNIT, int(time.time()) - 30)))
    time.sleep(1)
    t = now()
    c.run("systemctl stop " + UNIT, timeout=TIMEOUT_STOP_SEC + 30)
    stop = now() - t
    check(stop <= TIMEOUT_STOP_SEC + SLACK, "systemctl stop took {:.1f} s".format(stop))
    check(c.show(UNIT, "ActiveState") in ("inactive", "failed"), "the unit is not stopped")
    say("figure: systemctl stop while the library's connect hangs: {:.2f} s (TimeoutStopSec {} s)"
        .format(stop, TIMEOUT_STOP_SEC))
    write(c.path(DATA + "/arguments"), arguments(PORT, 77))
    t = now()
    c.run("systemctl start " + UNIT)
    box.colours_after("start after the hung server", t, 77)

    # The update: a newer zip, the platform's post-update sequence.
    kept = {name: digest(c.path(DATA + "/" + name)) for name in ("lib/liblumacast.so", "arguments")}
    write(c.path(DATA + "/settings.xml"), ADDON_SETTINGS.format(port=PORT))
    kept["settings.xml"] = digest(c.path(DATA + "/settings.xml"))
    parts = [int(part) for part in box.version.split(".")]
    parts[-1] += 1
    newer = ".".join(str(part) for part in parts)
    write(c.path("{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, newer)),
          with_version(box.zip_data, box.version, newer))
    t = now()
    box.platform("update", "{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, newer))
    with open(c.path("{}/{}/addon.xml".format(ADDONS, ADDON_ID))) as f:
        check('version="{}"'.format(newer) in f.read(), "the add-on folder was not replaced")
    for name, value in kept.items():
        check(digest(c.path(DATA + "/" + name)) == value, "{} changed in the update".format(name))
    pid, start, colours = box.colours_after("update", t, 77)
    maps = c.output("cat /proc/{}/maps".format(pid))
    check(DATA + "/lib/liblumacast.so" in maps, "the daemon does not use the library of the data folder")
    say("figure: update {} -> {}: colours again {:.2f} s after the new start, library, arguments and "
        "settings kept".format(box.version, newer, colours))

    # Disabled, then removed.
    box.platform("disable", ADDON_ID)
    check(c.show(UNIT, "ActiveState") in ("inactive", "failed"), "the unit runs after disable")
    box.no_link_left()
    box.no_process_left()
    box.platform("uninstall", ADDON_ID)
    check(not os.path.exists(c.path(ADDONS + "/" + ADDON_ID)), "the add-on folder is still there")
    check(c.show(UNIT, "LoadState") == "not-found", "the unit is still known: " + c.show(UNIT, "LoadState"))
    box.no_link_left()
    box.no_process_left()
    say("disable and uninstall: the unit stopped and gone, nothing running or linked")


def journal_case(box):
    c = box.container
    box.seed("video=1\npattern=bars\nread=fail:EIO\n", rate_limit_interval=SCALED_INTERVAL)
    box.boot()
    witness = "a line of another unit, written before the fault"
    # (systemd-run --wait needs D-Bus, which a box has but this image not.)
    c.run("systemd-run --quiet --unit=witness sh -c 'echo \"{}\"'".format(witness))
    wait_for("the other unit's line", 30, lambda: witness in c.journal("-u witness -o cat"))
    box.install_library()
    write(c.path(DATA + "/arguments"), arguments(PORT, 77))
    t = now()
    box.platform("install", "{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, box.version))
    wait_for("the daemon's start", 30, lambda: box.started(t))
    started = now()
    time.sleep(FAULT_SECONDS)
    elapsed = now() - started
    c.run("systemctl stop " + UNIT)
    lines = c.journal("-u {} -o cat _SYSTEMD_UNIT={}".format(UNIT, UNIT)).splitlines()
    unit_bytes = sum(len(line) + 1 for line in lines)
    notes = [line for line in c.journal("-o cat " + DROPPED).splitlines() if UNIT in line]
    note_bytes = sum(len(line) + 1 for line in notes)
    dropped = sum(int(n) for n in re.findall(r"Suppressed (\d+) messages", "\n".join(notes)))
    intervals = math.ceil(elapsed / SCALED_INTERVAL)
    per_interval = (unit_bytes + note_bytes) / intervals
    per_day = per_interval * 86400 / SHIPPED_INTERVAL
    check(notes, "journald noted no suppressed lines of the unit")
    check(len(lines) <= intervals * 20 + 20, "{} lines of the unit in {} intervals".format(len(lines), intervals))
    check(witness in c.journal("-u witness -o cat"), "the other unit's line is gone from the journal")
    # journalctl's export form: every field of every entry written out. The
    # journal's files keep a field value that repeats (the command line,
    # the unit, the boot) once, so this bounds what they store from above.
    stored = len(c.run("journalctl -o export -u {} _SYSTEMD_UNIT={}".format(UNIT, UNIT)).stdout.encode())
    stored += len(c.run("journalctl -o export " + DROPPED).stdout.encode())
    stored_per_day = stored / intervals * 86400 / SHIPPED_INTERVAL
    say("figure: permanent device fault, {:.0f} s, rate-limit interval {} s: {} lines of the unit ({} bytes), "
        "{} notes of journald ({} bytes, {} lines dropped)".format(elapsed, SCALED_INTERVAL, len(lines), unit_bytes,
                                                                  len(notes), note_bytes, dropped))
    say("figure: journal bytes per day under a permanent fault at the shipped {} min interval: {:.0f} of "
        "message text ({:.0f} per interval); at most {:.0f} with every field of the entries (export form)"
        .format(SHIPPED_INTERVAL // 60, per_day, per_interval, stored_per_day))
    say("the other unit's line written before the fault is still in the journal")
    say("the unit's lines, first 5: " + " | ".join(lines[:5]))


STATUS = "/run/" + ADDON_ID + "/status"
# The unit's exposure (systemd-analyze security) before the status folder was
# added, and what the folder may add to it.
EXPOSURE_BEFORE = 2.8
EXPOSURE_ALLOWANCE = 0.1


def status_case(box):
    c = box.container
    box.seed("video=1\npattern=corner\ncapture=missing\n")
    shutil.copy(os.path.join(box.options.other_build, "sim", "lumacast", "liblumacast.so"),
                c.path(TEST + "/liblumacast-other.so"))
    c.boot()  # no light server yet
    check(c.run("touch /usr/lib/x", check_status=False).returncode != 0, "the root is not read-only")

    def read_status():
        done = c.run("cat " + STATUS, check_status=False)
        return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)

    def status_where(what, seconds, test):
        def probe():
            status = read_status()
            return status if test(status) else None
        return wait_for(what, seconds, probe)

    def reached(state):
        status = status_where("state " + state, 30, lambda s: s.get("state") == state)
        say("status {}: {}".format(state, " ".join("{}={}".format(k, v) for k, v in status.items()
                                                    if k in ("code", "option", "error", "fps", "server"))))
        return status

    # The library of the other userland, where the Library setting puts it.
    with open(c.path(TEST + "/liblumacast-other.so"), "rb") as f:
        write(c.path(DATA + "/lib/liblumacast.so"), f.read())
    write(c.path(DATA + "/arguments"), arguments(PORT, 77))
    box.platform("install", "{}/packages/{}-{}.zip".format(ADDONS, ADDON_ID, box.version))
    status = reached("library")
    check(status["code"] == "load" and "wrong ELF class" in status["error"], "not the loader's reason: {}"
          .format(status))

    # The right library, no light server.
    box.install_library()
    c.run("systemctl restart " + UNIT)
    status = reached("connecting")
    check(status["code"] == "connect" and status["error"], "no connect error: {}".format(status))
    check(status["server"] == "127.0.0.1:{}".format(PORT), "not the server in use: {}".format(status))
    check(status["library"] == DATA + "/lib/liblumacast.so", "not the library in use: {}".format(status))

    # The server, but no capture node; then no video, then video.
    start_light_server(c, TEST + "/lumacastd", TEST + "/record", PORT)
    c.run("systemctl restart " + UNIT)
    status = reached("waiting-device")
    check(status["code"] == "ENOENT", "not the missing node: {}".format(status))
    write(c.path(TEST + "/control"), "video=0\npattern=corner\n")
    reached("no-video")
    write(c.path(TEST + "/control"), "video=1\npattern=corner\n")
    status = reached("capturing")
    check(status["pid"] == str(c.main_pid(UNIT)), "the status is not the main process's")

    # The frame on request, as the add-on asks for it.
    time.sleep(1)
    c.run("systemctl kill -s USR1 --kill-whom=main " + UNIT)
    before = status["written"]
    status = status_where("the answer to SIGUSR1", 15, lambda s: s.get("written", before) != before)
    check(status["frame"] and float(status["fps"]) > 0, "no frame or no rate: {}".format(status))
    size = int(c.output("wc -c < /run/{}/frame.ppm".format(ADDON_ID)))
    check(size == 15 + 160 * 160 * 3, "frame.ppm holds {} bytes".format(size))
    check(c.output("head -c 2 /run/{}/frame.ppm".format(ADDON_ID)) == "P6", "frame.ppm is no PPM image")
    say("figure: capturing at {} frames per second; frame.ppm {} bytes".format(status["fps"], size))
    report = c.output("systemd-analyze security --no-pager " + UNIT, check_status=False)
    match = re.search(r"Overall exposure level for {}: (\d+\.\d+)".format(re.escape(UNIT)), report)
    check(match, "systemd-analyze security gave no figure:\n" + report[-2000:])
    exposure = float(match.group(1))
    check(exposure <= EXPOSURE_BEFORE + EXPOSURE_ALLOWANCE, "exposure {} with the status folder".format(exposure))
    say("figure: systemd-analyze security {} with the status folder: {}".format(UNIT, exposure))

    c.run("systemctl stop " + UNIT)
    check(c.run("test -e /run/" + ADDON_ID, check_status=False).returncode != 0,
          "the status folder is left after the stop")
    say("the status folder is gone after the stop")


def main():
    parser = argparse.ArgumentParser()
    for name in ("case", "arch", "build", "cross-build", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--other-build")
    options = parser.parse_args()
    box = Box(options)
    case = {"addon": addon_case, "journal": journal_case, "status": status_case}[options.case]
    return run_case(lambda: case(box), box.container, "box {} {}".format(options.case, options.arch))


if __name__ == "__main__":
    sys.exit(main())
