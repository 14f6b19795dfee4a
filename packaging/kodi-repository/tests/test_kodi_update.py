"""The repository folder in the real Kodi (Debian's Kodi 20 under Xvfb, in a
network namespace with loopback only): a web server on 127.0.0.1 serves the
folder; the repository add-on is installed from its zip there (the address
a source of Kodi's file browser, as a user adds it), the service add-on
from the repository (InstallAddon, its question answered); the service
add-on's own settings and library are set through Kodi; then a newer version
is published and Kodi, asked to look (UpdateAddonRepos), installs it by
itself, keeping the settings and the library, which the new version's
launcher uses; last, a zip changed after its checksum was written is
refused, and so is an addons.xml changed after its checksum was written.
An add-on installed from a zip file, which Kodi does not update from the
repository, moves to it: uninstalled with its data kept, installed from the
repository, updated from then on. The times from publishing to installed
are printed.

Needs root, kodi, Xvfb and the zip of the kodi-addon target
(KODI_ADDON_ZIP); KODI_REAL_WORK is a folder for Kodi's home and logs (kept
for a look after a failure)."""

import functools
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest
import zipfile

import publish  # the writer, on PYTHONPATH
from lumacast_aml.atomicfile import read_or_none  # on the path publish puts it on
from lumacast_testing import ctest, elf, realkodi, sourcetree
from lumacast_testing.addonzip import with_version

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

SERVICE = "service.lumacast-aml"
REPOSITORY = publish.REPOSITORY_ID
ZIP = os.environ.get("KODI_ADDON_ZIP", "")
WORK = os.environ.get("KODI_REAL_WORK", "")
INSTALL_SECONDS = 120
ADDON_BROWSER = 10040       # WINDOW_ADDON_BROWSER
ADDON_INFO = 10146          # WINDOW_DIALOG_ADDON_INFO
# The harness's settings, with Kodi's default for updates: installed by
# itself as soon as Kodi sees them.
GUISETTINGS = re.sub(r'.*"(addons\.updatemode|general\.addonupdates)".*\n', "", realkodi.GUISETTINGS)
GUISETTINGS = GUISETTINGS.replace("</settings>", '    <setting id="general.addonupdates">0</setting>\n</settings>')
SOURCE_NAME = "lumacast-aml repository"
SOURCES_XML = """<sources>
    <files>
        <default pathversion="1"></default>
        <source>
            <name>{name}</name>
            <path pathversion="1">{address}/</path>
            <allowsharing>true</allowsharing>
        </source>
    </files>
</sources>
"""
# The add-on's own settings as the test sets them, and the daemon's
# arguments they stand for.
OWN_SETTINGS = {"source": "here", "host": "127.0.0.1", "port": 19444, "priority": 77}
ARGUMENTS = "here\n-s\n127.0.0.1:19444\n-p\n77\n-d\n/dev/amvideocap0\n"
LIBRARY = elf.library(b"stand-in for liblumacast.so\n")
# The stand-in daemon the launcher of the installed add-on is run with: it
# prints its arguments and the liblumacast.so the loader would find first.
STANDIN_DAEMON = """#!/bin/sh
for arg in "$@"; do echo "arg $arg"; done
IFS=:
for dir in $LD_LIBRARY_PATH; do
  if [ -f "$dir/liblumacast.so" ]; then echo "library $dir/liblumacast.so"; break; fi
done
"""


class Server:
    """A static web server on 127.0.0.1 for the folder, at /lumacast, in a
    thread; keeps the paths asked for, with the time. Like the usual web
    servers, it answers a request for a range of a file (Kodi reads a zip
    on a web server in ranges)."""

    def __init__(self, folder):
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send_head(self):
                server.requests.append((time.monotonic(), self.path))
                wanted = re.match(r"^bytes=(\d*)-(\d*)$", self.headers.get("Range", ""))
                path = self.translate_path(self.path)
                if not wanted or not os.path.isfile(path):
                    return super().send_head()
                with open(path, "rb") as stream:
                    data = stream.read()
                first, last = wanted.groups()
                if first:
                    first, last = int(first), min(int(last) if last else len(data) - 1, len(data) - 1)
                else:
                    first, last = max(len(data) - int(last or 0), 0), len(data) - 1
                if first > last:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */{}".format(len(data)))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                self.send_response(206)
                self.send_header("Content-Type", self.guess_type(path))
                self.send_header("Content-Range", "bytes {}-{}/{}".format(first, last, len(data)))
                self.send_header("Content-Length", str(last - first + 1))
                self.end_headers()
                return io.BytesIO(data[first:last + 1])

        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=os.path.dirname(folder)))
        self.address = "http://127.0.0.1:{}/lumacast".format(self.httpd.server_port)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def asked(self, path, since=0.0):
        return any(at >= since and asked.split("?")[0] == path for at, asked in self.requests)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def bumped(version, step):
    parts = [int(part) for part in version.split(".")]
    parts[-1] += step
    return ".".join(str(part) for part in parts)


class RepositoryUpdate(unittest.TestCase):
    def setUp(self):
        with open(ZIP, "rb") as stream:
            self.zip_v1 = stream.read()
        with zipfile.ZipFile(io.BytesIO(self.zip_v1)) as archive:
            self.version = re.search(r'<addon\b[^>]*\bversion="([^"]+)"',
                                     archive.read(SERVICE + "/addon.xml").decode()).group(1)
            self.icon = archive.read(SERVICE + "/resources/icon.png")
        with open(os.path.join(SOURCE, "addon.xml.in"), encoding="utf-8") as stream:
            self.template = stream.read()
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        self.folder = os.path.join(WORK, "www", "lumacast")
        self.server = Server(self.folder)
        self.addCleanup(self.server.stop)
        self.figures = []

    def publish(self, version, data):
        publish.publish(self.folder, self.server.address, version, self.template, self.icon,
                        [("service zip", data)])

    def figure(self, what, seconds):
        self.figures.append("{}: {:.1f} s".format(what, seconds))

    def wait_for_request(self, path, since, seconds=INSTALL_SECONDS):
        if not realkodi.wait_until(lambda: self.server.asked(path, since), seconds, 0.1):
            self.fail("Kodi did not ask for {} within {} s; it asked for: {}".format(
                path, seconds, " ".join(asked for _, asked in self.server.requests)))

    def test_installs_from_the_repository_and_updates_itself_keeping_settings_and_library(self):
        v1, v2, v3, v4 = (bumped(self.version, step) for step in range(4))
        self.publish(v1, self.zip_v1)
        with self.kodi() as kodi:
            data = os.path.join(kodi.userdata, "addon_data", SERVICE)
            addon_dir = os.path.join(kodi.addons, SERVICE)
            library = os.path.join(data, "lib", "liblumacast.so")
            self.install_repository(kodi, v1)
            self.install_from_repository(kodi, v1)
            self.assertTrue(self.server.asked("/lumacast/{0}/{0}-{1}.zip.sha512".format(SERVICE, v1)))
            kept = self.set_own_settings(kodi)

            # A newer version published: Kodi installs it by itself.
            log_start = len(kodi.log_text())
            published = time.monotonic()
            self.publish(v2, with_version(self.zip_v1, v1, v2))
            kodi.builtin("UpdateAddonRepos")
            details = kodi.wait_for_addon(SERVICE, INSTALL_SECONDS, version=v2)
            self.figure("publish {} to installed".format(v2), time.monotonic() - published)
            self.assertIn('version="{}"'.format(v2), read_or_none(os.path.join(addon_dir, "addon.xml")).decode())
            self.assertTrue(details["enabled"])
            self.assertEqual(kodi.log_problems(log_start), [])

            # The settings and the library stay, and the new version uses them.
            self.assertEqual({path: read_or_none(path) for path in kept}, kept)
            values = kodi.run_python("""
                import xbmcaddon
                addon = xbmcaddon.Addon({!r})
                result = [addon.getAddonInfo("version"), addon.getSettingString("source"),
                          addon.getSettingString("host"), addon.getSettingInt("port"),
                          addon.getSettingInt("priority")]
                """.format(SERVICE))
            self.assertEqual(values, [v2, "here", "127.0.0.1", 19444, 77])
            self.assertEqual(self.launch(addon_dir, data), [
                "arg -s", "arg 127.0.0.1:19444", "arg -p", "arg 77", "arg -d", "arg /dev/amvideocap0",
                "library " + library])

            # A zip changed after its checksum was written is refused.
            log_start = len(kodi.log_text())
            installed_code = read_or_none(os.path.join(addon_dir, "default.py"))
            published = time.monotonic()
            self.publish(v3, with_version(self.zip_v1, v1, v3))
            zip_v3 = os.path.join(self.folder, SERVICE, "{}-{}.zip".format(SERVICE, v3))
            with open(zip_v3, "wb") as stream:
                stream.write(with_version(self.zip_v1, v1, v3, change_code=True))
            kodi.builtin("UpdateAddonRepos")
            kodi.wait_for_log("CAddonInstallJob[{}]: Hash mismatch after download".format(SERVICE),
                              INSTALL_SECONDS, log_start)
            self.figure("publish {} (changed zip) to refused".format(v3), time.monotonic() - published)
            self.assertTrue(self.server.asked("/lumacast/{}/{}-{}.zip".format(SERVICE, SERVICE, v3), published))
            time.sleep(2)
            self.assertEqual(kodi.addon_details(SERVICE).get("version"), v2)
            self.assertEqual(read_or_none(os.path.join(addon_dir, "default.py")), installed_code)
            self.assertEqual({path: read_or_none(path) for path in kept}, kept)

            # So is an addons.xml changed after its checksum was written.
            log_start = len(kodi.log_text())
            published = time.monotonic()
            self.publish(v4, with_version(self.zip_v1, v1, v4))
            with open(os.path.join(self.folder, "addons.xml"), "ab") as stream:
                stream.write(b"<!-- changed after the checksum was written -->\n")
            kodi.builtin("UpdateAddonRepos")
            kodi.wait_for_log("index has wrong digest", INSTALL_SECONDS, log_start)
            self.figure("publish {} (changed addons.xml) to refused".format(v4), time.monotonic() - published)
            time.sleep(2)
            self.assertFalse(self.server.asked("/lumacast/{}/{}-{}.zip".format(SERVICE, SERVICE, v4), published))
            self.assertEqual(kodi.addon_details(SERVICE).get("version"), v2)

            # Kodi 20 pins an add-on installed from a zip: the repository
            # add-on is not updated by itself (the user can allow it).
            repository_version = kodi.addon_details(REPOSITORY).get("version")

        print("\n".join(["times:"] + self.figures))
        print("repository add-on after the updates: {}".format(repository_version))
        print("asked of the web server: " + " ".join(sorted({path for _, path in self.server.requests})))
        print("systemctl calls: " + (read_or_none(self.record) or b"none").decode().strip().replace("\n", "; "))

    def test_an_add_on_from_a_zip_moves_to_the_repository_keeping_its_data(self):
        """Kodi updates an add-on only from the repository it came from: one
        installed from a zip file stays at its version. Uninstalled, with its
        data kept, and installed from the repository, it keeps its settings
        and library and is updated from then on."""
        v1, v2, v3 = (bumped(self.version, step) for step in range(3))
        self.publish(v1, self.zip_v1)
        with self.kodi() as kodi:
            zip_path = os.path.join(kodi.home, "{}-{}.zip".format(SERVICE, v1))
            with open(zip_path, "wb") as stream:
                stream.write(self.zip_v1)
            kodi.install_from_zip(zip_path)
            kodi.wait_for_addon(SERVICE, INSTALL_SECONDS, version=v1)
            self.install_repository(kodi, v1)
            kept = self.set_own_settings(kodi)

            published = time.monotonic()
            self.publish(v2, with_version(self.zip_v1, v1, v2))
            kodi.builtin("UpdateAddonRepos")
            self.wait_for_request("/lumacast/addons.xml", published)
            time.sleep(5)
            self.assertEqual(kodi.addon_details(SERVICE).get("version"), v1)

            # Uninstalled from its page in the add-on browser; Kodi's question
            # whether to remove its data answered No.
            kodi.builtin("ActivateWindow(AddonBrowser,addons://user/xbmc.service/,return)", wait=False)
            kodi.wait_for_window(ADDON_BROWSER)
            kodi.move_focus_to("lumacast-aml")
            kodi.input("Select")
            kodi.wait_for_window(ADDON_INFO)
            self.assertTrue(realkodi.wait_until(lambda: kodi.focused_label(), 10, 0.1))
            for _ in range(10):
                if kodi.focused_label().startswith("Uninstall"):
                    break
                kodi.input("Right")
                time.sleep(0.1)
            kodi.input("Select")
            kodi.answer_yes_no(True, closes=False)
            kodi.answer_yes_no(False)
            self.assertTrue(realkodi.wait_until(lambda: not kodi.addon_details(SERVICE), 30, 0.2))
            self.assertEqual({path: read_or_none(path) for path in kept}, kept)
            kodi.execute_action("back")

            self.install_from_repository(kodi, v2)
            self.assertEqual({path: read_or_none(path) for path in kept}, kept)
            published = time.monotonic()
            self.publish(v3, with_version(self.zip_v1, v1, v3))
            kodi.builtin("UpdateAddonRepos")
            kodi.wait_for_addon(SERVICE, INSTALL_SECONDS, version=v3)
            self.figure("publish {} to installed, after the move".format(v3), time.monotonic() - published)
            self.assertEqual({path: read_or_none(path) for path in kept}, kept)
        print("\n".join(["times:"] + self.figures))

    def kodi(self):
        """A real Kodi (not yet started) with the repository's address as a
        source of files, as a user adds it in Kodi's file manager, and the
        stand-in systemctl on its PATH."""
        self.record = os.path.join(WORK, "systemctl.record")
        env = {"PATH": sourcetree.KODI_STANDIN + os.pathsep + os.environ.get("PATH", ""),
               "SYSTEMCTL_RECORD": self.record}
        kodi = realkodi.Kodi(os.path.join(WORK, "kodi"), env=env, guisettings=GUISETTINGS)
        os.makedirs(kodi.userdata)
        with open(os.path.join(kodi.userdata, "sources.xml"), "w") as stream:
            stream.write(SOURCES_XML.format(name=SOURCE_NAME, address=self.server.address))
        return kodi

    def install_repository(self, kodi, version):
        """The repository add-on, from its zip on the web server: Install
        from zip file, the source of the address, the zip."""
        start = time.monotonic()
        kodi.builtin("InstallFromZip", wait=False)
        kodi.wait_for_window(realkodi.FILE_BROWSER)
        kodi.wait_for_focus_any()
        kodi.move_focus_to(SOURCE_NAME)
        kodi.input("Select")
        kodi.wait_for_listing(REPOSITORY + ".zip")
        kodi.move_focus_to(REPOSITORY + ".zip")
        kodi.input("Select")
        kodi.wait_for_addon(REPOSITORY, INSTALL_SECONDS, version=version)
        self.figure("repository add-on installed from its zip on the web server", time.monotonic() - start)
        self.assertTrue(self.server.asked("/lumacast/" + REPOSITORY + ".zip", start))

    def install_from_repository(self, kodi, version):
        """The service add-on from the repository: InstallAddon, which asks
        first."""
        start = time.monotonic()
        kodi.builtin("UpdateAddonRepos")
        self.wait_for_request("/lumacast/addons.xml.sha512", start)
        self.assertTrue(realkodi.wait_until(lambda: self.available(kodi), INSTALL_SECONDS, 0.5),
                        "Kodi does not list {} from the repository".format(SERVICE))
        start = time.monotonic()
        kodi.builtin("InstallAddon({})".format(SERVICE), wait=False)
        kodi.answer_yes_no(True)
        details = kodi.wait_for_addon(SERVICE, INSTALL_SECONDS, version=version)
        self.figure("service add-on installed from the repository", time.monotonic() - start)
        self.assertEqual(os.path.realpath(details["path"]), os.path.realpath(os.path.join(kodi.addons, SERVICE)))

    def set_own_settings(self, kodi):
        """The add-on's own settings and the library, set through Kodi;
        returns the files they are kept in, with their bytes."""
        data = os.path.join(kodi.userdata, "addon_data", SERVICE)
        picked = os.path.join(kodi.home, "liblumacast-picked.so")
        with open(picked, "wb") as stream:
            stream.write(LIBRARY)
        kodi.run_python("""
            import xbmcaddon
            addon = xbmcaddon.Addon({!r})
            addon.setSettingString("source", {source!r})
            addon.setSettingString("host", {host!r})
            addon.setSettingInt("port", {port})
            addon.setSettingInt("priority", {priority})
            addon.setSettingString("library", {picked!r})
            result = True
            """.format(SERVICE, picked=picked, **OWN_SETTINGS))
        library = os.path.join(data, "lib", "liblumacast.so")
        arguments = os.path.join(data, "arguments")
        self.assertTrue(realkodi.wait_until(
            lambda: read_or_none(library) == LIBRARY and read_or_none(arguments) == ARGUMENTS.encode(), 30, 0.2),
            "the service did not take the settings: {!r} {!r}".format(read_or_none(library), read_or_none(arguments)))
        settings_file = os.path.join(data, "settings.xml")
        kept = {path: read_or_none(path) for path in (settings_file, library, arguments)}
        self.assertIn(b"19444", kept[settings_file])
        return kept

    def available(self, kodi):
        """Whether Kodi lists the service add-on as one it can install."""
        try:
            answer = kodi.call("Addons.GetAddons", {"installed": False, "properties": ["version"]})
        except realkodi.KodiError:
            return False
        return any(addon["addonid"] == SERVICE for addon in answer.get("addons", []))

    def launch(self, addon_dir, data):
        """The unit's start line for the installed add-on, with a stand-in
        daemon beside a copy of its launcher: what the daemon would be given."""
        scratch = os.path.join(WORK, "launch")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        shutil.copyfile(os.path.join(addon_dir, "bin", "lumacast-aml"), os.path.join(scratch, "lumacast-aml"))
        daemon = os.path.join(scratch, "lumacast-aml.aarch64")
        with open(daemon, "w") as stream:
            stream.write(STANDIN_DAEMON)
        os.chmod(daemon, 0o755)
        os_release = os.path.join(scratch, "os-release")
        with open(os_release, "w") as stream:
            stream.write("LIBREELEC_ARCH=Amlogic-no.aarch64\n")
        env = dict(os.environ, LUMACAST_OS_RELEASE=os_release,
                   LD_LIBRARY_PATH=os.path.join(data, "lib") + ":" + os.path.join(addon_dir, "lib"))
        output = subprocess.run(["/bin/sh", os.path.join(scratch, "lumacast-aml"), "--unit",
                                 os.path.join(data, "arguments")],
                                env=env, check=True, capture_output=True, text=True, timeout=30).stdout
        return output.splitlines()


if __name__ == "__main__":
    missing = [what for what, there in (("root", os.geteuid() == 0), ("kodi.bin", os.path.exists(realkodi.KODI_BIN)),
                                        ("Xvfb", shutil.which(realkodi.XVFB)), ("KODI_ADDON_ZIP", os.path.isfile(ZIP)),
                                        ("KODI_REAL_WORK", WORK)) if not there]
    if missing:
        print("skipped: needs " + ", ".join(missing))
        sys.exit(ctest.SKIP)
    realkodi.enter_loopback_namespace()
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
