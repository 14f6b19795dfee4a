"""The add-on's checks of the values the daemon would refuse
(resources/lib/lumacast_aml/values.py, through arguments.own_arguments,
which writes the daemon's arguments) against the table of cases that the
daemon's own tests read too (tests/cases/values.tsv) and against the built
daemon itself, given the same random texts (Hypothesis, derandomized, a few
seconds); and the ranges, labels and defaults of the add-on's settings.xml
and strings.po against those checks and against the daemon's usage text."""

import atexit
import os
import re
import subprocess
import tempfile
import shutil
import sys
import unittest
import xml.etree.ElementTree as ET

from lumacast_testing import addontree, ctest, sourcetree

import xbmcaddon  # the stand-in, for the texts of strings.po (on PYTHONPATH)
from lumacast_aml import arguments, values  # the tree's resources/lib, on PYTHONPATH


def import_hypothesis():
    """Debian's python3-hypothesis (scripts/packages.txt), also for a Python
    of another build than Debian's (of the same version): None without it."""
    for folder in (None, DEBIAN_PACKAGES):
        if folder and folder not in sys.path:
            sys.path.append(folder)
        try:
            import hypothesis
            import hypothesis.configuration
            import hypothesis.strategies
            return hypothesis
        except ImportError:
            pass
    return None


DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
hypothesis = import_hypothesis()
strategies = hypothesis.strategies if hypothesis else None
if hypothesis:
    # Its files (a cache of Unicode's tables) go to a folder of this run,
    # not into the working folder.
    HYPOTHESIS_HOME = tempfile.mkdtemp(prefix="hypothesis-")
    atexit.register(shutil.rmtree, HYPOTHESIS_HOME, True)
    hypothesis.configuration.set_hypothesis_home_dir(HYPOTHESIS_HOME)

TABLE = sourcetree.path("tests", "cases", "values.tsv")
SIM_LUMACAST = ctest.tool("SIM_LUMACAST")
GOOD = dict(source="here", host="light.lan", port="", priority="", options="", device="/dev/x")


def own_arguments(**settings):
    """arguments.own_arguments for the settings, the others good."""
    return arguments.own_arguments(dict(GOOD, **settings))


def written_address(text):
    """The add-on's verdict on an -s text: None when it writes that very
    text from the settings it reads back from it (as at each start), else
    why not (a values.Reason, or a text)."""
    settings = arguments.settings_in_use(arguments.content(["here", "-s", text, "-d", "/dev/x"]))
    lines, refusal = arguments.own_arguments(dict(GOOD, **settings))
    if refusal:
        return refusal[1]
    return None if lines[1] == text else "written as " + lines[1]


# Each check of the table as the add-on makes it: a port, a priority and an
# address as own_arguments checks the settings; a light option is one word
# of the setting, each checked by values.light_option_error.
CHECKS = {"port": lambda text: (own_arguments(port=text)[1] or (None, None))[1],
          "priority": lambda text: (own_arguments(priority=text)[1] or (None, None))[1],
          "lightoption": values.light_option_error, "address": written_address}


def table():
    """The table's rows: (line number, check, input, daemon, addon, message)."""
    rows = []
    with open(TABLE, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                raise ValueError("{}:{}: {} fields, not 5: {!r}".format(TABLE, number, len(fields), line))
            rows.append((number,) + tuple(fields))
    return rows


class Daemon:
    """The tree's daemon (the build machine's) with the stand-in library (the
    test is skipped without it); add_cleanup is the test's or its class's."""

    def __init__(self, add_cleanup):
        if not SIM_LUMACAST:
            raise unittest.SkipTest("no stand-in liblumacast.so")
        work = tempfile.mkdtemp()
        add_cleanup(shutil.rmtree, work)
        shutil.copy(SIM_LUMACAST, os.path.join(work, "liblumacast.so"))
        self.program = os.path.join(addontree.tree(), "bin", "lumacast-aml.aarch64")
        self.env = dict(os.environ, LD_LIBRARY_PATH=work)

    def run(self, args):
        """The daemon run with args: its output, both streams in one."""
        return subprocess.run([self.program] + args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, timeout=30)

    def refuses(self, args):
        """Whether the daemon's own checks refuse the command line args
        (followed by -l, which ends its parse and lists the library's
        options): it says "ERROR: " on standard error then."""
        done = subprocess.run([self.program] + args + ["-l"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=30)
        return b"ERROR: " in done.stderr


def settings_xml():
    root = ET.parse(os.path.join(addontree.tree(), "resources", "settings.xml")).getroot()
    return {s.get("id"): s for s in root.iter("setting")}


class ValuesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xbmcaddon.reset()
        xbmcaddon.path = addontree.tree()
        cls.localize = xbmcaddon.Addon().getLocalizedString

    def test_each_row_of_the_shared_table_gets_the_add_ons_verdict_and_message(self):
        rows = table()
        self.assertTrue(rows)
        self.assertLessEqual({row[1] for row in rows}, set(CHECKS))
        for number, check, text, daemon, addon, message in rows:
            with self.subTest(line=number, check=check, input=text):
                self.assertIn(daemon, ("ok", "refused"))
                self.assertIn(addon, ("ok", "refused"))
                # The add-on may refuse more than the daemon, never less.
                self.assertFalse(daemon == "refused" and addon == "ok")
                reason = CHECKS[check](text)
                self.assertEqual("ok" if reason is None else "refused", addon)
                if message:
                    self.assertEqual(reason.text(self.localize), message)

    def test_every_reason_has_its_text(self):
        for text in ("99999", "x", "speed", "tv:1234", "[tv]", "a b", "", "\x01", "[::1", "::1%]"):
            for check in (values.port_error, values.light_option_error, lambda t: values.host_form(t)[1]):
                reason = check(text)
                if reason is not None:
                    with self.subTest(check=check, text=text):
                        self.assertTrue(self.localize(reason.id))
                        self.assertNotIn("{", reason.text(self.localize))

    def test_the_settings_ranges_and_texts_are_the_checks_ranges(self):
        settings = settings_xml()
        for key, (low, high) in (("port", values.PORT_RANGE), ("priority", values.PRIORITY_RANGE)):
            with self.subTest(setting=key):
                constraints = settings[key].find("constraints")
                self.assertEqual((int(constraints.findtext("minimum")), int(constraints.findtext("maximum"))),
                                 (low, high))
        # The priority's help text names its range.
        help_text = self.localize(int(settings["priority"].get("help")))
        self.assertIn("from {} to {}".format(*values.PRIORITY_RANGE), help_text)
        self.assertEqual(re.findall(r"\d+", help_text), [str(n) for n in values.PRIORITY_RANGE])

    def test_a_refused_setting_is_named_by_its_label_in_the_settings(self):
        settings = settings_xml()
        for key in arguments.OWN_SETTINGS:
            with self.subTest(setting=key):
                refusal = (key, values.reason(values.EMPTY))
                self.assertEqual(arguments.refusal_text(refusal, self.localize),
                                 "{} refused: empty".format(self.localize(int(settings[key].get("label")))))

    def test_the_settings_defaults_are_the_daemons(self):
        # The daemon's usage text names its range and default of -p and its
        # default device.
        done = Daemon(self.addCleanup).run(["-h"])
        priority = re.search(r"-p  priority, from (\d+) to (\d+), default is (\d+)", done.stdout)
        device = re.search(r"-d  <device> \(defaults to (\S+)\)", done.stdout)
        self.assertIsNotNone(priority, done.stdout)
        self.assertIsNotNone(device, done.stdout)
        settings = settings_xml()
        self.assertEqual(tuple(map(int, priority.group(1, 2))), values.PRIORITY_RANGE)
        self.assertEqual(settings["priority"].findtext("default"), priority.group(3))
        self.assertEqual(settings["device"].findtext("default"), device.group(1))


# The random texts: drawn from the characters of the grammar, the blanks,
# the white space that is none for the daemon, and any other character (no
# NUL, which no command line holds).
NUMBER_CHARACTERS = "0123456789xX+-. \t\v\f\r\n\u00a0\u3000\u2028\u0085\x1f"
HOST_CHARACTERS = "[]:%.019afl \u00a0"
IPV6 = ["::1", "fe80::1", "2001:db8::7", "::ffff:10.0.0.1"]
ADDRESS_PARTS = IPV6 + ["[", "]", ":", "%", "127.0.0.1", "light", "eth0", "19444", "0x1f", "]:", "[::1]"]
# Examples per property: the same ones at every run (derandomized). The
# daemon runs only for a text the add-on takes: the three take about 1.5 s
# on one core, 2.5 s with a daemon built with the sanitizers.
EXAMPLES = 400


def random_texts(characters, size):
    if hypothesis is None:
        return None
    character = strategies.one_of(strategies.sampled_from(characters),
                                  strategies.characters(blacklist_categories=("Cs",), blacklist_characters="\x00"))
    return strategies.text(character, max_size=size)


def random_addresses():
    """Hosts and -s texts: IPv6 addresses with a scope, in brackets or not,
    and texts of parts of addresses."""
    if hypothesis is None:
        return None
    scoped = strategies.builds("{}%{}".format, strategies.sampled_from(IPV6), random_texts(HOST_CHARACTERS, 3))
    part = strategies.one_of(strategies.sampled_from(ADDRESS_PARTS), scoped, random_texts(HOST_CHARACTERS, 3))
    return strategies.one_of(scoped, strategies.builds("[{}]{}".format, scoped, part),
                             strategies.lists(part, max_size=4).map("".join))


def random_ports():
    """Ports as the owner types them: numbers around the range, or any text."""
    if hypothesis is None:
        return None
    return strategies.one_of(strategies.integers(0, 70000).map(str), random_texts(NUMBER_CHARACTERS, 6))


def property_test(*strategy):
    """A Hypothesis test of the strategies: EXAMPLES examples, the same at
    every run, without a database, a deadline or a time check."""
    if hypothesis is None:
        return unittest.skip("no Hypothesis (Debian's python3-hypothesis)")
    # Its check of the time that making examples takes would fail on a busy
    # machine: left out.
    return lambda test: hypothesis.settings(max_examples=EXAMPLES, derandomize=True, database=None, deadline=None,
                                            suppress_health_check=[hypothesis.HealthCheck.too_slow])(
                                                hypothesis.given(*strategy)(test))


class DaemonAgreesTest(unittest.TestCase):
    """The same random texts to the add-on's checks and to the daemon's (the
    built daemon, -s TEXT -l and -p TEXT -l): what the add-on takes, the
    daemon takes, and what the add-on writes it reads back as it meant it."""

    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon(cls.addClassCleanup)

    @property_test(random_texts(NUMBER_CHARACTERS, 8))
    def test_a_port_or_priority_the_add_on_takes_the_daemon_takes(self, text):
        hypothesis.assume(values.strip(text))   # empty: left out, not checked
        for key, args in (("port", ["-s", "light:" + text]), ("priority", ["-p", text])):
            if own_arguments(**{key: text})[1] is None:
                self.assertFalse(self.daemon.refuses(args), (key, text))

    @property_test(random_addresses(), random_ports())
    def test_what_the_add_on_writes_the_daemon_takes_and_it_reads_back(self, host, port):
        lines, refusal = own_arguments(host=host, port=port)
        if refusal is None:
            self.assertFalse(self.daemon.refuses(lines), lines)
            settings = arguments.settings_in_use(arguments.content(["here"] + lines))
            self.assertEqual(arguments.own_arguments(settings), (lines, None))

    @property_test(random_addresses())
    def test_an_address_the_add_on_takes_the_daemon_takes(self, text):
        if written_address(text) is None:
            self.assertFalse(self.daemon.refuses(["-s", text]), text)


if __name__ == "__main__":
    ctest.main()
