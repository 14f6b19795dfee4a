"""scripts/system-images killed while it builds, then run again: nothing
outside its cache changes, and the next run builds a whole image. A cached
image is used only when its mark says it is whole.

The build is done by a stand-in for mmdebstrap (written below) that mounts
into the image what mmdebstrap mounts in root mode (/proc, /sys, a new
/dev/pts and a bind of /dev/shm), writes a few files and runs the customize
hook, in a second instead of minutes. The test runs in a mount namespace of
its own, with a scratch folder holding a marker file bound over /dev/shm:
the machine's own /dev/shm is never in reach.

    images.py --work DIR        (as root)
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "system-images")
NAME = "debian-amd64"

# The stand-in's steps, in order; STANDIN_STOP=STEP makes it stop there
# (it says so in a file and sleeps) so that the test can kill the build.
STEPS = ["start", "mounted", "extracting", "hooked", "unmounted"]

STANDIN = r"""#!/bin/bash
# A stand-in for mmdebstrap --mode=root: the same mounts, a tiny image.
set -eu
if [ "${1:-}" = --version ]; then echo "mmdebstrap 1.3.5"; exit 0; fi
hook= args=()
for arg; do
  case $arg in --customize-hook=*) hook=${arg#*=} ;; --*) ;; *) args+=("$arg") ;; esac
done
root=${args[1]}
step() {
  if [ "${STANDIN_STOP:-}" = "$1" ]; then
    : > "$STANDIN_DIR/at-$1"
    exec sleep infinity
  fi
}
echo build >> "$STANDIN_DIR/calls"
mkdir -p "$root"/proc "$root"/sys "$root"/dev/pts "$root"/dev/shm "$root"/etc "$root"/usr/lib/systemd
step start
mount -t proc -o ro proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sys "$root/sys"
mount -t devpts -o newinstance,noexec,nosuid,mode=620,ptmxmode=666 none "$root/dev/pts"
mount -o bind /dev/shm "$root/dev/shm"
step mounted
head -c 300000 /dev/urandom > "$root/usr/lib/systemd/systemd"
step extracting
head -c 200000 /dev/urandom > "$root/usr/lib/systemd/libsystemd-shared.so"
ln -s ../lib/systemd/systemd "$root/usr/lib/systemd/init"
sh -c "$hook" hook "$root"
step hooked
umount "$root/dev/shm" "$root/dev/pts" "$root/sys" "$root/proc"
step unmounted
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def mounts():
    """The mount points of this namespace."""
    with open("/proc/self/mountinfo") as f:
        return sorted(line.split()[4].replace("\\040", " ") for line in f)


def outside(cache, scratch):
    """What must not change: the mount points outside the cache, and each
    file of the scratch folder (/dev/shm here) with a hash of its bytes."""
    state = [("mount", m) for m in mounts() if m != cache and not m.startswith(cache + "/")]
    for folder, _, names in os.walk(scratch):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state.append((path, hashlib.sha256(f.read()).hexdigest()))
    return state


def under(cache):
    return [m for m in mounts() if m == cache or m.startswith(cache + "/")]


def group_gone(pgid, timeout):
    """Waits until no process of the group pgid is left."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        left = False
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/{}/stat".format(pid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                left = True
                break
        if not left:
            return True
        time.sleep(0.05)
    return False


class Images:
    def __init__(self, work):
        self.work = work
        self.cache = os.path.join(work, "cache")
        self.standin = os.path.join(work, "standin")
        self.scratch = os.path.join(work, "shm")
        bin_folder = os.path.join(work, "bin")
        for folder in (self.cache, self.standin, self.scratch, bin_folder):
            os.makedirs(folder)
        with open(os.path.join(bin_folder, "mmdebstrap"), "w") as f:
            f.write(STANDIN)
        os.chmod(os.path.join(bin_folder, "mmdebstrap"), 0o755)
        with open(os.path.join(self.scratch, "marker"), "w") as f:
            f.write("the machine's shared memory\n")
        subprocess.run(["mount", "--bind", self.scratch, "/dev/shm"], check=True)
        self.env = dict(os.environ, PATH=bin_folder + ":" + os.environ["PATH"],
                        LUMACAST_IMAGE_CACHE=self.cache, STANDIN_DIR=self.standin)
        self.before = outside(self.cache, self.scratch)

    def calls(self):
        try:
            with open(os.path.join(self.standin, "calls")) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def run(self):
        """Runs the script to its end; returns the image's folder."""
        done = subprocess.run([SCRIPT, NAME], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
        check(done.returncode == 0, "system-images failed: {}{}".format(done.stderr, self.log()))
        name, folder = done.stdout.split()
        check(name == NAME, "system-images printed " + done.stdout)
        return folder

    def log(self):
        try:
            with open(os.path.join(self.cache, NAME + ".log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def kill_at(self, step):
        """Starts the script, lets the build reach step and kills it with
        SIGKILL, the whole process group, as a closed terminal or a killed CI
        job does."""
        at = os.path.join(self.standin, "at-" + step)
        env = dict(self.env, STANDIN_STOP=step)
        process = subprocess.Popen([SCRIPT, NAME], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(at):
            check(process.poll() is None, "system-images ended before the step " + step)
            check(time.monotonic() < deadline, "the build did not reach the step " + step)
            time.sleep(0.05)
        os.remove(at)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        check(group_gone(process.pid, 30), "processes of the killed build are left")

    def unchanged(self, when):
        check(outside(self.cache, self.scratch) == self.before,
              "{}: something outside the cache changed: {} against {}".format(
                  when, outside(self.cache, self.scratch), self.before))
        check(not under(self.cache), "{}: left mounted: {}".format(when, under(self.cache)))

    def whole(self, folder):
        check(os.path.getsize(os.path.join(folder, "usr/lib/systemd/systemd")) == 300000,
              "the image is not whole")
        check(os.path.exists(folder + ".mark"), "the image has no mark")
        check(not os.path.exists(folder + ".partial"), "the partial folder is left")


def test_killed_builds(images):
    folder = None
    for step in STEPS:
        if folder:
            os.remove(folder + ".mark")  # so that the next run builds again
        images.kill_at(step)
        images.unchanged("killed at " + step)
        calls = images.calls()
        folder = images.run()
        images.unchanged("the run after the kill at " + step)
        images.whole(folder)
        check(images.calls() == calls + 1, "the run after the kill at {} did not build".format(step))


def test_cached_image(images):
    folder = images.run()
    calls = images.calls()
    check(images.run() == folder and images.calls() == calls, "a whole image was built again")
    # What the mark does not vouch for is built again: a folder with no mark,
    # an empty one, one with a truncated or a missing file.
    def no_mark():
        os.remove(folder + ".mark")

    def empty():
        shutil.rmtree(folder)
        os.mkdir(folder)

    def truncated():
        os.truncate(os.path.join(folder, "usr/lib/systemd/systemd"), 1000)

    def missing():
        os.remove(os.path.join(folder, "usr/lib/systemd/libsystemd-shared.so"))

    for spoil in (no_mark, empty, truncated, missing):
        spoil()
        calls = images.calls()
        check(images.run() == folder, "another folder")
        check(images.calls() == calls + 1, "an image with {} was used".format(spoil.__name__))
        images.whole(folder)
    images.unchanged("the cached image")


def test_mounts_left_behind(images):
    """A partial image with the mounts a build outside a namespace of its own
    leaves (the machine's /dev/shm among them): unmounted, not deleted
    through."""
    folder = images.run()
    os.remove(folder + ".mark")
    partial = folder + ".partial"
    for sub in ("proc", "dev/shm"):
        os.makedirs(os.path.join(partial, sub), exist_ok=True)
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(partial, "proc")], check=True)
    subprocess.run(["mount", "--bind", "/dev/shm", os.path.join(partial, "dev/shm")], check=True)
    # A busy mount: a process with its working folder in it.
    busy = subprocess.Popen(["sleep", "infinity"], cwd=os.path.join(partial, "dev/shm"))
    try:
        images.run()
        images.unchanged("mounts left behind")
        images.whole(folder)
    finally:
        busy.kill()
        busy.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("needs root (mounts)")
        return 1
    if not args.inside:
        # Everything the test mounts ends with it.
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), "--inside", "--work", args.work]).returncode
    work = os.path.realpath(args.work)
    failed = 0
    for test in (test_killed_builds, test_cached_image, test_mounts_left_behind):
        folder = os.path.join(work, test.__name__)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        try:
            test(Images(folder))
            print("ok", test.__name__)
        except Failure as e:
            print("FAIL", test.__name__ + ":", e)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
