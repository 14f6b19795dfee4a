"""Stand-in for Kodi's xbmcgui module: what the service shows is recorded."""

NOTIFICATION_INFO, NOTIFICATION_WARNING, NOTIFICATION_ERROR = "info", "warning", "error"
notifications = []   # (heading, message)
viewed = []          # (heading, text) of each text viewer


def reset():
    del notifications[:], viewed[:]
    properties.clear()


class Dialog:
    def notification(self, heading, message, icon=NOTIFICATION_INFO, time=5000, sound=True):
        notifications.append((heading, message))

    def textviewer(self, heading, text, usemono=False):
        viewed.append((heading, text))


properties = {}      # the properties of the Home window (the only one used)


class Window:
    def __init__(self, window_id=-1):
        self.window_id = window_id

    def setProperty(self, key, value):
        properties[key] = value

    def getProperty(self, key):
        return properties.get(key, "")
