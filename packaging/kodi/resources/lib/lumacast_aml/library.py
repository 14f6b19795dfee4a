"""The copy of the library the owner picks (liblumacast.so) into the add-on's
data folder, which the unit looks in first.

Only a whole library of this system is copied: the picked file must be an
ELF shared object of the class (32 or 64 bits), byte order and machine of
this userland (those of the program that runs this code, Kodi), whose
program and section headers, and the segments its program headers load,
lie inside the file; and it must not be larger than MAX_BYTES, far above
any light client library (they are well below 10 MB), so that a wrong pick
(a film, a disk image) is refused at once. The file is read in pieces of
CHUNK bytes, never whole; the headers must be in its first CHUNK bytes. The
bytes read must be as many as the file's size when it was opened, and its
size and modification time must be the same after the copy as before: a file
that changes while it is read is refused. A copy that would give the same
bytes is not made; the comparison stops at the first difference. One copy
runs at a time (a lock file beside the data folder's lib/), and what it
reports is what it wrote. Anything refused leaves the copy in place as it
was.

library_problem(path) says whether a file (the copy in use, say) fits this
system, and why not.
"""

import collections
import errno
import fcntl
import hashlib
import os
import stat
import struct
import time

from . import values
from .atomicfile import AtomicFile

NAME = "liblumacast.so"  # the library's name, in the data folder and the add-on's lib/
ELF_MAGIC = b"\x7fELF"
CHUNK = 1 << 20
MAX_BYTES = 64 << 20
LOCK_SECONDS = 30
THIS_PROGRAM = "/proc/self/exe"

# Numbers of the texts in resources/language/*/strings.po.
CANNOT_BE_READ = 32111        # "cannot be read: {0}"
NOT_A_LIBRARY = 32112
TOO_LARGE = 32113             # "larger than {0} MB"
NOT_A_FILE = 32114
BUSY = 32115
NOT_SHARED = 32117
OTHER_SYSTEM = 32118          # "built for {0}, this system runs {1}"
DAMAGED = 32119
CHANGED = 32160

# The ELF file: its class (EI_CLASS: 1 for 32 bits, 2 for 64), byte order
# (EI_DATA: 1 little, 2 big endian) and the fields read here.
ELFCLASS32, ELFCLASS64 = 1, 2
ELFDATA2LSB, ELFDATA2MSB = 1, 2
ET_DYN = 3
PT_LOAD = 1
Layout = collections.namedtuple("Layout", "header header_size program program_size section_size")
LAYOUTS = {
    # After e_ident: e_type, e_machine, e_version, e_entry, e_phoff, e_shoff,
    # e_flags, e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum,
    # e_shstrndx. A program header: p_type, p_offset, p_filesz (p_type,
    # p_flags, p_offset, ..., p_filesz for 64 bits).
    ELFCLASS32: Layout("HHIIIIIHHHHHH", 52, "IIxxxxxxxxI", 32, 40),
    ELFCLASS64: Layout("HHIQQQIHHHHHH", 64, "IxxxxQxxxxxxxxxxxxxxxxQ", 56, 64),
}
# The systems by (class, machine), in the owner's words.
MACHINES = {(ELFCLASS32, 40): "32-bit Arm", (ELFCLASS64, 183): "64-bit Arm",
            (ELFCLASS32, 3): "32-bit x86", (ELFCLASS64, 62): "64-bit x86"}

Copied = collections.namedtuple("Copied", "size sha256")
# What an ELF file is built for: (EI_CLASS, EI_DATA, e_machine).
System = collections.namedtuple("System", "elf_class data machine")


class Refused(Exception):
    """The picked file is not copied; reason is a (strings.po number,
    fields) pair as values.Reason, unreadable tells whether the file could
    not be read at all (gone, say) rather than being a wrong file."""

    def __init__(self, reason, unreadable=False):
        Exception.__init__(self, reason)
        self.reason = reason
        self.unreadable = unreadable


class LocalFile:
    """A picked file of this system, read in pieces: read(n), size() (at the
    open), stamp() (what tells whether it changed since: size and
    modification time), close(). Only a regular file is read (a FIFO would
    hold the service up)."""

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

    def stamp(self):
        info = os.fstat(self.handle)
        return info.st_size, info.st_mtime_ns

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


def this_system():
    """The System of this userland: that of the program running this code
    (Kodi, or the tests' Python); None when it cannot be read."""
    try:
        with open(THIS_PROGRAM, "rb") as f:
            head = f.read(20)
    except OSError:
        return None
    if len(head) < 20 or not head.startswith(ELF_MAGIC) or head[5] not in (ELFDATA2LSB, ELFDATA2MSB):
        return None
    return System(head[4], head[5], struct.unpack_from("<H" if head[5] == ELFDATA2LSB else ">H", head, 18)[0])


def system_name(system):
    """A System in the owner's words: "64-bit Arm"."""
    name = MACHINES.get((system.elf_class, system.machine))
    if name is None:
        name = "ELF machine {} ({}-bit)".format(system.machine, 64 if system.elf_class == ELFCLASS64 else 32)
    return name + (", big-endian" if system.data == ELFDATA2MSB else "")


def elf_problem(head, size, system):
    """None when head, the first bytes of a file of size bytes (as many as
    it has, up to CHUNK), shows a whole ELF shared object for system (a
    System; None: any), else the reason as a (strings.po number, fields)
    pair."""
    if (len(head) < 16 or not head.startswith(ELF_MAGIC) or head[4] not in LAYOUTS
            or head[5] not in (ELFDATA2LSB, ELFDATA2MSB)):
        return NOT_A_LIBRARY, ()
    layout = LAYOUTS[head[4]]
    order = "<" if head[5] == ELFDATA2LSB else ">"
    if len(head) < layout.header_size:
        return DAMAGED, ()
    (kind, machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
     _) = struct.unpack_from(order + layout.header, head, 16)
    built_for = System(head[4], head[5], machine)
    if system is not None and built_for != system:
        return OTHER_SYSTEM, (system_name(built_for), system_name(system))
    if kind != ET_DYN:
        return NOT_SHARED, ()
    programs_end = phoff + phnum * phentsize
    if (not phnum or phentsize != layout.program_size or programs_end > min(size, len(head))
            or (shnum and (shentsize != layout.section_size or shoff + shnum * shentsize > size))):
        return DAMAGED, ()
    for at in range(phoff, programs_end, phentsize):
        segment, offset, length = struct.unpack_from(order + layout.program, head, at)
        if segment == PT_LOAD and offset + length > size:
            return DAMAGED, ()
    return None


def head_of(source, stream):
    """The first bytes of the source (up to CHUNK, fewer when it has fewer),
    from its pieces; Refused unless they show a whole library of this
    system."""
    head = b""
    for piece in stream:
        head += piece
        if len(head) >= min(source.size(), CHUNK):
            break
    problem = elf_problem(head[:CHUNK], source.size(), this_system())
    if problem:
        raise Refused(problem)
    return head


def checked(source):
    """The source's pieces, after its size and its headers were checked;
    Refused when its bytes are not the size it had when it was opened, or
    it changed while it was read (its size or modification time)."""
    size = source.size()
    if size > MAX_BYTES:
        raise Refused((TOO_LARGE, (MAX_BYTES >> 20,)))
    before = source.stamp()
    stream = pieces(source)
    head = head_of(source, stream)
    total = len(head)
    yield head
    for piece in stream:
        total += len(piece)
        if total > size:
            raise Refused((CHANGED, ()))
        yield piece
    if total != size or source.stamp() != before:
        raise Refused((CHANGED, ()))


def same_bytes(source, path):
    """True when the file at path holds exactly the source's (checked)
    bytes; reads both in pieces and stops at the first difference."""
    try:
        installed = open(path, "rb")
    except OSError:
        return False
    with installed:
        if source.size() != os.fstat(installed.fileno()).st_size:
            return False
        for piece in checked(source):
            if installed.read(len(piece)) != piece:
                return False
        return installed.read(1) == b""


def library_problem(path, localize=values.english):
    """None when the file at path is a whole library of this system (as a
    picked file must be, see the module's text), else why not, in the
    owner's words ("built for 64-bit Arm, this system runs 32-bit Arm").
    localize is Kodi's getLocalizedString (by default the add-on's English
    texts). Reads only the file's first bytes."""
    try:
        source = LocalFile(path)
    except Refused as refused:
        return values.Reason(*refused.reason).text(localize)
    try:
        if source.size() > MAX_BYTES:
            raise Refused((TOO_LARGE, (MAX_BYTES >> 20,)))
        head_of(source, pieces(source))
        return None
    except Refused as refused:
        return values.Reason(*refused.reason).text(localize)
    finally:
        source.close()


def usable(path):
    """True when path is a whole library of this system."""
    return library_problem(path, lambda number: "") is None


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
