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

An add-on already in the folder's addons.xml must get a greater version,
or the same version with the same zip (a run that was cut short is
completed), or nothing is written; add-ons of other ids there are kept.
Older zips stay. With --check, nothing is written: the run only says whether
VERSION (and each zip's version) could be published in the folder.

Every file is written under a temporary name (.publish-*) and renamed: the
zips first, then addons.xml and right after it its checksum, so that a
client never reads an addons.xml whose files are not there yet. A folder is
published by one run at a time (a lock on the folder). A run that was killed
can leave temporary files, or an addons.xml newer than its checksum; the
next run removes the one and writes the other again from addons.xml before
anything else. Time stamps in the zips it makes: SOURCE_DATE_EPOCH, else
2020-01-01."""

import argparse
import errno
import fcntl
import hashlib
import io
import os
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

import kodizip

# The project's one atomic file write lives with the service add-on, which
# carries it to the box.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "kodi", "resources", "lib"))
from lumacast_aml.atomicfile import AtomicFile, read_or_none, write_atomically  # noqa: E402

REPOSITORY_ID = "repository.lumacast-aml"
# The strongest digest Kodi 20 accepts in a repository's <hashes> and in the
# verify attribute of its <checksum> (md5, sha1, sha256, sha512): it refuses
# a download whose digest differs.
HASH = "sha512"
XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
ID_PATTERN = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")
# Dotted numbers without leading zeros: 01.0 would count as 1.0.
VERSION_PATTERN = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$")
TEMPORARY_PREFIX = ".publish-"
# A URL's host part: a name or a bracketed address, then the port, if any.
NETLOC_PATTERN = re.compile(r"^(\[[^\]]*\]|[^:\[\]]*)(?::(.*))?$")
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


class Busy(Refused):
    """Another run holds the folder's lock."""


def check_address(address):
    """The repository's address without a trailing slash: an http or https
    URL with a host and without query, fragment or user name."""
    if not address:
        raise Refused("no address: give the address the folder is served at (https:// recommended)")
    if not ADDRESS_PATTERN.match(address):
        raise Refused("the address {!r} holds a character a URL does not need".format(address))
    try:
        url = urllib.parse.urlsplit(address)
        netloc = NETLOC_PATTERN.match(url.netloc)
    except ValueError:
        netloc = None
    if netloc is None:
        raise Refused("the address {!r} is not an http:// or https:// URL with a host".format(address))
    if url.scheme not in ("http", "https") or not url.hostname:
        raise Refused("the address {!r} is not an http:// or https:// URL with a host".format(address))
    if url.query or url.fragment or "@" in url.netloc or address.endswith(("?", "#")):
        raise Refused("the address {!r} carries a query, a fragment or a user name".format(address))
    port = netloc.group(2)
    if port is not None and not (port.isascii() and port.isdigit() and 1 <= int(port) <= 65535):
        raise Refused("the address {!r} holds a port that is not a port (1 to 65535)".format(address))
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
                # Kodi cannot unpack an encrypted member.
                for info in archive.infolist():
                    if info.flag_bits & 0x1:
                        raise Refused("{}: {} is encrypted in the zip".format(origin, info.filename))
                try:
                    text = archive.read(top + "/addon.xml").decode("utf-8")
                except UnicodeDecodeError as error:
                    # addons.xml is UTF-8, and holds this text as it is.
                    raise Refused("{}: {}/addon.xml is not UTF-8 text ({})".format(origin, top, error)) from None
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
        except NotImplementedError as error:
            raise Refused("{}: a member is packed in a way that cannot be read ({})".format(origin, error)) from None
        # The entry in addons.xml is the add-on's own addon.xml, as written.
        self.entry = re.sub(r"^\s*<\?xml[^>]*\?>\s*", "", text).strip()

    @property
    def zip_name(self):
        return "{}-{}.zip".format(self.id, self.version)


def repository_addon(template, address, version, icon, epoch):
    """The repository add-on's zip, made from the template, its members
    stamped with epoch."""
    text = (template.replace("@ADDRESS@", _xml_text(address))
            .replace("@VERSION@", version)
            .replace("@HASH@", HASH))
    left = re.search(r"@[A-Z_]+@", text)
    if left:
        raise Refused("the repository add-on's template holds {}, which nothing fills in".format(left.group(0)))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        writer = kodizip.Writer(archive, epoch)
        writer.add_file(REPOSITORY_ID + "/addon.xml", text.encode("utf-8"))
        writer.add_file(REPOSITORY_ID + "/icon.png", icon)
    return Addon(buffer.getvalue(), "the repository add-on")


def _xml_text(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def read_folder(folder, ids=()):
    """The folder's addons.xml: (ours, others). ours holds the <addon>
    elements of the add-ons ids by id, their versions checked (of an id
    listed twice, the greater version); others the entries of every other
    id, as they stand and in their order: their versions are theirs (Kodi's
    own forms, such as 1.0.0+matrix.1, among them) and are not compared.
    Both are empty for a new or empty folder, or for one without addons.xml
    that holds only what a run publishing ids writes before addons.xml (a
    first run cut short). Any other folder without addons.xml is not a
    repository folder and is refused."""
    index = os.path.join(folder, "addons.xml")
    if not os.path.exists(index):
        ours = set(ids) | {REPOSITORY_ID, REPOSITORY_ID + ".zip"}
        if os.path.isdir(folder) and any(name not in ours and not name.startswith(TEMPORARY_PREFIX)
                                         for name in os.listdir(folder)):
            raise Refused("{} is not empty and has no addons.xml: not a repository folder".format(folder))
        return {}, []
    try:
        root = ET.parse(index).getroot()
    except ET.ParseError as error:
        raise Refused("{} does not parse ({})".format(index, error)) from None
    if root.tag != "addons":
        raise Refused("{} holds no <addons>".format(index))
    present = {}
    others = []
    for addon in root.findall("addon"):
        addon_id = addon.get("id", "")
        if addon_id not in ids:
            others.append(addon)
            continue
        version = addon.get("version", "")
        check_version(version, index)
        if addon_id in present and version_key(present[addon_id].get("version")) >= version_key(version):
            continue
        present[addon_id] = addon
    return present, others


def digest(data):
    return hashlib.new(HASH, data).hexdigest()


def write_file(path, data):
    """Writes the file under a temporary name beside it, then renames it."""
    write_atomically(path, data, 0o644, TEMPORARY_PREFIX)


def write_pair(path, data, checksum_path, checksum):
    """Writes a file and its checksum file: both under temporary names
    first, then the file renamed and right after it the checksum, so that
    the checksum is never behind the file for longer than between two
    renames (and a run that ends there is repaired by the next one)."""
    # The blocks end in reverse order: the file is renamed first, then its
    # checksum; a failure of either removes what is not renamed yet.
    with AtomicFile(checksum_path, 0o644, TEMPORARY_PREFIX) as second, \
            AtomicFile(path, 0o644, TEMPORARY_PREFIX) as first:
        first.write(data)
        second.write(checksum)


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


class Lock:
    """The folder's lock (flock on the folder itself, so that nothing is
    left behind): one run at a time. The folder is made if need be."""

    def __init__(self, folder):
        self.folder = folder
        self.handle = None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        self.handle = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            os.close(self.handle)
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise Busy("{} is being published by another run; try again when it has ended".format(
                    self.folder)) from None
            raise
        return self

    def __exit__(self, *exc):
        os.close(self.handle)   # releases the lock
        return False


def remove_leftovers(folder):
    """Removes the temporary files of runs that were killed (the lock is
    held, so no other run is writing them)."""
    for root, dirs, files in os.walk(folder):
        for name in files:
            if name.startswith(TEMPORARY_PREFIX):
                os.unlink(os.path.join(root, name))


def repair(folder, present, others):
    """Writes addons.xml's checksum again when it does not match addons.xml
    (a run killed between the two renames). addons.xml is renamed after the
    zips it lists, so it is the one to trust, once each of them is there.
    Returns what it did, or None."""
    index_path = os.path.join(folder, "addons.xml")
    if not present and not others:
        return None
    with open(index_path, "rb") as stream:
        index = stream.read()
    checksum_path = index_path + "." + HASH
    words = []
    if os.path.exists(checksum_path):
        with open(checksum_path, "rb") as stream:
            words = stream.read().split()
    if words and words[0].decode("ascii", "replace") == digest(index):
        return None
    for addon_id, element in sorted(present.items()) + [(e.get("id", ""), e) for e in others]:
        name = "{}-{}.zip".format(addon_id, element.get("version"))
        if not os.path.isfile(os.path.join(folder, addon_id, name)):
            raise Refused("{}'s checksum does not match it, and it lists {}/{}, which is not there: "
                          "not repaired".format(index_path, addon_id, name))
    write_file(checksum_path, checksum_line(index, "addons.xml"))
    return "{} did not match addons.xml (a run cut short): written again".format(checksum_path)


def check_newer(folder, present, addons, same_allowed):
    """Refuses unless each add-on is newer than the version of its id in the
    folder or, with same_allowed, that same version with the same zip (which
    completes a run that was cut short)."""
    stale = []
    for addon in addons:
        if addon.id not in present:
            continue
        there = present[addon.id].get("version")
        if version_key(addon.version) > version_key(there):
            continue
        if same_allowed and addon.version == there:
            if read_or_none(os.path.join(folder, addon.id, addon.zip_name)) == addon.data:
                continue
            stale.append("{} {} is already in {} with another zip".format(addon.id, addon.version, folder))
            continue
        stale.append("{} {} is not newer than the {} already in {}".format(
            addon.id, addon.version, there, folder))
    if stale:
        raise Refused("; ".join(stale) + " (raise the project's version, or choose another folder)")


class Planned:
    """An add-on to check against a folder without its zip (--check)."""

    def __init__(self, addon_id, version):
        self.id = addon_id
        self.version = version


def check(folder, version, zips):
    """Refuses unless the repository add-on at version, and each zip, would
    be new in the folder (a greater version); writes nothing."""
    check_version(version, "the repository add-on")
    addons = [Addon(data, origin) for origin, data in zips]
    addons.append(Planned(REPOSITORY_ID, version))
    present = read_folder(folder, [addon.id for addon in addons])[0] if os.path.isdir(folder) else {}
    check_newer(folder, present, addons, same_allowed=False)


def publish(folder, address, version, template, icon, zips, report=None):
    """Writes the add-ons into the folder; returns [(id, version)] of what it
    published. Raises Refused when it will not; a refused run writes nothing
    but what repairs a run cut short. report(text) is told of a repair."""
    address = check_address(address)
    check_version(version, "the repository add-on")
    try:
        epoch = kodizip.source_date()
    except ValueError as error:
        raise Refused(str(error)) from None
    addons = [Addon(data, origin) for origin, data in zips]
    addons.append(repository_addon(template, address, version, icon, epoch))
    ids = [addon.id for addon in addons]
    if len(set(ids)) != len(ids):
        raise Refused("an add-on id is given twice: {}".format(", ".join(sorted(ids))))

    existed = os.path.isdir(folder)
    try:
        with Lock(folder):
            present, others = read_folder(folder, ids)
            remove_leftovers(folder)
            repaired = repair(folder, present, others)
            if repaired and report:
                report(repaired)
            check_newer(folder, present, addons, same_allowed=True)
            write_addons(folder, others, addons)
    except Busy:
        raise
    except Refused:
        if not existed and os.path.isdir(folder) and not os.listdir(folder):
            os.rmdir(folder)
        raise
    return [(addon.id, addon.version) for addon in addons]


def write_addons(folder, others, addons):
    """The zips, their checksums and assets; addons.xml (the add-ons' entries
    and the others' as they stand) and its checksum; the repository add-on's
    zip at the top and the page."""
    for addon in addons:
        base = os.path.join(folder, addon.id)
        write_file(os.path.join(base, addon.zip_name), addon.data)
        write_file(os.path.join(base, addon.zip_name + "." + HASH), checksum_line(addon.data, addon.zip_name))
        for path, data in addon.assets.items():
            write_file(os.path.join(base, *path.split("/")), data)

    entries = [(element.get("id", ""), ET.tostring(element, encoding="unicode").strip())
               for element in others]
    entries += [(addon.id, addon.entry) for addon in addons]
    entries.sort(key=lambda entry: entry[0])
    index = (XML_DECLARATION + "<addons>\n"
             + "".join(entry + "\n" for _, entry in entries)
             + "</addons>\n").encode("utf-8")
    index_path = os.path.join(folder, "addons.xml")
    write_pair(index_path, index, index_path + "." + HASH, checksum_line(index, "addons.xml"))
    write_file(os.path.join(folder, REPOSITORY_ID + ".zip"), addons[-1].data)
    write_file(os.path.join(folder, "index.html"), index_page(folder).encode("utf-8"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", required=True, help="the repository folder, made or updated")
    parser.add_argument("--address", default="", help="the address the folder is served at")
    parser.add_argument("--version", required=True, help="the repository add-on's version")
    parser.add_argument("--template", help="the repository add-on's addon.xml template")
    parser.add_argument("--icon", help="the repository add-on's icon (PNG)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing: only say whether the version could be published")
    parser.add_argument("zips", nargs="*", metavar="ADDON.zip", help="an add-on to publish")
    args = parser.parse_args(argv)
    if not args.check and not (args.template and args.icon and args.zips):
        parser.error("--template, --icon and at least one ADDON.zip are needed (or --check)")
    try:
        zips = []
        for path in args.zips:
            with open(path, "rb") as stream:
                zips.append((path, stream.read()))
        if args.check:
            check(args.folder, args.version, zips)
            print("kodi-repository: {} can be published in {}".format(args.version, args.folder))
            return 0
        with open(args.template, encoding="utf-8") as stream:
            template = stream.read()
        with open(args.icon, "rb") as stream:
            icon = stream.read()
        published = publish(args.folder, args.address, args.version, template, icon, zips,
                            report=lambda text: print("kodi-repository: " + text))
    except (Refused, OSError) as error:
        print("kodi-repository: {}".format(error), file=sys.stderr)
        return 1
    for addon_id, version in published:
        print("kodi-repository: {} {} published in {}".format(addon_id, version, args.folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
