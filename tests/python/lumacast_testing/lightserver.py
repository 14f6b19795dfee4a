"""The stand-in light server lumacastd for a test: started on a free port of
loopback, with the port it listens on read through sim/lumacastd/await-port
(the tree's one wait for a server's port file).

    server, port = lightserver.start(lumacastd, folder, ["--record", record])

Its port file and its standard error (NAME.port, NAME.log, NAME lumacastd
unless given; the log made anew on each start, or added to with append) are
in folder; ending it is the caller's (server.send_signal(signal.SIGTERM)).
Every test, the soak test and the benchmark start it this way (from a
shell: with await-port, as its header shows)."""

import os
import subprocess

from lumacast_testing import sourcetree

AWAIT_PORT = sourcetree.path("sim", "lumacastd", "await-port")
START_SECONDS = 10  # await-port's own default


class LightServerError(Exception):
    """lumacastd ended, or did not listen in time; the text says which."""


def start(program, folder, flags=(), seconds=START_SECONDS, port=0, name="lumacastd", append=False):
    """Starts lumacastd (program) with --port PORT (0: a free one),
    --port-file and flags, waits until it listens and returns (its process,
    its port). A server that ends first or does not listen within seconds is
    ended and LightServerError raised with await-port's reason and the end of
    the server's log."""
    port_file = os.path.join(folder, name + ".port")
    log_path = os.path.join(folder, name + ".log")
    if os.path.exists(port_file):
        os.remove(port_file)  # a file of an earlier server is no answer
    with open(log_path, "ab" if append else "wb") as log:
        process = subprocess.Popen([program, "--port", str(port), "--port-file", port_file] + list(flags),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    ready = subprocess.run([AWAIT_PORT, port_file, str(process.pid), str(seconds)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if ready.returncode == 0:
        return process, int(ready.stdout)
    process.kill()
    process.wait()
    with open(log_path, errors="replace") as log:
        raise LightServerError("{}\nlumacastd's log:\n{}".format(ready.stderr.strip(), log.read()[-2000:]))
