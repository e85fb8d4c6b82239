"""Turns scripts/bench's rows into gnuplot data and a gnuplot script.

    python3 plot_bench_data.py WORK_DIR OUTPUT_DIR TARGET.tsv...

Writes the data and WORK_DIR/plots.gp; the script, run by gnuplot, draws
into OUTPUT_DIR, for each target, TARGET-throughput.svg (warm MB/s by
workload: the dispatched plug-in, the anchors and the read bound) and
TARGET-size.svg (MB/s against text size, CSV split at ','), and for all
targets together targets-throughput.svg and targets-size.svg (the
dispatched plug-in on each target side by side).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_report import read  # noqa: E402
from bench_targets import TARGET_ORDER, command_line  # noqa: E402

STYLE = """set terminal svg size 1200,600 dynamic font 'sans,11'
set key outside right top noenhanced
set grid ytics
set logscale y 10
set ylabel 'MB/s (10^6 bytes per second, log scale)'
"""
BARS = """set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xtics rotate by -35 noenhanced
unset logscale x
unset xlabel
set format x '%g'
set yrange [10:*]
"""
LINES = """set style data linespoints
set logscale x 2
set xlabel 'text size, bytes (log scale)'
set xtics norotate auto
set format x '%.0b %BB'
set yrange [*:*]
"""


def mbps(f):
    return f"{f.size / f.warm / 1e6:.1f}" if f is not None and f.ok and f.warm > 0 else "NaN"


def write_table(path, first, keys, columns, cell):
    with open(path, "w") as out:
        out.write(first + " " + " ".join(columns) + "\n")
        for key, label in keys:
            out.write(label + " " + " ".join(cell(key, c) for c in columns) + "\n")


def bars(data, columns):
    return ", ".join(f"'{data}' using {i + 2}:xtic(1) title columnheader({i + 2})"
                     for i in range(len(columns)))


def lines(data, columns):
    return ", ".join(f"'{data}' using 1:{i + 2} with linespoints title columnheader({i + 2})"
                     for i in range(len(columns)))


def main(work, output, paths):
    targets = {}
    for path in paths:
        targets[os.path.basename(path)[:-4]] = read(path)
    order = [t for t in TARGET_ORDER if t in targets] + \
        [t for t in targets if t not in TARGET_ORDER]
    script = [STYLE]
    large, sweeps = {}, {}
    for t in order:
        figures, workloads, methods = targets[t]
        large[t] = [w for w in workloads if figures.get((w, "plugin")) is not None
                    and figures[(w, "plugin")].kind == "large"]
        sweeps[t] = sorted([w for w in workloads if figures.get((w, "plugin")) is not None
                            and figures[(w, "plugin")].kind == "sweep"],
                           key=lambda w: figures[(w, "plugin")].size)
        shown = [m for m in methods if m in ("read_bound", "plugin") or m.startswith("anchor_")]
        data = f"{work}/{t}-throughput.dat"
        write_table(data, "workload", [(w, w) for w in large[t]], shown,
                    lambda w, m: mbps(figures.get((w, m))))
        title = t + (" (under wine)" if t == "win32" else "")
        script += [BARS, f"set output '{output}/{t}-throughput.svg'\n",
                   f"set title '{title}: split throughput by workload, warm' noenhanced\n",
                   f"plot {bars(data, shown)}\n"]
        shown = [m for m in methods if any((w, m) in figures for w in sweeps[t])]
        data = f"{work}/{t}-size.dat"
        write_table(data, "bytes", [(w, str(figures[(w, "plugin")].size)) for w in sweeps[t]],
                    shown, lambda w, m: mbps(figures.get((w, m))))
        script += [LINES, f"set output '{output}/{t}-size.svg'\n",
                   f"set title '{title}: CSV split at \",\" against text size, warm' noenhanced\n",
                   f"plot {lines(data, shown)}\n"]
    if len(order) > 1:
        everywhere = [w for w in large[order[0]] if all(w in large[t] for t in order)]
        data = f"{work}/targets-throughput.dat"
        write_table(data, "workload", [(w, w) for w in everywhere], order,
                    lambda w, t: mbps(targets[t][0].get((w, "plugin"))))
        script += [BARS, f"set output '{output}/targets-throughput.svg'\n",
                   "set title 'the dispatched plug-in on each target (win32 under wine), warm' "
                   "noenhanced\n", f"plot {bars(data, order)}\n"]
        sizes = sweeps[order[0]]  # a size one target lacks is drawn as a gap
        data = f"{work}/targets-size.dat"
        size_of = {w: targets[order[0]][0][(w, "plugin")].size for w in sizes}
        write_table(data, "bytes", [(w, str(size_of[w])) for w in sizes], order,
                    lambda w, t: mbps(targets[t][0].get((w, "plugin"))))
        script += [LINES, f"set output '{output}/targets-size.svg'\n",
                   "set title 'the dispatched plug-in on each target: CSV split at \",\" "
                   "against text size, warm' noenhanced\n", f"plot {lines(data, order)}\n"]
    with open(f"{work}/plots.gp", "w") as f:
        f.write("".join(script))


if __name__ == "__main__":
    _, args = command_line(sys.argv[1:], __doc__, 3)
    main(args[0], args[1], args[2:])
