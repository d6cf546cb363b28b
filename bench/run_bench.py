#!/usr/bin/env python3
"""FTP engine benchmarks against vsftpd in network namespaces, each figure
side by side with curl on the same link in the same run.

  run_bench.py BUILD_DIR [--smoke] [--out FILE] [--seconds D]

Full run: accuracy at 100 Mbit/s and 1 Gbit/s (tbf), throughput on unshaped
loopback, CPU cost, tick lateness and pass end; writes bench/RESULTS.md.
--smoke: one small run of each kind, results to stdout only; exit 0 when
every pass worked. Needs root (namespaces). Namespaces vftp40-43."""
import argparse
import json
import os
import platform
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
NETNS = os.path.join(SRC, "tests/rig/netns/netns-pair")
RIG = os.path.join(SRC, "tests/rig/ftp/vsftpd-rig.sh")
USER, PASS = "vftpuser", "vftp-test-pass"
# Payload share of a full frame as tbf counts it (MSS over MSS + headers +
# Ethernet): 1448/1514 for IPv4, 1428/1514 for IPv6 at MTU 1500.
MSS_FACTOR = {"v4": 0.9564, "v6": 0.9432}


def sh(cmd, check=True, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), check=check, **kw)


class Link:
    """Namespaces A (engine, curl) and B (vsftpd) joined by a veth."""

    def __init__(self, idx, rate=""):
        self.idx, self.rate = idx, rate
        self.a, self.b = "vftp%da" % idx, "vftp%db" % idx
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


def curl(ns, host, fam, mode, sessions, seconds, upfile):
    """Aggregate kbit/s of parallel curl transfers and their CPU seconds."""
    h = "[%s]" % host if fam == "v6" else host
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    procs = []
    for _ in range(sessions):
        if mode == "DL":
            c = ["curl", "-s", "-g", "-o", "/dev/null", "--max-time", str(seconds), "-w", "%{speed_download}",
                 "ftp://%s:%s@%s/test_8192m.zip" % (USER, PASS, h)]
        else:
            c = ["curl", "-s", "-g", "--max-time", str(seconds), "-T", upfile, "-w", "%{speed_upload}",
                 "ftp://%s:%s@%s/uploads/test_8192m.zip" % (USER, PASS, h)]
        procs.append(subprocess.Popen(["ip", "netns", "exec", ns] + c, stdout=subprocess.PIPE, text=True))
    total = 0.0
    for p in procs:
        out, _ = p.communicate()
        try:
            total += float(out.strip() or 0)
        except ValueError:
            pass
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    kbps = total * 8 / 1000
    gbit = total * 8 * seconds / 1e9
    return {"kbps": kbps, "cpu_s": cpu, "cpu_s_per_gbit": cpu / gbit if gbit else 0.0}


def accuracy_row(r, rate_kbps, fam):
    ceiling = rate_kbps * MSS_FACTOR[fam]
    err = (r["avg_kbps"] - ceiling) / ceiling * 100
    secs = r["app_list"]
    worst = max((abs(v - ceiling) / ceiling * 100 for v in secs), default=0.0)
    return ceiling, err, worst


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    a = ap.parse_args()
    secs = 3 if a.smoke else a.seconds
    upfile = tempfile.mktemp(prefix="vftp-up-")
    sh(["truncate", "-s", "8G", upfile])
    ok = True
    acc, thr, ticks, ends, info, shaper = [], [], [], [], {}, {}
    try:
        rates = [("100mbit", 100000, 43 if a.smoke else 40)] if a.smoke else \
            [("100mbit", 100000, 40), ("1gbit", 1000000, 41)]
        cases = [("DL", "v4", 3)] if a.smoke else \
            [("DL", "v4", 3), ("UL", "v4", 1), ("DL", "v6", 3), ("UL", "v6", 1)]
        for rate, kbps, idx in rates:
            with Link(idx, rate) as L:
                info = info or machine(L.a)
                shaper[rate] = sh(["tc", "-n", L.b, "qdisc", "show", "dev", "vb%d" % idx], capture_output=True,
                                  text=True).stdout.strip()
                mtu = sh("ip -n %s link show va%d | grep -o 'mtu [0-9]*'" % (L.a, idx), capture_output=True,
                         text=True).stdout.strip()
                for mode, fam, n in cases:
                    r = engine(a.build, L, L.a, L.host(fam), "va%d" % idx, fam, mode, n, secs)
                    c = curl(L.a, L.host(fam), fam, mode, n, secs + 2, upfile)
                    ok = ok and r["result"] == 0
                    ceiling, err, worst = accuracy_row(r, kbps, fam)
                    acc.append((rate, mode, fam, n, r, c, ceiling, err, worst, mtu))
                    ticks.append(r)
                    ends.append(r["end_after_stop_ms"])
                    print(json.dumps({"rate": rate, "mode": mode, "family": fam, "engine": r["avg_kbps"],
                                      "curl": c["kbps"], "ceiling": ceiling, "err_pct": err,
                                      "result": r["result"]}), flush=True)
        # Throughput: unshaped loopback in one namespace.
        with Link(43 if a.smoke else 42) as L:
            L.start_server(L.a)
            time.sleep(0.5)
            for name, extra in [("narrow", [])]:
                r = engine(a.build, L, L.a, "127.0.0.1", "lo", "v4", "DL", 4, secs, extra)
                ok = ok and r["result"] == 0
                thr.append((name, r))
                ticks.append(r)
                ends.append(r["end_after_stop_ms"])
            c = curl(L.a, "127.0.0.1", "v4", "DL", 4, secs + 2, upfile)
            thr.append(("curl x4", {"avg_kbps": c["kbps"], "cpu_s_per_gbit": c["cpu_s_per_gbit"], "result": 0}))
            print(json.dumps({"throughput": [(n, r["avg_kbps"], r["result"]) for n, r in thr]}), flush=True)
    finally:
        os.unlink(upfile)

    lates = sorted(x for r in ticks for x in r["tick_late_ms"])
    p99 = lates[min(len(lates) - 1, int(0.99 * (len(lates) - 1) + 0.5))] if lates else 0.0
    print(json.dumps({"tick_late_p99_ms": p99, "end_after_stop_ms_max": max(ends) if ends else -1, "ok": ok}))
    if a.smoke:
        return 0 if ok else 1

    L = []
    L.append("# FTP engine benchmarks\n")
    L.append("Written by `bench/run_bench.py %s` on %s.\n" % ("BUILD_DIR", time.strftime("%Y-%m-%d %H:%M UTC",
                                                                                      time.gmtime())))
    L.append("- Machine: %s, %s cores, shared with other jobs during the run (load average %s at the end)"
             % (info["cpu"], info["cores"], open("/proc/loadavg").read().split()[0]))
    L.append("- Kernel: %s; congestion control: %s" % (info["kernel"], info["cc"]))
    L.append("- Offloads: %s" % info["offloads"])
    L.append("- Link: veth between two namespaces, %s; shaper (both ends):" % acc[0][9])
    for rate, q in shaper.items():
        L.append("  - %s: `%s`" % (rate, q))
    L.append("- Engine: %d s test time, 64 KiB chunks, ceiling = shaped rate x %.4f (IPv4), x %.4f (IPv6)\n"
             % (a.seconds, MSS_FACTOR["v4"], MSS_FACTOR["v6"]))
    L.append("## 1. Accuracy (kbit/s)\n")
    L.append("| shaper | dir | family | sessions | ceiling | engine avg | error % | worst accepted second % | "
             "interface avg | curl | result |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for rate, mode, fam, n, r, c, ceiling, err, worst, _ in acc:
        L.append("| %s | %s | %s | %d | %.0f | %.0f | %+.2f | %.2f | %.0f | %.0f | %d |" % (
            rate, mode, fam, n, ceiling, r["avg_kbps"], err, worst, r["nic_avg_kbps"], c["kbps"], r["result"]))
    L.append("\nInterface avg: the engine's own reading of the interface counters over the accepted seconds "
             "(frames with their headers). A tbf burst of 512 kB is 4 % of a second at 100 Mbit/s, which bounds "
             "how even single seconds can be.")
    L.append("\n## 2. Throughput, unshaped loopback, 4 download sessions (kbit/s)\n")
    L.append("| variant | avg | CPU s/Gbit |")
    L.append("|---|---|---|")
    for name, r in thr:
        label = {"narrow": "engine, lock on the counter only"}.get(name, name)
        L.append("| %s | %.0f | %.4f |" % (label, r["avg_kbps"], r["cpu_s_per_gbit"]))
    L.append("\n## 3. Cost at 1 Gbit/s shaped (CPU seconds per Gbit moved)\n")
    L.append("| dir | family | engine | curl |")
    L.append("|---|---|---|---|")
    for rate, mode, fam, n, r, c, *_ in acc:
        if rate == "1gbit":
            L.append("| %s | %s | %.4f | %.4f |" % (mode, fam, r["cpu_s_per_gbit"], c["cpu_s_per_gbit"]))
    L.append("\nEngine CPU is the whole process (sessions, tick, trace); curl's is the sum of its processes.\n")
    L.append("## 4. Tick lateness over 1 s (ms, all passes above)\n")
    L.append("p50 %.2f, p99 %.2f, max %.2f over %d ticks\n" % (
        lates[len(lates) // 2] if lates else 0, p99, lates[-1] if lates else 0, len(lates)))
    L.append("## 5. End of the pass after the stop tick (ms)\n")
    L.append("max %.0f, all: %s\n" % (max(ends), ", ".join("%.0f" % e for e in ends)))
    L.append("vsftpd does not read the control connection while it sends or receives a file, so QUIT is "
             "answered only after the session's 1 s grace stops it.\n")
    with open(a.out, "w") as f:
        f.write("\n".join(L) + "\n")
    print("written", a.out)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
