"""The command line: scenario NAME, demo, hosts, list."""
import argparse
import os
import signal
import sys

from .base import E2E_DIR, SKIP, SOURCE_DIR
from .rig import built_in_hosts
from .registry import listing, load_scenarios, run_scenario


def _on_signal(signum, _frame):
    raise KeyboardInterrupt("signal %d" % signum)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="velmar_e2e",
                                 description="End-to-end runs against a local stand-in provider")
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("list", help="the scenarios ctest runs: name, time-out, labels")
    for name in ("scenario", "demo", "hosts"):
        p = sub.add_parser(name)
        if name == "scenario":
            p.add_argument("name")
        p.add_argument("--build", default=os.environ.get("VELMAR_BUILD_DIR", "build/run"))
        p.add_argument("--results")
        if name == "demo":
            p.add_argument("--interactive", action="store_true",
                           help="the person clicks; the driver only watches and records")
    a = ap.parse_args(argv)
    if a.cmd == "list":
        print("\n".join(listing()))
        return 0
    if a.cmd == "hosts":
        for key, value in built_in_hosts(a.build).items():
            print("%s %s" % (key, value))
        return 0
    if a.cmd == "scenario" and a.name not in load_scenarios():
        print("unknown scenario %s; known: %s" % (a.name, ", ".join(sorted(load_scenarios()))),
              file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("velmar_e2e: needs root for network namespaces; skipped", file=sys.stderr)
        return SKIP
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, _on_signal)
    if a.cmd == "demo":
        sys.path.insert(0, E2E_DIR)
        import demo
        results = a.results or os.path.join(SOURCE_DIR, "out", "demo")
        return demo.demo(a.build, results, interactive=a.interactive)
    results = a.results or os.path.join(a.build, "e2e-results", a.name)
    return run_scenario(a.name, a.build, results)
