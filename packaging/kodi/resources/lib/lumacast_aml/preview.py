"""The last picture the daemon captured, as Kodi can show it.

The add-on never opens the capture device: on the boxes' kernels a second
opener's close frees the daemon's buffer. It asks the daemon instead
(request): SIGUSR1 to the unit's daemon, which then writes frame.ppm (its
last frame, from its own buffer) and its status anew into its status
folder. Kodi shows no PPM, so the picture becomes a PNG (png, in pure
Python), scaled up by whole pixels so that it stays sharp.

Nothing here imports Kodi.
"""

import os
import struct
import time
import zlib

from . import ownerstatus

FRAME_FILE = "frame.ppm"
REQUEST_SECONDS = 3.0
STEP_SECONDS = 0.05
MAX_SIDE = 1024               # far above the daemon's 160 x 160
SCALE = 4                     # 160 x 160 becomes 640 x 640
# Where the picture window puts the picture and its time, in Kodi's
# coordinates of a 1280 x 720 window.
PICTURE_BOX = (320, 16, 640, 640)
LABEL_BOX = (320, 664, 640, 40)

# Numbers of the texts in resources/language/*/strings.po.
NOT_RUNNING = 32441           # "The daemon is not running"
NO_ANSWER = 32442             # "The daemon did not answer within {0} s"
NO_FRAME = 32443              # "No picture yet: the daemon has captured nothing since it started"
UNREADABLE = 32444            # "The picture cannot be read: {0}"
TAKEN = 32445                 # "Captured at {0}"
HEADING = 32052               # "What the daemon sees"


class Unavailable(Exception):
    """No picture: reason is a (strings.po number, fields) pair."""

    def __init__(self, number, *fields):
        Exception.__init__(self, number, fields)
        self.number = number
        self.fields = fields

    def text(self, localize):
        return localize(self.number).format(*self.fields)


def request(status_dir, main_pid, seconds=REQUEST_SECONDS, kill=os.kill, sleep=time.sleep,
            clock=time.monotonic):
    """Asks the unit's daemon (main_pid, as systemd names it) for its frame
    and a fresh status; returns the new status (ownerstatus.parse_status).
    Unavailable when the status folder's daemon is not main_pid or gone, or
    it did not write anew within seconds."""
    before = ownerstatus.read_status(status_dir)
    if not ownerstatus.ask_daemon(before, main_pid, kill):
        raise Unavailable(NOT_RUNNING)
    deadline = clock() + seconds
    while True:
        now = ownerstatus.read_status(status_dir)
        if now is not None and now["written"] != before["written"]:
            return now
        if clock() >= deadline:
            raise Unavailable(NO_ANSWER, "{:g}".format(seconds))
        sleep(STEP_SECONDS)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM (P6, at most 255 a
    channel); ValueError with the reason for anything else."""
    fields = []
    at = 2
    if not data.startswith(b"P6"):
        raise ValueError("not a binary PPM")
    while len(fields) < 3:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            end = data.find(b"\n", at)
            at = len(data) if end < 0 else end + 1
            continue
        start = at
        while at < len(data) and data[at:at + 1].isdigit():
            at += 1
        if start == at:
            raise ValueError("a PPM header without its numbers")
        fields.append(int(data[start:at]))
    width, height, maximum = fields
    if not (0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE) or maximum != 255:
        raise ValueError("a PPM of {} x {} with values to {}".format(width, height, maximum))
    if not data[at:at + 1].isspace():
        raise ValueError("a PPM header without its end")
    pixels = data[at + 1:]
    if len(pixels) < width * height * 3:
        raise ValueError("a PPM cut short")
    return width, height, pixels[:width * height * 3]


def read_frame(status_dir, status):
    """(width, height, RGB bytes, time taken) of the daemon's frame.ppm,
    written for status; Unavailable when there is none."""
    taken = ownerstatus.number(status["frame"], float)
    if taken is None:
        raise Unavailable(NO_FRAME)
    try:
        with open(os.path.join(status_dir, FRAME_FILE), "rb") as f:
            data = f.read(MAX_SIDE * MAX_SIDE * 3 + 64)
    except OSError as error:
        raise Unavailable(UNREADABLE, error.strerror or error)
    try:
        width, height, pixels = parse_ppm(data)
    except ValueError as error:
        raise Unavailable(UNREADABLE, error)
    return width, height, pixels, taken


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)


def png(width, height, rgb, scale=1):
    """A PNG (8-bit RGB) of the picture, each pixel scale x scale pixels."""
    row_bytes = width * 3
    rows = []
    for y in range(height):
        row = rgb[y * row_bytes:(y + 1) * row_bytes]
        if scale > 1:
            row = b"".join(row[x:x + 3] * scale for x in range(0, row_bytes, 3))
        rows.extend([b"\0" + row] * scale)
    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


def write_png(folder, width, height, rgb, taken):
    """Writes the picture scaled up as a PNG into folder, named by the time
    it was taken (Kodi keeps a picture it has shown by its name), removes
    the earlier ones, and returns its path."""
    os.makedirs(folder, exist_ok=True)
    name = "frame-{:.3f}.png".format(taken)
    for old in os.listdir(folder):
        if old.startswith("frame-") and old.endswith(".png") and old != name:
            try:
                os.remove(os.path.join(folder, old))
            except OSError:
                pass
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(png(width, height, rgb, SCALE))
    return path
