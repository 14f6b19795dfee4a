"""The arguments file, <data>/arguments, where <data> is the add-on's data
folder of the master profile (kept by updates): what the unit's launcher
(bin/lumacast-aml --unit FILE) starts the daemon with. The service writes it
(service.py). This is the one description of its format; the launcher, the
service and the add-on's README point here.

One argument a line, each line taken as it stands (no word splitting, no
globbing, no expansion); a CR before the line feed, from an editor of another
system, is part of the line end, and a last line without a line feed counts
as well:

    here                 the first line: the daemon's arguments follow,
    <argument>...        one a line
or
    lightaddon           the first line: the arguments come from the light
    [<home>]             add-on's settings (lumacast-aml -g, run by
                         start-imported.sh), found under <home> when given
                         (for a profile other than the master profile, a
                         folder under <data>/profiles/), else under HOME

A file that is absent or not a regular file means "lightaddon"; any other
first line is refused (the launcher exits with status 2).
"""

import os
import xml.etree.ElementTree as ElementTree

from . import values

# The add-on's own settings that become the daemon's arguments, in the
# order of their notifications, and the strings.po numbers of their labels,
# as resources/settings.xml gives them.
OWN_SETTINGS = ("host", "port", "priority", "options", "device")
SETTINGS_XML = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "settings.xml")
LABELS = {setting.get("id"): int(setting.get("label"))
          for setting in ElementTree.parse(SETTINGS_XML).getroot().iter("setting")
          if setting.get("id") in OWN_SETTINGS}
DEFAULT = ["lightaddon"]


def own_arguments(settings):
    """The daemon's arguments for the add-on's own settings (a dict of the
    setting ids to their texts): (arguments, None), or (None, (the setting
    id, the values.Reason)) for the first setting the daemon would refuse.
    An empty port is port 0, the library's default; an empty priority
    leaves -p out, so the daemon's own default applies."""
    texts = {key: settings.get(key, "") for key in OWN_SETTINGS}
    for key in OWN_SETTINGS:
        error = values.control_error(texts[key])
        if error:
            return None, (key, error)
    host, error = values.host_form(texts["host"])
    if error:
        return None, ("host", error)
    port = values.strip(texts["port"]) or "0"
    error = values.port_error(port)
    if error:
        return None, ("port", error)
    arguments = ["-s", values.address(host, int(port))]
    priority = values.strip(texts["priority"])
    if priority:
        error = values.priority_error(priority)
        if error:
            return None, ("priority", error)
        arguments += ["-p", str(int(priority))]
    device = values.strip(texts["device"])
    if not device:
        return None, ("device", values.reason(values.EMPTY))
    arguments += ["-d", device]
    for option in texts["options"].split():
        error = values.light_option_error(option)
        if error:
            return None, ("options", error)
        arguments += ["-o", option]
    return arguments, None


def refusal_text(refusal, localize):
    """The notification for own_arguments' (setting id, Reason): the
    setting's label and the reason first, "Server address refused: holds
    ':'"."""
    key, reason = refusal
    return localize(values.REFUSED).format(localize(LABELS[key]), reason.text(localize))


def content(lines):
    """The file's bytes for its lines."""
    return "".join(line + "\n" for line in lines).encode("utf-8")


def lines_of(data):
    """The lines of the file's bytes (None: no file), as the launcher reads
    them: a CR before a line feed is part of the line end."""
    if data is None:
        return list(DEFAULT)
    lines = data.decode("utf-8", "replace").split("\n")
    if not lines[-1]:
        lines.pop()   # the line feed that ends the last line
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def settings_in_use(data):
    """The add-on's own settings (ids to texts) that the file's bytes were
    written from, as far as they show; None unless it starts with "here"."""
    lines = lines_of(data)
    if not lines or lines[0] != "here":
        return None
    settings = {"port": "0", "priority": "", "options": ""}
    options = []
    pairs = zip(lines[1::2], lines[2::2])
    for flag, value in pairs:
        if flag == "-s":
            host, port = value, "0"
            if value.startswith("["):
                end = value.find("]")
                host, port = value[1:end], value[end + 2:] or "0"
            elif ":" in value:
                host, port = value.split(":", 1)
            settings.update(host=host, port=port)
        elif flag == "-p":
            settings["priority"] = value
        elif flag == "-d":
            settings["device"] = value
        elif flag == "-o":
            options.append(value)
    settings["options"] = " ".join(options)
    return settings
