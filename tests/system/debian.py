"""The Debian package on a plain Debian 12 system: an image of
scripts/system-images booted with systemd as PID 1, the package installed
with apt and the real dpkg, the stand-in library in /usr/local/lib, the
device emulation in a drop-in, the stand-in server in the container.

  debian.py --arch amd64|arm64|armhf --build DIR --work DIR

--build: the build folder of that architecture, holding the package
(lumacast-aml_*_<arch>.deb) and the stand-ins (sim/).

The previous version's package is the same package with a lower version
(<version>~prev-<revision>) put into its control file. In order: the
previous version installed (units enabled and started, colours, the unit's
confinement in force); an administrator's drop-in; the upgrade (drop-in
kept, daemon restarted with it); the settings watch (one restart with the
new arguments); systemd-analyze security; remove and purge (units stopped
and disabled, no file of the package left, as piuparts compares).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

from lumacast_testing import lightaddon
from container import Container, Record, check, image, now, one_file, run_case, say, start_light_server, wait_for

UNIT = "lumacast-aml.service"
PATH_UNIT = "lumacast-aml-settings.path"
SETTINGS = "/storage/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml"
DROPINS = "/etc/systemd/system/lumacast-aml.service.d"
PORT = 25800
COLOURS_SECONDS = 15
# The limit .ci/check-package holds the package to.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "max-exposure")) as _f:
    MAX_EXPOSURE = float([line for line in _f if not line.startswith("#")][0])
CAP_DAC_READ_SEARCH = 1 << 2
# Paths whose changes are the package manager's and the system's own
# bookkeeping, not files of the package (piuparts ignores the same).
IGNORED = ("/var/lib/dpkg/", "/var/cache/", "/var/lib/apt/", "/var/log/", "/etc/ld.so.cache",
           "/var/lib/systemd/catalog/", "/etc/machine-id", "/var/lib/systemd/random-seed",
           "/var/lib/dbus/", "/etc/systemd/system/lumacast-aml.service.d/admin.conf")


def previous_package(deb, folder):
    """The package deb with the version before it in its control file:
    (its path, its version)."""
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, stdout=subprocess.PIPE,
                             universal_newlines=True).stdout.strip()
    upstream, revision = version.rsplit("-", 1)
    previous = "{}~prev-{}".format(upstream, revision)
    tree = os.path.join(folder, "previous")
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    with open(control, "w") as f:
        f.write(re.sub(r"(?m)^Version: .*$", "Version: " + previous, text))
    path = os.path.join(folder, "lumacast-aml_{}.deb".format(previous))
    subprocess.run(["dpkg-deb", "--build", "-Zxz", tree, path], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return path, previous


def file_list(root):
    """Every path under root (the container's root file system, as the
    host sees it), as paths of the container."""
    paths = set()
    for folder, folders, files in os.walk(root):
        inside = "/" + os.path.relpath(folder, root).lstrip(".")
        for name in folders + files:
            paths.add(os.path.join(inside, name))
    return paths


def relevant(paths):
    return sorted(p for p in paths if not any(p == i.rstrip("/") or p.startswith(i) for i in IGNORED))


class Debian:
    def __init__(self, options):
        self.options = options
        self.c = Container("debian-{}".format(options.arch), image("debian-" + options.arch), options.work,
                           box=False)
        self.deb = one_file(os.path.join(options.build, "lumacast-aml_*_{}.deb".format(options.arch)))
        self.sim = os.path.join(options.build, "sim")
        self.record = None

    def started(self, after):
        values = self.c.show(UNIT, "MainPID", "ExecMainStartTimestampMonotonic", "ActiveState", "InvocationID")
        pid = int(values.get("MainPID") or 0)
        start = int(values.get("ExecMainStartTimestampMonotonic") or 0) / 1e6
        if pid and start > after and values.get("ActiveState") == "active":
            return pid, start, values.get("InvocationID")
        return None

    def colours_after(self, what, after):
        pid, start, invocation = wait_for(what + ": the daemon's start", 60, lambda: self.started(after))
        t, _, _ = self.record.wait_colours(what + ": colours", start, COLOURS_SECONDS + 5, 100)
        return pid, start, t - start

    def proc(self, pid, name):
        return self.c.output("tr '\\0' '\\n' < /proc/{}/{}".format(pid, name))

    def daemon_running(self):
        return "/usr/bin/lumacast-aml" in self.c.output("cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\\0' ' '",
                                                         check_status=False)

    def apt(self, arguments):
        t = now()
        self.c.run("DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 " + arguments, timeout=300)
        return now() - t


def debian_case(d):
    c, o = d.c, d.options
    stage = os.path.join(o.work, "stage")
    share = os.path.join(o.work, "share")
    c.prepare(binds=[(stage, "/srv/stage", True), (share, "/srv/share", False)])
    os.makedirs(stage)
    os.makedirs(share)
    deb = os.path.join(stage, os.path.basename(d.deb))
    shutil.copy(d.deb, deb)
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, stdout=subprocess.PIPE,
                             universal_newlines=True).stdout.strip()
    previous, previous_version = previous_package(deb, stage)
    for name in ("lumacastd/lumacastd",):
        shutil.copy(os.path.join(d.sim, name), stage)
    # What the administrator puts in place: the light library where the
    # loader finds it, the device emulation in a drop-in, Kodi's light
    # add-on settings under the unit's HOME.
    os.makedirs(c.path("/usr/local/lib/amlsim"), exist_ok=True)
    shutil.copy(os.path.join(d.sim, "lumacast/liblumacast.so"), c.path("/usr/local/lib/liblumacast.so"))
    shutil.copy(os.path.join(d.sim, "amlogic/libamlsim.so"), c.path("/usr/local/lib/amlsim/libamlsim.so"))
    os.makedirs(c.path(DROPINS))
    with open(c.path(DROPINS + "/devices.conf"), "w") as f:
        f.write("[Service]\nEnvironment=LD_PRELOAD=/usr/local/lib/amlsim/libamlsim.so "
                "AMLSIM_CONTROL=/srv/share/control\n")
    with open(os.path.join(share, "control"), "w") as f:
        f.write("video=1\npattern=bars\n")
    os.makedirs(os.path.dirname(c.path(SETTINGS)))
    with open(c.path(SETTINGS), "w") as f:
        f.write(lightaddon.settings_xml(PORT))
    d.record = Record(os.path.join(share, "record"))

    c.boot()
    c.run("ldconfig")
    start_light_server(c, "/srv/stage/lumacastd", "/srv/share/record", PORT)
    before = file_list(c.root)

    # The previous version: the maintainer scripts enable and start the units.
    t = now()
    took = d.apt("install /srv/stage/" + os.path.basename(previous))
    for unit in (UNIT, PATH_UNIT):
        check(c.output("systemctl is-enabled " + unit, check_status=False) == "enabled", unit + " is not enabled")
        check(c.output("systemctl is-active " + unit, check_status=False) == "active", unit + " is not active")
    pid, start, colours = d.colours_after("install", t)
    check(colours <= COLOURS_SECONDS, "colours {:.1f} s after the start".format(colours))
    say("figure: apt-get install {} took {:.1f} s; colours {:.2f} s after the unit's start".format(
        previous_version, took, colours))
    status = dict(line.split(":", 1) for line in d.proc(pid, "status").splitlines() if ":" in line)
    seccomp = status.get("Seccomp", "").strip()
    bounding = int(status.get("CapBnd", "0").strip(), 16)
    check(status.get("NoNewPrivs", "").strip() == "1", "the daemon runs without NoNewPrivs")
    check(bounding == CAP_DAC_READ_SEARCH, "the daemon's capability bounding set is {:x}".format(bounding))
    mounts = c.output("cat /proc/{}/mountinfo".format(pid))
    check(re.search(r" / / ro[, ]", mounts) or re.search(r" /usr /usr ro[, ]", mounts),
          "the daemon does not see a read-only system")
    # The system call filter and MemoryDenyWriteExecute are seccomp filters.
    say("confinement of the running daemon: NoNewPrivs 1, capability bounding set CAP_DAC_READ_SEARCH, "
        "read-only system, Seccomp {} ({})".format(seccomp, {"2": "filters in force", "0": "no filter"}
                                                  .get(seccomp, "?")))
    check(o.arch != "amd64" or seccomp == "2", "no seccomp filter on the daemon")

    # An administrator's drop-in, then the upgrade to this version.
    with open(c.path(DROPINS + "/admin.conf"), "w") as f:
        f.write("[Service]\nEnvironment=ADMIN_NOTE=kept\n")
    c.run("systemctl daemon-reload")
    old = d.started(0)
    t = now()
    took = d.apt("install /srv/stage/" + os.path.basename(deb))
    check(c.output("dpkg-query -W -f '${Version}' lumacast-aml") == version, "not upgraded")
    check(os.path.exists(c.path(DROPINS + "/admin.conf")), "the administrator's drop-in is gone")
    pid, start, colours = d.colours_after("upgrade", t)
    check(d.started(0)[2] != old[2], "the unit was not restarted by the upgrade")
    check("ADMIN_NOTE=kept" in d.proc(pid, "environ").split(), "the restarted daemon lacks the drop-in's setting")
    say("figure: upgrade {} -> {} with apt-get took {:.1f} s: drop-in kept, daemon restarted with it, "
        "colours {:.2f} s after the start".format(previous_version, version, took, colours))

    # The settings watch: one change of the light add-on's settings, as Kodi
    # writes the file (in place), one restart with the new arguments.
    # journalctl's --since counts whole seconds: from the next one on.
    since = int(time.time()) + 1
    time.sleep(since - time.time() + 0.1)
    t = now()
    c.run("cat > " + SETTINGS, input=lightaddon.settings_xml(PORT, movie_speed="60"))
    pid, start, colours = d.colours_after("settings change", t)
    check("speed=60" in d.proc(pid, "cmdline").split(), "the restarted daemon lacks the new arguments")
    time.sleep(4)
    starts = [line for line in c.journal("-u {} -o cat --since=@{}".format(UNIT, since)).splitlines()
              if line.startswith("Started ")]
    check(len(starts) == 1, "{} starts after one settings change: {}".format(len(starts), starts))
    say("figure: settings change: restarted once, {:.2f} s after the write, with the new arguments".format(start - t))

    # systemd-analyze security, inside.
    report = c.output("systemd-analyze security --no-pager " + UNIT, check_status=False)
    match = re.search(r"Overall exposure level for {}: (\d+\.\d+)".format(re.escape(UNIT)), report)
    check(match, "systemd-analyze security gave no figure:\n" + report[-2000:])
    exposure = float(match.group(1))
    check(exposure <= MAX_EXPOSURE, "exposure {} is more than {}".format(exposure, MAX_EXPOSURE))
    say("figure: systemd-analyze security {}: {} (at most {})".format(UNIT, exposure, MAX_EXPOSURE))

    # Remove, then purge.
    d.apt("remove lumacast-aml")
    for unit in (UNIT, PATH_UNIT, "lumacast-aml-settings.service"):
        check(c.output("systemctl is-active " + unit, check_status=False) in ("inactive", "failed"),
              unit + " still runs after remove")
    for unit in (UNIT, PATH_UNIT):
        state = c.output("systemctl is-enabled " + unit, check_status=False)
        check(state not in ("enabled", "static"), "{} is {} after remove".format(unit, state))
    check(not d.daemon_running(), "the daemon still runs after remove")
    d.apt("purge lumacast-aml")
    after = file_list(c.root)
    added = relevant(after - before)
    removed = relevant(before - after)
    check(not added and not removed, "after the purge, added: {}; removed: {}".format(added, removed))
    links = c.output("find /etc/systemd -name 'lumacast-aml*' -type l")
    check(not links, "links left after the purge: " + links)
    say("remove and purge: units stopped and disabled, no file of the package left ({} paths compared)"
        .format(len(after)))


def main():
    parser = argparse.ArgumentParser()
    for name in ("arch", "build", "work"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    d = Debian(options)
    return run_case(lambda: debian_case(d), d.c, "debian {}".format(options.arch))


if __name__ == "__main__":
    sys.exit(main())
