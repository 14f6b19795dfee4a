"""Files replaced whole or not at all: the new content is written under a
temporary name in the file's own folder, synced to the disk, renamed over the
file, and the folder is synced too, so that after a crash or a power cut a
reader finds the old content or the new one, never a part, and no temporary
file is left behind by a write that failed.

    with AtomicFile(path) as f:         # f is a binary file open for writing
        f.write(piece)                  # as often as needed
    write_atomically(path, data)        # the same for data in memory

read_or_none(path) is the reading side: a file's bytes, or None.
"""

import os
import tempfile


class AtomicFile:
    """A context manager that writes path anew (see the module's text).

    mode is the new file's permission bits; prefix starts the temporary
    file's name (by default "." and the file's name), which is unique, so
    that two writers at once never write into the same temporary file. On a
    clean exit of the block the file is in place; when the block raises (or
    a write, the sync or the rename fails) the temporary file is removed, the
    old file is left as it was, and the exception goes on."""

    def __init__(self, path, mode=0o644, prefix=None):
        self.path = path
        self.mode = mode
        self.folder = os.path.dirname(os.path.abspath(path))
        self.prefix = prefix if prefix is not None else "." + os.path.basename(path) + "."
        self.file = None
        self.temporary = None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        handle, self.temporary = tempfile.mkstemp(dir=self.folder, prefix=self.prefix)
        try:
            self.file = os.fdopen(handle, "wb")
        except BaseException:
            os.close(handle)
            self.remove_temporary()
            raise
        return self.file

    def __exit__(self, kind, value, trace):
        try:
            if kind is None:
                self.file.flush()
                os.fsync(self.file.fileno())
                os.fchmod(self.file.fileno(), self.mode)
            self.file.close()
            if kind is None:
                os.replace(self.temporary, self.path)
                self.temporary = None
                sync_folder(self.folder)
        finally:
            # After a failed flush (a full disk) the buffer still holds the
            # data and the close fails as well; the file is closed by then
            # all the same, and the first error is the one that goes on.
            if not self.file.closed:
                try:
                    self.file.close()
                except OSError:
                    pass
            self.remove_temporary()
        return False

    def remove_temporary(self):
        if self.temporary is not None:
            try:
                os.remove(self.temporary)
            except OSError:
                pass
            self.temporary = None


def write_atomically(path, data, mode=0o644, prefix=None):
    """Replaces the file at path with data (bytes), whole or not at all."""
    with AtomicFile(path, mode, prefix) as f:
        f.write(data)


def sync_folder(folder):
    """Syncs a folder, so that a rename in it is on the disk."""
    handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)


def read_or_none(path):
    """The file's bytes, or None when it cannot be read (absent, a folder,
    no access)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None
