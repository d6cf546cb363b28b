"""bench/RESULTS.md is written by several scripts: each owns one block
between the lines "<!-- begin NAME -->" and "<!-- end NAME -->" and leaves
the rest of the file as it is."""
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
