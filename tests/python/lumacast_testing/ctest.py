"""A test program as CTest runs it: the programs CMake found, handed over in
the environment, and the exit status that says "skipped"."""

import os
import sys
import unittest

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def tool(variable):
    """The program named by an environment variable that CMake filled in, or
    None when CMake did not find it."""
    value = os.environ.get(variable, "")
    return None if not value or value.endswith("-NOTFOUND") else value


def main(needs=()):
    """Runs the test program's tests; when one of the files or programs in
    `needs` is missing, says so and exits with the skip status instead. A
    program whose tests pass but of which some were skipped also exits with
    the skip status, so that ctest shows that something did not run."""
    for name, path in needs:
        if not path or not os.path.exists(path):
            print("skipped: {} not found ({})".format(name, path or "not configured"))
            sys.exit(SKIP)
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.skipped else 0)
