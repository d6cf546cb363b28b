#!/usr/bin/env python3
"""Upload seconds on a loaded machine: 100 Mbit/s upload passes over a tbf
shaped veth pair, quiet and with a busy loop on every core, each second's
application and interface readings side by side with the shaper's backlog.

  upload_load.py BUILD_DIR [--seconds D] [--reps N] [--index N]

Prints one JSON line per pass (accepted seconds, the rejected seconds after
the warm-up with their cause) and a summary line. Needs root (namespaces);
its namespaces are named after the process id and removed at the end."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
NETNS = os.path.join(SRC, "tests/rig/netns/netns-pair")
RIG = os.path.join(SRC, "tests/rig/ftp/vsftpd-rig.sh")


def sh(cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, **kw)


class Busy:
    """One busy loop on each core this process may run on (run it under
    taskset to load only those), bounded in time and ended by pid."""

    def __init__(self, on, seconds, per_core=1):
        self.on, self.seconds, self.per_core, self.procs = on, seconds, per_core, []

    def __enter__(self):
        if self.on:
            self.procs = [subprocess.Popen(["taskset", "-c", str(core), "timeout", str(self.seconds), "sh", "-c",
                                            "while :; do :; done"])
                          for core in sorted(os.sched_getaffinity(0)) for _ in range(self.per_core)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
            p.wait()


class Backlog(threading.Thread):
    """Samples the engine side's tbf backlog (bytes) every 50 ms."""

    def __init__(self, ns, dev):
        super().__init__(daemon=True)
        self.ns, self.dev, self.stop, self.samples = ns, dev, threading.Event(), []

    def run(self):
        while not self.stop.is_set():
            out = sh(["tc", "-n", self.ns, "-s", "qdisc", "show", "dev", self.dev], capture_output=True,
                     text=True, check=False).stdout
            m = re.search(r"backlog (\d+)([KM]?)b", out)
            if m:
                scale = {"": 1, "K": 1000, "M": 1000000}[m.group(2)]
                self.samples.append((time.monotonic(), int(m.group(1)) * scale))
            time.sleep(0.05)


def ticks_of(trace):
    """Per run of the tick: application kbit/s, interface kbit, accepted."""
    ticks = []
    for line in trace.splitlines():
        if line.startswith("****************Upload"):
            ticks.append({"app_kbps": None, "nic_kbit": None, "ms": None, "total": 0, "accepted": False})
        elif not ticks:
            continue
        elif line.startswith("diff_interval(ms): "):
            ticks[-1]["ms"] = float(line.split(": ")[1])
        elif line.startswith("Instant(Kbps): ") and "." in line and ticks[-1]["app_kbps"] is None:
            ticks[-1]["app_kbps"] = float(line.split(": ")[1])
        elif line.startswith("Total Bytes: "):
            ticks[-1]["total"] = int(line.split(": ")[1])
        elif line.startswith("dwULDiff="):
            ticks[-1]["nic_kbit"] = int(line.split("=")[1])
        elif line.startswith("success time"):
            ticks[-1]["accepted"] = True
    return ticks


def cause(t, upbound):
    app_kbit = (t["app_kbps"] or 0) * t["ms"] / 1000.0
    if app_kbit > (t["nic_kbit"] or 0) * 1.05:
        return "app above interface"
    if (t["app_kbps"] or 0) <= 0:
        return "no traffic"
    if t["app_kbps"] > upbound:
        return "above ceiling"
    return "warm-up"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--reps", type=int, default=2)
    ap.add_argument("--index", type=int, default=47)
    ap.add_argument("--upbound", type=float, default=1e9, help="the pass's ceiling, kbit/s")
    ap.add_argument("--extra", default="", help="more velmar_ftpbench arguments")
    ap.add_argument("--busy-per-core", type=int, default=1, help="busy loops on each core when loaded")
    a = ap.parse_args()
    n = a.index
    ns_a, ns_b = "vul%da%d" % (n, os.getpid()), "vul%db%d" % (n, os.getpid())
    tmp = tempfile.mkdtemp(prefix="vftp-ulload-")
    procs = []
    upbound = a.upbound
    rows = []
    try:
        sh([NETNS, "up", ns_a, ns_b, str(n), "100mbit"])
        sh([RIG, "prepare", tmp], stdout=subprocess.DEVNULL)
        procs.append(subprocess.Popen(["ip", "netns", "exec", ns_b, "vsftpd", tmp + "/vsftpd.conf"]))
        procs.append(subprocess.Popen([RIG, "drain", tmp]))
        host = "198.18.%d.2" % n
        for _ in range(200):
            if sh(["ip", "netns", "exec", ns_a, "python3", "-c",
                   "import socket,sys; socket.create_connection((sys.argv[1],21),1)", host],
                  check=False, stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        for loaded in (False, True) * a.reps:
            with Busy(loaded, a.seconds + 20, a.busy_per_core):
                time.sleep(1 if loaded else 0)
                bl = Backlog(ns_a, "va%d" % n)
                bl.start()
                cmd = ["ip", "netns", "exec", ns_a, os.path.join(a.build, "bench/velmar_ftpbench"), "--host", host,
                       "--if", "va%d" % n, "--mode", "UL", "--sessions", "1", "--seconds", str(a.seconds),
                       "--upbound", str(upbound), "--trace"] + a.extra.split()
                r = sh(cmd, capture_output=True, text=True)
                bl.stop.set()
                bl.join()
            res = json.loads(r.stdout[r.stdout.index("{"):])
            ticks = ticks_of(r.stderr)
            # Ticks before the first byte, and the first two with data (the warm-up).
            data = [i for i, t in enumerate(ticks) if t["total"] > 0]
            warm = set(data[:2]) | set(i for i, t in enumerate(ticks) if t["total"] == 0)
            rejected = [dict(t, run=i, cause=cause(t, upbound)) for i, t in enumerate(ticks)
                        if not t["accepted"] and i not in warm]
            backlog = [b for _, b in bl.samples]
            row = {"loaded": loaded, "load": open("/proc/loadavg").read().split()[0], "result": res["result"],
                   "avg_kbps": res["avg_kbps"], "accepted": sum(t["accepted"] for t in ticks),
                   "rejected_after_warmup": len(rejected),
                   "rejected": [(t["run"], t["cause"], t["app_kbps"], t["nic_kbit"]) for t in rejected],
                   "app_vs_nic_pct": [round(100.0 * ((t["app_kbps"] or 0) * t["ms"] / 1000.0 / t["nic_kbit"] - 1), 2)
                                      for t in ticks[1:] if t["nic_kbit"]],
                   # Seconds in which the wire itself carried more than the
                   # shaped rate (the shaper's burst, refilled while the link idled).
                   "nic_above_shaped_rate": sum(1 for t in ticks[1:] if t["nic_kbit"] and t["ms"] and
                                                t["nic_kbit"] * 1000.0 / t["ms"] > 100000),
                   "tick_late_max_ms": max(res["tick_late_ms"] or [0]),
                   "backlog_max_bytes": max(backlog or [0]),
                   "backlog_mean_bytes": round(sum(backlog) / len(backlog)) if backlog else 0}
            rows.append(row)
            print(json.dumps(row), flush=True)
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        sh([NETNS, "down", ns_a, ns_b], check=False)
        sh([RIG, "cleanup", tmp], check=False)
    loaded_rows = [r for r in rows if r["loaded"]]
    print(json.dumps({"loaded_passes": len(loaded_rows),
                      "loaded_rejected_after_warmup": sum(r["rejected_after_warmup"] for r in loaded_rows),
                      "loaded_all_ok": all(r["result"] == 0 for r in loaded_rows)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
