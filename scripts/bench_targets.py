"""What the benchmark's two reports share: the targets' order, and reading
one TSV file per target (named TARGET.tsv) into a table of them."""

TARGET_ORDER = ["win32", "linux-x86", "linux-x64"]
# Workloads whose figures are ns per call, not MB/s.
PER_CALL = ("small", "per_byte")


def read_targets(paths, read):
    """Each file's rows, read by `read`, under its target's name, and the
    targets in order: the known ones as TARGET_ORDER has them, then the
    others as given."""
    targets = {}
    for path in paths:
        name = path.rsplit("/", 1)[-1]
        name = name[:-4] if name.endswith(".tsv") else name
        targets[name] = read(path)
    known = [t for t in TARGET_ORDER if t in targets]
    return targets, known + [t for t in targets if t not in known]


def take_option(args, flag, default):
    """The value after `flag` when the arguments start with it, else
    `default`; and the arguments left."""
    if args[:1] == [flag] and len(args) > 1:
        return args[1], args[2:]
    return default, args


def write_tables(out, text):
    """The tables to OUT.md and to standard output."""
    with open(out, "w") as f:
        f.write(text + "\n")
    print(text)


def pattern_table(rows):
    """The lines of a table of each pattern (reused, cleared, new instance)
    against the fastest anchor of that pattern, one row a pattern."""
    return ["| workload | pattern | plugin warm | best anchor warm | plugin/anchor warm | "
            "plugin cold | best anchor cold | plugin/anchor cold |",
            "|---|---|" + "---:|" * 6] + ["| " + " | ".join(row) + " |" for row in rows]
