"""Turns split_bench's JSON output into gnuplot data and a gnuplot script.

    python3 plot_bench_data.py INPUT.json WORK_PREFIX OUTPUT_PREFIX

Writes WORK_PREFIX-throughput.dat, WORK_PREFIX-size.dat and WORK_PREFIX.gp;
the script, run by gnuplot, draws OUTPUT_PREFIX-throughput.svg and
OUTPUT_PREFIX-size.svg. Benchmarks are named "workload/method"; with
repetitions the median stands for a benchmark.
"""

import json
import sys

# Workloads timed per call or per item, not per byte, and the size sweep's
# prefix: they get no bar in the throughput chart.
PER_CALL = ("small", "per_byte", "item_", "join_")
SWEEP = "size_"


def figures(path):
    with open(path) as f:
        report = json.load(f)
    medians, singles = {}, {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if "/" not in name or "bytes_per_second" not in b or b.get("error_occurred"):
            continue
        workload, method = name.split("/", 1)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[(workload, method)] = b["bytes_per_second"] / 1e6
        else:
            singles.setdefault((workload, method), b["bytes_per_second"] / 1e6)
    singles.update(medians)
    return report.get("context", {}), singles


def ordered(keys, position):
    seen = []
    for key in keys:
        if key[position] not in seen:
            seen.append(key[position])
    return seen


def sweep_bytes(workload):
    size = workload[len(SWEEP):]
    return int(size[:-1]) * (1024 if size.endswith("k") else 1024 * 1024)


def main(source, work, output):
    context, mbps = figures(source)
    keys = list(mbps)
    workloads = [w for w in ordered(keys, 0) if not w.startswith(PER_CALL + (SWEEP,))]
    plugin = next((m for m in ordered(keys, 1) if m.startswith("plugin_")), None)
    methods = [m for m in ordered(keys, 1)
               if m == plugin or m.startswith("anchor_") or m == "read_bound"]

    with open(work + "-throughput.dat", "w") as f:
        f.write("workload " + " ".join(methods) + "\n")
        for w in workloads:
            cells = [f"{mbps[(w, m)]:.1f}" if (w, m) in mbps else "NaN" for m in methods]
            f.write(w + " " + " ".join(cells) + "\n")

    sizes = sorted({w for w, _ in keys if w.startswith(SWEEP)}, key=sweep_bytes)
    sweep_methods = [m for m in ordered(keys, 1)
                     if any((w, m) in mbps for w in sizes)]
    with open(work + "-size.dat", "w") as f:
        f.write("bytes " + " ".join(sweep_methods) + "\n")
        for w in sizes:
            cells = [f"{mbps[(w, m)]:.1f}" if (w, m) in mbps else "NaN" for m in sweep_methods]
            f.write(f"{sweep_bytes(w)} " + " ".join(cells) + "\n")

    machine = f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"
    title = output.rsplit("/", 1)[-1]
    bars = ", ".join(
        f"'{work}-throughput.dat' using {i + 2}:xtic(1) title columnheader({i + 2})"
        for i in range(len(methods)))
    lines = ", ".join(
        f"'{work}-size.dat' using 1:{i + 2} with linespoints title columnheader({i + 2})"
        for i in range(len(sweep_methods)))
    with open(work + ".gp", "w") as f:
        f.write(f"""set terminal svg size 1200,600 dynamic font 'sans,11'
set key outside right top noenhanced
set grid ytics
set logscale y 10
set ylabel 'MB/s (10^6 bytes per second, log scale)'

set output '{output}-throughput.svg'
set title '{title}: split throughput by workload ({machine})' noenhanced
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xtics rotate by -35 noenhanced
set yrange [10:*]
plot {bars}

set output '{output}-size.svg'
set title '{title}: CSV split at "," against text size ({machine})' noenhanced
set style data linespoints
set logscale x 2
set xlabel 'text size, bytes (log scale)'
set xtics norotate auto
set format x '%.0b %BB'
set yrange [*:*]
plot {lines}
""")


if __name__ == "__main__":
    main(*sys.argv[1:4])
