"""The service add-on's zip changed as the tests need it."""

import io
import re
import zipfile

from .addontree import ADDON_ID


def with_version(data, old, new, change_code=False):
    """The add-on's zip (bytes) repacked with version new in place of old in
    its addon.xml: the next version of the add-on, as a repository would
    serve it; with change_code also another default.py (a zip someone
    changed). Raises ValueError when addon.xml names no version old."""
    source = zipfile.ZipFile(io.BytesIO(data))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            content = source.read(info)
            if info.filename == ADDON_ID + "/addon.xml":
                text, count = re.subn(r'(<addon\b[^>]*\bversion=")' + re.escape(old) + '"',
                                      r"\g<1>" + new + '"', content.decode("utf-8"), count=1)
                if count != 1:
                    raise ValueError("no version {} in addon.xml".format(old))
                content = text.encode("utf-8")
            if change_code and info.filename == ADDON_ID + "/default.py":
                content += b"\n# changed after the checksum was written\n"
            target.writestr(info, content)
    return buffer.getvalue()
