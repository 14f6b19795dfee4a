"""Waiting until something is true, for the tests that watch another process."""

import time


def wait_until(what, seconds, step=0.1):
    """Polls what() until it answers something true; returns that answer, or
    None when the time is up."""
    deadline = time.monotonic() + seconds
    while True:
        answer = what()
        if answer:
            return answer
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)
