"""Tables of what split_harness measured, for one target or several.

    python3 scripts/bench_report.py [--about TEXT] OUT.md TARGET.tsv...

Each TSV is one target's rows (the file's name without .tsv names the
target), as scripts/bench writes them:

    row WORKLOAD KIND METHOD TEXT_BYTES COLD_SECONDS WARM_SECONDS STATUS

each harness process's rows after a line "process N", read_bound and
one_pass_bound last among them (split_harness --bounds): every row is read
against the bounds of its own process, where memory's speed moves from
process to process (a bound row timed by several processes keeps the
first one's figure).

Prints Markdown tables and writes them to OUT.md: first the summary (the
plug-in and the best anchor of the same pattern, warm and cold, per target:
splitting again in one instance against anchors that keep their table's
block, and an instance cleared or new per split against anchors that take
a new block per split) and the breakdown of the small split; per target
the warm MB/s, the cold MB/s, cold over warm, each row's speed relative to
the dispatched plug-in, each row's warm speed as a fraction of the one-pass
and of the read bound of its own process, and the plug-in over its floor
(scan_fresh_table);
across targets the plug-in side by side with the ratios win32/linux-x86
and linux-x86/linux-x64; last, the performance targets, met or missed with
the figure. MB = 10^6 bytes; small and
per_byte are in ns per call. TEXT (what ran, where, when) heads the tables.

The performance targets are this file's own: the limits in goals() below.
"""

import sys

from bench_targets import PER_CALL, command_line, pattern_table, read_targets, write_tables
# The targets compared with each other, slower first.
PAIRS = (("win32", "linux-x86"), ("linux-x86", "linux-x64"))
# The patterns a host program splits in, each with the plug-in's row and
# what it is paired with: the same instance splitting again (the anchors
# keep their table's block), an instance cleared before each split and a
# new instance per split (the anchors named *_fresh take a new block).
PATTERNS = (("reused", "plugin", "kept"), ("cleared", "plugin_clear", "fresh"),
            ("new instance", "plugin_new_instance", "fresh"))
# The parts of the small split, each a row doing that part alone.
SMALL = "small100_comma"
# The summary's rows: the texts a user's splits resemble most, each with
# what it stands for.
HEADLINES = (("csv_comma", "CSV, `,`"), ("dense_comma", "a `,` every second byte"),
             ("unicode_data", "a real file, `;`"), ("lines_crlf", "lines, `\\r\\n`"),
             ("none_tab", "no delimiter in the text"), ("small100_comma", "a 100-byte text"))


# The bounds each process times after its other rows.
BOUNDS = ("read_bound", "one_pass_bound")


class Figure:
    def __init__(self, kind, size, cold, warm, ok):
        self.kind, self.size, self.cold, self.warm, self.ok = kind, size, cold, warm, ok
        # The warm seconds of each bound of BOUNDS timed in the same process.
        self.bounds = {}

    def of_bound(self, bound):
        """The warm speed as a fraction of that of `bound` in the same
        process, or None."""
        seconds = self.bounds.get(bound)
        return seconds / self.warm if seconds and self.warm > 0 else None

    def speed(self, which):
        """Bytes per second (per call: calls per second), so that a ratio
        of two speeds is above 1 when the first is faster."""
        seconds = self.cold if which == "cold" else self.warm
        if seconds <= 0:
            return None
        return (1.0 if self.kind in PER_CALL else self.size) / seconds


def read(path):
    """The figures of one TSV by (workload, method), its workloads and
    methods in order, and its search paths, best first (the harness's
    `paths` line, its table kSearchPaths from the back)."""
    figures, workloads, methods, paths = {}, [], [], []
    # The figures of the current process, and its bounds, by workload.
    process, bounds = [], {}

    def close_process():
        for f, workload in process:
            f.bounds = bounds.get(workload, {})
        process.clear()
        bounds.clear()

    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] == "process":
                close_process()
                continue
            if cells[0] == "paths":
                paths = merge_order([paths, cells[1:]])
                continue
            if cells[0] != "row" or len(cells) != 8:
                continue
            _, workload, kind, method, size, cold, warm, status = cells
            figure = Figure(kind, int(size), float(cold), float(warm), status == "ok")
            process.append((figure, workload))
            if method in BOUNDS:
                bounds.setdefault(workload, {})[method] = figure.warm
                if (workload, method) in figures:
                    continue
            figures[(workload, method)] = figure
            if workload not in workloads:
                workloads.append(workload)
            if method not in methods:
                methods.append(method)
    close_process()
    return figures, workloads, methods, paths


def forced(paths):
    """The rows of the plug-in forced onto each search path, best first."""
    return ["plugin_" + p for p in paths]


def ranking(paths):
    """The key that puts columns in the order of what they are: the bound,
    the plug-in (its own choice first, then each forced path, best first),
    the scans alone (best first), the anchors."""
    groups = (["read_bound", "one_pass_bound", "one_pass_bound_streamed", "plugin"]
              + forced(paths)
              + ["plugin_clear", "plugin_new_instance", "plugin_sim_call", "host_calls_only",
                 "host_new_close_only", "table_block_only"]
              + ["scan_only_" + p for p in paths]
              + ["scan_only_", "scan_growing_", "scan_fresh_table", "anchor_"])

    def rank(method):
        for i, prefix in enumerate(groups):
            if method == prefix or (prefix.endswith("_") and method.startswith(prefix)):
                return (i, 0 if prefix.endswith("_") else 1)
        return (len(groups), 0)
    return rank


def is_fresh_anchor(method):
    return method.startswith("anchor_") and method.endswith("_fresh")


def is_kept_anchor(method):
    return method.startswith("anchor_") and not method.endswith("_fresh")


def merge_order(lists):
    seen = []
    for items in lists:
        for item in items:
            if item not in seen:
                seen.append(item)
    return seen


class Report:
    def __init__(self, files, about=""):
        self.about = about
        self.targets, self.order = read_targets(files, read)
        # Every target's search paths, best first, and the columns in that
        # order.
        self.paths = merge_order([self.targets[t][3] for t in self.order])
        self.rank = ranking(self.paths)
        for t in self.order:
            figures, workloads, methods, paths = self.targets[t]
            self.targets[t] = (figures, workloads, sorted(methods, key=self.rank), paths)
        self.out = []

    def emit(self, text=""):
        self.out.append(text)

    def table(self, header, rows, numeric=True):
        self.emit("| " + " | ".join(header) + " |")
        self.emit("|---|" + ("---:|" if numeric else "---|") * (len(header) - 1))
        for row in rows:
            self.emit("| " + " | ".join(row) + " |")
        self.emit()

    def fig(self, target, workload, method):
        f = self.targets.get(target, ({},))[0].get((workload, method))
        return f if f is not None and f.ok else None

    @staticmethod
    def cell(f, which):
        if f is None:
            return "-"
        seconds = f.cold if which == "cold" else f.warm
        if f.kind in PER_CALL:
            return f"{seconds * 1e9:.0f} ns"
        return f"{f.size / seconds / 1e6:.0f}"

    def ratio(self, a, b, which="warm"):
        if a is None or b is None:
            return None
        sa, sb = a.speed(which), b.speed(which)
        return sa / sb if sa and sb else None

    @staticmethod
    def fmt(r):
        return "-" if r is None else f"{r:.2f}"

    def per_target(self, target):
        figures, workloads, methods, _ = self.targets[target]
        failed = [k for k, f in figures.items() if not f.ok]
        self.emit(f"## {target}" + (" (under wine)" if target == "win32" else ""))
        self.emit()
        if failed:
            self.emit("FAILED checks: " + ", ".join("/".join(k) for k in failed))
            self.emit()
        for which, title in (("warm", "warm: median of the repetitions"),
                             ("cold", "cold: the first split in a fresh process")):
            self.emit(f"MB/s, {title} (ns per call for small100_comma and per_byte)")
            self.emit()
            self.table(["workload"] + methods,
                       [[w] + [self.cell(self.fig(target, w, m), which) for m in methods]
                        for w in workloads])
        self.emit("cold over warm: the first split's time over the warm median (1.00: no "
                  "first-call cost)")
        self.emit()
        rows = []
        for w in workloads:
            row = [w]
            for m in methods:
                f = self.fig(target, w, m)
                row.append("-" if f is None or f.warm <= 0 else f"{f.cold / f.warm:.2f}")
            rows.append(row)
        self.table(["workload"] + methods, rows)
        self.emit("speed relative to the dispatched plug-in, warm (above 1: faster than "
                  "`plugin`)")
        self.emit()
        others = [m for m in methods if m != "plugin"]
        self.table(["workload"] + others,
                   [[w] + [self.fmt(self.ratio(self.fig(target, w, m),
                                               self.fig(target, w, "plugin"))) for m in others]
                    for w in workloads])
        self.of_bounds(target)
        self.over_fresh_table(target)

    def of_bounds(self, target):
        """Each row's warm speed over the bounds of its own process."""
        _, workloads, methods, _ = self.targets[target]
        shown = [m for m in methods if m not in BOUNDS]
        rows = []
        for w in workloads:
            row = [w]
            for m in shown:
                f = self.fig(target, w, m)
                one_pass = None if f is None else f.of_bound("one_pass_bound")
                read_bound = None if f is None else f.of_bound("read_bound")
                row.append("-" if one_pass is None and read_bound is None
                           else f"{self.fmt(one_pass)} / {self.fmt(read_bound)}")
            if any(c != "-" for c in row[1:]):
                rows.append(row)
        if not rows:
            return
        self.emit("warm against the bounds of its own process: the row's speed over that of "
                  "`one_pass_bound` / of `read_bound`, both timed in the same process after "
                  "the row (memory's speed moves from process to process)")
        self.emit()
        self.table(["workload"] + shown, rows)

    def over_fresh_table(self, target):
        """The plug-in over its floor: the scan into a block fresh from the
        OS (scan_fresh_table), warm and cold, where both ran."""
        _, workloads, _, _ = self.targets[target]
        rows = []
        for w in workloads:
            floor = self.fig(target, w, "scan_fresh_table")
            if floor is None:
                continue
            row = [w]
            for method in ("plugin", "plugin_clear"):
                f = self.fig(target, w, method)
                row += [self.fmt(self.ratio(f, floor, "warm")), self.fmt(self.ratio(f, floor, "cold"))]
            rows.append(row)
        if not rows:
            return
        self.emit("plugin / scan_fresh_table: the split's speed over that of its scan writing "
                  "into a block of the final size fresh from the OS (above 1: faster than that "
                  "floor), splitting again (`plugin`) and cleared before each split "
                  "(`plugin_clear`)")
        self.emit()
        self.table(["workload", "plugin warm", "plugin cold", "plugin_clear warm",
                    "plugin_clear cold"], rows)

    def cross(self, a, b):
        _, wa, ma, _ = self.targets[a]
        _, wb, mb, _ = self.targets[b]
        workloads = merge_order([wa, wb])
        methods = sorted([m for m in merge_order([ma, mb]) if m in ma and m in mb], key=self.rank)
        for which in ("warm", "cold"):
            self.emit(f"{a} / {b}, {which}: speed on {a} over speed on {b} (above 1: {a} "
                      "is faster)")
            self.emit()
            self.table(["workload"] + methods,
                       [[w] + [self.fmt(self.ratio(self.fig(a, w, m), self.fig(b, w, m), which))
                               for m in methods] for w in workloads])

    def side_by_side(self):
        workloads = merge_order([self.targets[t][1] for t in self.order])
        header = ["workload"]
        for t in self.order:
            header += [f"{t} warm", f"{t} cold"]
        pairs = [(a, b) for a, b in PAIRS if a in self.targets and b in self.targets]
        for a, b in pairs:
            header += [f"{a}/{b} warm", f"{a}/{b} cold"]
        rows = []
        for w in workloads:
            row = [w]
            for t in self.order:
                f = self.fig(t, w, "plugin")
                row += [self.cell(f, "warm"), self.cell(f, "cold")]
            for a, b in pairs:
                fa, fb = self.fig(a, w, "plugin"), self.fig(b, w, "plugin")
                row += [self.fmt(self.ratio(fa, fb, "warm")), self.fmt(self.ratio(fa, fb, "cold"))]
            rows.append(row)
        self.emit("## The dispatched plug-in on every target")
        self.emit()
        self.emit("MB/s (ns per call for small100_comma and per_byte), warm and cold, and the "
                  "cross-target ratios of speed")
        self.emit()
        self.table(header, rows)

    def best_of(self, target, workload, which, anchors="kept"):
        """The fastest anchor of the kind `anchors` ("kept": the table keeps
        its block; "fresh": a new block per split) on `workload`, as (name,
        figure), or None."""
        _, _, methods, _ = self.targets[target]
        wanted = is_kept_anchor if anchors == "kept" else is_fresh_anchor
        best = None
        for m in methods:
            f = self.fig(target, workload, m)
            if wanted(m) and f is not None and f.speed(which):
                if best is None or f.speed(which) > best[1].speed(which):
                    best = (m, f)
        return best

    def best_anchor(self, target, workload, which, anchors="kept"):
        """The fastest anchor's cell on `workload`, with its name."""
        best = self.best_of(target, workload, which, anchors)
        if best is None:
            return "-"
        name = best[0][len("anchor_"):]
        if name.endswith("_fresh"):
            name = name[:-len("_fresh")]
        return f"{self.cell(best[1], which)} ({name})"

    def summary(self):
        header = ["workload", "text"]
        for t in self.order:
            header += [f"{t} warm", f"{t} cold", f"{t} ceiling (of it)",
                       f"{t} best anchor, warm"]
        rows = []
        for w, what in HEADLINES:
            row = [w, what]
            for t in self.order:
                f = self.fig(t, w, "plugin")
                bound = self.fig(t, w, "one_pass_bound")
                share = None if f is None else f.of_bound("one_pass_bound")
                ceiling = "-" if bound is None else (
                    self.cell(bound, "warm") + ("" if share is None else f" ({share:.2f})"))
                row += [self.cell(f, "warm"), self.cell(f, "cold"), ceiling,
                        self.best_anchor(t, w, "warm")]
            if any(c != "-" for c in row[2:]):
                rows.append(row)
        if not rows:
            return
        self.emit("## Summary")
        self.emit()
        self.emit("The dispatched plug-in, MB/s (ns per call for small100_comma), warm (median "
                  "of the batches) and cold (the first split in a fresh process), one instance "
                  "splitting again; its ceiling, the one-pass bound (`one_pass_bound`: the "
                  "text read once while the table is written at the workload's density, in "
                  "the same process), with the warm split's share of it; and the fastest "
                  "anchor on the same text, its table kept between splits")
        self.emit()
        self.emit("| " + " | ".join(header) + " |")
        self.emit("|---|---|" + "---:|" * (len(header) - 2))
        for row in rows:
            self.emit("| " + " | ".join(row) + " |")
        self.emit()

    def patterns(self):
        """Per target, each headline text in each pattern: the plug-in and
        the fastest anchor of that pattern, warm and cold, and their ratio
        of speed (above 1: the plug-in is faster)."""
        tables = []
        for t in self.order:
            rows = []
            for w, _ in HEADLINES:
                for pattern, method, anchors in PATTERNS:
                    f = self.fig(t, w, method)
                    if f is None:
                        continue
                    row = [w, pattern]
                    for which in ("warm", "cold"):
                        best = self.best_of(t, w, which, anchors)
                        row += [self.cell(f, which), self.best_anchor(t, w, which, anchors),
                                self.fmt(self.ratio(f, best[1] if best else None, which))]
                    rows.append(row)
            if rows:
                tables.append((t, rows))
        if not tables:
            return
        self.emit("### Each pattern against its anchors")
        self.emit()
        self.emit("`reused`: one instance splits again (`plugin`), against anchors whose table "
                  "keeps its block from split to split, as a cleared vector does. `cleared`: "
                  "`Clear` before each split (`plugin_clear`); `new instance`: a new `SplitQVX` "
                  "per split, closed after it (`plugin_new_instance`, the host's New and close "
                  "included); both against anchors that take a new first block per split "
                  "(`anchor_*_fresh`). MB/s (ns per call for small100_comma); plugin/anchor is "
                  "the plug-in's speed over the fastest anchor's of the pattern (above 1: the "
                  "plug-in is faster).")
        self.emit()
        for t, rows in tables:
            self.emit(f"{t}" + (" (under wine)" if t == "win32" else ""))
            self.emit()
            for line in pattern_table(rows):
                self.emit(line)
            self.emit()

    def breakdown(self):
        """The small split taken apart, warm ns per call on each target:
        the split in each pattern, the rows that do one part alone, and what
        is left of the split once they are taken out."""
        def ns(f):
            return None if f is None else f.warm * 1e9

        def show(v):
            return "-" if v is None else f"{v:.0f}"

        def minus(a, *parts):
            return None if a is None or any(p is None for p in parts) else a - sum(parts)

        rows = []
        for t in self.order:
            _, _, methods, _ = self.targets[t]
            scans = [self.fig(t, SMALL, m) for m in methods if m.startswith("scan_only_")]
            scans = [f for f in scans if f is not None]
            scan = ns(min(scans, key=lambda f: f.warm)) if scans else None
            reused = ns(self.fig(t, SMALL, "plugin"))
            cleared = ns(self.fig(t, SMALL, "plugin_clear"))
            new = ns(self.fig(t, SMALL, "plugin_new_instance"))
            entries = ns(self.fig(t, SMALL, "host_calls_only"))
            new_close = ns(self.fig(t, SMALL, "host_new_close_only"))
            block = ns(self.fig(t, SMALL, "table_block_only"))
            if reused is None:
                continue
            rows.append([t, show(reused), show(cleared), show(new), show(entries),
                         show(new_close), show(block), show(scan),
                         show(minus(reused, entries, scan)),
                         show(minus(cleared, entries, scan)),
                         show(minus(new, new_close, entries, scan))])
        if not rows:
            return
        self.emit(f"### The {SMALL} split, part by part")
        self.emit()
        self.emit("Warm ns per call. The splits: `reused` (`plugin`), `cleared` (`plugin_clear`, "
                  "`Clear` and the split), `new instance` (`plugin_new_instance`, New, the split "
                  "and close). The parts, each a row that does it alone: `host entries` "
                  "(`host_calls_only`: the split's string locks and unlocks, the encoding and "
                  "the lengths, through the simulator), `New + close` (`host_new_close_only`), "
                  "`first block` (`table_block_only`: the plug-in's allocator taking the "
                  "zero-filled first block of this text, the small block of what it can need "
                  "(SmallTableBytes), and giving it back), `scan` (the fastest "
                  "`scan_only_*`: the search into a table that is there). `own`: the split "
                  "less the host's part and the scan, what is the plug-in's own (its table and "
                  "the call).")
        self.emit()
        self.table(["target", "reused", "cleared", "new instance", "host entries",
                    "New + close", "first block", "scan", "own, reused", "own, cleared",
                    "own, new instance"], rows)

    # The performance targets, each a line of (target, goal, verdict). The
    # limits live here and nowhere else; docs/PERFORMANCE.md quotes them.
    def goals(self):
        lines = []

        def verdict(worst, misses):
            text = ("**missed**" if misses else "met") + f": worst {worst[0]:.2f} ({worst[1]})"
            if misses:
                text += "; below: " + ", ".join(f"{w} {r:.2f}" for r, w in misses[:6])
                if len(misses) > 6:
                    text += f" and {len(misses) - 6} more"
            return text

        def check(pairs, limit, above=True):
            """pairs: (ratio, label). Met when every ratio is >= limit
            (above) or <= limit (not above)."""
            pairs = [p for p in pairs if p[0] is not None]
            if not pairs:
                return "not measured"
            worst = min(pairs) if above else max(pairs)
            misses = sorted([p for p in pairs if (p[0] < limit if above else p[0] > limit)],
                            reverse=not above)
            return verdict(worst, misses)

        def large(target):
            figures, workloads, _, _ = self.targets[target]
            return [w for w in workloads
                    if any(f.kind == "large" for (fw, _), f in figures.items() if fw == w)]

        if "win32" in self.targets and "linux-x86" in self.targets:
            for which in ("warm", "cold"):
                pairs = [(self.ratio(self.fig("win32", w, "plugin"),
                                     self.fig("linux-x86", w, "plugin"), which), w)
                         for w in large("win32")]
                lines.append(("win32", f"win32 >= 0.9x linux-x86, every large workload, {which}",
                              check(pairs, 0.9)))
        for t in self.order:
            figures, workloads, methods, _ = self.targets[t]
            rivals = [m for m in methods if is_kept_anchor(m) or m in forced(self.paths)]
            pairs = []
            for w in workloads:
                for m in rivals:
                    pairs.append((self.ratio(self.fig(t, w, "plugin"), self.fig(t, w, m)),
                                  f"{w}/{m}"))
            lines.append((t, "dispatched >= 1.0x every forced path and kept anchor, every "
                          "workload", check(pairs, 1.0)))
            pairs = []
            for w in workloads:
                for m in (m for m in methods if is_fresh_anchor(m)):
                    pairs.append((self.ratio(self.fig(t, w, "plugin_clear"), self.fig(t, w, m)),
                                  f"{w}/{m}"))
            lines.append((t, "plugin_clear >= 1.0x every fresh anchor, every workload",
                          check(pairs, 1.0)))
        if "linux-x86" in self.targets and "linux-x64" in self.targets:
            for which in ("warm", "cold"):
                pairs = [(self.ratio(self.fig("linux-x86", w, "plugin"),
                                     self.fig("linux-x64", w, "plugin"), which), w)
                         for w in ("csv_comma", "fields_comma", "dense_comma")]
                lines.append(("linux-x86", f"linux-x86 >= 0.8x linux-x64 on csv, fields, dense, "
                              f"{which}", check(pairs, 0.8)))
        for t in self.order:
            pairs = []
            for w in large(t):
                f = self.fig(t, w, "plugin")
                if f is not None and f.warm > 0:
                    pairs.append((f.cold / f.warm, w))
            lines.append((t, "cold first split <= 1.5x the warm median, every large text",
                          check(pairs, 1.5, above=False)))
        if "linux-x64" in self.targets:
            # The scan of the best path the target ran (avx2 where the
            # processor has it): the one the dispatched plug-in uses.
            methods = self.targets["linux-x64"][2]
            scan = next((m for m in ("scan_only_" + p for p in self.paths) if m in methods),
                        "scan_only_" + (self.paths[0] if self.paths else "avx2"))
            pairs = [(self.ratio(self.fig("linux-x64", w, "plugin"),
                                 self.fig("linux-x64", w, scan)), w)
                     for w in ("csv_comma", "dense_comma")]
            lines.append(("linux-x64", f"csv_comma, dense_comma >= 0.8x {scan}",
                          check(pairs, 0.8)))
        for t in self.order:
            figures, workloads, _, _ = self.targets[t]
            sweep = [(w, self.fig(t, w, "plugin")) for w in workloads
                     if w.startswith("size_") and self.fig(t, w, "plugin") is not None]
            if not sweep:
                continue
            best = max(f.speed("warm") for _, f in sweep)
            pairs = [(f.speed("warm") / best, w) for w, f in sweep
                     if 1024 <= f.size <= 64 << 20]
            lines.append((t, "size sweep: 1 KiB to 64 MiB >= 0.5x the best size", check(pairs, 0.5)))
        return lines

    def build(self):
        if self.about:
            self.emit(self.about)
            self.emit()
        self.summary()
        self.patterns()
        self.breakdown()
        for t in self.order:
            self.per_target(t)
        if len(self.order) > 1:
            self.side_by_side()
            for a, b in PAIRS:
                if a in self.targets and b in self.targets:
                    self.emit(f"## {a} against {b}, every row")
                    self.emit()
                    self.cross(a, b)
        self.emit("## Targets")
        self.emit()
        self.emit("The goals are set in `scripts/bench_report.py` (`goals()`); each verdict is "
                  "this run's figure against its limit.")
        self.emit()
        self.table(["target", "goal", "verdict"], [list(g) for g in self.goals()], numeric=False)
        return "\n".join(self.out)


def main(out, paths, about=""):
    write_tables(out, Report(paths, about).build())


if __name__ == "__main__":
    about, args = command_line(sys.argv[1:], __doc__, 2, "--about", "")
    main(args[0], args[1:], about)
