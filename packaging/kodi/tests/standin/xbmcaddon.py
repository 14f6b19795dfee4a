"""Stand-in for Kodi's xbmcaddon module: the add-on's folder is `path`, its
settings are `settings` (ids to texts; those not there have their defaults)."""

path = ""
DEFAULTS = {"source": "lightaddon", "host": "", "port": "0", "priority": "128", "options": "",
            "device": "/dev/amvideocap0", "library": ""}
settings = {}


class Addon:
    def __init__(self, addon_id=None):
        pass

    def getAddonInfo(self, key):
        return {"path": path, "id": "service.lumacast-aml"}[key]

    def getSetting(self, key):
        return settings.get(key, DEFAULTS[key])
