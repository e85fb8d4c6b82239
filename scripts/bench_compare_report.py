"""Tables of a compare run: a reference build against the current one.

    python3 scripts/bench_compare_report.py [--new NEW_NAME] OUT.md REF_NAME ABOUT TARGET.tsv...

Each TSV is one target's processes (the file's name without .tsv names the
target), as `scripts/bench --compare` writes them, one line per row run:

    ARM TURN row WORKLOAD KIND METHOD TEXT_BYTES COLD_SECONDS WARM_SECONDS STATUS
        [READ_BOUND_SECONDS ONE_PASS_BOUND_SECONDS]

the last two the warm seconds of read_bound and one_pass_bound timed in the
same process after the row ("-" where that process timed none). ARM is "ref" or "ref2" (the reference build, run twice as two arms) or
"new" (the current build); every turn ran each arm once, in a fresh
process. Per target, workload and row, for warm (each process's median of
its batches) and cold (each process's first split): the median over the
turns of the reference and of the current build, the speed ratio
new/reference, the A/A ratio (the reference's first arm against its
second: the spread of one build against itself in the same run), the
two-sided Mann-Whitney U p of reference against new, and a verdict; warm,
each build's median over its processes of the row's speed as a fraction of
the one-pass bound and of the read bound of its own process (memory's speed
moves from process to process; "-" for a build whose processes timed no
bounds); a row only one build has shows its median with the other side
absent. Then the
fresh patterns (an instance cleared or new per split) of the current build
against the reference's `plugin` on the same text: what a first split in
an instance costs now against a build whose every split started anew.
Then, from the current build alone, each pattern against the anchors paired
with it (on the texts whose anchors ran) and the small split part by part.
The tables are printed and written to OUT.md under a level-3 heading
"REF_NAME against NEW_NAME" (the current tree's commit), with ABOUT (what
ran, where, when) first: ready to paste under a section of a page.
"""

import math
import sys

from bench_targets import PER_CALL, command_line, pattern_table, read_targets, write_tables
ARMS = ("ref", "ref2", "new")
# A difference is called one only when it is unlikely between two samples
# of one build (p below this) and larger than the A/A spread.
P_LIMIT = 0.05
# The current build's rows of an instance that holds no table when it
# splits, compared again with the reference's `plugin`.
FRESH_ROWS = ("plugin_clear", "plugin_new_instance")
# The current build's patterns, each with the anchors it is paired with:
# splitting again against anchors that keep their table's block, an
# instance cleared or new per split against anchors that start anew.
PATTERNS = (("reused", "plugin", "kept"), ("cleared", "plugin_clear", "fresh"),
            ("new instance", "plugin_new_instance", "fresh"))


# The bounds each process times after its row, in the order of the TSV's
# last two columns.
BOUNDS = ("read", "one_pass")
# The text whose split the breakdown takes apart.
SMALL = "small100_comma"


def anchor_kind(method):
    """"kept" or "fresh" for an anchor row, else None."""
    if not method.startswith("anchor_"):
        return None
    return "fresh" if method.endswith("_fresh") else "kept"


class Sample:
    """One (target, workload, row): the seconds of each arm, per turn."""

    def __init__(self, kind, size):
        self.kind, self.size = kind, size
        self.seconds = {(arm, which): [] for arm in ARMS for which in ("cold", "warm")}
        # Per arm and bound, each process's bound seconds over the row's
        # warm seconds: the row's speed as a fraction of that bound's.
        self.of_bound = {(arm, bound): [] for arm in ARMS for bound in BOUNDS}
        self.failed = False


def read(path):
    samples, order = {}, []
    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) not in (10, 12) or cells[2] != "row" or cells[0] not in ARMS:
                continue
            arm, _, _, workload, kind, method, size, cold, warm, status = cells[:10]
            key = (workload, method)
            if key not in samples:
                samples[key] = Sample(kind, int(size))
                order.append(key)
            sample = samples[key]
            sample.failed |= status != "ok"
            sample.seconds[(arm, "cold")].append(float(cold))
            sample.seconds[(arm, "warm")].append(float(warm))
            for bound, seconds in zip(BOUNDS, cells[10:]):
                if seconds != "-" and float(warm) > 0:
                    sample.of_bound[(arm, bound)].append(float(seconds) / float(warm))
    return samples, order


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def u_counts(m, n):
    """counts[u]: how many of the C(m+n, m) orderings of two samples of m
    and n distinct values give the Mann-Whitney statistic u (the number of
    pairs whose first-sample value is the smaller)."""
    # table[j][u] for a first sample of i values and a second of j,
    # built up one value of the first sample at a time.
    table = [[1] for _ in range(n + 1)]
    for i in range(1, m + 1):
        row = [[1]]
        for j in range(1, n + 1):
            # The largest value is from the first sample (it beats none of
            # the j) or from the second (each of the i beats it).
            without_first = table[j]
            without_second = row[j - 1]
            size = i * j + 1
            counts = [0] * size
            for u, c in enumerate(without_first):
                counts[u] += c
            for u, c in enumerate(without_second):
                counts[u + i] += c
            row.append(counts)
        table = row
    return table[n]


def mann_whitney_p(a, b):
    """Two-sided p of the exact Mann-Whitney U test (ties count half; the
    exact distribution assumes none, which timings in ns rarely have)."""
    m, n = len(a), len(b)
    if m == 0 or n == 0:
        return None
    u = sum(1.0 if x < y else 0.5 if x == y else 0.0 for x in a for y in b)
    counts = u_counts(m, n)
    total = math.comb(m + n, m)
    below = sum(c for k, c in enumerate(counts) if k <= u) / total
    above = sum(c for k, c in enumerate(counts) if k >= u) / total
    return min(1.0, 2 * min(below, above))


class Compare:
    def __init__(self, ref_name, new_name, about, paths):
        self.ref_name, self.new_name, self.about = ref_name, new_name, about
        self.targets, self.order = read_targets(paths, read)
        self.out = []
        self.failed = []

    def emit(self, text=""):
        self.out.append(text)

    @staticmethod
    def cell(sample, seconds):
        if seconds is None or seconds <= 0:
            return "-"
        if sample.kind in PER_CALL:
            return f"{seconds * 1e9:.0f} ns"
        return f"{sample.size / seconds / 1e6:.0f}"

    def line(self, workload, method, sample, which, against=None):
        """One table line; `against`, when given, is the sample whose
        reference arms the current build's arm of `sample` is set against."""
        base = sample if against is None else against
        fractions = self.fractions(base, sample) if which == "warm" else []
        ref = base.seconds[("ref", which)]
        ref2 = base.seconds[("ref2", which)]
        new = sample.seconds[("new", which)]
        if not ref or not new:
            absent = "absent from " + (self.ref_name if not ref else "the current build")
            return [workload, method, self.cell(sample, median(ref) if ref else None),
                    self.cell(sample, median(new) if new else None), "-", "-", "-",
                    absent] + fractions
        ref_m, new_m = median(ref), median(new)
        # Speed ratios: above 1, the second-named is faster.
        ratio = ref_m / new_m
        spread = ref_m / median(ref2) if ref2 else None
        p = mann_whitney_p(ref, new)
        beyond = spread is None or abs(math.log(ratio)) > abs(math.log(spread))
        if p < P_LIMIT and beyond:
            verdict = "**faster**" if ratio > 1 else "**slower**"
        else:
            verdict = "within the noise"
        return [workload, method, self.cell(sample, ref_m), self.cell(sample, new_m),
                f"{ratio:.2f}", "-" if spread is None else f"{spread:.2f}",
                "-" if p is None else f"{p:.3f}", verdict] + fractions

    @staticmethod
    def fractions(base, sample):
        """The warm cells of the bounds: REF's (from `base`) and the new
        build's (from `sample`) median fraction of the one-pass bound, then
        of the read bound."""
        cells = []
        for bound in ("one_pass", "read"):
            for arm, of in (("ref", base), ("new", sample)):
                values = of.of_bound[(arm, bound)]
                cells.append(f"{median(values):.2f}" if values else "-")
        return cells

    def bound_header(self, which):
        if which != "warm":
            return [], ""
        return ([f"{self.ref_name} of 1-pass", "new of 1-pass", f"{self.ref_name} of read",
                 "new of read"], "---:|" * 4)

    def per_target(self, target):
        samples, order = self.targets[target]
        turns = max((len(s.seconds[("new", "warm")]) for s in samples.values()), default=0)
        failed = [f"{w}/{m}" for (w, m), s in samples.items() if s.failed]
        self.failed += [f"{target} {k}" for k in failed]
        title = target + (" (under wine)" if target == "win32" else "")
        for which, what in (("warm", "each process's median of its warm batches"),
                            ("cold", "each process's first split")):
            self.emit(f"#### {title}, {which}")
            self.emit()
            self.emit(f"Medians of {turns} fresh processes per build ({what}); MB/s, "
                      "ns per call for small100_comma and per_byte.")
            self.emit()
            if failed:
                self.emit("FAILED checks: " + ", ".join(failed))
                self.emit()
            header = ["workload", "row", self.ref_name, "new", f"new/{self.ref_name}",
                      "A/A", "p", "verdict"]
            extra, align = self.bound_header(which)
            self.emit("| " + " | ".join(header + extra) + " |")
            self.emit("|---|---|---:|---:|---:|---:|---:|---|" + align)
            for workload, method in order:
                self.emit("| " + " | ".join(self.line(workload, method,
                                                      samples[(workload, method)], which)) + " |")
            self.emit()
        self.fresh_against_plugin(target, title, turns)
        self.patterns(target, title, turns)
        self.breakdown(target, title, turns)

    def breakdown(self, target, title, turns):
        """The small split part by part, from the current build's warm
        medians: as scripts/bench_report.py gives it for one run."""
        samples, _ = self.targets[target]

        def ns(method):
            sample = samples.get((SMALL, method))
            values = sample.seconds[("new", "warm")] if sample else []
            return median(values) * 1e9 if values else None

        scans = [v for v in (ns(m) for w, m in samples if w == SMALL and
                             m.startswith("scan_only_")) if v is not None]
        parts = {m: ns(m) for m in ("plugin", "plugin_clear", "plugin_new_instance",
                                    "host_calls_only", "host_new_close_only",
                                    "table_block_only")}
        if parts["plugin"] is None or parts["host_calls_only"] is None:
            return
        scan = min(scans) if scans else None

        def show(v):
            return "-" if v is None else f"{v:.0f}"

        def minus(a, *rest):
            return None if a is None or any(r is None for r in rest) else a - sum(rest)

        entries, new_close = parts["host_calls_only"], parts["host_new_close_only"]
        row = [show(parts[m]) for m in parts] + [
            show(scan), show(minus(parts["plugin"], entries, scan)),
            show(minus(parts["plugin_clear"], entries, scan)),
            show(minus(parts["plugin_new_instance"], new_close, entries, scan))]
        self.emit(f"#### {title}: the {SMALL} split part by part")
        self.emit()
        self.emit(f"Warm ns per call, medians of {turns} fresh processes of the current build: "
                  "the split reused, cleared and new per split; the rows that make one part "
                  "alone (the host entries, New and close, the first block, the fastest scan); "
                  "`own`: the split less the host's part and the scan.")
        self.emit()
        self.emit("| reused | cleared | new instance | host entries | New + close | first block "
                  "| scan | own, reused | own, cleared | own, new instance |")
        self.emit("|" + "---:|" * 10)
        self.emit("| " + " | ".join(row) + " |")
        self.emit()

    def patterns(self, target, title, turns):
        """The current build's medians: each pattern's plug-in row against
        the fastest anchor paired with it, and their ratio of speed."""
        samples, order = self.targets[target]
        workloads = []
        for w, m in order:
            if anchor_kind(m) and w not in workloads:
                workloads.append(w)
        rows = []
        for w in workloads:
            for pattern, method, kind in PATTERNS:
                plugin = samples.get((w, method))
                if plugin is None or not plugin.seconds[("new", "warm")]:
                    continue
                row = [w, pattern]
                for which in ("warm", "cold"):
                    mine = median(plugin.seconds[("new", which)])
                    anchors = [(median(s.seconds[("new", which)]), m[len("anchor_"):])
                               for (sw, m), s in samples.items()
                               if sw == w and anchor_kind(m) == kind and s.seconds[("new", which)]]
                    best = min(anchors) if anchors else None
                    name = "" if best is None else best[1].removesuffix("_fresh")
                    row += [self.cell(plugin, mine),
                            "-" if best is None else f"{self.cell(plugin, best[0])} ({name})",
                            "-" if best is None or mine <= 0 else f"{best[0] / mine:.2f}"]
                rows.append(row)
        if not rows:
            return
        self.emit(f"#### {title}: each pattern of the current build against its anchors")
        self.emit()
        self.emit(f"Medians of {turns} fresh processes of the current build. `reused` is `plugin` "
                  "against the anchors whose table keeps its block; `cleared` (`plugin_clear`) "
                  "and `new instance` (`plugin_new_instance`, the host's New and close "
                  "included) against the `*_fresh` anchors. plugin/anchor: the plug-in's speed "
                  "over the fastest anchor's (above 1: the plug-in is faster).")
        self.emit()
        for line in pattern_table(rows):
            self.emit(line)
        self.emit()

    def fresh_against_plugin(self, target, title, turns):
        samples, order = self.targets[target]
        lines = [(w, m) for w, m in order
                 if m in FRESH_ROWS and (w, "plugin") in samples
                 and samples[(w, m)].seconds[("new", "warm")]
                 and samples[(w, "plugin")].seconds[("ref", "warm")]]
        if not lines:
            return
        for which in ("warm", "cold"):
            self.emit(f"#### {title}, {which}: the fresh patterns against {self.ref_name}'s plugin")
            self.emit()
            self.emit(f"Medians of {turns} fresh processes per build; the current build's "
                      f"`plugin_clear` and `plugin_new_instance` against {self.ref_name}'s "
                      f"`plugin` on the same text (A/A: that `plugin`'s two arms; p: its first arm "
                      "against the current build's row).")
            self.emit()
            header = ["workload", "row", f"{self.ref_name} plugin", "new", f"new/{self.ref_name}",
                      "A/A", "p", "verdict"]
            extra, align = self.bound_header(which)
            self.emit("| " + " | ".join(header + extra) + " |")
            self.emit("|---|---|---:|---:|---:|---:|---:|---|" + align)
            for w, m in lines:
                self.emit("| " + " | ".join(self.line(w, m, samples[(w, m)], which,
                                                      against=samples[(w, "plugin")])) + " |")
            self.emit()

    def build(self):
        self.emit(f"### {self.ref_name} against {self.new_name}")
        self.emit()
        self.emit(self.about)
        self.emit()
        self.emit(f"How to read: `new/{self.ref_name}` is the speed of the current build over "
                  f"{self.ref_name}'s (above 1: the current build is faster). `A/A` is the same "
                  f"ratio between two arms of {self.ref_name} itself, run in the same turns: "
                  "how far one build strays from itself here. `p` is the two-sided Mann-Whitney "
                  f"U test of {self.ref_name}'s first arm against the current build's. A row is "
                  f"called **faster** or **slower** only when p < {P_LIMIT} and its ratio is "
                  "further from 1 than its A/A ratio. Warm, `of 1-pass` and `of read` are each "
                  "build's median over its processes of the row's speed over that of "
                  "`one_pass_bound` and of `read_bound` timed in the same process after the row "
                  "(memory's speed moves from process to process; `-`: that build's processes "
                  "timed no bounds, REF's rows of code linked into its own harness).")
        self.emit()
        for t in self.order:
            self.per_target(t)
        return "\n".join(self.out)


def main(out, ref_name, new_name, about, paths):
    compare = Compare(ref_name, new_name, about, paths)
    write_tables(out, compare.build())
    return 1 if compare.failed else 0


if __name__ == "__main__":
    new_name, args = command_line(sys.argv[1:], __doc__, 4, "--new", "the current tree")
    sys.exit(main(args[0], args[1], new_name, args[2], args[3:]))
