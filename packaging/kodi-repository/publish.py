#!/usr/bin/env python3
"""Writes or updates a Kodi add-on repository folder, ready for any static
web server:

  publish.py --folder DIR --address URL --version VERSION
             --template addon.xml.in --icon icon.png ADDON.zip...

The folder gets, for each add-on zip given and for the repository add-on
repository.lumacast-aml (made from the template, with the address and the
version filled in):

  <id>/<id>-<version>.zip          the add-on
  <id>/<id>-<version>.zip.sha512   its checksum, which Kodi checks on download
  <id>/<asset>                     the icon and other assets its addon.xml names
  addons.xml                       the latest version of every add-on
  addons.xml.sha512                its checksum, which Kodi checks too
  repository.lumacast-aml.zip      the repository add-on, to be installed once
  index.html                       a page linking the folder's files, which
                                   Kodi's file browser lists when the address
                                   is added as a source

An add-on already in the folder's addons.xml must get a greater version, or
nothing is written; add-ons of other ids there are kept. Older zips stay.
Every file is written under a temporary name and then renamed, addons.xml
after the zips and then its checksum, so that a client never reads an
addons.xml whose files are not there yet."""

import argparse
import hashlib
import io
import os
import re
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

REPOSITORY_ID = "repository.lumacast-aml"
# The strongest digest Kodi 20 accepts in a repository's <hashes> and in the
# verify attribute of its <checksum> (md5, sha1, sha256, sha512): it refuses
# a download whose digest differs.
HASH = "sha512"
XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
ID_PATTERN = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")
VERSION_PATTERN = re.compile(r"^[0-9]+(\.[0-9]+)*$")
# Characters an address may carry: those of a URL but a blank, a quote, <, >,
# & and the percent sign (which Kodi would not decode).
ADDRESS_PATTERN = re.compile(r"^[A-Za-z0-9._~:/?#\[\]@!$()*+,;=-]+$")
# The folder's own page, with a link to each of its files and folders (the
# text of a link its target, as in a web server's own listing): Kodi's file
# browser lists them when the address is added as a source, and takes a file
# that the listing lacks for one that is not there.
INDEX_HTML = """<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>lumacast-aml: Kodi add-on repository</title></head>
<body>
<p>The Kodi add-on repository of lumacast-aml. Install {zip} once (Add-ons,
Install from zip file); Kodi then installs and updates the service add-on from here.</p>
<ul>
{links}</ul>
</body>
</html>
"""
ASSETS = ("icon", "fanart", "banner", "clearlogo", "screenshot")


class Refused(Exception):
    """What the folder writer will not do, and why."""


def check_address(address):
    """The repository's address without a trailing slash: an http or https
    URL with a host and without query, fragment or user name."""
    if not address:
        raise Refused("no address: give the address the folder is served at (https:// recommended)")
    if not ADDRESS_PATTERN.match(address):
        raise Refused("the address {!r} holds a character a URL does not need".format(address))
    url = urllib.parse.urlsplit(address)
    if url.scheme not in ("http", "https") or not url.hostname:
        raise Refused("the address {!r} is not an http:// or https:// URL with a host".format(address))
    if url.query or url.fragment or "@" in url.netloc or address.endswith(("?", "#")):
        raise Refused("the address {!r} carries a query, a fragment or a user name".format(address))
    return address.rstrip("/")


def version_key(version):
    """Kodi's order of plain dotted versions: 1.0 and 1.0.0 are equal."""
    parts = [int(part) for part in version.split(".")]
    while len(parts) > 1 and parts[-1] == 0:
        parts.pop()
    return tuple(parts)


def check_version(version, origin):
    if not VERSION_PATTERN.match(version or ""):
        raise Refused("{}: the version {!r} is not a dotted version".format(origin, version))
    return version


def parse_addon(text, origin):
    """The <addon> element of an addon.xml text, with its id and version."""
    try:
        addon = ET.fromstring(text)
    except ET.ParseError as error:
        raise Refused("{}: addon.xml does not parse ({})".format(origin, error)) from None
    if addon.tag != "addon":
        raise Refused("{}: addon.xml holds no <addon>".format(origin))
    addon_id = addon.get("id", "")
    if not ID_PATTERN.match(addon_id):
        raise Refused("{}: the add-on id {!r} is not a plain name".format(origin, addon_id))
    check_version(addon.get("version"), origin)
    return addon


def asset_paths(addon, origin):
    """The files of the add-on's metadata assets, as paths inside its folder;
    icon.png when it names none (Kodi's fallback)."""
    paths = []
    for metadata in addon.iter("extension"):
        if metadata.get("point") not in ("xbmc.addon.metadata", "kodi.addon.metadata"):
            continue
        assets = metadata.find("assets")
        if assets is None:
            continue
        for element in assets:
            if element.tag in ASSETS and element.text and element.text.strip():
                paths.append(element.text.strip())
    if not paths:
        paths = ["icon.png"]
    for path in paths:
        parts = path.split("/")
        if path.startswith("/") or any(part in ("", ".", "..") for part in parts) or "\\" in path:
            raise Refused("{}: the asset path {!r} leaves the add-on's folder".format(origin, path))
    return paths


class Addon:
    """One add-on to publish: its zip's bytes and what its addon.xml says."""

    def __init__(self, data, origin):
        self.data = data
        self.origin = origin
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                names = archive.namelist()
                tops = {name.split("/", 1)[0] for name in names}
                if len(tops) != 1:
                    raise Refused("{}: the zip holds {} top folders, not one".format(origin, len(tops)))
                top = tops.pop()
                if top + "/addon.xml" not in names:
                    raise Refused("{}: no {}/addon.xml in the zip".format(origin, top))
                text = archive.read(top + "/addon.xml").decode("utf-8")
                self.element = parse_addon(text, origin)
                self.id = self.element.get("id")
                self.version = self.element.get("version")
                if top != self.id:
                    raise Refused("{}: the zip's folder {} is not the add-on id {}".format(origin, top, self.id))
                self.assets = {}
                for path in asset_paths(self.element, origin):
                    if top + "/" + path in names:
                        self.assets[path] = archive.read(top + "/" + path)
        except zipfile.BadZipFile as error:
            raise Refused("{}: not a zip ({})".format(origin, error)) from None
        # The entry in addons.xml is the add-on's own addon.xml, as written.
        self.entry = re.sub(r"^\s*<\?xml[^>]*\?>\s*", "", text).strip()

    @property
    def zip_name(self):
        return "{}-{}.zip".format(self.id, self.version)


def repository_addon(template, address, version, icon):
    """The repository add-on's zip, made from the template."""
    text = (template.replace("@ADDRESS@", _xml_text(address))
            .replace("@VERSION@", version)
            .replace("@HASH@", HASH))
    left = re.search(r"@[A-Z_]+@", text)
    if left:
        raise Refused("the repository add-on's template holds {}, which nothing fills in".format(left.group(0)))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        _add(archive, REPOSITORY_ID + "/addon.xml", text.encode("utf-8"))
        _add(archive, REPOSITORY_ID + "/icon.png", icon)
    return Addon(buffer.getvalue(), "the repository add-on")


def _xml_text(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _add(archive, name, data):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def read_folder(folder):
    """The <addon> elements of the folder's addons.xml by id; {} for a new or
    empty folder. A folder with files but no addons.xml is not a repository
    folder and is refused."""
    index = os.path.join(folder, "addons.xml")
    if not os.path.exists(index):
        if os.path.isdir(folder) and os.listdir(folder):
            raise Refused("{} is not empty and has no addons.xml: not a repository folder".format(folder))
        return {}
    try:
        root = ET.parse(index).getroot()
    except ET.ParseError as error:
        raise Refused("{} does not parse ({})".format(index, error)) from None
    if root.tag != "addons":
        raise Refused("{} holds no <addons>".format(index))
    present = {}
    for addon in root.findall("addon"):
        addon_id = addon.get("id", "")
        version = addon.get("version", "")
        check_version(version, index)
        if addon_id in present and version_key(present[addon_id].get("version")) >= version_key(version):
            continue
        present[addon_id] = addon
    return present


def digest(data):
    return hashlib.new(HASH, data).hexdigest()


def write_file(path, data):
    """Writes the file under a temporary name beside it, then renames it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def checksum_line(data, name):
    """A checksum file as sha512sum writes it; Kodi reads the first word."""
    return "{}  {}\n".format(digest(data), name).encode("ascii")


def index_page(folder):
    names = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(".") or name == "index.html":
            continue
        names.append(name + "/" if os.path.isdir(os.path.join(folder, name)) else name)
    links = "".join('<li><a href="{0}">{0}</a></li>\n'.format(name) for name in names)
    return INDEX_HTML.format(zip=REPOSITORY_ID + ".zip", links=links)


def publish(folder, address, version, template, icon, zips):
    """Writes the add-ons into the folder; returns [(id, version)] of what it
    published. Raises Refused, having written nothing, when it will not."""
    address = check_address(address)
    check_version(version, "the repository add-on")
    addons = [Addon(data, origin) for origin, data in zips]
    addons.append(repository_addon(template, address, version, icon))
    ids = [addon.id for addon in addons]
    if len(set(ids)) != len(ids):
        raise Refused("an add-on id is given twice: {}".format(", ".join(sorted(ids))))

    present = read_folder(folder)
    stale = []
    for addon in addons:
        if addon.id in present:
            there = present[addon.id].get("version")
            if version_key(addon.version) <= version_key(there):
                stale.append("{} {} is not newer than the {} already in {}".format(
                    addon.id, addon.version, there, folder))
    if stale:
        raise Refused("; ".join(stale) + " (raise the project's version, or choose another folder)")

    for addon in addons:
        base = os.path.join(folder, addon.id)
        write_file(os.path.join(base, addon.zip_name), addon.data)
        write_file(os.path.join(base, addon.zip_name + "." + HASH), checksum_line(addon.data, addon.zip_name))
        for path, data in addon.assets.items():
            write_file(os.path.join(base, *path.split("/")), data)

    entries = {addon_id: ET.tostring(element, encoding="unicode").strip()
               for addon_id, element in present.items()}
    for addon in addons:
        entries[addon.id] = addon.entry
    index = (XML_DECLARATION + "<addons>\n"
             + "".join(entries[addon_id] + "\n" for addon_id in sorted(entries))
             + "</addons>\n").encode("utf-8")
    write_file(os.path.join(folder, "addons.xml"), index)
    write_file(os.path.join(folder, "addons.xml." + HASH), checksum_line(index, "addons.xml"))
    write_file(os.path.join(folder, REPOSITORY_ID + ".zip"), addons[-1].data)
    write_file(os.path.join(folder, "index.html"), index_page(folder).encode("utf-8"))
    return [(addon.id, addon.version) for addon in addons]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", required=True, help="the repository folder, made or updated")
    parser.add_argument("--address", default="", help="the address the folder is served at")
    parser.add_argument("--version", required=True, help="the repository add-on's version")
    parser.add_argument("--template", required=True, help="the repository add-on's addon.xml template")
    parser.add_argument("--icon", required=True, help="the repository add-on's icon (PNG)")
    parser.add_argument("zips", nargs="+", metavar="ADDON.zip", help="an add-on to publish")
    args = parser.parse_args(argv)
    try:
        with open(args.template, encoding="utf-8") as stream:
            template = stream.read()
        with open(args.icon, "rb") as stream:
            icon = stream.read()
        zips = []
        for path in args.zips:
            with open(path, "rb") as stream:
                zips.append((path, stream.read()))
        published = publish(args.folder, args.address, args.version, template, icon, zips)
    except (Refused, OSError) as error:
        print("kodi-repository: {}".format(error), file=sys.stderr)
        return 1
    for addon_id, version in published:
        print("kodi-repository: {} {} published in {}".format(addon_id, version, args.folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
