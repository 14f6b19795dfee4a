"""Small ELF files for the tests of the library picker: the headers of a
shared object (one loaded segment over the whole file, no section headers)
for a class and machine, this system's by default, followed by a payload."""

import platform
import struct

ARM32 = (1, 40)
ARM64 = (2, 183)
X86_64 = (2, 62)
X86 = (1, 3)
# This test machine's userland, from Python's own build (not from its ELF
# file, which the code under test reads).
MACHINES = {("x86_64", 8): X86_64, ("x86_64", 4): X86, ("i686", 4): X86, ("aarch64", 8): ARM64,
            ("aarch64", 4): ARM32, ("armv7l", 4): ARM32, ("armv8l", 4): ARM32}
THIS = MACHINES[(platform.machine(), struct.calcsize("P"))]

ET_EXEC, ET_DYN = 2, 3


def library(payload=b"", system=THIS, kind=ET_DYN, segment_end=None):
    """The bytes of a little-endian ELF file of that system, (class,
    machine): the header, one PT_LOAD program header that covers the file
    (or ends at segment_end), the payload."""
    elf_class, machine = system
    wide = elf_class == 2
    header_size, program_size = (64, 56) if wide else (52, 32)
    total = header_size + program_size + len(payload)
    end = total if segment_end is None else segment_end
    ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + b"\0" * 9
    if wide:
        header = struct.pack("<HHIQQQIHHHHHH", kind, machine, 1, 0, header_size, 0, 0, header_size,
                             program_size, 1, 64, 0, 0)
        program = struct.pack("<IIQQQQQQ", 1, 5, 0, 0, 0, end, end, 4096)
    else:
        header = struct.pack("<HHIIIIIHHHHHH", kind, machine, 1, 0, header_size, 0, 0, header_size,
                             program_size, 1, 40, 0, 0)
        program = struct.pack("<IIIIIIII", 1, 0, 0, 0, end, end, 5, 4096)
    return ident + header + program + payload
