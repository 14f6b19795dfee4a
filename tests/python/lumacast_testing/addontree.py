"""The service add-on as the tests see it: the tree laid out for them (the
zip's layout), and the add-on's folders on a box."""

import os

ADDON_ID = "service.lumacast-aml"
ADDON_DIR_ON_BOX = "/storage/.kodi/addons/" + ADDON_ID
DATA_DIR_ON_BOX = "/storage/.kodi/userdata/addon_data/" + ADDON_ID
SETTINGS_IN_HOME = os.path.join(".kodi", "userdata", "addon_data", "script.xbmc.lumacast", "settings.xml")


def tree():
    """The add-on tree laid out for the tests (the zip's layout), as an
    absolute path: KODI_ADDON_TREE may be given relative to the working
    folder when a test is run by hand."""
    return os.path.abspath(os.environ["KODI_ADDON_TREE"])
