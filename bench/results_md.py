"""bench/RESULTS.md is written by several scripts: each owns one block
between the lines "<!-- begin NAME -->" and "<!-- end NAME -->" and leaves
the rest of the file as it is."""
import argparse
import os
import re

TITLE = "# FTP engine benchmarks\n"


def replace_block(path, name, text):
    """Puts text into the block NAME of path: in place of the block when
    there is one, at the end otherwise."""
    begin, end = "<!-- begin %s -->" % name, "<!-- end %s -->" % name
    block = "%s\n%s\n%s\n" % (begin, text.rstrip("\n"), end)
    old = open(path).read() if os.path.exists(path) else TITLE
    pattern = re.compile(re.escape(begin) + r".*?" + re.escape(end) + r"\n?", re.S)
    if pattern.search(old):
        new = pattern.sub(lambda _m: block, old, count=1)
    else:
        new = old.rstrip("\n") + "\n\n" + block
    with open(path, "w") as f:
        f.write(new)


def bench_main(measure, report, run_args):
    """Command line shared by the benches that save runs and report them:
    BUILD_DIR [run options] [--json FILE] to measure, or --report LABEL=FILE...
    [--notes FILE] [--out RESULTS.md] to write their block. run_args(parser)
    adds the run options."""
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?")
    run_args(ap)
    ap.add_argument("--json")
    ap.add_argument("--report", nargs="+", metavar="LABEL=FILE")
    ap.add_argument("--notes", help="a file whose text goes under the tables")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md"))
    a = ap.parse_args()
    if a.report:
        return report(a)
    if not a.build:
        ap.error("BUILD_DIR is needed for a run")
    a.build = os.path.abspath(a.build)
    return measure(a)
