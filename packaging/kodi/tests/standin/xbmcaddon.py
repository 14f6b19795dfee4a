"""Stand-in for Kodi's xbmcaddon module. The add-on's folder is `path`; as
Kodi does, it takes the add-on's name from <path>/addon.xml, the settings'
defaults from <path>/resources/settings.xml and the texts from
<path>/resources/language/resource.language.en_gb/strings.po.
The settings are `settings` (ids to texts; those not there have their
defaults). setSetting changes them and, when `settings_file` is set, writes
that file as Kodi writes the add-on's settings file (its content names
them); each call is recorded in `set_calls`."""

import ast
import os
import re
import xml.etree.ElementTree as ET

path = ""
settings = {}
settings_file = None
set_calls = []   # (id, value) of every setSetting


def reset():
    global settings_file
    settings.clear()
    settings_file = None
    del set_calls[:]


def defaults():
    """The setting ids of <path>/resources/settings.xml to their defaults."""
    root = ET.parse(os.path.join(path, "resources", "settings.xml")).getroot()
    return {s.get("id"): s.findtext("default") or "" for s in root.iter("setting")}


def strings():
    """The text numbers of strings.po to their texts (the msgid, as Kodi
    shows an untranslated text)."""
    po = os.path.join(path, "resources", "language", "resource.language.en_gb", "strings.po")
    with open(po, encoding="utf-8") as f:
        text = f.read()
    return {int(number): ast.literal_eval(msgid)
            for number, msgid in re.findall(r'^msgctxt "#(\d+)"\nmsgid ("(?:[^"\\]|\\.)*")$', text, re.M)}


def write_settings_file():
    """Writes settings_file as Kodi does after a change of the settings."""
    os.makedirs(os.path.dirname(settings_file), exist_ok=True)
    with open(settings_file, "w") as f:
        f.write("<settings>{}</settings>\n".format(sorted(settings.items())))


class Addon:
    def __init__(self, addon_id=None):
        pass

    def getAddonInfo(self, key):
        if key == "name":
            return ET.parse(os.path.join(path, "addon.xml")).getroot().get("name")
        return {"path": path, "id": "service.lumacast-aml"}[key]

    def getSetting(self, key):
        return settings[key] if key in settings else defaults()[key]

    def setSetting(self, key, value):
        set_calls.append((key, value))
        settings[key] = value
        if settings_file:
            write_settings_file()

    def getLocalizedString(self, number):
        return strings().get(number, "")
