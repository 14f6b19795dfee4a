"""Stand-in for Kodi's xbmc module: the log and a scripted Monitor.

A test puts callables in `ticks`; each waitForAbort() call runs the next one
and answers False (no abort), and answers True (abort) once they are used up.
"""

LOGDEBUG, LOGINFO, LOGWARNING, LOGERROR, LOGFATAL, LOGNONE = range(6)

logged = []   # (level, text) of every xbmc.log call
ticks = []    # what happens during each wait, in order
waits = []    # the timeout of every waitForAbort call


def reset():
    del logged[:], ticks[:], waits[:]


def log(msg, level=LOGDEBUG):
    logged.append((level, msg))


class Monitor:
    def abortRequested(self):
        return not ticks

    def waitForAbort(self, timeout=-1):
        waits.append(timeout)
        if not ticks:
            return True
        ticks.pop(0)()
        return False
