"""Where the files of the source tree are, for the tests that read them."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# The stand-ins of Kodi's modules (xbmc, xbmcaddon, ...) and of the box's
# systemctl and journalctl.
KODI_STANDIN = os.path.join(ROOT, "packaging", "kodi", "tests", "standin")


def path(*parts):
    """The file or folder of the source tree at the path parts, from its top."""
    return os.path.join(ROOT, *parts)
