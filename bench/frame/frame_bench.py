#!/usr/bin/env python3
"""The whole frame beside its floor.

Runs the daemon and the minimal loop (bench/frame/minimalloop.c) side by side,
both with the device emulation preloaded and the light library that does
nothing (bench/frame/nulllight.c), and prints what each costs per frame; the
daemon twice, without and with its status folder (LUMACAST_STATUS_DIR, as the
units run it):
user-space instructions (callgrind), system calls by name (strace), private
dirty memory (smaps_rollup, with the binaries synced first), CPU time and the
send period; then the daemon's figures against the loop's. The figures that a
shared machine makes noisy (CPU time, the period) are taken over several runs
and given as a range.

    bench/frame/frame_bench.py [--short] [--runs N] [--seconds S]
                               [--check | --check-calls] [--daemon PATH] [BUILD_DIR]

--check fails (status 1) when either daemon is off the floor by more than the
counts allow: instructions by more than 1 %, any system call other than the
wait by name or count, private dirty memory by more than 32 KiB (36 KiB with
the status folder: one page of the status's texts).
--check-calls checks the instructions and the system calls only, which
repeat exactly on any machine; memory comes in whole pages and shifts with
the kernel's and the C library's layout, so CI prints it without failing on
it. Timing is never checked.
"""

import argparse
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

INSTRUCTIONS_TOLERANCE = 0.01
MEMORY_TOLERANCE_KIB = 32
# The daemon with its status folder keeps the status's texts in one page more
# (its frame's buffer is mapped untouched until a request).
STATUS_MEMORY_KIB = 4
WAITS = ("pselect6", "ppoll", "clock_nanosleep", "nanosleep", "select", "poll")
PERIOD_NS = 100000000


class Program:
    """One of the programs: its name, its command line and whether it
    publishes its status (into a folder of its own per process)."""

    def __init__(self, name, argv, status=False):
        self.name = name
        self.argv = argv
        self.status = status

    def environment(self, build, frames, times, work, label):
        env = environment(build, frames, times)
        if self.status:
            folder = os.path.join(work, label + ".status")
            os.makedirs(folder, exist_ok=True)
            env["LUMACAST_STATUS_DIR"] = folder
        return env


def parse_arguments():
    parser = argparse.ArgumentParser(description="The daemon's whole frame beside the minimal loop's.")
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--short", action="store_true", help="few frames and one timed run: that it works")
    parser.add_argument("--runs", type=int, help="timed runs (default 5, 1 with --short)")
    parser.add_argument("--seconds", type=float, help="measured seconds of each timed run (default 20, 2 with --short)")
    parser.add_argument("--daemon", help="the daemon to measure (default: BUILD/app/lumacast-aml)")
    parser.add_argument("--check", action="store_true", help="fail when the counts are off the floor")
    parser.add_argument("--check-calls", action="store_true",
                        help="fail when the instructions or the system calls are off the floor")
    arguments = parser.parse_args()
    if arguments.runs is None:
        arguments.runs = 1 if arguments.short else 5
    if arguments.seconds is None:
        arguments.seconds = 2.0 if arguments.short else 20.0
    return arguments


def environment(build, frames, times):
    """The environment of both programs: the emulation, the library, the frame limit."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("AMLSIM_") and not k.startswith("NULLLIGHT_")}
    env["LD_LIBRARY_PATH"] = os.path.join(build, "bench", "nulllight")
    env["LD_PRELOAD"] = os.path.join(build, "sim", "amlogic", "libamlsim.so")
    env["AMLSIM_VIDEO"] = "1"
    env["NULLLIGHT_FRAMES"] = str(frames)
    if times:
        env["NULLLIGHT_TIMES"] = times
    return env


def start(argv, env, work, label):
    out = open(os.path.join(work, label + ".out"), "wb")
    err = open(os.path.join(work, label + ".err"), "wb")
    try:
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    finally:
        out.close()
        err.close()


def finish(process, label, work, timeout=120):
    try:
        status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise SystemExit("{} did not end in {} s".format(label, timeout))
    if status != 0:
        with open(os.path.join(work, label + ".err"), errors="replace") as err:
            raise SystemExit("{} ended with status {}:\n{}".format(label, status, err.read()))


def callgrind_instructions(path):
    with open(path) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no instruction count in " + path)


def strace_calls(path):
    """System calls by name from strace -c."""
    calls = {}
    with open(path) as table:
        for line in table:
            fields = line.split()
            if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == "total":
                continue
            calls[fields[-1]] = int(fields[3])
    return calls


def count_per_frame(programs, build, work, short):
    """Instructions and system calls per frame: each program runs under each
    tool for two numbers of frames, and the difference is divided by the
    difference of frames, so start-up and shutdown drop out."""
    few, many = (5, 15) if short else (10, 50)
    runs = []
    for tool in ("callgrind", "strace"):
        for frames in (few, many):
            for program in programs:
                label = "{}-{}-{}".format(program.name, tool, frames)
                output = os.path.join(work, label + ".data")
                if tool == "callgrind":
                    wrapper = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + output, "-q"]
                else:
                    wrapper = ["strace", "-c", "-o", output]
                process = start(wrapper + program.argv, program.environment(build, frames, None, work, label), work, label)
                runs.append((program, tool, frames, output, process, label))
    results = {program.name: {"instructions": {}, "calls": {}} for program in programs}
    for program, tool, frames, output, process, label in runs:
        finish(process, label, work)
        if tool == "callgrind":
            results[program.name]["instructions"][frames] = callgrind_instructions(output)
        else:
            results[program.name]["calls"][frames] = strace_calls(output)
    counts = {}
    for program in programs:
        result = results[program.name]
        instructions = (result["instructions"][many] - result["instructions"][few]) / (many - few)
        names = set(result["calls"][few]) | set(result["calls"][many])
        calls = {}
        for name in names:
            per = (result["calls"][many].get(name, 0) - result["calls"][few].get(name, 0)) / (many - few)
            if per:
                calls[name] = per
        counts[program.name] = {"instructions": instructions, "calls": calls}
    return counts


def cpu_time_ns(pid):
    """CPU time so far of a running process: from the scheduler's account to
    the nanosecond where the kernel keeps one, otherwise in clock ticks."""
    try:
        with open("/proc/{}/schedstat".format(pid)) as schedstat:
            return int(schedstat.read().split()[0])
    except OSError:
        with open("/proc/{}/stat".format(pid)) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000000000 // os.sysconf("SC_CLK_TCK")


def private_dirty_kib(pid):
    with open("/proc/{}/smaps_rollup".format(pid)) as rollup:
        for line in rollup:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    raise SystemExit("no Private_Dirty in the smaps_rollup of {}".format(pid))


def memory(programs, build, work):
    """Private dirty memory of each program while it captures. Where the
    stack begins within its page decides whether its deepest use takes a
    page more, so each program runs at once in eight instances whose stacks
    begin 512 bytes apart (an environment variable of growing length), with
    address randomisation off where the system allows it; the least of each
    program is its figure. Returns each program's readings."""
    norandom = subprocess.run(["setarch", "-R", "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    processes = []
    for index in range(8):
        for program in programs:
            label = "{}-memory-{}".format(program.name, index)
            env = program.environment(build, 0, None, work, label)
            env["FRAME_BENCH_PADDING"] = "x" * (512 * index)
            argv = (["setarch", "-R"] if norandom else []) + program.argv
            processes.append((program, start(argv, env, work, label), label))
    time.sleep(1.5)  # connected and capturing
    figures = {program.name: [] for program in programs}
    for program, process, _ in processes:
        figures[program.name].append(private_dirty_kib(process.pid))
    for _, process, _ in processes:
        process.send_signal(signal.SIGTERM)
    for _, process, label in processes:
        finish(process, label, work)
    return figures


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def timed_run(programs, build, work, seconds, index):
    """Both programs at once, unwatched: CPU time per frame between two
    readings in steady state, and the send periods between them."""
    processes = []
    for program in programs:
        label = "{}-timed-{}".format(program.name, index)
        times = os.path.join(work, label + ".times")
        env = program.environment(build, 0, times, work, label)
        processes.append((program, start(program.argv, env, work, label), times, label))
    time.sleep(1.5)  # connected and capturing
    first = {program.name: (time.monotonic_ns(), cpu_time_ns(process.pid)) for program, process, _, _ in processes}
    time.sleep(seconds)
    last = {program.name: (time.monotonic_ns(), cpu_time_ns(process.pid)) for program, process, _, _ in processes}
    for _, process, _, _ in processes:
        process.send_signal(signal.SIGTERM)
    figures = {}
    for program, process, times, label in processes:
        finish(process, label, work)
        with open(times) as data:
            sends = [int(line) for line in data]
        begin, cpu0 = first[program.name]
        end, cpu1 = last[program.name]
        window = [t for t in sends if begin <= t <= end]
        if len(window) < 3:
            raise SystemExit("{}: {} frames in {} s".format(program.name, len(window), seconds))
        periods = [b - a for a, b in zip(window, window[1:])]
        figures[program.name] = {
            "cpu_us": (cpu1 - cpu0) / 1000.0 / (len(window) - 1),
            "period_p50_ms": percentile(periods, 0.5) / 1e6,
            "period_p99_ms": percentile(periods, 0.99) / 1e6,
            "deviation_p99_ms": percentile([abs(p - PERIOD_NS) for p in periods], 0.99) / 1e6,
            "frames": len(window),
        }
    return figures


def span(values, digits):
    low, high = min(values), max(values)
    text = "{:,.{d}f}".format(low, d=digits)
    return text if "{:.{d}f}".format(low, d=digits) == "{:.{d}f}".format(high, d=digits) else \
        text + "–" + "{:,.{d}f}".format(high, d=digits)


def number(value):
    return "{:,.0f}".format(value) if value == int(value) else "{:,.2f}".format(value)


def main():
    arguments = parse_arguments()
    build = os.path.abspath(arguments.build)
    daemon = os.path.abspath(arguments.daemon or os.path.join(build, "app", "lumacast-aml"))
    loop = os.path.join(build, "bench", "minimal-loop")
    libraries = [os.path.join(build, "bench", "nulllight", "liblumacast.so"),
                 os.path.join(build, "sim", "amlogic", "libamlsim.so")]
    for path in [daemon, loop] + libraries:
        if not os.path.isfile(path):
            raise SystemExit("missing {}: build the targets lumacast-aml and frame_bench_programs".format(path))
    programs = [Program("daemon", [daemon]), Program("status", [daemon], status=True), Program("loop", [loop])]

    # Pages of a file written moments ago are dirty in the page cache, and
    # a process that maps them counts them as its own dirty memory.
    for path in [daemon, loop] + libraries:
        with open(path, "rb") as binary:
            os.fsync(binary.fileno())

    with tempfile.TemporaryDirectory(prefix="frame-bench.") as work:
        counts = count_per_frame(programs, build, work, arguments.short)
        dirty = memory(programs, build, work)
        runs = [timed_run(programs, build, work, arguments.seconds, index) for index in range(arguments.runs)]

    daemons = ("daemon", "status")
    heading = ("", "daemon", "daemon, status", "minimal loop", "daemon / loop", "status / loop")
    m = counts["loop"]
    rows = [("user-space instructions",)
            + tuple(number(round(counts[name]["instructions"])) for name in daemons + ("loop",))
            + tuple("{:.4f}".format(counts[name]["instructions"] / m["instructions"]) for name in daemons)]
    for call in sorted(set().union(*(counts[name]["calls"] for name in daemons + ("loop",)))):
        mc = m["calls"].get(call, 0)
        rows.append(("system calls: " + call,)
                    + tuple(number(counts[name]["calls"].get(call, 0)) for name in daemons + ("loop",))
                    + tuple("{:.2f}".format(counts[name]["calls"].get(call, 0) / mc) if mc else "-"
                            for name in daemons))

    def timed(key, label, digits):
        values = {name: [run[name][key] for run in runs] for name in daemons + ("loop",)}
        ratios = {name: [run[name][key] / run["loop"][key] if run["loop"][key] else float("nan") for run in runs]
                  for name in daemons}
        rows.append((label,) + tuple(span(values[name], digits) for name in daemons + ("loop",))
                    + tuple(span(ratios[name], 2) for name in daemons))
        return values

    least = {name: min(dirty[name]) for name in dirty}
    rows.append(("private dirty memory (KiB)",) + tuple(span(dirty[name], 0) for name in daemons + ("loop",))
                + tuple("{:.2f}, {:+d} KiB".format(least[name] / least["loop"], least[name] - least["loop"])
                        for name in daemons))
    timed("cpu_us", "CPU time (us)", 1)
    timed("period_p50_ms", "send period p50 (ms)", 3)
    timed("period_p99_ms", "send period p99 (ms)", 3)
    deviation = timed("deviation_p99_ms", "|send period - 100 ms| p99 (ms)", 3)

    frames = [run["daemon"]["frames"] for run in runs]
    print("per frame; {} timed run{} of {:.0f} s ({}-{} frames each)".format(
        len(runs), "" if len(runs) == 1 else "s", arguments.seconds, min(frames), max(frames)))
    print("daemon, status: the daemon with LUMACAST_STATUS_DIR set, as its units run it")
    print("private dirty memory: {} instances of each, stacks 512 bytes apart; daemon / loop of the least".format(
        len(dirty["daemon"])))
    widths = [max(len(row[i]) for row in rows + [heading]) for i in range(len(heading))]
    for row in [heading] + rows:
        print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i]) for i, cell in enumerate(row)))

    failures = []
    calls_failures = []
    floor = {name: count for name, count in m["calls"].items() if name not in WAITS}
    for name in daemons:
        d = counts[name]
        if abs(d["instructions"] / m["instructions"] - 1) > INSTRUCTIONS_TOLERANCE:
            calls_failures.append("{}: instructions per frame differ by more than 1 %".format(name))
        others = {call: count for call, count in d["calls"].items() if call not in WAITS}
        if others != floor:
            calls_failures.append("{}: system calls per frame other than the wait differ".format(name))
        waits = [call for call in d["calls"] if call in WAITS]
        if len(waits) != 1 or sum(d["calls"][call] for call in waits) != 1:
            calls_failures.append("{}: the daemon does not wait exactly once per frame".format(name))
        tolerance = MEMORY_TOLERANCE_KIB + (STATUS_MEMORY_KIB if name == "status" else 0)
        if least[name] - least["loop"] > tolerance:
            failures.append("{}: private dirty memory more than {} KiB above the loop's".format(name, tolerance))
    for name in daemons:
        differences = sorted(a - b for a, b in zip(deviation[name], deviation["loop"]))
        print("p99 of |period - 100 ms|, {} - loop, run by run (not checked): {} ms; median {:.3f} ms".format(
            name, ", ".join("{:+.3f}".format(a - b) for a, b in zip(deviation[name], deviation["loop"])),
            differences[len(differences) // 2]))
    for failure in calls_failures + failures:
        print("off the floor: " + failure)
    if (arguments.check and (failures or calls_failures)) or (arguments.check_calls and calls_failures):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
