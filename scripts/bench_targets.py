"""What the benchmark's reports share: their command lines, the targets'
order, and reading one TSV file per target (named TARGET.tsv) into a table
of them."""

import sys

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


def command_line(args, doc, least, flag=None, default=None):
    """The value of the option `flag` (which takes one, `default` when it
    is not given) and the other arguments, of which there must be `least`
    or more. -h or --help prints `doc` and exits with 0; an unknown option,
    a flag without its value or too few arguments print `doc` to stderr and
    exit with 2."""
    value, rest = default, []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg in ("-h", "--help"):
            print(doc.strip("\n"))
            sys.exit(0)
        if flag is not None and arg == flag and i + 1 < len(args):
            value = args[i + 1]
            i += 2
            continue
        if flag is not None and arg.startswith(flag + "="):
            value = arg[len(flag) + 1:]
        elif arg.startswith("-") and arg != "-":
            usage_error(doc, f"unknown option {arg}")
        else:
            rest.append(arg)
        i += 1
    if len(rest) < least:
        usage_error(doc, f"{least} arguments or more needed, {len(rest)} given")
    return value, rest


def usage_error(doc, message):
    """`message` and the usage in `doc` to stderr, and exit with 2."""
    sys.stderr.write(f"{sys.argv[0].rsplit('/', 1)[-1]}: {message}\n{doc.strip(chr(10))}\n")
    sys.exit(2)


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
