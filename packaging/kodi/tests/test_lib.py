"""resources/lib/lumacast_aml without Kodi: the atomic file write, the
library copy when two run at once, and the arguments file read back."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from lumacast_testing import ctest

# The tree's resources/lib, on PYTHONPATH (for the copies run below too).
from lumacast_aml import arguments
from lumacast_aml.atomicfile import AtomicFile, write_atomically

ELF = b"\x7fELF\x02\x01\x01" + b"\0" * 57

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

    def test_a_prefix_names_the_temporary_file(self):
        with AtomicFile(self.path, prefix=".publish-") as f:
            names = os.listdir(os.path.dirname(self.path))
            self.assertEqual(len(names), 1)
            self.assertTrue(names[0].startswith(".publish-"), names)
            f.write(b"x")
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["file"])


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
                f.write(ELF + byte * (24 << 20))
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


if __name__ == "__main__":
    ctest.main()
