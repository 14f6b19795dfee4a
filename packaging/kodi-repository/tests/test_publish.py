"""The repository folder writer (publish.py): a fresh folder, a newer
version added to it, the same version again completing, what it refuses (an
older version, the same version with another zip, no or a malformed
address, a folder that is not a repository, a broken zip, an addon.xml that
is not UTF-8, an encrypted member) without writing anything, other add-ons'
entries kept as they stand whatever their version form, and the checksums Kodi checks; a run killed at each of its writes
and then run again, two runs at once, and the zips it makes, the same bytes
every time."""

import fcntl
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

import kodizip  # the writers, on PYTHONPATH (for the runs below too)
import publish

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

TEMPLATE_PATH = os.path.join(SOURCE, "addon.xml.in")
with open(TEMPLATE_PATH, encoding="utf-8") as _stream:
    TEMPLATE = _stream.read()
ADDRESS = "http://127.0.0.1:8080/lumacast"
ICON = b"\x89PNG\r\n\x1a\nrepository icon"
SERVICE = "service.lumacast-aml"
REPOSITORY = "repository.lumacast-aml"


def addon_zip(version, addon_id=SERVICE, icon=b"\x89PNG\r\n\x1a\nservice icon", assets=True,
              top=None, extra=()):
    """A small add-on zip as the kodi-addon target lays it out: addon.xml
    naming resources/icon.png, the icon, a file of code."""
    top = top or addon_id
    asset_xml = "<assets><icon>resources/icon.png</icon></assets>" if assets else ""
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<addon id="{}" name="n" version="{}" provider-name="p">\n'
           '  <extension point="xbmc.service" library="default.py"/>\n'
           '  <extension point="xbmc.addon.metadata"><platform>linux</platform>{}</extension>\n'
           '</addon>\n').format(addon_id, version, asset_xml)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        writer = kodizip.Writer(archive, kodizip.FALLBACK_EPOCH)
        writer.add_file(top + "/addon.xml", xml.encode())
        writer.add_file(top + "/default.py", "# version {}\n".format(version).encode())
        writer.add_file(top + "/resources/icon.png", icon)
        for name, data in extra:
            writer.add_file(name, data)
    return buffer.getvalue()


def sha512(data):
    return hashlib.sha512(data).hexdigest()


def snapshot(folder):
    """Every file of the folder with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as stream:
                files[os.path.relpath(path, folder)] = stream.read()
    return files


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.folder = os.path.join(self.dir, "repo")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def publish(self, version, zips=None, address=ADDRESS, template=TEMPLATE):
        if zips is None:
            zips = [("service.zip", addon_zip(version))]
        return publish.publish(self.folder, address, version, template, ICON, zips)

    def read(self, *path):
        with open(os.path.join(self.folder, *path), "rb") as stream:
            return stream.read()

    def index(self):
        root = ET.fromstring(self.read("addons.xml"))
        return {addon.get("id"): addon for addon in root.findall("addon")}

    def refused(self, text, *args, **kwargs):
        """Publishing with the arguments is refused with a message holding
        text, and the folder is left as it was."""
        before = snapshot(self.folder) if os.path.isdir(self.folder) else None
        with self.assertRaises(publish.Refused) as caught:
            self.publish(*args, **kwargs)
        self.assertIn(text, str(caught.exception))
        after = snapshot(self.folder) if os.path.isdir(self.folder) else None
        self.assertEqual(before, after)


class FreshFolder(Folder):
    def test_the_layout_of_kodis_repositories(self):
        published = self.publish("0.1.0")
        self.assertEqual(published, [(SERVICE, "0.1.0"), (REPOSITORY, "0.1.0")])
        self.assertEqual(sorted(snapshot(self.folder)), sorted([
            "addons.xml", "addons.xml.sha512", REPOSITORY + ".zip", "index.html",
            SERVICE + "/service.lumacast-aml-0.1.0.zip",
            SERVICE + "/service.lumacast-aml-0.1.0.zip.sha512",
            SERVICE + "/resources/icon.png",
            REPOSITORY + "/repository.lumacast-aml-0.1.0.zip",
            REPOSITORY + "/repository.lumacast-aml-0.1.0.zip.sha512",
            REPOSITORY + "/icon.png",
        ]))
        self.assertEqual(self.read(SERVICE, "service.lumacast-aml-0.1.0.zip"), addon_zip("0.1.0"))
        self.assertEqual(self.read(SERVICE, "resources", "icon.png"), b"\x89PNG\r\n\x1a\nservice icon")
        self.assertEqual(self.read(REPOSITORY, "icon.png"), ICON)
        self.assertEqual(self.read(REPOSITORY + ".zip"),
                         self.read(REPOSITORY, "repository.lumacast-aml-0.1.0.zip"))
        # The page links every file and folder (Kodi's file browser lists a
        # link whose text is its target, and takes the others for missing).
        page = self.read("index.html").decode()
        self.assertEqual(re.findall(r'<a href="([^"]+)">([^<]+)</a>', page), [
            (name, name) for name in ("addons.xml", "addons.xml.sha512", REPOSITORY + "/",
                                      REPOSITORY + ".zip", SERVICE + "/")])
        for path in snapshot(self.folder):
            self.assertEqual(os.stat(os.path.join(self.folder, path)).st_mode & 0o777, 0o644, path)

    def test_addons_xml_holds_each_addon_xml_as_written(self):
        self.publish("0.1.0")
        index = self.index()
        self.assertEqual(sorted(index), [REPOSITORY, SERVICE])
        self.assertEqual(index[SERVICE].get("version"), "0.1.0")
        self.assertEqual(index[SERVICE].find("extension").get("point"), "xbmc.service")
        self.assertTrue(self.read("addons.xml").startswith(b'<?xml version="1.0" encoding="UTF-8"'))

    def test_the_repository_add_on_points_at_the_address_with_sha512(self):
        self.publish("0.1.0", address=ADDRESS + "/")   # the trailing slash is dropped
        with zipfile.ZipFile(io.BytesIO(self.read(REPOSITORY + ".zip"))) as archive:
            self.assertEqual(sorted(archive.namelist()), [REPOSITORY + "/addon.xml", REPOSITORY + "/icon.png"])
            self.assertEqual(archive.read(REPOSITORY + "/icon.png"), ICON)
            text = archive.read(REPOSITORY + "/addon.xml").decode()
        addon = ET.fromstring(text)
        self.assertEqual((addon.get("id"), addon.get("version")), (REPOSITORY, "0.1.0"))
        directory = addon.find("extension[@point='xbmc.addon.repository']/dir")
        self.assertEqual(directory.findtext("info"), ADDRESS + "/addons.xml")
        self.assertEqual(directory.findtext("checksum"), ADDRESS + "/addons.xml.sha512")
        self.assertEqual(directory.find("checksum").get("verify"), "sha512")
        self.assertEqual(directory.findtext("datadir"), ADDRESS)
        self.assertEqual(directory.findtext("artdir"), ADDRESS)
        self.assertEqual(directory.findtext("hashes"), "sha512")
        self.assertNotIn("@", text.replace("127.0.0.1:8080", ""))
        # The entry in addons.xml is the same addon.xml.
        self.assertEqual(self.index()[REPOSITORY].find("extension/dir/info").text, ADDRESS + "/addons.xml")

    def test_each_checksum_is_the_sha512_of_its_file_in_sha512sums_form(self):
        self.publish("0.1.0")
        for path, name in (("addons.xml", "addons.xml"),
                           (SERVICE + "/service.lumacast-aml-0.1.0.zip", "service.lumacast-aml-0.1.0.zip"),
                           (REPOSITORY + "/repository.lumacast-aml-0.1.0.zip", "repository.lumacast-aml-0.1.0.zip")):
            line = self.read(path + ".sha512").decode("ascii")
            self.assertEqual(line, "{}  {}\n".format(sha512(self.read(path)), name))

    def test_an_add_on_without_assets_gets_its_icon_png(self):
        data = addon_zip("1.0.0", "script.other", assets=False, extra=[("script.other/icon.png", b"top icon")])
        self.publish("0.1.0", zips=[("other.zip", data)])
        self.assertEqual(self.read("script.other", "icon.png"), b"top icon")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "script.other", "resources")))

    def test_an_empty_folder_is_taken(self):
        os.makedirs(self.folder)
        self.publish("0.1.0")
        self.assertIn(SERVICE, self.index())


class AddingToAFolder(Folder):
    def test_a_newer_version_replaces_the_entries_and_keeps_the_old_zips(self):
        self.publish("0.1.0")
        old_zip = self.read(SERVICE, "service.lumacast-aml-0.1.0.zip")
        self.publish("0.2.0", zips=[("s.zip", addon_zip("0.2.0", icon=b"new icon"))])
        index = self.index()
        self.assertEqual({i: a.get("version") for i, a in index.items()}, {SERVICE: "0.2.0", REPOSITORY: "0.2.0"})
        self.assertEqual(self.read(SERVICE, "service.lumacast-aml-0.1.0.zip"), old_zip)
        self.assertEqual(self.read(SERVICE, "service.lumacast-aml-0.2.0.zip"), addon_zip("0.2.0", icon=b"new icon"))
        self.assertEqual(self.read(SERVICE, "resources", "icon.png"), b"new icon")
        self.assertEqual(self.read("addons.xml.sha512").split()[0].decode(), sha512(self.read("addons.xml")))
        self.assertEqual(self.read(REPOSITORY + ".zip"),
                         self.read(REPOSITORY, "repository.lumacast-aml-0.2.0.zip"))
        self.assertEqual([n for n in snapshot(self.folder) if ".publish-" in n], [])

    def test_versions_compare_by_number_and_other_add_ons_are_kept(self):
        self.publish("0.1.9", zips=[("s.zip", addon_zip("0.1.9")),
                                    ("o.zip", addon_zip("3.0", "script.other"))])
        self.publish("0.1.10")
        index = self.index()
        self.assertEqual(index[SERVICE].get("version"), "0.1.10")
        self.assertEqual(index["script.other"].get("version"), "3.0")

    def test_other_add_ons_entries_stay_as_they_stand_whatever_their_versions(self):
        # Entries of other add-ons, as another tool wrote them: Kodi's own
        # version forms, an id listed twice. Only the add-ons published are
        # checked and replaced.
        self.publish("0.1.0")
        foreign = ['<addon id="plugin.other" version="1.0.0+matrix.1" name="o"/>',
                   '<addon id="plugin.other" version="1.0.0+nexus.1" name="o"/>',
                   '<addon id="script.beta" version="2.0~beta3" name="b"><extension point="x"/></addon>']
        index = self.read("addons.xml").decode().replace("<addons>\n", "<addons>\n" + "\n".join(foreign) + "\n")
        with open(os.path.join(self.folder, "addons.xml"), "w") as stream:
            stream.write(index)
        for entry in foreign:
            addon_id, version = re.search(r'id="([^"]+)" version="([^"]+)"', entry).groups()
            os.makedirs(os.path.join(self.folder, addon_id), exist_ok=True)
            with open(os.path.join(self.folder, addon_id, "{}-{}.zip".format(addon_id, version)), "wb") as stream:
                stream.write(b"theirs")
        publish.check(self.folder, "0.2.0", [("s.zip", addon_zip("0.2.0"))])
        self.publish("0.2.0")
        text = self.read("addons.xml").decode()
        entries = [ET.canonicalize(ET.tostring(e)) for e in ET.fromstring(text) if e.get("id") not in (SERVICE, REPOSITORY)]
        self.assertEqual(entries, [ET.canonicalize(entry) for entry in foreign])
        self.assertEqual(self.index()[SERVICE].get("version"), "0.2.0")
        self.assertEqual(self.read("addons.xml.sha512").split()[0].decode(), sha512(self.read("addons.xml")))
        # Our own versions are still checked.
        with open(os.path.join(self.folder, "addons.xml"), "w") as stream:
            stream.write(text.replace('version="0.2.0"', 'version="0.2.0+matrix.1"', 1))
        self.refused("is not a dotted version", "0.3.0")

    def test_a_version_not_greater_than_the_one_there_is_refused(self):
        self.publish("1.2.0")
        for version in ("1.2", "1.2.0.0", "1.1.9", "0.9.0"):
            with self.subTest(version=version):
                self.refused("not newer than the 1.2.0 already in", version)

    def test_the_same_version_with_the_same_zip_again_completes_and_changes_nothing(self):
        self.publish("1.2.0")
        before = snapshot(self.folder)
        self.assertEqual(self.publish("1.2.0"), [(SERVICE, "1.2.0"), (REPOSITORY, "1.2.0")])
        self.assertEqual(snapshot(self.folder), before)

    def test_the_same_version_with_another_zip_is_refused(self):
        self.publish("1.2.0")
        self.refused(SERVICE + " 1.2.0 is already in", "1.2.0", zips=[("s.zip", addon_zip("1.2.0", icon=b"other"))])
        self.refused(REPOSITORY + " 1.2.0 is already in", "1.2.0", address="http://127.0.0.1:8081/lumacast")

    def test_the_repository_add_on_alone_not_newer_is_refused_too(self):
        self.publish("1.0.0")
        self.refused(REPOSITORY + " 0.9.0 is not newer", "0.9.0", zips=[("s.zip", addon_zip("2.0.0"))])
        # The same repository add-on again, with a newer service add-on.
        self.publish("1.0.0", zips=[("s.zip", addon_zip("2.0.0"))])
        self.assertEqual({i: a.get("version") for i, a in self.index().items()}, {SERVICE: "2.0.0", REPOSITORY: "1.0.0"})

    def test_a_folder_with_files_but_no_addons_xml_is_refused(self):
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "notes.txt"), "w") as stream:
            stream.write("not a repository\n")
        self.refused("not a repository folder", "0.1.0")


class Refusals(Folder):
    def test_no_or_a_malformed_address_is_refused_before_anything_is_written(self):
        cases = {
            "": "no address",
            "127.0.0.1/repo": "not an http:// or https:// URL",
            "ftp://127.0.0.1/repo": "not an http:// or https:// URL",
            "http://": "not an http:// or https:// URL",
            "http://127.0.0.1/a b": "holds a character",
            'http://127.0.0.1/"x': "holds a character",
            "http://127.0.0.1/<x>": "holds a character",
            "http://127.0.0.1/x&y": "holds a character",
            "http://127.0.0.1/%2e%2e": "holds a character",
            "http://127.0.0.1/\nx": "holds a character",
            "http://127.0.0.1/repo?x=1": "query, a fragment or a user name",
            "http://127.0.0.1/repo#x": "query, a fragment or a user name",
            "http://user@127.0.0.1/repo": "query, a fragment or a user name",
            "http://127.0.0.1:99999/repo": "a port that is not a port",
            "http://127.0.0.1:abc/repo": "a port that is not a port",
            "http://127.0.0.1:0/repo": "a port that is not a port",
            "http://127.0.0.1:+80/repo": "a port that is not a port",
            "http://127.0.0.1:/repo": "a port that is not a port",
            "http://[::1:8080/repo": "not an http:// or https:// URL",
        }
        for address, text in cases.items():
            with self.subTest(address=address):
                self.refused(text, "0.1.0", address=address)
                self.assertFalse(os.path.exists(self.folder))

    def test_zips_that_are_not_one_add_on_are_refused(self):
        cases = [
            ("not a zip", b"PK but no zip"),
            ("top folders, not one", addon_zip("1.0.0", extra=[("other/file", b"x")])),
            ("is not the add-on id", addon_zip("1.0.0", top="service.renamed")),
            ("no service.lumacast-aml/addon.xml", zipfile_with({SERVICE + "/default.py": b""})),
            ("is not a plain name", addon_zip("1.0.0", addon_id="../x", top="x")),
            ("is not a dotted version", addon_zip("1.0.0-beta")),
            ("leaves the add-on's folder", zipfile_with({SERVICE + "/addon.xml": (
                '<addon id="{}" version="1.0.0"><extension point="xbmc.addon.metadata">'
                '<assets><icon>../../icon.png</icon></assets></extension></addon>').format(SERVICE)})),
            ("addon.xml is not UTF-8 text", zipfile_with({SERVICE + "/addon.xml": (
                '<?xml version="1.0" encoding="ISO-8859-1"?>\n'
                '<addon id="{}" name="Lumi\xe8re" version="1.0.0"/>'.format(SERVICE)).encode("latin-1")})),
            ("default.py is encrypted in the zip", zipfile_with(
                {SERVICE + "/addon.xml": addon_xml("1.0.0"), SERVICE + "/default.py": b"x"},
                encrypted={SERVICE + "/default.py"})),
            ("addon.xml is encrypted in the zip", zipfile_with(
                {SERVICE + "/addon.xml": addon_xml("1.0.0")}, encrypted={SERVICE + "/addon.xml"})),
            ("given twice", None),
        ]
        for text, data in cases:
            with self.subTest(case=text):
                zips = [("a.zip", data)] if data else [("a.zip", addon_zip("1.0.0")), ("b.zip", addon_zip("1.0.1"))]
                self.refused(text, "0.1.0", zips=zips)
                self.assertFalse(os.path.exists(self.folder))

    def test_versions_with_a_leading_zero_are_refused(self):
        for version in ("01.0", "1.00", "0.01.0", "007"):
            with self.subTest(version=version):
                self.refused("is not a dotted version", version)
                self.refused("is not a dotted version", "0.1.0", zips=[("s.zip", addon_zip(version))])
                self.assertFalse(os.path.exists(self.folder))
        self.publish("0.0.10")   # a lone zero is a number
        self.assertEqual(self.index()[SERVICE].get("version"), "0.0.10")

    def test_a_template_with_an_unfilled_name_is_refused(self):
        self.refused("@PROVIDER@", "0.1.0", template=TEMPLATE.replace("lumacast-aml maintainers", "@PROVIDER@"))


def zipfile_with(files, encrypted=()):
    """A zip of the files; the members named in encrypted are marked so
    (the flag a zip tool sets with a password)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    data = bytearray(buffer.getvalue())
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as archive:
        infos = archive.infolist()
    central = data.index(b"PK\x01\x02")
    for info in infos:
        # Bit 0 of the flags, in the local and in the central header.
        if info.filename in encrypted:
            data[info.header_offset + 6] |= 0x1
            data[central + 8] |= 0x1
        central += 46 + len(info.filename.encode()) + len(info.extra) + len(info.comment)
    return bytes(data)


def addon_xml(version, addon_id=SERVICE):
    return '<addon id="{}" name="n" version="{}"/>'.format(addon_id, version).encode()


class CommandLine(Folder):
    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        saved = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = out, err
        try:
            status = publish.main(list(args))
        finally:
            sys.stdout, sys.stderr = saved
        return status, out.getvalue(), err.getvalue()

    def test_publishes_and_refuses_with_a_message_and_status_1(self):
        zip_path = os.path.join(self.dir, "service.zip")
        icon_path = os.path.join(self.dir, "icon.png")
        with open(zip_path, "wb") as stream:
            stream.write(addon_zip("0.3.0"))
        with open(icon_path, "wb") as stream:
            stream.write(ICON)
        common = ["--folder", self.folder, "--version", "0.3.0", "--template", TEMPLATE_PATH, "--icon", icon_path]
        status, _, err = self.run_main(*common, zip_path)
        self.assertEqual((status, err), (1, "kodi-repository: no address: give the address the folder is "
                                            "served at (https:// recommended)\n"))
        self.assertFalse(os.path.exists(self.folder))
        status, out, _ = self.run_main(*common, "--address", ADDRESS, zip_path)
        self.assertEqual(status, 0)
        self.assertIn("service.lumacast-aml 0.3.0 published in", out)
        status, out, _ = self.run_main(*common, "--address", ADDRESS, zip_path)
        self.assertEqual(status, 0)   # the same again: completed, nothing changed
        old_path = os.path.join(self.dir, "old.zip")
        with open(old_path, "wb") as stream:
            stream.write(addon_zip("0.2.0"))
        status, _, err = self.run_main(*common, "--address", ADDRESS, old_path)
        self.assertEqual(status, 1)
        self.assertIn(SERVICE + " 0.2.0 is not newer than the 0.3.0 already in", err)
        status, _, err = self.run_main(*common, "--address", ADDRESS, os.path.join(self.dir, "missing.zip"))
        self.assertEqual(status, 1)
        self.assertIn("missing.zip", err)


    def test_check_says_whether_a_version_is_new_and_writes_nothing(self):
        status, out, _ = self.run_main("--check", "--folder", self.folder, "--version", "0.3.0")
        self.assertEqual((status, out), (0, "kodi-repository: 0.3.0 can be published in {}\n".format(self.folder)))
        self.assertFalse(os.path.exists(self.folder))
        publish.publish(self.folder, ADDRESS, "0.3.0", TEMPLATE, ICON, [("s.zip", addon_zip("0.3.0"))])
        before = snapshot(self.folder)
        for version, expected in (("0.3.0", "not newer than the 0.3.0 already in"),
                                  ("0.2.9", "not newer than the 0.3.0 already in"),
                                  ("03.1", "is not a dotted version"), ("0.3.1", None)):
            with self.subTest(version=version):
                status, _, err = self.run_main("--check", "--folder", self.folder, "--version", version)
                self.assertEqual(status, 1 if expected else 0, err)
                self.assertIn(expected or "", err)
        self.assertEqual(snapshot(self.folder), before)

    def test_a_second_run_while_one_holds_the_folder_is_refused_with_a_message(self):
        publish.publish(self.folder, ADDRESS, "0.3.0", TEMPLATE, ICON, [("s.zip", addon_zip("0.3.0"))])
        before = snapshot(self.folder)
        zip_path = os.path.join(self.dir, "service.zip")
        with open(zip_path, "wb") as stream:
            stream.write(addon_zip("0.4.0"))
        icon_path = os.path.join(self.dir, "icon.png")
        with open(icon_path, "wb") as stream:
            stream.write(ICON)
        handle = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(handle, fcntl.LOCK_EX)
            status, _, err = self.run_main("--folder", self.folder, "--address", ADDRESS, "--version", "0.4.0",
                                           "--template", TEMPLATE_PATH, "--icon", icon_path, zip_path)
        finally:
            os.close(handle)
        self.assertEqual((status, err), (1, "kodi-repository: {} is being published by another run; try again "
                                            "when it has ended\n".format(self.folder)))
        self.assertEqual(snapshot(self.folder), before)


def kodi_accepts(test, folder, version):
    """The folder is one Kodi takes, listing the service and the repository
    add-on at version: addons.xml parses and matches its checksum, every zip
    it lists is there and matches its checksum, the repository add-on's zip
    at the top is that version's, and no temporary file is left."""
    files = snapshot(folder)
    test.assertEqual([name for name in files if os.path.basename(name).startswith(".")], [])
    index = files["addons.xml"]
    test.assertEqual(files["addons.xml.sha512"].split()[0].decode(), sha512(index))
    listed = {addon.get("id"): addon.get("version") for addon in ET.fromstring(index).findall("addon")}
    test.assertEqual(listed, {SERVICE: version, REPOSITORY: version})
    for addon_id, listed_version in listed.items():
        name = "{}/{}-{}.zip".format(addon_id, addon_id, listed_version)
        test.assertEqual(files[name + ".sha512"].split()[0].decode(), sha512(files[name]), name)
    test.assertEqual(files[REPOSITORY + ".zip"], files["{0}/{0}-{1}.zip".format(REPOSITORY, version)])


# Runs publish.py's main with os.replace and tempfile.mkstemp counted: at
# the KILL_AT-th call (each file's temporary made, each rename) the process
# kills itself with SIGKILL, so that nothing of its own clean-up runs. At
# the end it says how many calls there were.
KILLING_RUN = """
import atexit, os, signal, sys, tempfile
import publish
kill_at = int(os.environ.get("KILL_AT", "0"))
calls = [0]
def counted(real):
    def call(*args, **kwargs):
        calls[0] += 1
        if calls[0] == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)
        return real(*args, **kwargs)
    return call
os.replace = counted(os.replace)
tempfile.mkstemp = counted(tempfile.mkstemp)
atexit.register(lambda: sys.stderr.write("calls {}\\n".format(calls[0])))
sys.exit(publish.main(sys.argv[1:]))
"""


class Interrupted(Folder):
    def setUp(self):
        super().setUp()
        self.icon_path = os.path.join(self.dir, "icon.png")
        with open(self.icon_path, "wb") as stream:
            stream.write(ICON)

    def run_publish(self, version, kill_at=0):
        zip_path = os.path.join(self.dir, "service-{}.zip".format(version))
        with open(zip_path, "wb") as stream:
            stream.write(addon_zip(version))
        return subprocess.run(
            [sys.executable, "-c", KILLING_RUN, "--folder", self.folder, "--address", ADDRESS,
             "--version", version, "--template", TEMPLATE_PATH, "--icon", self.icon_path, zip_path],
            env=dict(os.environ, KILL_AT=str(kill_at)), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True)

    def steps(self, version):
        """How many counted calls a whole run of version makes."""
        run = self.run_publish(version)
        self.assertEqual(run.returncode, 0, run.stderr)
        return int(re.search(r"calls (\d+)", run.stderr).group(1))

    def test_a_run_killed_at_each_write_and_run_again_leaves_a_folder_kodi_accepts(self):
        self.publish("0.1.0")
        kodi_accepts(self, self.folder, "0.1.0")
        start = snapshot(self.folder)
        count = self.steps("0.2.0")
        self.assertGreaterEqual(count, 20)
        for first, second in (("0.1.0", "0.2.0"), (None, "0.1.0")):
            for kill_at in range(1, count + 1):
                with self.subTest(before=first, version=second, kill_at=kill_at):
                    shutil.rmtree(self.folder)
                    if first:
                        os.makedirs(self.folder)
                        for name, data in start.items():
                            os.makedirs(os.path.dirname(os.path.join(self.folder, name)), exist_ok=True)
                            with open(os.path.join(self.folder, name), "wb") as stream:
                                stream.write(data)
                    killed = self.run_publish(second, kill_at)
                    self.assertEqual(killed.returncode, -9, killed.stderr)
                    again = self.run_publish(second)
                    self.assertEqual(again.returncode, 0, again.stderr)
                    kodi_accepts(self, self.folder, second)
                    self.assertEqual(self.run_publish(second).returncode, 0)

    def test_an_addons_xml_ahead_of_its_checksum_is_repaired_before_anything_else(self):
        self.publish("0.1.0")
        with open(os.path.join(self.folder, "addons.xml.sha512"), "w") as stream:
            stream.write("0" * 128 + "  addons.xml\n")
        run = self.run_publish("0.1.0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("addons.xml.sha512 did not match addons.xml (a run cut short): written again", run.stdout)
        kodi_accepts(self, self.folder, "0.1.0")
        # Not when a zip it lists is missing: that is no interrupted run.
        os.unlink(os.path.join(self.folder, SERVICE, "service.lumacast-aml-0.1.0.zip"))
        with open(os.path.join(self.folder, "addons.xml.sha512"), "w") as stream:
            stream.write("0" * 128 + "  addons.xml\n")
        run = self.run_publish("0.2.0")
        self.assertEqual(run.returncode, 1)
        self.assertIn("service.lumacast-aml-0.1.0.zip, which is not there: not repaired", run.stderr)

    def test_two_runs_at_once_leave_a_folder_kodi_accepts(self):
        self.publish("0.1.0")
        for round_ in range(5):
            with self.subTest(round=round_):
                version = "0.2.{}".format(round_)
                zip_path = os.path.join(self.dir, "service-{}.zip".format(version))
                with open(zip_path, "wb") as stream:
                    stream.write(addon_zip(version))
                command = [sys.executable, os.path.join(SOURCE, "publish.py"), "--folder", self.folder,
                           "--address", ADDRESS, "--version", version, "--template", TEMPLATE_PATH,
                           "--icon", self.icon_path, zip_path]
                runs = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         universal_newlines=True) for _ in range(2)]
                results = [(run.wait(), run.stderr.read()) for run in runs]
                for run in runs:
                    run.stdout.close()
                    run.stderr.close()
                self.assertIn(0, [status for status, _ in results], results)
                for status, err in results:
                    if status:
                        self.assertIn("is being published by another run", err)
                kodi_accepts(self, self.folder, version)


class SameBytes(unittest.TestCase):
    def test_a_tree_packs_into_the_same_bytes_whenever_and_wherever(self):
        """The same files made in another order, with other modes and times,
        in another folder; no member with an execute bit, as Kodi installs
        them."""
        zips = []
        for order, modes, mtime in ((("b", "a", "bin/run"), (0o700, 0o600, 0o700), 1),
                                    (("bin/run", "a", "b"), (0o775, 0o664, 0o755), 2000000000)):
            stage = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, stage)
            os.makedirs(os.path.join(stage, "service.x", "bin"))
            for name, mode in zip(order, modes):
                path = os.path.join(stage, "service.x", name)
                with open(path, "w") as stream:
                    stream.write(name)
                os.chmod(path, mode)
                os.utime(path, (mtime, mtime))
            output = os.path.join(stage, "out.zip")
            environ = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
            subprocess.run([sys.executable, os.path.join(SOURCE, "kodizip.py"), stage, "service.x", output],
                           env=environ, check=True)
            with open(output, "rb") as stream:
                zips.append(stream.read())
        self.assertEqual(zips[0], zips[1])
        with zipfile.ZipFile(io.BytesIO(zips[0])) as archive:
            self.assertEqual([(i.filename, i.external_attr >> 16, i.date_time) for i in archive.infolist()], [
                ("service.x/", 0o40755, (2023, 11, 14, 22, 13, 20)),
                ("service.x/a", 0o100644, (2023, 11, 14, 22, 13, 20)),
                ("service.x/b", 0o100644, (2023, 11, 14, 22, 13, 20)),
                ("service.x/bin/", 0o40755, (2023, 11, 14, 22, 13, 20)),
                ("service.x/bin/run", 0o100644, (2023, 11, 14, 22, 13, 20)),
            ])
            self.assertEqual([i.extra for i in archive.infolist()], [b""] * 5)

    def test_the_repository_add_on_is_the_same_bytes_at_another_time(self):
        made = [publish.repository_addon(TEMPLATE, ADDRESS, "1.0.0", ICON, kodizip.FALLBACK_EPOCH).data
                for _ in range(2)]
        self.assertEqual(made[0], made[1])
        for value, epoch in (("", kodizip.FALLBACK_EPOCH), ("1700000000", 1700000000)):
            self.assertEqual(kodizip.source_date({"SOURCE_DATE_EPOCH": value}), epoch)
        for value in ("17e8", "-1", " 1", "١٢"):
            with self.assertRaises(ValueError):
                kodizip.source_date({"SOURCE_DATE_EPOCH": value})


if __name__ == "__main__":
    unittest.main()
