#!/usr/bin/env python3
"""Zips that are the same bytes whenever they are made from the same files:

  kodizip.py STAGE TOP OUTPUT.zip

packs the folder STAGE/TOP (an add-on's tree) into OUTPUT.zip. Members come
in the order of their names, directories before what they hold; files are
0644 whatever their mode in the tree (the modes Kodi installs: it drops
every mode, and the platform gives the programs their execute bits itself);
directories 0755; no owner, no extra fields; every time stamp is SOURCE_DATE_EPOCH (UTC), or 2020-01-01
when it is not set. The zip is written under a temporary name and renamed."""

import io
import os
import sys
import time
import zipfile

# The project's one atomic file write lives with the service add-on, which
# carries it to the box.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "kodi", "resources", "lib"))
from lumacast_aml.atomicfile import write_atomically  # noqa: E402

# 2020-01-01 00:00:00 UTC: the time stamp when SOURCE_DATE_EPOCH is not set.
FALLBACK_EPOCH = 1577836800
# The earliest time a zip can hold (1980-01-01 00:00:00 UTC).
ZIP_EPOCH = 315532800
UNIX = 3


def source_date(environ=None):
    """The members' time stamp in seconds since 1970: SOURCE_DATE_EPOCH when
    set (ValueError unless it is a plain number), else the fallback."""
    environ = os.environ if environ is None else environ
    value = environ.get("SOURCE_DATE_EPOCH", "")
    if value == "":
        return FALLBACK_EPOCH
    if not (value.isascii() and value.isdigit()):
        raise ValueError("SOURCE_DATE_EPOCH {!r} is not a number of seconds".format(value))
    return int(value)


class Writer:
    """Adds members with fixed modes and the one time stamp to an open
    zipfile.ZipFile."""

    def __init__(self, archive, epoch):
        self.archive = archive
        self.date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]

    def _info(self, name, mode):
        info = zipfile.ZipInfo(name, date_time=self.date_time)
        info.create_system = UNIX
        info.external_attr = mode << 16
        return info

    def add_file(self, name, data, mode=0o644):
        """A file member, compressed."""
        info = self._info(name, 0o100000 | mode)
        info.compress_type = zipfile.ZIP_DEFLATED
        self.archive.writestr(info, data)

    def add_directory(self, name):
        """A directory member (name without the trailing slash)."""
        info = self._info(name.rstrip("/") + "/", 0o040755)
        info.external_attr |= 0x10   # the MS-DOS directory bit, as zip tools set it
        self.archive.writestr(info, b"")


def tree_zip(stage, top, epoch):
    """The zip of stage/top (see the module's text), as bytes."""
    members = []
    root = os.path.join(stage, top)
    if not os.path.isdir(root):
        raise OSError("{} is not a folder".format(root))
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, stage).replace(os.sep, "/")
        members.append((relative, None))
        members.extend((relative + "/" + name, os.path.join(folder, name)) for name in files)
    members.sort(key=lambda member: member[0].split("/"))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        writer = Writer(archive, epoch)
        for name, path in members:
            if path is None:
                writer.add_directory(name)
                continue
            with open(path, "rb") as source:
                data = source.read()
            writer.add_file(name, data)
    return buffer.getvalue()


def write_file(path, data, prefix=".kodizip-"):
    """Writes the file (mode 0644) whole or not at all; the temporary name
    beside it starts with prefix."""
    write_atomically(path, data, 0o644, prefix)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 3:
        print("usage: kodizip.py STAGE TOP OUTPUT.zip", file=sys.stderr)
        return 2
    try:
        write_file(argv[2], tree_zip(argv[0], argv[1], source_date()))
    except (OSError, ValueError) as error:
        print("kodizip: {}".format(error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
