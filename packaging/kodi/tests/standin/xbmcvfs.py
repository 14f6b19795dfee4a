"""Stand-in for Kodi's xbmcvfs module: special://profile and
special://masterprofile are the folders the test sets."""

profile = ""
masterprofile = ""


def translatePath(path):
    for name, folder in (("special://masterprofile", masterprofile), ("special://profile", profile)):
        if path.startswith(name):
            return folder + path[len(name):]
    return path
