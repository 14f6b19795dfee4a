"""Stand-in for Kodi's xbmcvfs module: special://home, special://profile and
special://masterprofile are the folders the test sets; File and Stat read
the network files of `files` (a path such as smb://nas/x.so to its bytes; a
path not there opens as an empty file, as Kodi's File does)."""

home = ""
profile = ""
masterprofile = ""
files = {}


def translatePath(path):
    for name, folder in (("special://masterprofile", masterprofile), ("special://profile", profile),
                         ("special://home", home)):
        if path.startswith(name):
            return folder + path[len(name):]
    return path


class Stat:
    def __init__(self, path):
        self.data = files.get(path, b"")

    def st_size(self):
        return len(self.data)

    def st_mtime(self):
        return 0


class File:
    def __init__(self, path, mode=None):
        self.data = files.get(path, b"")
        self.at = 0

    def size(self):
        return len(self.data)

    def readBytes(self, numBytes=0):
        end = len(self.data) if numBytes <= 0 else self.at + numBytes
        piece, self.at = self.data[self.at:end], min(end, len(self.data))
        return bytearray(piece)

    def close(self):
        pass
