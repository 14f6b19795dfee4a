"""The two status actions of the add-on's settings, run by Kodi as
"default.py status" (the short report the status line opens) and
"default.py picture" (what the daemon sees): the Kodi side of ownerstatus.py
and preview.py. kodi is the adapter of kodi.py."""

import os

import xbmcgui

from . import ownerstatus, preview

ACTION_CLOSE = (9, 10, 13, 92, 110)   # parent dir, previous menu, stop, back, backspace
BACKGROUND = "0xE0000000"


def places(kodi):
    data = kodi.translate("special://masterprofile/addon_data/" + kodi.addon_id)
    return ownerstatus.library_places(data, kodi.addon_dir)


def fresh(folder, unit):
    """The daemon's status, asked anew where it runs (fresh frames a
    second), else as it is."""
    if unit is not None and unit.main_pid:
        try:
            return preview.request(folder, unit.main_pid)
        except preview.Unavailable:
            pass
    return ownerstatus.read_status(folder)


def show_report(kodi):
    """The short report of the status line, in Kodi's text viewer."""
    folder = ownerstatus.status_folder(kodi.addon_id)
    unit = ownerstatus.query_unit(kodi.addon_id)
    status = fresh(folder, unit)
    where = places(kodi)
    line = ownerstatus.current_line(folder, status, unit, where, kodi.localize, kodi.addon_id)
    lines = ownerstatus.report(line, status, where, kodi.localize)
    kodi.show_text(kodi.localize(ownerstatus.REPORT_HEADING), "\n".join(lines))


class PictureWindow(xbmcgui.WindowDialog):
    """The picture, scaled up over a dark background, and the time it was
    taken below it; any key of going back closes it."""

    def __init__(self, picture, label, shade):
        xbmcgui.WindowDialog.__init__(self)
        self.addControl(xbmcgui.ControlImage(0, 0, 1280, 720, shade, colorDiffuse=BACKGROUND))
        x, y, width, height = preview.PICTURE_BOX
        self.addControl(xbmcgui.ControlImage(x, y, width, height, picture, aspectRatio=0))
        x, y, width, height = preview.LABEL_BOX
        self.addControl(xbmcgui.ControlLabel(x, y, width, height, label, alignment=0x00000002 | 0x00000004))

    def onAction(self, action):
        if action.getId() in ACTION_CLOSE:
            self.close()


def show_picture(kodi):
    """What the daemon sees: its last frame, asked of it, scaled up, with
    the time it was taken; else why there is none."""
    heading = kodi.localize(preview.HEADING)
    folder = ownerstatus.status_folder(kodi.addon_id)
    unit = ownerstatus.query_unit(kodi.addon_id)
    try:
        if unit is None:
            raise preview.Unavailable(preview.NOT_RUNNING)
        status = preview.request(folder, unit.main_pid)
        width, height, rgb, taken = preview.read_frame(folder, status)
        pictures = os.path.join(kodi.translate("special://temp"), kodi.addon_id)
        picture = preview.write_png(pictures, width, height, rgb, taken)
    except preview.Unavailable as missing:
        xbmcgui.Dialog().ok(heading, missing.text(kodi.localize))
        return
    except OSError as error:
        xbmcgui.Dialog().ok(heading, kodi.localize(preview.UNREADABLE).format(error.strerror or error))
        return
    shade = os.path.join(pictures, "shade.png")
    if not os.path.exists(shade):
        with open(shade, "wb") as f:
            f.write(preview.png(1, 1, b"\xff\xff\xff"))
    label = kodi.localize(preview.TAKEN).format(ownerstatus.format_time(taken, milliseconds=True))
    window = PictureWindow(picture, label, shade)
    window.doModal()
    del window


def main(kodi, action):
    """Runs the action "status" or "picture"."""
    if action == "status":
        show_report(kodi)
    else:
        show_picture(kodi)
