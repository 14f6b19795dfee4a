"""resources/lib/lumacast_aml without Kodi: the atomic file write, the
check of a picked library, the library copy when the file changes during it
and when two run at once, the arguments file read back, and the service with
an adapter of its own."""

import errno
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from lumacast_testing import ctest, elf

# The tree's resources/lib, on PYTHONPATH (for the copies run below too).
from lumacast_aml import arguments, library, service
from lumacast_aml.atomicfile import AtomicFile, write_atomically


# Copies the picked file argv[1] to argv[2] (lock argv[3]) and prints the
# size and digest it reports.
COPY = """import sys
from lumacast_aml import library
copied = library.install(lambda: library.LocalFile(sys.argv[1]), sys.argv[2], sys.argv[3])
print(copied.size, copied.sha256)
"""


class AtomicFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.path = os.path.join(self.dir, "sub", "file")

    def test_a_write_puts_the_whole_file_in_place_with_its_mode(self):
        write_atomically(self.path, b"one")
        write_atomically(self.path, b"two", mode=0o600)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"two")
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["file"])

    def test_a_write_that_fails_keeps_the_old_file_and_leaves_no_temporary_file(self):
        write_atomically(self.path, b"old")
        with self.assertRaises(ZeroDivisionError):
            with AtomicFile(self.path) as f:
                f.write(b"half")
                1 / 0
        # A folder in the file's place: the rename fails.
        folder = os.path.join(self.dir, "folder")
        os.makedirs(os.path.join(folder, "x"))
        with self.assertRaises(OSError):
            write_atomically(folder, b"new")
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["folder", "sub"])
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["file"])
        self.assertEqual(os.listdir(folder), ["x"])

    def full_tmpfs(self):
        """A folder on a small tmpfs of its own that holds the file "old"
        and is full; skips where no tmpfs can be mounted (not root)."""
        folder = tempfile.mkdtemp(dir=self.dir)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", folder],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if done.returncode != 0:
            self.skipTest("no tmpfs of its own: " + done.stdout.strip())
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        write_atomically(os.path.join(folder, "old"), b"old")
        handle = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(handle, b"\0" * 4096)
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(handle)
        return folder

    def test_a_write_to_a_full_disk_fails_and_leaves_no_temporary_file(self):
        folder = self.full_tmpfs()
        # Small data stays in the file's buffer until the flush, which fails
        # (and so does the close after it); large data fails in the write.
        descriptors = len(os.listdir("/proc/self/fd"))
        for size in (10, 100, 64 << 10):
            with self.subTest(size=size):
                with self.assertRaises(OSError) as raised:
                    write_atomically(os.path.join(folder, "old"), b"n" * size)
                self.assertEqual(raised.exception.errno, errno.ENOSPC)
                self.assertEqual(sorted(os.listdir(folder)), ["filler", "old"])
                with open(os.path.join(folder, "old"), "rb") as f:
                    self.assertEqual(f.read(), b"old")
        self.assertEqual(len(os.listdir("/proc/self/fd")), descriptors)

    def test_a_prefix_names_the_temporary_file(self):
        with AtomicFile(self.path, prefix=".publish-") as f:
            names = os.listdir(os.path.dirname(self.path))
            self.assertEqual(len(names), 1)
            self.assertTrue(names[0].startswith(".publish-"), names)
            f.write(b"x")
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["file"])


def loaded_library():
    """A real shared library of this system: one this process has loaded."""
    with open("/proc/self/maps") as f:
        for line in f:
            path = line.split()[-1]
            if path.startswith("/") and ".so" in os.path.basename(path):
                return path
    raise unittest.SkipTest("no shared library loaded")


class LibraryCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def on_system(self, system):
        """The checks run as on a box of that (class, machine)."""
        saved = library.this_system
        library.this_system = lambda: library.System(system[0], library.ELFDATA2LSB, system[1])
        self.addCleanup(setattr, library, "this_system", saved)

    def test_a_whole_library_of_this_system_fits(self):
        with open(loaded_library(), "rb") as f:
            real = f.read()
        for name, data in (("real.so", real), ("small.so", elf.library(b"x" * 100))):
            with self.subTest(name=name):
                self.assertIsNone(library.library_problem(self.file(name, data)))
        # Cut short where the picker's copy was found cut: its section
        # headers, at the end, lie beyond it.
        self.assertEqual(library.library_problem(self.file("cut.so", real[:len(real) // 2])),
                         "cut short or damaged (its ELF headers point outside the file)")

    def test_anything_but_a_whole_library_of_the_boxs_userland_is_named(self):
        damaged = "cut short or damaged (its ELF headers point outside the file)"
        header = elf.library(system=elf.ARM64)
        cases = [
            (elf.ARM64, elf.library(system=elf.ARM32), "built for 32-bit Arm, this system runs 64-bit Arm"),
            (elf.ARM32, elf.library(system=elf.ARM64), "built for 64-bit Arm, this system runs 32-bit Arm"),
            (elf.ARM64, elf.library(system=elf.X86_64), "built for 64-bit x86, this system runs 64-bit Arm"),
            (elf.ARM64, elf.library(system=(2, 243)), "built for ELF machine 243 (64-bit), this system runs 64-bit Arm"),
            (elf.ARM64, elf.library(system=elf.ARM64, kind=elf.ET_EXEC), "an ELF file, but not a shared library"),
            (elf.ARM64, elf.library(b"x" * 10, system=elf.ARM64, segment_end=1000), damaged),
            (elf.ARM32, elf.library(b"x" * 10, system=elf.ARM32, segment_end=1000), damaged),
            (elf.ARM64, header[:40], damaged),
            (elf.ARM64, header[:64], damaged),   # the header, but not its program header
            (elf.ARM64, header[:4] + b"\x03" + header[5:], "not a library (no ELF header)"),
            (elf.ARM64, b"\x7fELF", "not a library (no ELF header)"),
            (elf.ARM64, b"#!/bin/sh\n", "not a library (no ELF header)"),
            (elf.ARM64, b"", "not a library (no ELF header)"),
            (elf.ARM64, elf.library(system=elf.ARM64), None),
            (elf.ARM32, elf.library(b"x", system=elf.ARM32), None),
        ]
        for number, (system, data, problem) in enumerate(cases):
            with self.subTest(case=number, problem=problem):
                self.on_system(system)
                self.assertEqual(library.library_problem(self.file("{}.so".format(number), data)), problem)
        self.assertEqual(library.library_problem(os.path.join(self.dir, "gone.so")),
                         "cannot be read: No such file or directory")

    def test_a_picked_file_that_changes_during_the_copy_is_refused_and_the_copy_stays(self):
        destination = os.path.join(self.dir, "data", "lib", "liblumacast.so")
        lock = os.path.join(self.dir, "data", "library.lock")
        os.makedirs(os.path.dirname(destination))
        old = elf.library(b"old")
        self.file(destination, old)
        picked = self.file("picked.so", elf.library(b"p" * (3 * library.CHUNK)))

        def shrink():
            os.truncate(picked, library.CHUNK + 10)

        def grow():
            with open(picked, "ab") as f:
                f.write(b"more")

        def rewrite():
            info = os.stat(picked)
            with open(picked, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                f.write(b"!")
            os.utime(picked, ns=(info.st_atime_ns, info.st_mtime_ns + 10**9))

        for change in (shrink, grow, rewrite):
            with self.subTest(change=change.__name__):
                self.file("picked.so", elf.library(b"p" * (3 * library.CHUNK)))

                class Changing(library.LocalFile):
                    """The picked file, changed after its first piece is read."""
                    reads = 0

                    def read(self, count):
                        Changing.reads += 1
                        if Changing.reads == 2:
                            change()
                        return library.LocalFile.read(self, count)

                with self.assertRaises(library.Refused) as refused:
                    library.install(lambda: Changing(picked), destination, lock)
                self.assertEqual(refused.exception.reason, (library.CHANGED, ()))
                with open(destination, "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertEqual(os.listdir(os.path.dirname(destination)), ["liblumacast.so"])
        # Unchanged, it is copied.
        self.file("picked.so", elf.library(b"p" * (3 * library.CHUNK)))
        self.assertEqual(library.install(lambda: library.LocalFile(picked), destination, lock).size,
                         os.path.getsize(picked))


class LibraryCopyTest(unittest.TestCase):
    def test_two_copies_at_once_each_report_the_bytes_they_wrote(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        destination = os.path.join(work, "data", "lib", "liblumacast.so")
        lock = os.path.join(work, "data", "library.lock")
        sources = []
        for name, byte in (("a.so", b"a"), ("b.so", b"b")):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(elf.library(byte * (24 << 20)))
            sources.append(path)
        for _ in range(3):
            runs = [subprocess.Popen([sys.executable, "-c", COPY, source, destination, lock],
                                     stdout=subprocess.PIPE, universal_newlines=True) for source in sources]
            reports = [run.communicate(timeout=60)[0].split() for run in runs]
            self.assertEqual([run.returncode for run in runs], [0, 0])
            digests = []
            for source, report in zip(sources, reports):
                with open(source, "rb") as f:
                    data = f.read()
                digests.append(hashlib.sha256(data).hexdigest())
                self.assertEqual(report, [str(len(data)), digests[-1]])
            with open(destination, "rb") as f:
                self.assertIn(hashlib.sha256(f.read()).hexdigest(), digests)
            self.assertEqual(os.listdir(os.path.dirname(destination)), ["liblumacast.so"])
            os.remove(destination)


class ArgumentsFileTest(unittest.TestCase):
    def test_the_lines_are_read_as_the_launcher_reads_them(self):
        cases = [(None, ["lightaddon"]), (b"", []), (b"here\n-p\n7\n", ["here", "-p", "7"]),
                 (b"here\r\n-p\r\n7", ["here", "-p", "7"]), (b"lightaddon\n/x\n", ["lightaddon", "/x"])]
        for data, lines in cases:
            with self.subTest(data=data):
                self.assertEqual(arguments.lines_of(data), lines)

    def test_the_settings_in_use_are_read_back_from_what_own_arguments_writes(self):
        cases = [dict(host="light.lan", port="19000", priority="7", options="speed=5 left:value=0.5",
                      device="/dev/cap $HOME *"),
                 dict(host="::1", port="19444", priority="0", options="", device="/dev/x"),
                 dict(host="fe80::1", port="0", priority="255", options="a=b", device="/dev/x"),
                 dict(host="light", port="0", priority="", options="", device="/dev/x")]
        for settings in cases:
            with self.subTest(settings=settings):
                lines, refusal = arguments.own_arguments(settings)
                self.assertIsNone(refusal)
                self.assertEqual(arguments.settings_in_use(arguments.content(["here"] + lines)), settings)
        self.assertIsNone(arguments.settings_in_use(b"lightaddon\n"))
        self.assertIsNone(arguments.settings_in_use(None))


class ServiceWithoutKodiTest(unittest.TestCase):
    class Adapter:
        """The little of Kodi that the notifications and the log viewer use."""
        addon_id = "service.lumacast-aml"

        def __init__(self):
            self.logged, self.shown, self.viewed = [], [], []

        def log(self, text, level=service.INFO):
            self.logged.append((level, text))

        def notify(self, message):
            self.shown.append(message)

        def localize(self, number):
            return "text {} {{0}} {{1}}".format(number)

        def show_text(self, heading, text):
            self.viewed.append((heading, text))

    def test_the_service_runs_with_an_adapter_and_imports_no_kodi_module(self):
        self.assertFalse({"xbmc", "xbmcaddon", "xbmcgui", "xbmcvfs"} & set(sys.modules))
        kodi = self.Adapter()
        notifier = service.Notifier(kodi)
        for kind, message in (("a", "one"), ("a", "one"), ("b", "one"), ("a", "two")):
            notifier.notify(kind, message)
        notifier.clear("a")
        notifier.notify("a", "two", "why")
        self.assertEqual(kodi.shown, ["one", "one", "two", "two"])
        self.assertEqual(kodi.logged[-1], (service.WARNING, "two (why)"))
        saved = os.environ["PATH"]
        os.environ["PATH"] = self.id()   # no journalctl
        try:
            service.show_log(kodi)
        finally:
            os.environ["PATH"] = saved
        self.assertEqual(len(kodi.viewed), 1)
        self.assertTrue(kodi.viewed[0][1].startswith("text 32133 journalctl -u service.lumacast-aml"), kodi.viewed)


if __name__ == "__main__":
    ctest.main()
