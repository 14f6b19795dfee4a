"""The soak test's schedule of faults and its checks: what the daemon must
do after each fault, against each fault server, when stopped, and over the
whole run."""

import concurrent.futures
import os
import random
import signal
import statistics
import time

from soaklib.stack import Control, Daemon, Failures, Record, Sampler, Server, dark, log, now, read_proc, shows

CONNECT_TIMEOUT_S = 5.0      # the daemon's connect timeout
FOLLOW_LIMIT_S = 11.0        # after a fault, the lights follow the video within this
STOP_LIMIT_S = 1.0           # a stop outside a library call ends within this
CPU_LIMIT_PCT = 1.0          # of one core, against a failing server
OUTPUT_LIMIT_BPS = 1024      # daemon output against a failing server
FD_TOLERANCE = 0             # descriptors: late window may not exceed the early one
RSS_TOLERANCE_KB = 256       # resident memory: late window over the early one
STOP_TESTS_PER_ROUND = 200
STOP_WORKERS = 12
STATES = ("idle", "capturing", "connecting", "waiting")  # of the daemons in the stop tests


class Soak:
    """One run: the schedule of faults against the stack, the checks, and what
    the report reads (phases, counts, follows, measures, stops, failures)."""

    def __init__(self, args, paths, work, report):
        self.args = args
        self.paths = paths
        self.work = work
        self.report = report
        self.rng = random.Random(args.seed)
        self.failures = Failures()
        self.phases = []          # (name, start s, end s) relative to the start
        self.follows = []         # (label, seconds to follow, ok)
        self.measures = []        # (name, seconds, cpu %, output B/s, checked)
        self.stops = []           # dicts, one per stop test
        self.windows = {}         # name -> (start s, end s)
        self.counts = {"restarts": 0, "toggles": 0, "device faults": 0, "rounds": 0, "switches": 0}
        self.last_colour = None
        self.start_time = now()

    # ----- helpers

    def rel(self, t):
        return t - self.start_time

    def phase(self, name):
        if self.phases and self.phases[-1][2] is None:
            last = self.phases[-1]
            self.phases[-1] = (last[0], last[1], self.rel(now()))
        self.phases.append((name, self.rel(now()), None))
        self.sampler.phase = name
        log(f"[{self.rel(now()):7.1f} s] {name}")

    def end_phases(self):
        if self.phases and self.phases[-1][2] is None:
            last = self.phases[-1]
            self.phases[-1] = (last[0], last[1], self.rel(now()))

    def alive(self):
        return not self.sampler.gone.is_set()

    def next_colour(self):
        """A colour unlike the last one, never dark (lights off are black)."""
        while True:
            colour = tuple(self.rng.randrange(40, 256) for _ in range(3))
            if colour != self.last_colour:
                self.last_colour = colour
                return colour

    def follow(self, label, fault_end=None):
        """After a fault: video on, a fresh colour; the lights show it within the limit."""
        if not self.alive():
            return
        offset = self.record.offset()
        colour = self.next_colour()
        self.control.clear_faults()
        self.control.set(video="1", pattern="solid:%d,%d,%d" % colour)
        start = fault_end if fault_end is not None else now()
        shown = self.record.wait(offset, shows(colour), start + FOLLOW_LIMIT_S + 0.5)
        took = None if shown is None else shown - start
        ok = took is not None and took <= FOLLOW_LIMIT_S
        self.follows.append((label, took, ok))
        if not ok:
            self.failures.add(f"after {label} the lights did not follow the video within {FOLLOW_LIMIT_S:g} s"
                              + ("" if took is None else f" (took {took:.2f} s)"))
        # Moving pictures again, so that the record shows frames keep coming.
        self.control.set(pattern="bars")

    def follow_dark(self, label):
        offset = self.record.offset()
        self.control.set(video="0")
        start = now()
        shown = self.record.wait(offset, dark, start + FOLLOW_LIMIT_S + 0.5)
        took = None if shown is None else shown - start
        ok = took is not None and took <= FOLLOW_LIMIT_S
        self.follows.append((label, took, ok))
        if not ok:
            self.failures.add(f"after {label} the lights did not go dark within {FOLLOW_LIMIT_S:g} s")

    def measure(self, name, seconds, checked):
        """The daemon's CPU and output over a phase of the given length."""
        first = read_proc(self.daemon.pid)
        out0 = self.daemon.output_bytes()
        t0 = now()
        time.sleep(seconds)
        last = read_proc(self.daemon.pid)
        span = now() - t0
        if first is None or last is None:
            return
        cpu = 100.0 * (last[4] - first[4]) / span
        rate = (self.daemon.output_bytes() - out0) / span
        self.measures.append((name, span, cpu, rate, checked))
        log(f"    {name}: {cpu:.2f} % of a core, {rate:.0f} B/s of output over {span:.1f} s")
        if checked and cpu > CPU_LIMIT_PCT:
            self.failures.add(f"against {name} the daemon used {cpu:.2f} % of a core (limit {CPU_LIMIT_PCT:g} %)")
        if checked and rate > OUTPUT_LIMIT_BPS:
            self.failures.add(f"against {name} the daemon wrote {rate:.0f} B/s (limit {OUTPUT_LIMIT_BPS} B/s)")

    def steady(self, name, seconds):
        self.phase(name)
        start = self.rel(now())
        time.sleep(seconds)
        self.windows[name] = (start, self.rel(now()))

    # ----- the schedule

    def run(self):
        self.control = Control(os.path.join(self.work, "control"))
        self.server = Server(self.paths["server"], self.work, "server")
        self.server.start()
        self.record = Record(self.server.record)
        self.daemon = Daemon(self.paths, self.server.port, self.control.path,
                             os.path.join(self.report, "daemon.log"))
        interval = 2.0 if self.args.minutes <= 5 else 3.0
        self.sampler = Sampler(self.daemon, interval, self.start_time, self.failures)
        self.sampler.start()
        try:
            self.phase("warm-up")
            self.follow("the start", self.daemon.started)
            time.sleep(4)
            self.steady("steady (first)", 6)
            budget = self.args.minutes * 60
            long_run = self.args.minutes > 5
            round_number = 0
            while self.alive():
                round_number += 1
                self.fault_round(round_number, long_run)
                elapsed = now() - self.start_time
                if elapsed + elapsed / round_number > budget:
                    break
                self.steady(f"steady (round {round_number})", 15 if long_run else 6)
            self.counts["rounds"] = round_number
            # Steady capture for the rest of the time: the late window.
            if self.alive():
                self.steady("steady (end)", max(6.0, budget - (now() - self.start_time)))
            self.end_phases()
            self.stop_main()
        finally:
            self.sampler.halt.set()
            self.sampler.join()
            self.daemon.close()
            self.server.stop()

    def fault_round(self, number, long_run):
        stop_pool = concurrent.futures.ThreadPoolExecutor(max_workers=STOP_WORKERS)
        stop_jobs = self.start_stop_tests(stop_pool, number)
        try:
            self.toggles(500 if long_run else 200)
            self.restarts(10 if long_run else 6)
            self.device_faults()
        finally:
            for job in stop_jobs:
                try:
                    job.result()
                except Exception as error:  # a stop test that broke off counts as failed
                    self.failures.add(f"a stop test broke off: {error!r}")
            stop_pool.shutdown()
            self.stop_servers_down()
        if not self.alive():
            return
        self.server_faults(long_run)

    def toggles(self, count):
        self.phase("video toggles")
        for _ in range(count):
            if not self.alive():
                return
            self.control.set(video="0" if self.control.state["video"] == "1" else "1")
            self.counts["toggles"] += 1
            time.sleep(self.rng.uniform(0.05, 0.3))
        self.follow("the video toggles")
        self.follow_dark("the video switched off")
        self.follow("the video switched on again")

    def restarts(self, count):
        self.phase("server restarts")
        for _ in range(count):
            if not self.alive():
                return
            sig = self.rng.choice([signal.SIGTERM, signal.SIGKILL])
            down = self.rng.uniform(0.2, 3.0)
            kind = self.rng.choice(["while capturing", "while idle", "with the capture device gone"])
            label = f"a server restart {kind} ({signal.Signals(sig).name}, {down:.1f} s down)"
            if kind == "while capturing":
                up = self.server.restart(self.server.flags, down, sig)
                self.counts["restarts"] += 1
                self.follow(label, up)
                continue
            # The daemon is idle, so it notices the restart only when the
            # video comes back: its send fails and it connects anew at once.
            self.control.set(video="0")
            time.sleep(1.5)
            self.server.restart(self.server.flags, down, sig)
            self.counts["restarts"] += 1
            if kind == "while idle":
                self.follow(label)
                continue
            # The new connection's capture loop then finds no capture device
            # until it comes back.
            self.control.set(capture="missing")
            self.control.set(video="1")
            time.sleep(self.rng.uniform(2.0, 4.0))
            self.control.set(capture="present")
            self.follow(label)

    def device_faults(self):
        self.phase("device faults")
        faults = [("the video device gone", {"amvideo": "missing"}),
                  ("short frame reads", {"read": "short:%d" % self.rng.randrange(0, 76800)}),
                  ("failing frame reads", {"read": "fail:EIO"}),
                  ("failing width requests", {"width_fail": "-1,EIO"}),
                  ("failing height requests", {"height_fail": "-1,EINVAL"}),
                  ("failing video status requests", {"status_fail": "-1,EIO"})]
        self.rng.shuffle(faults)
        for label, setting in faults:
            if not self.alive():
                return
            self.control.set(**setting)
            self.counts["device faults"] += 1
            time.sleep(self.rng.uniform(1.5, 3.0))
            self.follow(label)

    def server_faults(self, long_run):
        scale = 3 if long_run else 1
        phases = [("a server that fails every frame", "failing server", ["--fail-frames"], 15 * scale, True),
                  ("a server that drops every connection after one frame", "drop after one frame",
                   ["--drop-after", "1"], 8 * scale, True),
                  ("a stalled server", "stalled server", ["--stall"], 12 * scale, True),
                  ("a server that stalls after one frame", "stalled after one frame", ["--stall-after", "1"],
                   8 * scale, True)]
        for label, name, flags, seconds, checked in phases:
            if not self.alive():
                return
            self.phase(name)
            self.server.restart(flags)
            self.counts["switches"] += 1
            if flags[0] == "--drop-after":
                # Every reconnect opens the capture device anew: let a few
                # of them find it gone.
                self.measure(name, seconds / 2, checked)
                self.control.set(capture="missing")
                time.sleep(3)
                self.control.set(capture="present")
                self.measure(name + " (after the capture device came back)", seconds / 2, checked)
            else:
                self.measure(name, seconds, checked)
            up = self.server.restart()
            self.phase("recovery")
            self.follow(label, up)

    def stop_main(self):
        self.phase("stop")
        status, took, killed = self.daemon.stop(signal.SIGTERM)
        out, _err = self.daemon.output()
        self.main_stop = (status, took)
        if killed or status != 0 or not out.endswith("Exiting\n") or took > STOP_LIMIT_S:
            self.failures.add(f"the daemon under test ended with status {status} after {took:.2f} s"
                              + ("" if out.endswith("Exiting\n") else ", without \"Exiting\""))
        self.end_phases()

    # ----- stop tests: fresh daemons stopped in each state

    def start_stop_tests(self, pool, number):
        if not hasattr(self, "stop_servers"):
            folder = os.path.join(self.work, "stops")
            os.makedirs(folder, exist_ok=True)
            self.stop_servers = {
                "normal": Server(self.paths["server"], folder, "normal", record=False),
                "stall": Server(self.paths["server"], folder, "stall", record=False),
                "refuse": Server(self.paths["server"], folder, "refuse", record=False),
            }
            self.stop_servers["normal"].start()
            self.stop_servers["stall"].start(["--stall"])
            self.stop_servers["refuse"].start(["--refuse-connections"])
        states = list(STATES) * (STOP_TESTS_PER_ROUND // len(STATES))
        self.rng.shuffle(states)
        # Every draw is made here, in order, so that a seed gives the same
        # schedule however the workers' threads run.
        plans = [(f"{number}.{i}", state, self.rng.choice([signal.SIGTERM, signal.SIGINT]),
                  self.rng.uniform(0.05, 4.0 if state == "connecting" else 1.5), self.rng.randrange(1, 255))
                 for i, state in enumerate(states)]
        return [pool.submit(self.stop_test, *plan) for plan in plans]

    def stop_servers_down(self):
        for server in getattr(self, "stop_servers", {}).values():
            server.stop()
        if hasattr(self, "stop_servers"):
            del self.stop_servers

    def stop_test(self, name, state, sig, delay, priority):
        folder = os.path.join(self.work, "stops")
        control = os.path.join(folder, f"{name}.control")
        with open(control, "w", encoding="ascii") as file:
            file.write("video=%s\n" % ("0" if state == "idle" else "1"))
        server = {"idle": "normal", "capturing": "normal", "connecting": "stall", "waiting": "refuse"}[state]
        daemon = Daemon(self.paths, self.stop_servers[server].port, control,
                        os.path.join(folder, f"{name}.out"), os.path.join(folder, f"{name}.err"),
                        priority=priority)
        result = {"name": name, "planned": state, "signal": signal.Signals(sig).name, "ok": False}
        try:
            # The handlers are installed before the first connection attempt.
            connecting = daemon.wait_output("Connecting to lumacastd(", 10)
            ready = connecting
            if connecting is not None and state in ("idle", "capturing"):
                ready = daemon.wait_output("snapshot_fd(", 10)
            elif connecting is not None and state == "waiting":
                ready = daemon.wait_output("Waiting 10 seconds before trying again", 10)
            if ready is None:
                result["error"] = "never reached the state: " + " | ".join(daemon.output()).replace("\n", " / ")[-300:]
                return result
            time.sleep(delay)
            out, _err = daemon.output()
            # What the daemon was doing when the signal came, from its output.
            if "Waiting 10 seconds" in out.split("Connecting to lumacastd(")[-1]:
                seen = "waiting"
            elif "Connection to lumacastd opened" not in out:
                seen = "connecting"
            else:
                seen = state
            sent = now()
            status, took, killed = daemon.stop(sig)
            out, err = daemon.output()
            limit = STOP_LIMIT_S
            if seen == "connecting":
                # Inside lumacast_connect the stop waits for the attempt to end.
                limit = max(0.0, connecting + CONNECT_TIMEOUT_S - sent) + STOP_LIMIT_S
            result.update(seen=seen, status=status, took=took, limit=limit)
            problems = []
            if killed:
                problems.append("did not end within 30 s")
            if status != 0:
                problems.append(f"status {status}")
            if not out.endswith("Exiting\n"):
                problems.append("no \"Exiting\" at the end of its output")
            if "caught SIGTERM" not in err:
                problems.append("no \"caught SIGTERM\"")
            if took > limit:
                problems.append(f"took {took:.2f} s (limit {limit:.2f} s)")
            result["ok"] = not problems
            if problems:
                result["error"] = ", ".join(problems)
            return result
        finally:
            daemon.close()
            with self.failures.lock:
                self.stops.append(result)
            if not result["ok"]:
                self.failures.add(f"stop test {name} ({signal.Signals(sig).name} while {result.get('seen', state)}): "
                                  f"{result.get('error')}")

    # ----- the checks over the whole run

    def window_stats(self, name):
        start, end = self.windows[name]
        rows = [r for r in self.sampler.rows if start <= r["t"] <= end]
        if not rows:
            return None
        return {"fds": statistics.median(r["fds"] for r in rows), "rss": statistics.median(r["rss"] for r in rows),
                "n": len(rows)}

    def check_growth(self):
        names = [n for n in self.windows if n.startswith("steady")]
        if len(names) < 2:
            self.failures.add("too few samples to compare an early with a late window")
            return None
        # The early window follows a warm-up; in a run of several rounds that
        # warm-up is the first round, which takes every fault path once.
        early = names[1] if len(names) > 2 else names[0]
        late = names[-1]
        a, b = self.window_stats(early), self.window_stats(late)
        if a is None or b is None:
            self.failures.add("no samples in the early or the late window")
            return None
        if b["fds"] > a["fds"] + FD_TOLERANCE:
            self.failures.add(f"descriptors grew from {a['fds']:g} to {b['fds']:g} (tolerance {FD_TOLERANCE})")
        if b["rss"] > a["rss"] + RSS_TOLERANCE_KB:
            self.failures.add(f"VmRSS grew from {a['rss']:g} kB to {b['rss']:g} kB (tolerance {RSS_TOLERANCE_KB} kB)")
        return early, a, late, b


    def check_threads(self):
        rows = self.sampler.rows
        if rows and max(r["threads"] for r in rows) > 1:
            self.failures.add(f"the daemon ran {max(r['threads'] for r in rows)} threads")
