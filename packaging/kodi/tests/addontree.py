"""What the add-on's tests share: where the laid-out add-on is, and how a
test program says it cannot run here."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin")
ADDON_ID = "service.lumacast-aml"
ADDON_DIR_ON_BOX = "/storage/.kodi/addons/" + ADDON_ID
DATA_DIR_ON_BOX = "/storage/.kodi/userdata/addon_data/" + ADDON_ID
SETTINGS_IN_HOME = os.path.join(".kodi", "userdata", "addon_data", "script.xbmc.lumacast", "settings.xml")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def tree():
    """The add-on tree laid out for the tests (the zip's layout)."""
    return os.environ["KODI_ADDON_TREE"]


def tool(variable):
    """The program named by an environment variable that CMake filled in, or
    None when CMake did not find it."""
    value = os.environ.get(variable, "")
    return None if not value or value.endswith("-NOTFOUND") else value


def main(needs=()):
    """Runs the test program's tests; when one of the files or programs in
    `needs` is missing, says so and exits with the skip status instead. A
    program whose tests pass but of which some were skipped also exits with
    the skip status, so that ctest shows that something did not run."""
    for name, path in needs:
        if not path or not os.path.exists(path):
            print("skipped: {} not found ({})".format(name, path or "not configured"))
            sys.exit(SKIP)
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.skipped else 0)
