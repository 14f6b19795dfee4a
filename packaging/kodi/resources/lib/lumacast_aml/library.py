"""The copy of the library the owner picks (liblumacast.so) into the add-on's
data folder, which the unit looks in first.

The picked file is read in pieces of CHUNK bytes, never whole: its first
bytes must be the ELF magic, and it must not be larger than MAX_BYTES, far
above any light client library (they are well below 10 MB), so that a wrong
pick (a film, a disk image) is refused at once. A copy that would give the
same bytes is not made; the comparison stops at the first difference. One
copy runs at a time (a lock file beside the data folder's lib/), and what
it reports is what it wrote.
"""

import collections
import errno
import fcntl
import hashlib
import os
import stat
import time

from .atomicfile import AtomicFile

NAME = "liblumacast.so"  # the library's name, in the data folder and the add-on's lib/
ELF_MAGIC = b"\x7fELF"
CHUNK = 1 << 20
MAX_BYTES = 64 << 20
LOCK_SECONDS = 30

# Numbers of the texts in resources/language/*/strings.po.
CANNOT_BE_READ = 32111        # "cannot be read: {0}"
NOT_A_LIBRARY = 32112
TOO_LARGE = 32113             # "larger than {0} MB"
NOT_A_FILE = 32114
BUSY = 32115

Copied = collections.namedtuple("Copied", "size sha256")


class Refused(Exception):
    """The picked file is not copied; reason is a (strings.po number,
    fields) pair as values.Reason, unreadable tells whether the file could
    not be read at all (gone, say) rather than being a wrong file."""

    def __init__(self, reason, unreadable=False):
        Exception.__init__(self, reason)
        self.reason = reason
        self.unreadable = unreadable


class LocalFile:
    """A picked file of this system, read in pieces: read(n), size(),
    close(). Only a regular file is read (a FIFO would hold the service
    up)."""

    def __init__(self, path):
        try:
            self.handle = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        except OSError as error:
            raise Refused((CANNOT_BE_READ, (error.strerror,)), unreadable=True)
        info = os.fstat(self.handle)
        if not stat.S_ISREG(info.st_mode):
            os.close(self.handle)
            raise Refused((NOT_A_FILE, ()))
        self.bytes = info.st_size

    def size(self):
        return self.bytes

    def read(self, count):
        try:
            return os.read(self.handle, count)
        except OSError as error:
            raise Refused((CANNOT_BE_READ, (error.strerror,)), unreadable=True)

    def close(self):
        os.close(self.handle)


def pieces(source):
    """The source's bytes in pieces of at most CHUNK bytes; Refused once
    more than MAX_BYTES came (a size that lied, a file that grows)."""
    total = 0
    while True:
        piece = bytes(source.read(CHUNK))
        if not piece:
            return
        total += len(piece)
        if total > MAX_BYTES:
            raise Refused((TOO_LARGE, (MAX_BYTES >> 20,)))
        yield piece


def checked(source):
    """The source's pieces, after its size and its first bytes were
    checked."""
    size = source.size()
    if size is not None and size > MAX_BYTES:
        raise Refused((TOO_LARGE, (MAX_BYTES >> 20,)))
    stream = pieces(source)
    first = next(stream, b"")
    while len(first) < len(ELF_MAGIC):
        more = next(stream, b"")
        if not more:
            break
        first += more
    if not first.startswith(ELF_MAGIC):
        raise Refused((NOT_A_LIBRARY, ()))
    yield first
    yield from stream


def same_bytes(source, path):
    """True when the file at path holds exactly the source's (checked)
    bytes; reads both in pieces and stops at the first difference."""
    try:
        installed = open(path, "rb")
    except OSError:
        return False
    with installed:
        size = source.size()
        if size is not None and size != os.fstat(installed.fileno()).st_size:
            return False
        for piece in checked(source):
            if installed.read(len(piece)) != piece:
                return False
        return installed.read(1) == b""


def usable(path):
    """True when path is a file that starts with the ELF magic."""
    try:
        with open(path, "rb") as f:
            return f.read(len(ELF_MAGIC)) == ELF_MAGIC
    except OSError:
        return False


class Lock:
    """An exclusive lock on a file, taken within LOCK_SECONDS or Refused."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.handle = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        deadline = time.monotonic() + LOCK_SECONDS
        while True:
            try:
                fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except OSError as error:
                if error.errno not in (errno.EAGAIN, errno.EACCES) or time.monotonic() > deadline:
                    os.close(self.handle)
                    raise Refused((BUSY, ()))
            time.sleep(0.05)

    def __exit__(self, *exc):
        os.close(self.handle)
        return False


def install(open_source, destination, lock):
    """Copies the picked file into destination unless destination holds its
    bytes already. open_source() opens the picked file anew (LocalFile, or
    Kodi's own for a network path; Refused when it cannot). Returns None
    when nothing was copied, else Copied(size, sha256) of the bytes written.
    Raises Refused for a file not copied, OSError when destination cannot be
    written (the old file stays)."""
    with Lock(lock):
        source = open_source()
        try:
            if same_bytes(source, destination):
                return None
        finally:
            source.close()
        source = open_source()
        try:
            digest = hashlib.sha256()
            size = 0
            with AtomicFile(destination) as f:
                for piece in checked(source):
                    f.write(piece)
                    digest.update(piece)
                    size += len(piece)
            return Copied(size, digest.hexdigest())
        finally:
            source.close()
