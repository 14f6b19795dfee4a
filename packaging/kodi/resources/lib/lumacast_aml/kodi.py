"""Kodi as the service (service.py) sees it: the few calls it makes, on Kodi's
own modules. This module and default.py are the only ones that import them."""

import xbmc
import xbmcaddon
import xbmcgui
import xbmcvfs

from . import library, service

# The add-on, named by its id: run as a script ("default.py showlog", from
# the settings), xbmcaddon.Addon() without one finds none.
ADDON_ID = "service.lumacast-aml"
LEVELS = {service.INFO: xbmc.LOGINFO, service.WARNING: xbmc.LOGWARNING, service.ERROR: xbmc.LOGERROR}
NOTIFICATION_MS = 8000
HOME_WINDOW = 10000


class KodiFile:
    """A picked file on a network share (a path with "://"), read in pieces
    through Kodi: read(n), size(), stamp(), close(), as library.LocalFile."""

    def __init__(self, path):
        self.path = path
        self.file = xbmcvfs.File(path)
        self.bytes = self.file.size()
        if self.bytes is None or self.bytes <= 0:
            self.file.close()
            raise library.Refused((library.CANNOT_BE_READ, (path,)), unreadable=True)

    def size(self):
        return self.bytes

    def stamp(self):
        info = xbmcvfs.Stat(self.path)
        return info.st_size(), info.st_mtime()

    def read(self, count):
        return bytes(self.file.readBytes(count))

    def close(self):
        self.file.close()


class Kodi:
    """The adapter that service.py describes, for the add-on Kodi runs."""

    def __init__(self):
        self.addon_id = ADDON_ID
        addon = self.addon()
        self.name = addon.getAddonInfo("name")
        self.addon_dir = self.translate(addon.getAddonInfo("path"))
        self.monitor = xbmc.Monitor()

    def addon(self):
        # A new object each time: it reads the settings as they are now.
        return xbmcaddon.Addon(self.addon_id)

    def log(self, text, level=service.INFO):
        xbmc.log("{}: {}".format(self.addon_id, text), LEVELS[level])

    def notify(self, message):
        xbmcgui.Dialog().notification(self.name, message, xbmcgui.NOTIFICATION_WARNING, NOTIFICATION_MS)

    def localize(self, number):
        return self.addon().getLocalizedString(number)

    def settings(self, keys):
        addon = self.addon()
        return {key: addon.getSetting(key) for key in keys}

    def set_setting(self, key, value):
        self.addon().setSetting(key, value)

    @staticmethod
    def translate(path):
        """A special:// path as a path of this system, without a trailing
        slash."""
        return xbmcvfs.translatePath(path).rstrip("/") or "/"

    @staticmethod
    def open_file(path):
        return KodiFile(path)

    def wait_for_abort(self, seconds):
        return self.monitor.waitForAbort(seconds)

    @staticmethod
    def show_text(heading, text):
        xbmcgui.Dialog().textviewer(heading, text)

    @staticmethod
    def set_property(name, value):
        xbmcgui.Window(HOME_WINDOW).setProperty(name, value)

    @staticmethod
    def settings_open():
        return xbmc.getCondVisibility("Window.IsActive(addonsettings)")
