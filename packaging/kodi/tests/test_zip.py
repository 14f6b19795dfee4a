"""service.lumacast-aml-<version>.zip as the kodi-addon target writes it:
its layout and modes, addon.xml, the two daemons, and that its files are the
ones the other tests check in the laid-out tree."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

from lumacast_testing import addontree, ctest, sourcetree

ZIP = os.environ.get("KODI_ADDON_ZIP", "")
VERSION = os.environ.get("KODI_ADDON_VERSION", "")
READELF = ctest.tool("READELF")
TOP = addontree.ADDON_ID + "/"

# Every file of the add-on, with its mode; LICENSE.txt when the tree has a LICENSE.
FILES = {
    "addon.xml": 0o644,
    "default.py": 0o644,
    "bin/lumacast-aml": 0o755,
    "bin/lumacast-aml.aarch64": 0o755,
    "bin/lumacast-aml.arm": 0o755,
    "bin/start-imported.sh": 0o755,
    "lib/README": 0o644,
    "system.d/service.lumacast-aml.service": 0o644,
    "resources/icon.png": 0o644,
    "resources/screenshot-settings.png": 0o644,
    "resources/settings.xml": 0o644,
    "resources/language/resource.language.en_gb/strings.po": 0o644,
}
MODULES = ("__init__", "arguments", "atomicfile", "kodi", "library", "ownerstatus", "preview", "service", "statusview",
           "values")
FILES.update({"resources/lib/lumacast_aml/{}.py".format(name): 0o644 for name in MODULES})
LICENSE = sourcetree.path("LICENSE")
# The files the tree of the other tests has too (it has the build machine's
# daemon and no icon).
SHARED_WITH_TREE = ("addon.xml", "default.py", "bin/lumacast-aml", "bin/start-imported.sh", "lib/README",
                    "system.d/service.lumacast-aml.service", "resources/settings.xml",
                    "resources/language/resource.language.en_gb/strings.po",
                    "resources/screenshot-settings.png") + tuple(
                        "resources/lib/lumacast_aml/{}.py".format(name) for name in MODULES)


def stale():
    """The tree's file that is newer than the zip (the tree keeps the times
    of its sources), or None: a zip made before a source changed is not
    tested against it until the kodi-addon target has made it again."""
    made = os.stat(ZIP).st_mtime
    for name in SHARED_WITH_TREE:
        if os.stat(os.path.join(addontree.tree(), name)).st_mtime > made:
            return name
    return None


class ZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(ZIP)
        cls.dir = tempfile.mkdtemp()
        cls.zip.extractall(cls.dir)
        cls.tree = os.path.join(cls.dir, addontree.ADDON_ID)

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        shutil.rmtree(cls.dir)

    def data(self, name):
        return self.zip.read(TOP + name)

    def test_the_name_carries_the_projects_version(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        self.assertEqual(os.path.basename(ZIP), "service.lumacast-aml-{}.zip".format(VERSION))

    def test_one_top_folder_with_exactly_the_add_ons_files_and_their_modes(self):
        expected = dict(FILES)
        if os.path.exists(LICENSE):
            expected["LICENSE.txt"] = 0o644
        files = {}
        for info in self.zip.infolist():
            self.assertTrue(info.filename.startswith(TOP), info.filename)
            mode = info.external_attr >> 16
            if not info.is_dir():
                self.assertTrue(stat.S_ISREG(mode), info.filename)
                files[info.filename[len(TOP):]] = stat.S_IMODE(mode)
        self.assertEqual(files, expected)

    def test_addon_xml(self):
        root = ET.fromstring(self.data("addon.xml"))
        self.assertEqual(root.tag, "addon")
        self.assertEqual(root.get("id"), "service.lumacast-aml")
        self.assertEqual(root.get("version"), VERSION)
        self.assertEqual(root.get("name"), "lumacast-aml")
        self.assertTrue(root.get("provider-name"))
        imports = {i.get("addon"): i.get("version") for i in root.findall("requires/import")}
        self.assertEqual(imports, {"xbmc.python": "3.0.1"})
        service = root.findall("extension[@point='xbmc.service']")
        self.assertEqual([e.get("library") for e in service], ["default.py"])
        metadata = root.findall("extension[@point='xbmc.addon.metadata']")
        self.assertEqual(len(metadata), 1)
        meta = metadata[0]
        self.assertEqual(meta.findtext("platform"), "linux")
        self.assertEqual(meta.findtext("license"), "GPL-2.0-or-later")
        for field in ("summary", "description", "news"):
            self.assertTrue((meta.findtext(field) or "").strip(), field)
        # The source's address only where the build was given one.
        for source in meta.findall("source"):
            self.assertRegex(source.text or "", r"^https?://[^\s<>]+$")
        self.assertIn(VERSION, meta.findtext("news"))
        self.assertEqual(meta.findtext("assets/icon"), "resources/icon.png")
        # Each screenshot the information page shows is in the zip, a PNG.
        screenshots = [e.text for e in meta.findall("assets/screenshot")]
        self.assertEqual(screenshots, ["resources/screenshot-settings.png"])
        for name in screenshots:
            self.assertEqual(self.data(name)[:8], b"\x89PNG\r\n\x1a\n")
        description = meta.findtext("description")
        self.assertIn("CoreELEC 20 and later", description)
        self.assertIn("LibreELEC's Amlogic images run a mainline kernel", description)

    def test_the_icon_is_a_256_pixel_square_png(self):
        png = self.data("resources/icon.png")
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")), (256, 256))

    def test_the_daemons_are_stripped_release_builds_of_each_userland(self):
        if not READELF:
            self.skipTest("no readelf")
        cases = [("aarch64", "AArch64", "ELF64", "/lib/ld-linux-aarch64.so.1"),
                 ("arm", "ARM", "ELF32", "/lib/ld-linux-armhf.so.3")]
        for arch, machine, elf_class, loader in cases:
            with self.subTest(arch=arch):
                daemon = os.path.join(self.tree, "bin", "lumacast-aml." + arch)
                out = subprocess.run([READELF, "-h", "-l", "-d", "-S", "-W", daemon], stdout=subprocess.PIPE,
                                     universal_newlines=True, check=True).stdout
                self.assertRegex(out, r"Class:\s+{}\b".format(elf_class))
                self.assertRegex(out, r"Machine:\s+{}\b".format(re.escape(machine)))
                self.assertIn("[Requesting program interpreter: {}]".format(loader), out)
                if arch == "arm":
                    self.assertIn("hard-float ABI", out)
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out))
                # The C++ runtime is linked in; liblumacast.so is loaded at run time.
                self.assertIn("libc.so.6", needed)
                self.assertLessEqual(needed, {"libc.so.6", os.path.basename(loader)})
                self.assertNotIn(".symtab", out)
                self.assertNotIn(".debug_info", out)

    def test_unpacked_without_modes_and_given_chmod_x_bin_the_start_line_runs_the_daemon(self):
        # As Kodi installs it (every file 0644) and the system then gives
        # back the execute bits of bin/'s files, and only those.
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        addon = os.path.join(work, addontree.ADDON_ID)
        shutil.copytree(self.tree, addon)
        for folder, _, files in os.walk(addon):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        for name in os.listdir(os.path.join(addon, "bin")):
            os.chmod(os.path.join(addon, "bin", name), 0o755)
        with open(os.path.join(addon, "system.d", addontree.ADDON_ID + ".service")) as f:
            start = [line for line in f.read().splitlines() if line.startswith("ExecStart=")][0]
        arguments = os.path.join(work, "arguments")
        with open(arguments, "w") as f:
            f.write("here\n-h\n")
        command = start[len("ExecStart="):].replace(addontree.ADDON_DIR_ON_BOX, addon) \
            .replace(addontree.DATA_DIR_ON_BOX + "/arguments", arguments).split(" ")
        for arch, sysroot in (("aarch64", "/usr/aarch64-linux-gnu"), ("arm", "/usr/arm-linux-gnueabihf")):
            with self.subTest(arch=arch):
                os_release = os.path.join(work, "os-release")
                with open(os_release, "w") as f:
                    f.write('LIBREELEC_ARCH="Amlogic-xx.{}"\n'.format(arch))
                env = dict(os.environ, LUMACAST_OS_RELEASE=os_release, QEMU_LD_PREFIX=sysroot,
                           LD_LIBRARY_PATH=os.path.join(work, "none"))
                done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      universal_newlines=True, timeout=60)
                # With the emulator registered the daemon itself runs (and
                # finds no library); without, the kernel refuses the Arm
                # program: either way it was started, not refused for its mode.
                self.assertNotIn("not executable", done.stderr)
                self.assertTrue(done.stderr.startswith("ERROR: ") or "Exec format error" in done.stderr,
                                done.stderr)

    def test_the_other_files_are_those_of_the_tested_tree(self):
        for name in SHARED_WITH_TREE:
            with self.subTest(file=name):
                with open(os.path.join(addontree.tree(), name), "rb") as f:
                    self.assertEqual(self.data(name), f.read())


if __name__ == "__main__":
    needs = [("the add-on zip (cmake --build <build> --target kodi-addon)", ZIP)]
    if ZIP and os.path.exists(ZIP) and stale():
        print("skipped: {} is newer than {}; make it again with the kodi-addon target".format(stale(), ZIP))
        raise SystemExit(ctest.SKIP)
    ctest.main(needs=needs)
