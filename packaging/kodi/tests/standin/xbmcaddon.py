"""Stand-in for Kodi's xbmcaddon module: the add-on's folder is `path`."""

path = ""


class Addon:
    def getAddonInfo(self, key):
        return {"path": path, "id": "service.lumacast-aml"}[key]
