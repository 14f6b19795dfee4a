"""The real Kodi for tests: Debian's kodi.bin under Xvfb with a throwaway
home, kept to loopback, driven over JSON-RPC on 127.0.0.1:9090.

    from lumacast_testing import realkodi
    realkodi.enter_loopback_namespace()        # first thing of a test program
    with realkodi.Kodi(work_dir) as kodi:      # starts Xvfb and Kodi, ends both
        kodi.call("JSONRPC.Ping")
        kodi.install_from_zip(zip_path)        # Kodi's own "Install from zip file"
        kodi.run_python("result = 1 + 1")      # code run inside Kodi (a helper add-on)
        kodi.log_text()                        # kodi.log as far as it is written

Everything the instance writes stays in work_dir (the home, kodi.log, the X
server's output); every process it starts is ended when the `with` block is
left, whatever happened in it. Needs root: the network namespace, and Kodi
runs as the user that starts it.
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time

from lumacast_testing.polling import wait_until

KODI_BIN = "/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"
XVFB = "Xvfb"
PORT = 9090
HELPER_ID = "script.realkodi.helper"
NAMESPACE_MARK = "REALKODI_LOOPBACK_ONLY"
START_SECONDS = 60
CALL_SECONDS = 30
KEY_SECONDS = 5             # how long a key press may take to move the focus on a busy machine
HOME_WINDOW = 10000         # WINDOW_HOME
YES_NO_DIALOG = 10100       # WINDOW_DIALOG_YES_NO
FILE_BROWSER = 10126        # WINDOW_DIALOG_FILE_BROWSER
ADDON_SETTINGS = 10140      # WINDOW_DIALOG_ADDON_SETTINGS
TEXT_VIEWER = 10147         # WINDOW_DIALOG_TEXT_VIEWER
KEYBOARD = 10103            # WINDOW_DIALOG_KEYBOARD
TEXT_VIEWER_TEXT = 5        # the text of the text viewer (Estuary's DialogTextViewer.xml)
OK_DIALOG_TEXT = 9          # the text of an OK dialog (Estuary's DialogConfirm.xml)

# The settings Kodi needs for the tests: JSON-RPC on TCP, bound to loopback
# only; no web server; add-ons from zip files allowed.
GUISETTINGS = """<settings version="2">
    <setting id="services.esenabled">true</setting>
    <setting id="services.esallinterfaces">false</setting>
    <setting id="services.webserver">false</setting>
    <setting id="addons.unknownsources">true</setting>
    <setting id="addons.updatemode">2</setting>
    <setting id="general.addonupdates">2</setting>
    <setting id="general.addonnotifications">false</setting>
    <setting id="lookandfeel.enablerssfeeds">false</setting>
    <setting id="screensaver.mode"></setting>
</settings>
"""

# profiles.xml: the master profile and further ones (PROFILE), no login screen.
PROFILES_XML = """<profiles>
    <lastloaded>0</lastloaded>
    <useloginscreen>false</useloginscreen>
    <nextIdProfile>{next_id}</nextIdProfile>
{profiles}</profiles>
"""
PROFILE = """    <profile>
        <id>{id}</id>
        <name>{name}</name>
        <directory pathversion="1">{directory}</directory>
        <thumbnail pathversion="1"></thumbnail>
        <hasdatabases>{own}</hasdatabases>
        <canwritedatabases>true</canwritedatabases>
        <hassources>{own}</hassources>
        <canwritesources>true</canwritesources>
        <lockaddonmanager>false</lockaddonmanager>
        <locksettings>0</locksettings>
        <lockfiles>false</lockfiles>
        <lockmusic>false</lockmusic>
        <lockvideo>false</lockvideo>
        <lockpictures>false</lockpictures>
        <lockprograms>false</lockprograms>
        <lockgames>false</lockgames>
        <lockmode>0</lockmode>
        <lockcode>-</lockcode>
        <lastdate></lastdate>
    </profile>
"""

HELPER_ADDON_XML = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<addon id="{id}" name="realkodi helper" version="1.0.0" provider-name="tests">
  <requires>
    <import addon="xbmc.python" version="3.0.0"/>
  </requires>
  <extension point="xbmc.python.script" library="default.py"/>
  <extension point="xbmc.addon.metadata">
    <platform>all</platform>
    <summary lang="en_GB">Runs a test's code inside Kodi</summary>
  </extension>
</addon>
"""

# The helper: runs the Python file named by its argument inside Kodi and
# writes {"result": ...} or {"error": traceback} next to it, as <file>.out
# (first under another name, so that a reader never sees half of it).
HELPER_DEFAULT_PY = '''import json, os, sys, traceback
path = sys.argv[1]
scope = {"__name__": "realkodi"}
try:
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), scope)
    answer = {"result": scope.get("result")}
except BaseException:
    answer = {"error": traceback.format_exc()}
with open(path + ".part", "w") as f:
    json.dump(answer, f, default=repr)
os.replace(path + ".part", path + ".out")
'''


class KodiError(Exception):
    """Kodi did not start, a call failed, or it did not get where a test waited for."""


def _own_session_ended_with_parent():
    """In the child before exec: a session of its own (so that stop() can end
    it with everything it started), and SIGKILL when the process that
    started it ends, so that not even a test killed outright leaves Kodi or
    Xvfb behind."""
    os.setsid()
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


def enter_loopback_namespace():
    """Runs the calling program again in a network namespace of its own with
    only loopback up (unshare --net), unless it already runs in one that this
    made; returns only in the namespace."""
    if os.environ.get(NAMESPACE_MARK) == str(os.getpid()):
        return
    env = dict(os.environ)
    command = [sys.executable] + sys.argv
    # The shell brings loopback up and then becomes the program (same pid).
    script = 'ip link set lo up && export {}=$$ && exec "$@"'.format(NAMESPACE_MARK)
    os.execvpe("unshare", ["unshare", "--net", "sh", "-c", script, "sh"] + command, env)


def same_label(focused, label):
    """Whether a focused control's label is label; Kodi reports a folder of a
    list as "[label]"."""
    return focused in (label, "[" + label + "]")


class JsonRpc:
    """A JSON-RPC connection to Kodi's TCP port: calls, and the notifications
    Kodi sends in between, kept in `notifications` (method, params)."""

    def __init__(self, host="127.0.0.1", port=PORT, timeout=CALL_SECONDS):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = ""
        self.decoder = json.JSONDecoder()
        self.next_id = 1
        self.notifications = []

    def close(self):
        self.sock.close()

    def _read_message(self, deadline):
        while True:
            text = self.buffer.lstrip()
            if text:
                try:
                    message, end = self.decoder.raw_decode(text)
                    self.buffer = text[end:]
                    return message
                except ValueError:
                    pass
            left = deadline - time.monotonic()
            if left <= 0:
                raise KodiError("no answer from Kodi's JSON-RPC")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise KodiError("Kodi closed the JSON-RPC connection")
            self.buffer += chunk.decode("utf-8", "replace")

    def call(self, method, params=None, timeout=CALL_SECONDS):
        """The result of one call; KodiError with Kodi's error otherwise."""
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.next_id += 1
        self.sock.sendall(json.dumps(request).encode("utf-8"))
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if "id" not in message:
                self.notifications.append((message.get("method"), message.get("params")))
                continue
            if message["id"] != request["id"]:
                continue
            if "error" in message:
                raise KodiError("{} {}: {}".format(method, json.dumps(params), message["error"]))
            return message.get("result")


class Kodi:
    """One real Kodi with a throwaway home under work_dir (see the module's
    text). `home` is its HOME, `userdata` its profile folder (special://profile
    of the master profile), `addons` where it installs add-ons."""

    def __init__(self, work_dir, env=None, guisettings=GUISETTINGS, size=(1280, 720)):
        self.work = os.path.abspath(work_dir)
        self.home = os.path.join(self.work, "home")
        self.kodi_home = os.path.join(self.home, ".kodi")
        self.userdata = os.path.join(self.kodi_home, "userdata")
        self.addons = os.path.join(self.kodi_home, "addons")
        self.log_path = os.path.join(self.kodi_home, "temp", "kodi.log")
        self.requests = os.path.join(self.work, "requests")
        self.extra_env = dict(env or {})
        self.guisettings = guisettings
        self.size = size
        self.display = None
        self.xvfb = None
        self.process = None
        self.rpc = None
        self._request_count = 0
        self._files = []

    # Start and stop.
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def prepare_home(self):
        """The throwaway home: the partial guisettings.xml and the helper add-on."""
        for path in (self.userdata, self.requests, os.path.dirname(self.log_path)):
            os.makedirs(path, exist_ok=True)
        if self.guisettings is not None:
            with open(os.path.join(self.userdata, "guisettings.xml"), "w") as f:
                f.write(self.guisettings)
        helper = os.path.join(self.addons, HELPER_ID)
        os.makedirs(helper, exist_ok=True)
        with open(os.path.join(helper, "addon.xml"), "w") as f:
            f.write(HELPER_ADDON_XML.format(id=HELPER_ID))
        with open(os.path.join(helper, "default.py"), "w") as f:
            f.write(HELPER_DEFAULT_PY)

    def add_profiles(self, names):
        """Before start: profiles besides the master profile, each sharing its
        databases (so the add-ons enabled there are enabled in each) and with
        the same partial guisettings.xml; their folders are
        userdata/profiles/<name>/. Switch with load_profile."""
        profiles = [PROFILE.format(id=0, name="Master user", directory="special://masterprofile/", own="true")]
        for number, name in enumerate(names, 1):
            folder = os.path.join(self.userdata, "profiles", name)
            os.makedirs(folder, exist_ok=True)
            if self.guisettings is not None:
                with open(os.path.join(folder, "guisettings.xml"), "w") as f:
                    f.write(self.guisettings)
            profiles.append(PROFILE.format(id=number, name=name, directory="profiles/{}/".format(name),
                                           own="false"))
        with open(os.path.join(self.userdata, "profiles.xml"), "w") as f:
            f.write(PROFILES_XML.format(next_id=len(profiles), profiles="".join(profiles)))

    def add_addon(self, source_dir):
        """Copies an add-on folder into the home before start (it starts
        disabled; enable it with enable_addon once Kodi runs)."""
        target = os.path.join(self.addons, os.path.basename(os.path.normpath(source_dir)))
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(source_dir, target)
        return target

    def _output(self, name):
        f = open(os.path.join(self.work, name), "ab")
        self._files.append(f)
        return f

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                [XVFB, "-displayfd", str(write_end), "-screen", "0",
                 "{}x{}x24".format(*self.size), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._output("xvfb.log"),
                stderr=subprocess.STDOUT, preexec_fn=_own_session_ended_with_parent)
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + START_SECONDS
            while not text.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise KodiError("Xvfb did not start (see xvfb.log in {})".format(self.work))
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise KodiError("Xvfb did not start (see xvfb.log in {})".format(self.work))
                text += chunk
            self.display = ":" + text.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def start(self):
        """Starts Xvfb and Kodi and waits until JSON-RPC answers and the
        helper add-on is enabled."""
        self.prepare_home()
        self.start_xvfb()
        # Not the tests' PYTHONPATH either: Kodi's Python finds its own modules.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "KODI_", "DBUS_", "WAYLAND_")) and key != "PYTHONPATH"}
        env.update(HOME=self.home, DISPLAY=self.display, PYTHONDONTWRITEBYTECODE="1")
        env.update(self.extra_env)
        self.process = subprocess.Popen(
            [KODI_BIN, "--windowing=x11", "--logging=console"], cwd=self.work, env=env,
            stdin=subprocess.DEVNULL, stdout=self._output("kodi.out"), stderr=subprocess.STDOUT,
            preexec_fn=_own_session_ended_with_parent)
        self.rpc = wait_until(self._connect, START_SECONDS, step=0.25)
        if not self.rpc:
            raise KodiError("Kodi's JSON-RPC did not answer within {} s (see {})".format(
                START_SECONDS, os.path.join(self.work, "kodi.out")))
        self.wait_for_log("initialize done", START_SECONDS)
        self.enable_addon(HELPER_ID)
        # Kodi asks whether to enable the add-ons it found disabled at start
        # (the helper, and those of add_addon), one question after the
        # other: the tests enable theirs.
        for _ in range(10):
            if not wait_until(lambda: self.window_id() == YES_NO_DIALOG, 2, 0.2):
                break
            self.answer_yes_no(False, closes=False)

    def _connect(self):
        if self.process.poll() is not None:
            raise KodiError("Kodi ended at start with status {} (see {})".format(
                self.process.returncode, os.path.join(self.work, "kodi.out")))
        try:
            rpc = JsonRpc()
            rpc.call("JSONRPC.Ping", timeout=5)
            return rpc
        except (OSError, KodiError):
            return None

    def quit(self, seconds=START_SECONDS):
        """Asks Kodi to quit (Application.Quit) and waits for it to end;
        returns its exit status."""
        try:
            self.call("Application.Quit", timeout=5)
        except (OSError, KodiError):
            pass
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise KodiError("Kodi did not end within {} s of Application.Quit".format(seconds))

    def stop(self):
        """Ends Kodi (quit, then SIGTERM, then SIGKILL of its process group)
        and Xvfb; closes everything. Safe to call more than once."""
        if self.rpc:
            if self.process and self.process.poll() is None:
                try:
                    self.quit(20)
                except KodiError:
                    pass
            self.rpc.close()
            self.rpc = None
        for process in (self.process, self.xvfb):
            if process is None:
                continue
            for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
                try:
                    os.killpg(process.pid, sig)   # its session: helpers it started too
                except ProcessLookupError:
                    break
                try:
                    process.wait(timeout=wait)
                    # What it started in its session may still run.
                    os.killpg(process.pid, signal.SIGKILL)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    pass
                if process.poll() is not None:
                    break
        self.process = self.xvfb = None
        for f in self._files:
            f.close()
        self._files = []

    # JSON-RPC and the GUI.
    def call(self, method, params=None, timeout=CALL_SECONDS):
        """One JSON-RPC call; its result."""
        return self.rpc.call(method, params, timeout)

    def gui(self):
        """The current window and focused control: {"currentwindow": {"id", "label"},
        "currentcontrol": {"label"}}."""
        return self.call("GUI.GetProperties", {"properties": ["currentwindow", "currentcontrol"]})

    def window_id(self):
        return self.gui()["currentwindow"]["id"]

    def focused_label(self):
        return self.gui()["currentcontrol"]["label"]

    def wait_for_window(self, ids, seconds=CALL_SECONDS):
        """Waits until the current window is one of ids (a number or several);
        returns its id."""
        wanted = (ids,) if isinstance(ids, int) else tuple(ids)
        found = wait_until(lambda: self.window_id() in wanted and self.window_id(), seconds, 0.2)
        if not found:
            raise KodiError("window {} did not come (the current: {})".format(wanted, self.gui()))
        return found

    def wait_for_focus(self, label, seconds=CALL_SECONDS):
        """Waits until the focused control's label is label."""
        if not wait_until(lambda: self.focused_label() == label, seconds, 0.2):
            raise KodiError("{!r} was not focused (the focus: {})".format(label, self.gui()))

    def dialog_text(self):
        """The heading and the text of the open dialog (its controls 1 and 9,
        as in Kodi's Yes / No dialog)."""
        labels = self.call("XBMC.GetInfoLabels", {"labels": ["Control.GetLabel(1)", "Control.GetLabel(9)"]})
        return labels["Control.GetLabel(1)"], labels["Control.GetLabel(9)"]

    def wait_for_focus_prefix(self, prefix, direction="Down", limit=60):
        """Moves the focus with Input.<direction> until the focused
        control's label starts with prefix."""
        focus = self.focused_label()
        for _ in range(limit):
            if focus.startswith(prefix):
                return
            self.input(direction)
            focus = self._focus_moved_from(focus)
        if focus.startswith(prefix):
            return
        raise KodiError("no label starting {!r} found going {} (the focus: {})".format(prefix, direction, self.gui()))

    def control_text(self, control_id):
        """The text of a control of the current window (Control.GetLabel)."""
        label = "Control.GetLabel({})".format(control_id)
        return self.call("XBMC.GetInfoLabels", {"labels": [label]}).get(label, "")

    def wait_for_control_text(self, control_id, part, seconds=CALL_SECONDS):
        """Waits until the text of a control of the current window holds
        part; returns the text."""
        text = wait_until(lambda: part in self.control_text(control_id) and self.control_text(control_id),
                          seconds, 0.2)
        if not text:
            raise KodiError("{!r} did not appear in control {} (it holds {!r})".format(
                part, control_id, self.control_text(control_id)))
        return text

    def answer_yes_no(self, yes, seconds=CALL_SECONDS, closes=True):
        """Answers the open Yes / No dialog and waits until it is gone: with
        closes, until no Yes / No dialog is open; without, until this
        question is (another may follow at once)."""
        self.wait_for_window(YES_NO_DIALOG, seconds)
        question = self.dialog_text()
        self.move_focus_to("Yes" if yes else "No", "Right" if yes else "Left", limit=4)
        self.input("Select")

        def gone():
            return self.window_id() != YES_NO_DIALOG or (not closes and self.dialog_text() != question)
        if not wait_until(gone, seconds, 0.1):
            raise KodiError("the Yes / No dialog {!r} did not close".format(question))

    def go_home(self, seconds=CALL_SECONDS):
        """Closes every dialog and window that is open (Dialog.Close(all,true),
        then the home window) and waits until the home window is the
        current one: a known state, whatever a test left open."""
        if self.window_id() == HOME_WINDOW:
            return
        self.builtin("Dialog.Close(all,true)")
        self.call("GUI.ActivateWindow", {"window": "home"})
        self.wait_for_window(HOME_WINDOW, seconds)

    def input(self, action, params=None):
        """One Input.<action> (Up, Down, Left, Right, Select, Back, Home, SendText...)."""
        return self.call("Input." + action, params)

    def execute_action(self, action):
        """Input.ExecuteAction: one of Kodi's actions by name ("close", "back", ...)."""
        return self.call("Input.ExecuteAction", {"action": action})

    def move_focus_to(self, label, direction="Down", limit=60):
        """Moves the focus with Input.<direction> until the focused control's
        label is label (a folder's label is also found as "[label]", the form
        Kodi reports for list items that are folders). Kodi answers the call
        before it has moved the focus, so each press is followed by a wait
        for the focus to leave the control it was on (up to KEY_SECONDS, for
        a focus that cannot move further), and the focus is looked at again
        after the last one."""
        focus = self.focused_label()
        for _ in range(limit):
            if same_label(focus, label):
                return
            self.input(direction)
            focus = self._focus_moved_from(focus)
        if not same_label(focus, label):
            raise KodiError("{!r} not found going {} (the focus: {})".format(label, direction, self.gui()))

    def _focus_moved_from(self, before):
        """The focused control's label once it is another than before, or
        the label after KEY_SECONDS."""
        def moved():
            now = self.focused_label()
            return (now,) if now != before else None
        answer = wait_until(moved, KEY_SECONDS, 0.05)
        return answer[0] if answer else self.focused_label()

    def builtin(self, command, wait=True):
        """Runs one of Kodi's built-in commands (for example "InstallFromZip")
        through the helper add-on."""
        code = "import xbmc\nxbmc.executebuiltin({!r}, {})\nresult = True\n".format(command, bool(wait))
        return self.run_python(code)

    def load_profile(self, name, seconds=START_SECONDS):
        """Profiles.LoadProfile; then, without a call to Kodi meanwhile (Kodi
        20.1 at times ends while it loads its skin again, and calls made then
        were seen to make that likelier), waits until kodi.log says the
        profile's skin is loaded, and then for a new JSON-RPC connection (the
        switch closes the old) on which Kodi reports the profile as the
        current one. KodiError at once when Kodi ends meanwhile."""
        start = len(self.log_text())
        try:
            self.call("Profiles.LoadProfile", {"profile": name}, timeout=10)
        except (OSError, KodiError):
            pass
        mapped = self.wait_for_log("special://profile/ is mapped to:", seconds, start)
        self.wait_for_log("skin loaded...", seconds, mapped)

        def loaded():
            try:
                self.rpc.close()
                self.rpc = JsonRpc(timeout=5)
                return self.call("Profiles.GetCurrentProfile", timeout=5)["label"] == name
            except (OSError, KodiError):
                return False
        if not wait_until(loaded, seconds, 0.5):
            raise KodiError("profile {} was not loaded within {} s".format(name, seconds))

    def running(self):
        """Whether Kodi still runs."""
        return self.process is not None and self.process.poll() is None

    def reconnect(self, seconds=CALL_SECONDS):
        """A new JSON-RPC connection in place of the current one."""
        if self.rpc:
            self.rpc.close()
        self.rpc = wait_until(self._connect, seconds, 0.25)
        if not self.rpc:
            raise KodiError("Kodi's JSON-RPC did not answer within {} s".format(seconds))

    def restart(self):
        """Ends Kodi and Xvfb, whatever state they are in, and starts them
        again with the same home."""
        self.stop()
        self.start()

    # Add-ons.
    def enable_addon(self, addon_id, enabled=True, seconds=CALL_SECONDS):
        """Addons.SetAddonEnabled, waiting until Kodi reports the new state."""
        self.call("Addons.SetAddonEnabled", {"addonid": addon_id, "enabled": enabled})
        if not wait_until(lambda: self.addon_details(addon_id).get("enabled") == enabled, seconds, 0.2):
            raise KodiError("{} did not become {}".format(addon_id, "enabled" if enabled else "disabled"))

    def addon_details(self, addon_id, properties=("enabled", "version", "path")):
        """Addons.GetAddonDetails of an installed add-on, or {} when there is none."""
        try:
            answer = self.call("Addons.GetAddonDetails", {"addonid": addon_id, "properties": list(properties)})
        except KodiError:
            return {}
        return answer.get("addon", {})

    def run_python(self, code, seconds=CALL_SECONDS):
        """Runs Python code inside Kodi (its xbmc modules importable) and
        returns the value the code leaves in `result` (JSON, else its repr);
        KodiError with the traceback when the code raised."""
        self._request_count += 1
        path = os.path.join(self.requests, "request{}.py".format(self._request_count))
        with open(path, "w") as f:
            f.write(textwrap.dedent(code))
        self.call("Addons.ExecuteAddon", {"addonid": HELPER_ID, "params": [path], "wait": False})
        out = path + ".out"
        if not wait_until(lambda: os.path.exists(out), seconds, 0.05):
            raise KodiError("the code run inside Kodi gave no answer within {} s:\n{}".format(seconds, code))
        with open(out) as f:
            answer = json.load(f)
        if "error" in answer:
            raise KodiError("the code run inside Kodi raised:\n" + answer["error"])
        return answer["result"]

    def install_from_zip(self, zip_path, seconds=CALL_SECONDS):
        """Installs a zip through Kodi's own "Install from zip file": the
        InstallFromZip built-in, then its file browser driven over JSON-RPC
        (the Home folder, then the folders of the zip's path, then the zip)
        by the focused item's label. zip_path must be under the home. Returns
        once the browser is gone; wait for the add-on with wait_for_addon."""
        self.builtin("InstallFromZip", wait=False)
        browser = FILE_BROWSER
        self.choose_in_file_browser(zip_path, seconds)
        if not wait_until(lambda: self.window_id() != browser, seconds, 0.2):
            raise KodiError("the file browser did not close after the zip was chosen")

    def choose_in_file_browser(self, path, seconds=CALL_SECONDS):
        """In Kodi's file browser (once it is open): the Home folder, then the
        folders of path below the home, then its file, each by the focused
        item's label. path must be under the home."""
        relative = os.path.relpath(os.path.abspath(path), self.home)
        if relative.startswith(".."):
            raise KodiError("{} is not under Kodi's home {}".format(path, self.home))
        self.wait_for_window(FILE_BROWSER, seconds)
        self.wait_for_focus_any(seconds)
        self.move_focus_to("Home folder")
        self.input("Select")
        for part in relative.split(os.sep):
            self.wait_for_listing(part, seconds)
            self.move_focus_to(part)
            self.input("Select")

    def wait_for_focus_any(self, seconds=CALL_SECONDS):
        if not wait_until(lambda: self.focused_label(), seconds, 0.1):
            raise KodiError("nothing focused: {}".format(self.gui()))

    def wait_for_listing(self, label, seconds=CALL_SECONDS):
        """Waits until a browsed folder is listed (its first item ".." or the
        label itself is focusable), going down once to find it."""
        def listed():
            focus = self.focused_label()
            return same_label(focus, "..") or same_label(focus, label) or None
        if not wait_until(listed, seconds, 0.1):
            raise KodiError("the folder holding {!r} was not listed (the focus: {})".format(label, self.gui()))

    def wait_for_addon(self, addon_id, seconds=CALL_SECONDS, version=None):
        """Waits until the add-on is installed (at the version, if given);
        returns its details."""
        def installed():
            details = self.addon_details(addon_id)
            if details and (version is None or details.get("version") == version):
                return details
            return None
        details = wait_until(installed, seconds, 0.25)
        if not details:
            raise KodiError("{} {} was not installed within {} s".format(addon_id, version or "", seconds))
        return details

    # The log.
    def log_text(self):
        """kodi.log as far as Kodi has written it ("" before it exists)."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_log(self, text, seconds=CALL_SECONDS, start=0):
        """Waits until text appears in kodi.log after offset start; returns
        the offset just past it."""
        def found():
            at = self.log_text().find(text, start)
            if at < 0 and not self.running():
                raise KodiError("Kodi ended with status {} while {!r} was awaited in kodi.log".format(
                    getattr(self.process, "returncode", None), text))
            return at + len(text) if at >= 0 else None
        at = wait_until(found, seconds, 0.1)
        if at is None:
            raise KodiError("{!r} did not appear in kodi.log within {} s".format(text, seconds))
        return at

    def log_problems(self, start=0, words=("Traceback", "ERROR <general>: EXCEPTION", "dependency")):
        """The lines of kodi.log after offset start that hold a traceback or
        a dependency error (each line that names one of words)."""
        return [line for line in self.log_text()[start:].splitlines()
                if any(word in line for word in words)]

    def screenshot(self, png_path):
        """Writes a PNG of the X screen (ImageMagick's import)."""
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["import", "-window", "root", png_path], env=env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def screen_pixels(self, png_path):
        """Writes a PNG of the X screen and returns its pixels, RGB bytes
        row after row (ImageMagick's convert)."""
        self.screenshot(png_path)
        return subprocess.run(["convert", png_path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True, timeout=60).stdout

    def settled_screenshot(self, png_path, ignore=None, seconds=CALL_SECONDS):
        """Writes a PNG of the X screen once two screenshots in a row are
        alike (a dialog has come in and is drawn, its animation over), but
        for the rows from y to y + height of ignore=(y, height) (where a
        focused label too long for its place scrolls)."""
        last = [None]
        width = self.size[0] * 3

        def settled():
            pixels = self.screen_pixels(png_path)
            if ignore:
                y, height = ignore
                pixels = pixels[:y * width] + pixels[(y + height) * width:]
            alike, last[0] = pixels == last[0], pixels
            return alike
        if not wait_until(settled, seconds, 0.2):
            raise KodiError("the screen did not settle within {} s".format(seconds))
