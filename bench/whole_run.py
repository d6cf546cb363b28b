#!/usr/bin/env python3
"""The whole program's time beyond its passes: the e2e demo's world (stand-in
portal, WHOIS and vsftpd behind a veth shaped to 100 Mbit/s, the program
under its own Xvfb, clicked through headless), with a portal that answers at
once, both families, download and upload each.

  whole_run.py BUILD_DIR [--runs N] [--json FILE]
  whole_run.py --report LABEL=FILE... [--out RESULTS.md]

Per run: from the click that starts the test (Next on the bulletin) to the
trace line of the result screen, less the passes' own seconds (each from the
arming of its tick, right after its first control connection, to its stop
tick). The rest is what the program spends around its passes: logins before
the data flows are inside the passes; the ends of the sessions after the
stop tick, the reports, the initialisation requests and the screens are
outside. Needs root (namespaces) and the e2e tools (Xvfb, xdotool, convert)."""
import json
import os
import subprocess
import sys
import time

from results_md import bench_main, replace_block

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
sys.dont_write_bytecode = True

import demo  # noqa: E402
from velmar_e2e import E2EError, Run, log  # noqa: E402

ARMED = "[ftp_test]after judge if ftp is connected"
STOPPED = "Stop......"
RESULT = "OnShowResult"


class TimedDriver(demo.DemoDriver):
    """The demo's driver, noting when each of its clicks was made."""

    def __init__(self, run):
        super().__init__(run, clicks=True)
        self.clicked_at = []

    def click(self, button):
        super().click(button)
        self.clicked_at.append((button, time.monotonic()))


def figures(lines, times, clicked_at):
    """Start click, result screen and the passes' spans from the trace."""
    texts = [l.split(": ", 1)[-1] for l in lines]
    nexts = [t for b, t in clicked_at if b == "Next"]
    start = nexts[-1] if nexts else None
    result = next((times[i] for i, x in enumerate(texts) if x == RESULT), None)
    passes, armed = [], None
    for i, x in enumerate(texts):
        if x == ARMED:
            armed = times[i]
        elif x == STOPPED and armed is not None:
            passes.append(times[i] - armed)
            armed = None
    if start is None or result is None:
        return None
    total = result - start
    return {"total_s": total, "passes_s": passes, "overhead_s": total - sum(passes)}


def one_run(build, results):
    run = Run(build, results, tag="wholerun", rate="100mbit", portal_script="",
              whois_script=demo.DEMO_WHOIS, pretest_values=demo.DEMO_VALUES,
              extra_hosts=["ftp.velmar.example", "whois.velmar.example"])
    driver = None
    with run:
        run.start_program()
        run.wait_trace(r"after loading background", timeout=30)
        run.find_window()
        driver = TimedDriver(run)
        driver.drive(bound=600, quiet_for=20)
        if run.program.poll() is None:
            run.close_window()
        run.wait_exit(timeout=10)
        return figures(run.trace.lines, run.trace.times, driver.clicked_at)


def commit():
    """The last commit of the program's own sources (tests and bench aside)."""
    r = subprocess.run(["git", "-C", SRC, "log", "-1", "--format=%h %s", "--", "src", "include"],
                       capture_output=True, text=True)
    return r.stdout.strip()


def measure(a):
    rows = []
    for i in range(a.runs):
        try:
            f = one_run(a.build, os.path.join(a.build, "bench-results", "whole-run-%d" % (i + 1)))
        except E2EError as e:
            log("run %d stopped: %s" % (i + 1, e))
            f = None
        print(json.dumps(f), flush=True)
        if f:
            rows.append(f)
    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "load": open("/proc/loadavg").read().split()[:3], "commit": commit()}
    if a.json:
        with open(a.json, "w") as out:
            json.dump({"meta": meta, "rows": rows}, out, indent=1)
    return 0 if len(rows) == a.runs else 1


def report(a):
    L = ["## Whole program: start click to result screen, beyond the passes\n",
         "Written by `bench/whole_run.py`: the e2e demo's world with a portal that answers at once, 100 Mbit/s, "
         "both families (download and upload each, 4 s test time, 2 sessions), clicked through headless. "
         "Passes: each from the arming of its tick (right after its first control connection) to its stop "
         "tick. Beyond: start click to result screen less the passes.\n",
         "| run | label | start click to result (s) | passes (s) | beyond the passes (s) |",
         "|---|---|---|---|---|"]
    notes = []
    for given in a.report:
        label, _, path = given.partition("=")
        data = json.load(open(path))
        m = data["meta"]
        notes.append("%s: %s, load average %s, program at `%s`"
                     % (label, m["date"], " ".join(m["load"]), m["commit"]))
        for i, r in enumerate(data["rows"]):
            L.append("| %d | %s | %.2f | %s = %.2f | %.2f |" % (
                i + 1, label, r["total_s"], " + ".join("%.2f" % p for p in r["passes_s"]), sum(r["passes_s"]),
                r["overhead_s"]))
        if data["rows"]:
            mean = sum(r["overhead_s"] for r in data["rows"]) / len(data["rows"])
            notes[-1] += "; mean beyond the passes %.2f s over %d runs" % (mean, len(data["rows"]))
    L.append("")
    L += ["- " + n for n in notes]
    if a.notes:
        L.append("\n" + open(a.notes).read().rstrip("\n"))
    replace_block(a.out, "whole-run", "\n".join(L) + "\n")
    print("written", a.out)
    return 0


def run_args(ap):
    ap.add_argument("--runs", type=int, default=2)


def main():
    return bench_main(measure, report, run_args)


if __name__ == "__main__":
    sys.exit(main())
