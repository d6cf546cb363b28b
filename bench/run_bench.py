#!/usr/bin/env python3
"""FTP engine benchmarks against vsftpd in network namespaces, each figure
side by side with curl on the same link in the same run.

  run_bench.py BUILD_DIR [--smoke] [--out FILE] [--seconds D] [--ns-prefix P]
  run_bench.py BUILD_DIR --stop-end [--reps N]

  run_bench.py BUILD_DIR --delayed [--seconds D] [--reps N] [--links L]

Full run (about fifteen minutes): accuracy at 100 Mbit/s and 1 Gbit/s (tbf),
every accepted second against the interface's reading of it, uploads without
and with the old backlog bound, cubic against the host's default congestion
control, throughput on unshaped loopback quiet and with a busy loop on every
core, CPU cost, tick lateness, pass end, and links with a round trip (engine,
iperf3 and curl on each; see delayed.py); writes bench/RESULTS.md.
--smoke: one small run of each kind, results to stdout only; exit 0 when
every pass worked. --stop-end: only the time from the stop tick to the end of
every session, at 100 Mbit/s, N passes per family and direction (table to
stdout). --delayed: only the delayed links' section, to stdout; --links
picks them (e.g. "40/0/0/bbr,15/5/0/bbr": one-way delay ms/jitter ms/loss
%/congestion control; "/old" after one adds an upload row with the old
backlog bound), --modes the directions (UL, DL or both), --reps the
passes per row, --engine-only leaves iperf3 and curl out. Needs root
(namespaces). Namespaces P40-P44 (a and b) and P50-P59 (a, m and b), P
"vftp" unless given."""
import argparse
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import delayed
from bench_tools import HERE, MSS_FACTOR, NETNS, PASS, RIG, USER, curl, sh
from results_md import replace_block

# Namespace names are this prefix, the link number, a or b and the run's
# pid, so two runs on one machine never share one (netns-pair sweeps the
# namespaces of runs that are gone).
NS_PREFIX = "vftp"


class Link:
    """Namespaces A (engine, curl) and B (vsftpd) joined by a veth."""

    def __init__(self, idx, rate=""):
        self.idx, self.rate = idx, rate
        self.a, self.b = ("%s%d%s-%d" % (NS_PREFIX, idx, side, os.getpid()) for side in "ab")
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="vftp-bench-")

    def __enter__(self):
        sh([NETNS, "up", self.a, self.b, str(self.idx)] + ([self.rate] if self.rate else []))
        sh([RIG, "prepare", self.dir], stdout=subprocess.DEVNULL)
        self.start_server(self.b)
        self.procs.append(subprocess.Popen([RIG, "drain", self.dir]))
        self.wait_port("198.18.%d.2" % self.idx)
        return self

    def start_server(self, ns):
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", ns, "vsftpd", self.dir + "/vsftpd.conf"]))

    def wait_port(self, host):
        for _ in range(100):
            r = sh(["ip", "netns", "exec", self.a, "python3", "-c",
                    "import socket,sys; socket.create_connection((sys.argv[1],21),1)", host],
                   check=False, stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("vsftpd did not start")

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        sh([NETNS, "down", self.a, self.b], check=False)
        sh([RIG, "cleanup", self.dir], check=False)

    def host(self, fam):
        return "198.18.%d.2" % self.idx if fam == "v4" else "fd18:%d::2" % self.idx


def engine(build, link, ns, host, dev, fam, mode, sessions, seconds, extra=()):
    cmd = ["ip", "netns", "exec", ns, os.path.join(build, "bench/velmar_ftpbench"), "--host", host, "--if", dev,
           "--family", fam, "--mode", mode, "--sessions", str(sessions), "--seconds", str(seconds),
           "--upbound", "1000000000"] + list(extra)
    out = sh(cmd, capture_output=True, text=True).stdout
    return json.loads(out[out.index("{"):])


def stop_to_end(build, ns, hosts, dev, user=USER, password=PASS, path="/test_8192m.zip", seconds=3,
                sessions=(("DL", 3), ("UL", 1)), reps=1):
    """Time from the stop tick to the end of every session of a pass, against one server: one pass per
    family in hosts ({"v4": address, "v6": address}), direction and repetition, run from namespace ns
    with interface dev. Returns one row per pass: family, mode, sessions, result, avg_kbps, ends (ms,
    one per session), max_ms, by_grace (sessions the 1 s grace after QUIT had to stop), pass_end_ms."""
    rows = []
    for fam, host in hosts.items():
        for mode, n in sessions:
            for _ in range(reps):
                r = engine(build, None, ns, host, dev, fam, mode, n, seconds,
                           ["--user", user, "--pass", password, "--path", path])
                rows.append({"family": fam, "mode": mode, "sessions": n, "result": r["result"],
                             "avg_kbps": r["avg_kbps"], "ends": r["session_end_after_stop_ms"],
                             "max_ms": r["session_end_max_ms"], "by_grace": r["sessions_by_grace"],
                             "pass_end_ms": r["end_after_stop_ms"]})
    return rows


def stop_to_end_table(server, rows):
    """Markdown rows of stop_to_end's figures, one per pass, headed by stop_to_end_head()."""
    return ["| %s | %s | %s | %d | %.0f | %s | %.0f | %d | %.0f | %d |" % (
        server, r["mode"], r["family"], r["sessions"], r["avg_kbps"], ", ".join("%.0f" % e for e in r["ends"]),
        r["max_ms"], r["by_grace"], r["pass_end_ms"], r["result"]) for r in rows]


def stop_to_end_head():
    return ["| server | dir | family | sessions | avg kbit/s | each session (ms) | max (ms) | by grace | "
            "pass end (ms) | result |", "|---|---|---|---|---|---|---|---|---|---|"]


def accuracy_row(r, rate_kbps, fam):
    ceiling = rate_kbps * MSS_FACTOR[fam]
    err = (r["avg_kbps"] - ceiling) / ceiling * 100
    secs = r["app_list"]
    worst = max((abs(v - ceiling) / ceiling * 100 for v in secs), default=0.0)
    return ceiling, err, worst


def per_second(r, fam):
    """Each accepted second's application rate against the interface's reading
    of the same second: worst deviation and spread, in %. The veth counts the
    large segments it carries with one set of headers each, so its reading is
    the payload plus well under 1 %."""
    devs = [(a / n - 1) * 100 for a, n in zip(r["app_list"], r["nic_list"]) if n > 0]
    if not devs:
        return 0.0, 0.0, 0.0
    worst = max(devs, key=abs)
    return worst, min(devs), max(devs)


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else 0.0


class Busy:
    """One busy loop per core this run may use (a run under taskset gets as
    many as its cores, not the machine's), bounded in time and ended by pid."""

    def __init__(self, seconds):
        self.seconds, self.procs = seconds, []

    def __enter__(self):
        self.procs = [subprocess.Popen(["timeout", str(self.seconds), "sh", "-c", "while :; do :; done"])
                      for _ in range(len(os.sched_getaffinity(0)) or 1)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
            p.wait()


def set_cc(link, cc):
    """Congestion control of the link's IPv4 route in both namespaces (a
    namespace other than the first may not change its default)."""
    for ns, dev, host in ((link.a, "va%d" % link.idx, 1), (link.b, "vb%d" % link.idx, 2)):
        sh(["ip", "-n", ns, "route", "change", "198.18.%d.0/24" % link.idx, "dev", dev, "proto", "kernel",
            "scope", "link", "src", "198.18.%d.%d" % (link.idx, host), "congctl", cc])


def machine(link_ns):
    def out(cmd):
        try:
            return sh(cmd, capture_output=True, text=True, check=False).stdout.strip()
        except OSError:
            return "n/a"
    cpu = ""
    for l in open("/proc/cpuinfo"):
        if l.startswith("model name"):
            cpu = l.split(":", 1)[1].strip()
            break
    cc = out(["ip", "netns", "exec", link_ns, "sysctl", "-n", "net.ipv4.tcp_congestion_control"])
    offl = "n/a (ethtool not installed)"
    if shutil.which("ethtool"):
        offl = out("ip netns exec %s ethtool -k va%s | grep -E 'segmentation-offload|receive-offload' | "
                   "tr -s ' ' | paste -sd ';'" % (link_ns, link_ns[4:-1]))
    return {"cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(), "cc": cc, "offloads": offl}


NOTES = """## Notes

- The engine's figure is the agreement of each accepted second with the interface's reading of the same
  second (section 2, "vs interface"): it says whether the counter follows the wire. The distance from the
  ceiling ("vs ceiling", section 1's error) is the link's: it also holds what the congestion control and the
  shaper do to the wire.
- Upload seconds count the bytes the peer acknowledged (tcp_info), not the bytes the socket took, so the
  socket's unsent backlog does not move them. The engine once bounded that backlog (TCP_NOTSENT_LOWAT, at
  least 64 KiB and 8 ms of the session's own rate) because it counted the bytes the socket took: without a
  bound the kernel wakes a writer only once about a third of the send buffer is free again, and that count
  rose in steps of several hundred kilobytes. On a long round trip the bound held bbr in its start-up
  (every rate sample application-limited), flooding the shaper (section 8's "old bound" rows); the uploads
  now leave the backlog to the kernel, and section 2's "old bound" rows keep the comparison at 0 ms.
- Congestion control: bbr, the host default here, drains the pipe for about 200 ms every 10 s (its RTT
  probe); a second that holds such a dip reads low on the interface as well, so it shows in the link's
  figure ("vs ceiling"), not in the engine's ("vs interface"). Section 3 has the same link with cubic.
- The tick runs on the first loop of a pool of its own (no session handler shares its thread), reads the
  session counters as atomics without any lock, and asks the scheduler for a short time slice (0.1 ms) so
  that its wake-up preempts busy work. Before, it read every counter under a shared lock of iomutex, which
  the sessions took exclusively for every transfer and every reply; a reader of that lock waits as long as
  writers keep coming. Section 6 lists every tick over 5 ms with the time the host took from this virtual
  machine's processors in that second (steal): on a quiet machine such ticks came only in seconds with
  steal, i.e. the tick's thread was ready and its processor was not running at all. With other jobs
  loading the machine beyond its cores (load averages of 10-21 on 8 cores in earlier runs) a few ticks were
  also 5-12 ms late without steal: a thread of ordinary priority waiting for a processor, which the short
  slice does not remove. A real-time policy is not used: it needs a privilege the program does not have.
- The load averages at the top say how busy the machine was (other jobs make every figure noisy, loopback
  throughput most of all). "Quiet" loopback means no busy loops of this run's own.
"""


OLD_BOUND = delayed.OLD_BOUND


def delayed_only(a):
    """Only the delayed links' rows, printed as section 8 would be."""
    links = delayed.FULL_LINKS
    if a.links:
        links = [(int(d), int(j), float(l), cc) + tuple(more)
                 for d, j, l, cc, *more in (x.split("/") for x in a.links.split(","))]
    modes = [(m, 3 if m == "DL" else 1) for m in a.modes.split(",")]
    upfile = tempfile.mktemp(prefix="vftp-up-")
    sh(["truncate", "-s", "8G", upfile])
    try:
        rows, checks = delayed.run_rows(a.build, NS_PREFIX, links, a.seconds, upfile, modes=modes,
                                        tools=not a.engine_only, reps=a.reps or 1, extra=a.engine_args.split())
    finally:
        os.unlink(upfile)
    print("\n".join(delayed.section(rows, checks, a.seconds)))
    return 0 if all(r["engine"]["result"] == 0 for r in rows) else 1


def main():
    global NS_PREFIX
    # A run ended by timeout still takes its namespaces and processes down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--ns-prefix", default=NS_PREFIX)
    ap.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--stop-end", action="store_true")
    ap.add_argument("--reps", type=int, help="passes per row: 3 for --stop-end, 1 for --delayed")
    ap.add_argument("--delayed", action="store_true")
    ap.add_argument("--links", help="for --delayed: DELAY/JITTER/LOSS/CC,... (default: the full run's)")
    ap.add_argument("--modes", default="DL,UL", help="for --delayed: DL, UL or DL,UL")
    ap.add_argument("--engine-only", action="store_true")
    ap.add_argument("--engine-args", default="", help="for --delayed: more velmar_ftpbench options")
    a = ap.parse_args()
    NS_PREFIX = a.ns_prefix
    if a.delayed:
        return delayed_only(a)
    if a.stop_end:
        with Link(44, "100mbit") as L:
            rows = stop_to_end(a.build, L.a, {f: L.host(f) for f in ("v4", "v6")}, "va44", reps=a.reps or 3)
        print("\n".join(stop_to_end_head() + stop_to_end_table("vsftpd", rows)))
        print(json.dumps({"session_end_max_ms": max(r["max_ms"] for r in rows),
                          "by_grace": sum(r["by_grace"] for r in rows),
                          "ok": all(r["result"] == 0 for r in rows)}))
        return 0 if all(r["result"] == 0 for r in rows) else 1
    secs = 3 if a.smoke else a.seconds
    upfile = tempfile.mktemp(prefix="vftp-up-")
    sh(["truncate", "-s", "8G", upfile])
    ok = True
    load_start = open("/proc/loadavg").read().split()[:3]
    acc, unbound, cubic, thr, loaded, info, shaper = [], [], [], [], [], {}, {}
    shaped_ticks, ends, stopend = [], [], []

    def run(L, fam, mode, n, extra=(), host=None, dev=None):
        nonlocal ok
        r = engine(a.build, L, L.a, host or L.host(fam), dev or "va%d" % L.idx, fam, mode, n, secs, extra)
        ok = ok and r["result"] == 0
        ends.append(r["end_after_stop_ms"])
        return r

    try:
        rates = [("100mbit", 100000, 43)] if a.smoke else [("100mbit", 100000, 40), ("1gbit", 1000000, 41)]
        cases = [("DL", "v4", 3), ("UL", "v4", 1)] if a.smoke else \
            [("DL", "v4", 3), ("UL", "v4", 1), ("DL", "v6", 3), ("UL", "v6", 1)]
        for rate, kbps, idx in rates:
            with Link(idx, rate) as L:
                info = info or machine(L.a)
                shaper[rate] = sh(["tc", "-n", L.b, "qdisc", "show", "dev", "vb%d" % idx], capture_output=True,
                                  text=True).stdout.strip()
                mtu = sh("ip -n %s link show va%d | grep -o 'mtu [0-9]*'" % (L.a, idx), capture_output=True,
                         text=True).stdout.strip()
                for mode, fam, n in cases:
                    r = run(L, fam, mode, n)
                    c = curl(L.a, L.host(fam), fam, mode, n, secs + 2, upfile)
                    ceiling, err, worst = accuracy_row(r, kbps, fam)
                    acc.append((rate, mode, fam, n, r, c, ceiling, err, worst, mtu))
                    shaped_ticks.append(r)
                    print(json.dumps({"rate": rate, "mode": mode, "family": fam, "engine": r["avg_kbps"],
                                      "curl": c["kbps"], "ceiling": ceiling, "err_pct": err,
                                      "per_second": per_second(r, fam), "result": r["result"]}), flush=True)
                # Upload seconds with the old backlog bound, for comparison.
                for mode, fam, n in cases:
                    if mode == "UL":
                        r = run(L, fam, mode, n, OLD_BOUND)
                        unbound.append((rate, fam, r, accuracy_row(r, kbps, fam)))
                        shaped_ticks.append(r)
                # Stop tick to the end of every session, at the lower rate.
                if rate == "100mbit":
                    stopend += stop_to_end(a.build, L.a, {f: L.host(f) for f in sorted({c[1] for c in cases})},
                                           "va%d" % idx, seconds=secs)
                    ok = ok and all(r["result"] == 0 for r in stopend)
                # The same link with cubic instead of the host default.
                if not a.smoke:
                    set_cc(L, "cubic")
                    for mode, fam, n in cases:
                        if fam == "v4":
                            r = run(L, fam, mode, n)
                            cubic.append((rate, mode, fam, n, r, accuracy_row(r, kbps, fam)))
                            shaped_ticks.append(r)
        # Throughput: unshaped loopback in one namespace, then the same with
        # a busy loop on every core.
        with Link(43 if a.smoke else 42) as L:
            L.start_server(L.a)
            time.sleep(0.5)
            for rep in range(1 if a.smoke else 2):
                r = run(L, "v4", "DL", 4, host="127.0.0.1", dev="lo")
                thr.append(("engine x4, pair %d" % (rep + 1), r))
                c = curl(L.a, "127.0.0.1", "v4", "DL", 4, secs + 2, upfile)
                thr.append(("curl x4, pair %d" % (rep + 1),
                            {"avg_kbps": c["kbps"], "cpu_s_per_gbit": c["cpu_s_per_gbit"], "result": 0}))
            print(json.dumps({"throughput": [(n, r["avg_kbps"], r["result"]) for n, r in thr]}), flush=True)
            for mode, n in ([("DL", 4)] if a.smoke else [("DL", 4), ("UL", 1), ("DL", 4)]):
                with Busy(secs + 15):
                    r = run(L, "v4", mode, n, host="127.0.0.1", dev="lo")
                loaded.append((mode, n, r))
                print(json.dumps({"loaded": mode, "kbps": r["avg_kbps"], "late_p99": pct(r["tick_late_ms"], 0.99)}),
                      flush=True)
        if not a.smoke:
            drows, dchecks = delayed.run_rows(a.build, NS_PREFIX, delayed.FULL_LINKS, secs, upfile)
            ok = ok and all(r["engine"]["result"] == 0 for r in drows)
    finally:
        os.unlink(upfile)

    lates = [x for r in shaped_ticks for x in r["tick_late_ms"]]
    loaded_lates = [x for _, _, r in loaded for x in r["tick_late_ms"]]
    print(json.dumps({"tick_late_p99_ms": pct(lates, 0.99), "loaded_tick_late_p99_ms": pct(loaded_lates, 0.99),
                      "end_after_stop_ms_max": max(ends) if ends else -1,
                      "session_end_max_ms": max((r["max_ms"] for r in stopend), default=-1), "ok": ok}))
    if a.smoke:
        return 0 if ok else 1

    L = []
    L.append("Written by `bench/run_bench.py %s` on %s.\n" % ("BUILD_DIR", time.strftime("%Y-%m-%d %H:%M UTC",
                                                                                      time.gmtime())))
    L.append("- Machine: %s, %s cores; load average "
             "%s at the start, %s at the end (1, 5, 15 min)"
             % (info["cpu"], info["cores"], " ".join(load_start), " ".join(open("/proc/loadavg").read().split()[:3])))
    L.append("- Kernel: %s; host default congestion control: %s" % (info["kernel"], info["cc"]))
    L.append("- Offloads: %s" % info["offloads"])
    L.append("- Link: veth between two namespaces, %s; shaper (both ends):" % acc[0][9])
    for rate, q in shaper.items():
        L.append("  - %s: `%s`" % (rate, q))
    L.append("- Engine: %d s test time, 64 KiB chunks, ceiling = shaped rate x %.4f (IPv4), x %.4f (IPv6); "
             "uploads leave their unsent backlog to the kernel unless said otherwise "
             "(\"old bound\": TCP_NOTSENT_LOWAT at 8 ms of the rate, at least 64 KiB)\n"
             % (a.seconds, MSS_FACTOR["v4"], MSS_FACTOR["v6"]))
    L.append("## 1. Accuracy (kbit/s), host default congestion control\n")
    L.append("| shaper | dir | family | sessions | ceiling | engine avg | error % | interface avg | curl | result |")
    L.append("|---|---|---|---|---|---|---|---|---|---|")
    for rate, mode, fam, n, r, c, ceiling, err, worst, _ in acc:
        L.append("| %s | %s | %s | %d | %.0f | %.0f | %+.2f | %.0f | %.0f | %d |" % (
            rate, mode, fam, n, ceiling, r["avg_kbps"], err, r["nic_avg_kbps"], c["kbps"], r["result"]))
    L.append("\nInterface avg: the engine's own reading of the interface counters over the accepted seconds "
             "(frames with their headers).\n")
    L.append("## 2. Every accepted second against the interface's reading of that second\n")
    L.append("Deviation of the application rate from the interface rate of the same second (%; the veth "
             "carries large segments with one set of headers each, so the interface reads the payload plus well "
             "under 1 %); worst is the largest by size, spread is lowest ... highest. Against the ceiling: the "
             "largest distance of any accepted second from the shaped rate's payload share, which also holds "
             "the link's own swings.\n")
    L.append("| shaper | dir | family | backlog bound | cc | seconds | worst vs interface | spread vs interface | "
             "worst vs ceiling |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    rows = [(rate, mode, fam, "no", info["cc"], r, worst) for rate, mode, fam, n, r, c, ceiling, err, worst, _ in acc]
    rows += [(rate, "UL", fam, "old bound", info["cc"], r, ar[2]) for rate, fam, r, ar in unbound]
    rows += [(rate, mode, fam, "no", "cubic", r, ar[2]) for rate, mode, fam, n, r, ar in cubic]
    for rate, mode, fam, bound, cc, r, worst in rows:
        w, lo, hi = per_second(r, fam)
        L.append("| %s | %s | %s | %s | %s | %d | %+.2f | %+.2f ... %+.2f | %.2f |" % (
            rate, mode, fam, bound, cc, len(r["app_list"]), w, lo, hi, worst))
    L.append("\n## 3. Cubic against the host default (kbit/s, IPv4)\n")
    L.append("| shaper | dir | cc | engine avg | error % | interface avg | result |")
    L.append("|---|---|---|---|---|---|---|")
    for rate, mode, fam, n, r, c, ceiling, err, worst, _ in acc:
        if fam == "v4":
            L.append("| %s | %s | %s | %.0f | %+.2f | %.0f | %d |" % (rate, mode, info["cc"], r["avg_kbps"], err,
                                                                  r["nic_avg_kbps"], r["result"]))
    for rate, mode, fam, n, r, ar in cubic:
        L.append("| %s | %s | cubic | %.0f | %+.2f | %.0f | %d |" % (rate, mode, r["avg_kbps"], ar[1],
                                                                   r["nic_avg_kbps"], r["result"]))
    L.append("\n## 4. Throughput, unshaped loopback (kbit/s)\n")
    L.append("| variant | avg | CPU s/Gbit |")
    L.append("|---|---|---|")
    for name, r in thr:
        L.append("| %s | %.0f | %.4f |" % (name, r["avg_kbps"], r["cpu_s_per_gbit"]))
    for mode, n, r in loaded:
        L.append("| engine %s x%d, busy loop on every core | %.0f | %.4f |" % (mode, n, r["avg_kbps"],
                                                                             r["cpu_s_per_gbit"]))
    L.append("\n## 5. Cost at 1 Gbit/s shaped (CPU seconds per Gbit moved)\n")
    L.append("| dir | family | engine | curl |")
    L.append("|---|---|---|---|")
    for rate, mode, fam, n, r, c, *_ in acc:
        if rate == "1gbit":
            L.append("| %s | %s | %.4f | %.4f |" % (mode, fam, r["cpu_s_per_gbit"], c["cpu_s_per_gbit"]))
    L.append("\nEngine CPU is the whole process (sessions, tick, trace); curl's is the sum of its processes.\n")
    L.append("## 6. Tick lateness over 1 s (ms)\n")
    L.append("late: spacing of two runs over 1 s; wake: from the end of a run (timer armed) to the start of the "
             "next, over 1 s; counters: time a run spends reading the session counters; steal: time the host "
             "took from this virtual machine's processors in that second (ms, summed over all).\n")
    L.append("| passes | ticks | late p50 | late p99 | late max | wake p99 | counters max | ticks over 5 ms "
             "(late / steal in that second, all processors) |")
    L.append("|---|---|---|---|---|---|---|---|")
    groups = [("shaped (all above)", shaped_ticks), ("loopback, quiet", [r for name, r in thr if "tick_late_ms" in r]),
              ("loopback, busy loop on every core", [r for _, _, r in loaded])]
    for name, rs in groups:
        late = [x for r in rs for x in r["tick_late_ms"]]
        wake = [x for r in rs for x in r["tick_wake_ms"]]
        summ = [x for r in rs for x in r["tick_sum_ms"]]
        over = ["%.0f / %.0f" % (x, st) for r in rs for x, st in zip(r["tick_late_ms"], r["tick_steal_ms"])
                if x > 5]
        L.append("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %s |" % (
            name, len(late), pct(late, 0.5), pct(late, 0.99), max(late, default=0), pct(wake, 0.99),
            max(summ, default=0), ", ".join(over) or "none"))
    L.append("\n## 7. End of the pass after the stop tick (ms)\n")
    L.append("max %.0f over %d passes\n" % (max(ends), len(ends)))
    L.append("Each session after the stop tick (100 Mbit/s): the session sends QUIT and drops its data "
             "connection, so a server that does not read the control connection while it transfers answers "
             "at once; the 221 or the end of the control stream ends the session. \"by grace\": sessions the "
             "1 s grace after QUIT had to stop.\n")
    L.extend(stop_to_end_head() + stop_to_end_table("vsftpd", stopend))
    L.append("")
    L.extend(delayed.section(drows, dchecks, secs))
    L.append("")
    L.append(NOTES)
    replace_block(a.out, "engine", "\n".join(L) + "\n")
    print("written", a.out)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
