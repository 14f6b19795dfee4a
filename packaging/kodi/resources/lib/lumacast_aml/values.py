"""The values of the add-on's own settings that the daemon would refuse.

The daemon checks the same values (-s, -p, -o). Both checks are tested
against one table of cases (tests/cases/values.tsv), the add-on's through
the functions that write the arguments (arguments.own_arguments), and a
property test gives the same random texts to the daemon and to the add-on
(packaging/kodi/tests/test_values.py). The add-on may refuse more than the
daemon, never less, and never writes what the daemon would read otherwise
than the add-on means it.

White space is the daemon's: the ASCII blanks that its number conversion
skips (BLANKS). A number is written in ASCII digits, with blanks around it
at most; a host holds no white space of any kind.

A check returns None for a value it accepts, else the Reason it refuses it
for: a text of the add-on's strings.po (its number) and what fills the
text's {0}, {1}, ... A Reason becomes text through Kodi's
getLocalizedString (see Reason.text).
"""

import ast
import collections
import ipaddress
import os
import re

PORT_RANGE = (0, 65535)       # 0: the library's default port
PRIORITY_RANGE = (0, 255)
# What C's isspace() is in the daemon's locale: the blanks that its number
# conversion (sscanf's "%lli") skips before a number.
BLANKS = " \t\n\v\f\r"

# Numbers of the texts in resources/language/*/strings.po.
REFUSED = 32100               # "{0} refused: {1}" (a setting's label, a reason)
NOT_A_NUMBER = 32101
OUT_OF_RANGE = 32102
EMPTY = 32103
HOLDS_COLON = 32104
HOLDS_SPACE = 32105
HOLDS_CONTROL = 32106
WRONG_LIGHT_OPTION = 32107
BRACKETS = 32108
SCOPE = 32109


class Reason(collections.namedtuple("Reason", "id args")):
    """Why a value is refused: a text number of strings.po and its fields."""

    def text(self, localize):
        """The reason as the owner reads it; localize is Kodi's
        getLocalizedString (a number to its text)."""
        return localize(self.id).format(*self.args)


# The add-on's English texts (resources/language/resource.language.en_gb).
STRINGS_PO = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "language",
                          "resource.language.en_gb", "strings.po")


def english(number):
    """The English text of strings.po with that number, as Kodi's
    getLocalizedString gives it in English: for a caller without Kodi."""
    with open(STRINGS_PO, encoding="utf-8") as f:
        found = re.search(r'^msgctxt "#{}"\nmsgid ("(?:[^"\\]|\\.)*")$'.format(number), f.read(), re.M)
    return ast.literal_eval(found.group(1)) if found else ""


def reason(text_id, *args):
    return Reason(text_id, tuple(args))


def strip(text):
    """text without the blanks (BLANKS) around it."""
    return text.strip(BLANKS)


def number_error(text, low, high):
    """None when text is a whole number from low to high written in ASCII
    digits (BLANKS around it allowed), else the Reason."""
    value = strip(text)
    if not value or not value.isascii() or not value.isdigit():
        return reason(NOT_A_NUMBER, text)
    if not low <= int(value) <= high:
        return reason(OUT_OF_RANGE, int(value), low, high)
    return None


def port_error(text):
    """The check of a port (the text after "host:" of -s)."""
    return number_error(text, *PORT_RANGE)


def priority_error(text):
    """The check of a priority (-p)."""
    return number_error(text, *PRIORITY_RANGE)


def control_error(text):
    """None unless text holds a control character (a line feed would split
    a line of the arguments file)."""
    if any(ord(c) < 0x20 or ord(c) == 0x7f for c in text):
        return reason(HOLDS_CONTROL)
    return None


def light_option_error(option):
    """The check of one light option, [light:]option=value, for its form
    (with the daemon's message): the text after the first ":" must hold an
    "=" with a value after it (the daemon quotes the whole text when nothing
    follows the ":")."""
    text = option.split(":", 1)[1] if ":" in option else option
    if not text:
        text = option
    elif "=" in text and text.index("=") < len(text) - 1:
        return None
    return reason(WRONG_LIGHT_OPTION, text)


def ipv6(text):
    """True when text is an IPv6 address."""
    try:
        ipaddress.IPv6Address(text)
    except ValueError:
        return False
    return True


def host_form(host):
    """(the host as -s writes it, None) or (None, the Reason it is refused):
    a name or an IPv4 address as it is, an IPv6 address (typed with or
    without brackets) in brackets; blanks around it are dropped. The daemon
    reads the address in brackets up to the first "]", so an IPv6 address
    whose scope (after "%") holds "]" (or ":", "[" or white space, which no
    interface name does) is refused."""
    host = strip(host)
    error = control_error(host)
    if error:
        return None, error
    if not host:
        return None, reason(EMPTY)
    inner = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    if ipv6(inner):
        scope = inner.partition("%")[2]
        if any(c in "[]:" or c.isspace() for c in scope):
            return None, reason(SCOPE)
        return "[" + inner + "]", None
    if "[" in host or "]" in host:
        return None, reason(BRACKETS)
    if any(c.isspace() for c in host):
        return None, reason(HOLDS_SPACE)
    if ":" in host:
        return None, reason(HOLDS_COLON)
    return host, None


def address(host, port):
    """The -s text for a host in its written form (host_form) and a port
    number; port 0 leaves the port out (the library's default)."""
    return host if port == 0 else "{}:{}".format(host, port)
