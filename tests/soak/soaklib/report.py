"""The soak test's report: the samples as CSV, the summary text and the plot."""

import os
import statistics
import subprocess

from soaklib.schedule import (CPU_LIMIT_PCT, FD_TOLERANCE, FOLLOW_LIMIT_S, OUTPUT_LIMIT_BPS, RSS_TOLERANCE_KB, STATES,
                              STOP_LIMIT_S)
from soaklib.stack import now


def write_summary(soak, growth):
    """Writes samples.csv and summary.txt into the report folder; gives the summary's text."""
    rows = soak.sampler.rows
    with open(os.path.join(soak.report, "samples.csv"), "w", encoding="ascii") as file:
        file.write("t_s,phase,fds,vmrss_kb,vmhwm_kb,threads,cpu_s,cpu_pct,output_bytes,output_bps\n")
        for r in rows:
            file.write(f"{r['t']:.2f},\"{r['phase']}\",{r['fds']},{r['rss']},{r['hwm']},{r['threads']},"
                       f"{r['cpu']:.2f},{r['cpu_pct']:.3f},{r['out']},{r['out_bps']:.1f}\n")
    lines = []
    add = lines.append
    duration = soak.phases[-1][2] if soak.phases and soak.phases[-1][2] else soak.rel(now())
    add("lumacast-aml soak and fault test")
    add(f"seed {soak.args.seed}, asked for {soak.args.minutes:g} minutes, ran {duration / 60:.1f} minutes "
        f"({soak.counts['rounds']} round{'s' if soak.counts['rounds'] != 1 else ''} of faults)")
    add("")
    add("Schedule")
    add(f"  server restarts (SIGTERM/SIGKILL, 0.2-3 s down): {soak.counts['restarts']}")
    add(f"  video toggles (50-300 ms apart): {soak.counts['toggles']}")
    add(f"  device faults (video device gone, short and failing reads, failing size and status requests): "
        f"{soak.counts['device faults']}")
    add(f"  fault servers (failing, dropping after one frame, stalled, stalled after one frame): "
        f"{soak.counts['switches']}")
    add(f"  fresh daemons stopped with SIGTERM or SIGINT: {len(soak.stops)}")
    add("")
    add("Resources of the daemon under test "
        f"({len(rows)} samples every {soak.sampler.interval:g} s)")
    if rows:
        add(f"  descriptors: {min(r['fds'] for r in rows)}-{max(r['fds'] for r in rows)}; "
            f"threads: {max(r['threads'] for r in rows)}; "
            f"VmRSS {min(r['rss'] for r in rows)}-{max(r['rss'] for r in rows)} kB; "
            f"VmHWM at the end {rows[-1]['hwm']} kB; CPU time {rows[-1]['cpu']:.2f} s in all")
    if growth:
        early, a, late, b = growth
        add(f"  early window \"{early}\": median {a['fds']:g} descriptors, VmRSS {a['rss']:g} kB ({a['n']} samples)")
        add(f"  late window \"{late}\": median {b['fds']:g} descriptors, VmRSS {b['rss']:g} kB ({b['n']} samples)")
        add(f"  growth allowed: {FD_TOLERANCE} descriptors, {RSS_TOLERANCE_KB} kB of VmRSS")
    add("")
    add(f"Against fault servers (limits {CPU_LIMIT_PCT:g} % of a core and {OUTPUT_LIMIT_BPS} B/s where checked)")
    names = list(dict.fromkeys(m[0] for m in soak.measures))
    for name in names:
        group = [m for m in soak.measures if m[0] == name]
        cpus = [m[2] for m in group]
        rates = [m[3] for m in group]
        times = f"{len(group)} x {statistics.mean(m[1] for m in group):.0f} s" if len(group) > 1 else \
            f"{group[0][1]:.0f} s"
        add(f"  {name} ({times}): {statistics.mean(cpus):.2f} % of a core (at most {max(cpus):.2f} %), "
            f"{statistics.mean(rates):.0f} B/s of output (at most {max(rates):.0f} B/s)"
            + ("" if group[0][4] else " (measured, not checked)"))
    add("")
    ok_follows = [took for _l, took, ok in soak.follows if ok]
    add(f"Lights following the video again after a fault (limit {FOLLOW_LIMIT_S:g} s): "
        f"{len(ok_follows)} of {len(soak.follows)}")
    if ok_follows:
        add(f"  median {statistics.median(ok_follows):.2f} s, longest {max(ok_follows):.2f} s")
    slow = sorted(((took or 99, label) for label, took, _ok in soak.follows), reverse=True)[:3]
    for took, label in slow:
        add(f"  {took:.2f} s after {label}")
    add("")
    add(f"Stopped daemons (status 0 and \"Exiting\"; within {STOP_LIMIT_S:g} s, or inside a connection attempt "
        "within its end + 1 s)")
    for state in STATES:
        group = [s for s in soak.stops if s.get("seen") == state]
        if group:
            good = sum(1 for s in group if s["ok"])
            add(f"  {state}: {good} of {len(group)} ended well, longest {max(s['took'] for s in group):.2f} s")
    unreached = [s for s in soak.stops if "seen" not in s]
    if unreached:
        add(f"  never reached their state: {len(unreached)}")
    if hasattr(soak, "main_stop"):
        add(f"  the daemon under test: status {soak.main_stop[0]} after {soak.main_stop[1]:.2f} s")
    add("")
    if soak.failures.items:
        add(f"FAIL: {len(soak.failures.items)} check(s) failed:")
        # The stop tests can fail by the hundred: the other reasons first,
        # then a few stop tests of each state.
        others = [item for item in soak.failures.items if not item.startswith("stop test ")]
        stops = [item for item in soak.failures.items if item.startswith("stop test ")]
        for item in others[:30]:
            add("  " + item)
        if len(others) > 30:
            add(f"  ... and {len(others) - 30} more")
        for state in STATES:
            group = [item for item in stops if f" while {state})" in item]
            if group:
                add(f"  {len(group)} stopped daemon(s) {state} ended badly, for example:")
                for item in group[:3]:
                    add("    " + item)
        rest = [item for item in stops if not any(f" while {s})" in item for s in STATES)]
        for item in rest[:5]:
            add("  " + item)
    else:
        add("PASS: every check held")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(soak.report, "summary.txt"), "w", encoding="ascii") as file:
        file.write(text)
    return text


def plot(soak):
    """Draws plot.png (with its gnuplot script plot.gp) into the report folder;
    gives the reason when gnuplot fails, else None."""
    if not soak.sampler.rows:
        return None
    minutes = soak.sampler.rows[-1]["t"] > 600
    unit, scale = ("min", 60.0) if minutes else ("s", 1.0)
    shades = {"video toggles": "#9ecae1", "server restarts": "#fdae6b", "device faults": "#a1d99b",
              "failing server": "#fb6a4a", "drop after one frame": "#fcbba1", "stalled server": "#bcbddc",
              "stalled after one frame": "#dadaeb"}
    objects = []
    labelled = set()
    for index, (name, start, end) in enumerate(soak.phases):
        colour = shades.get(name)
        if colour is None or end is None:
            continue
        objects.append(f"set object {index + 1} rect from {start / scale:.3f}, graph 0 to {end / scale:.3f}, "
                       f"graph 1 behind fc rgb \"{colour}\" fs solid 0.35 noborder")
        labelled.add(name)
    keys = ", \\\n     ".join(f"NaN with boxes fs solid 0.35 noborder lc rgb \"{shades[name]}\" title \"{name}\""
                              for name in shades if name in labelled)
    keys = (", \\\n     " + keys) if keys else ""
    script = f"""set terminal pngcairo size 1400,1000 font "DejaVu Sans,11"
set output "plot.png"
set datafile separator ","
set key autotitle columnhead top left horizontal opaque
set grid
set multiplot layout 3,1 title "lumacast-aml soak and fault test, seed {soak.args.seed}" font ",13"
{chr(10).join(objects)}
set lmargin 12
set rmargin 12
set offsets 0, 0, graph 0.2, 0
set ylabel "memory (MB)"
set yrange [0:*]
plot "samples.csv" using ($1/{scale}):($4/1024) with lines lw 2 lc rgb "#08519c" title "VmRSS", \\
 "" using ($1/{scale}):($5/1024) with lines lw 2 dt 2 lc rgb "#6baed6" title "VmHWM"
set ylabel "count"
set yrange [0:*]
plot "samples.csv" using ($1/{scale}):3 with steps lw 2 lc rgb "#a63603" title "descriptors", \\
 "" using ($1/{scale}):6 with steps lw 2 lc rgb "#54278f" title "threads"
set ylabel "CPU (% of a core)"
set y2label "output (B/s)"
set y2tics
set yrange [0:*]
set y2range [0:*]
set xlabel "time ({unit}); shaded: the faults"
set key outside bottom center horizontal maxrows 3
set bmargin 8
plot "samples.csv" using ($1/{scale}):8 with steps lw 2 lc rgb "#cb181d" title "CPU", \\
 "" using ($1/{scale}):10 axes x1y2 with steps lw 1 lc rgb "#636363" title "output (B/s)"{keys}
unset multiplot
"""
    path = os.path.join(soak.report, "plot.gp")
    with open(path, "w", encoding="ascii") as file:
        file.write(script)
    result = subprocess.run(["gnuplot", "plot.gp"], cwd=soak.report, capture_output=True, text=True)
    if result.returncode != 0:
        return "gnuplot could not draw the plot: " + result.stderr.strip()[-300:]
    return None


