"""Stand-in for Kodi's xbmc module: the log and a scripted Monitor.

A test puts callables in `ticks`; each wait of the service's poll (1 s or
more) runs the next one and answers False (no abort), and answers True
(abort) once they are used up. Shorter waits (while systemctl runs) run
nothing: they sleep and answer whether the ticks are used up.
"""

import time

LOGDEBUG, LOGINFO, LOGWARNING, LOGERROR, LOGFATAL, LOGNONE = range(6)

logged = []   # (level, text) of every xbmc.log call
ticks = []    # what happens during each wait, in order
waits = []    # the timeout of every poll wait
visible = set()  # the conditions getCondVisibility holds true


def reset():
    del logged[:], ticks[:], waits[:]
    visible.clear()


def log(msg, level=LOGDEBUG):
    logged.append((level, msg))


def getCondVisibility(condition):
    return condition in visible


class Monitor:
    def abortRequested(self):
        return not ticks

    def waitForAbort(self, timeout=-1):
        if 0 <= timeout < 1:
            time.sleep(timeout)
            return not ticks
        waits.append(timeout)
        if not ticks:
            return True
        ticks.pop(0)()
        return False
