#!/usr/bin/env python3
"""The engine against each of the rig's FTP servers (vsftpd, proftpd,
pure-ftpd with its pure-pw user) at 100 Mbit/s, IPv4 and IPv6, download and
upload, beside iperf3 on the same link.

  servers_bench.py BUILD_DIR [--smoke] [--seconds D] [--json FILE]
  servers_bench.py --report LABEL=FILE... [--out RESULTS.md]

A run prints one JSON line per pass and, with --json, saves them all.
--report writes the block "servers" of bench/RESULTS.md from saved runs
(one table per LABEL, "before" and "after" say). --smoke: one server, one
family, short passes; exit 0 when every pass worked. Needs root
(namespaces); namespace names hold this process's id.

A pass whose login the server held past it (pure-ftpd's slow password
hashing on a loaded machine) is tried again by the tool itself under the
server test's rule (tests/support/login_rule.h): on an idle server, under a
capture of the control port that holds the program's part of each login to
time. The tool prints the rule's verdict ("login_verdict": worked, held,
fault) and why; a fault fails the pass."""
import json
import os
import subprocess
import sys
import tempfile
import time

from bench_tools import MSS_FACTOR, NETNS, PASS, SRC, USER
from results_md import bench_main, replace_block

FTP_RIG = os.path.join(SRC, "tests/rig/ftp")
RATE, RATE_KBPS = "100mbit", 100000
SERVERS = ("vsftpd", "proftpd", "pure-ftpd")
CASES = (("DL", "v4", 3), ("UL", "v4", 1), ("DL", "v6", 3), ("UL", "v6", 1))
LINK_INDEX = 44


def sh(cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, **kw)


class ServerLink:
    """Namespaces A (engine, iperf3 client) and B (the FTP server, iperf3
    server) joined by a veth shaped on both ends."""

    def __init__(self, build, server):
        self.server = server
        self.bin = os.path.join(os.path.abspath(build), "rig", "ftpd")
        tag = "vsb%d" % os.getpid()
        self.a, self.b = tag + "a", tag + "b"
        self.dir = tempfile.mkdtemp(prefix="vftp-srvbench-")
        self.procs = []

    def rig(self):
        return os.path.join(FTP_RIG, "vsftpd-rig.sh" if self.server == "vsftpd" else "ftpd-rig.sh")

    def __enter__(self):
        try:
            sh([NETNS, "up", self.a, self.b, str(LINK_INDEX), RATE])
            if self.server == "vsftpd":
                sh([self.rig(), "prepare", self.dir], stdout=subprocess.DEVNULL)
                argv = ["vsftpd", self.dir + "/vsftpd.conf"]
            else:
                sh([self.rig(), "unpack", self.bin], stdout=subprocess.DEVNULL)
                sh([self.rig(), "prepare", self.server, self.dir, self.bin], stdout=subprocess.DEVNULL)
                argv = sh([self.rig(), "command", self.server, self.dir, self.bin], capture_output=True,
                          text=True).stdout.splitlines()
            # ip netns exec takes the server's place, so this is its pid.
            self.server_proc = self.spawn(["ip", "netns", "exec", self.b] + argv)
            self.spawn([self.rig(), "drain", self.dir])
            self.wait_listen(21)
        except BaseException:
            self.__exit__()
            raise
        return self

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def wait_listen(self, port):
        for _ in range(200):
            out = sh(["ip", "netns", "exec", self.b, "ss", "-Hltn", "sport = :%d" % port],
                     capture_output=True, text=True).stdout
            if out.strip():
                return
            time.sleep(0.05)
        raise RuntimeError("%s did not listen on %d" % (self.server, port))

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []
        sh([NETNS, "down", self.a, self.b], check=False)
        sh([self.rig(), "cleanup", self.dir], check=False)

    @staticmethod
    def host(fam):
        return "198.18.%d.2" % LINK_INDEX if fam == "v4" else "fd18:%d::2" % LINK_INDEX

    def engine(self, build, fam, mode, sessions, seconds):
        cmd = ["ip", "netns", "exec", self.a, os.path.join(build, "bench/velmar_ftpbench"), "--host",
               self.host(fam), "--if", "va%d" % LINK_INDEX, "--family", fam, "--mode", mode, "--sessions",
               str(sessions), "--seconds", str(seconds), "--upbound", "1000000000", "--user", USER, "--pass",
               PASS, "--server", self.server, "--server-pid", str(self.server_proc.pid)]
        # Up to three tries, each after up to 60 s for an idle server.
        out = sh(cmd, capture_output=True, text=True, timeout=3 * (seconds * 3 + 90)).stdout
        start = out.index("{")
        # The rule's own lines (each try it gave another, and why), not the
        # program's console.
        for line in out[:start].splitlines():
            if line.startswith(("accepted: ", self.server + ": ")):
                print(line, flush=True)
        return json.loads(out[start:])

    def iperf3(self, fam, mode, sessions, seconds):
        """Goodput of iperf3 over the same link and family, in the same
        direction (download: the server sends), its first 2 s left out as
        the engine's warm-up is."""
        port = 5201
        srv = self.spawn(["ip", "netns", "exec", self.b, "iperf3", "-s", "-1", "-p", str(port), "-B",
                          self.host(fam)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.wait_listen(port)
            cmd = ["ip", "netns", "exec", self.a, "iperf3", "-c", self.host(fam), "-p", str(port), "-t",
                   str(seconds), "-O", "2", "-P", str(sessions), "-J"] + (["-R"] if mode == "DL" else [])
            r = sh(cmd, capture_output=True, text=True, check=False, timeout=seconds + 30)
            try:
                return json.loads(r.stdout)["end"]["sum_received"]["bits_per_second"] / 1000.0
            except (ValueError, KeyError):
                return None
        finally:
            try:
                srv.wait(5)
            except subprocess.TimeoutExpired:
                srv.kill()
                srv.wait()
            self.procs.remove(srv)


def server_pass(L, build, fam, mode, n, seconds):
    """One pass under the login rule, which the tool runs. Returns its
    figures and why the pass failed (None when it counts as worked)."""
    r = L.engine(build, fam, mode, n, seconds)
    verdict = r.get("login_verdict")
    if verdict == "fault":
        return r, "login fault: %s" % r.get("login_why")
    if verdict not in ("worked", "held"):
        return r, "no verdict of the login rule (%s)" % verdict
    if r["result"] != 0 and verdict != "held":
        return r, "result %d" % r["result"]
    return r, None


def session_ends(r):
    """Time from the stop tick to each session's end (ms) where the tool
    gives it; otherwise the pass's end, which comes after every session's."""
    ends = r.get("session_end_after_stop_ms")
    if isinstance(ends, list) and ends:
        return ends, "session"
    return [r["end_after_stop_ms"]], "pass"


def run(a):
    rows, ok = [], True
    servers = ("pure-ftpd",) if a.smoke else SERVERS
    cases = CASES[:2] if a.smoke else CASES
    seconds = 3 if a.smoke else a.seconds
    for server in servers:
        with ServerLink(a.build, server) as L:
            for mode, fam, n in cases:
                r, failed = server_pass(L, a.build, fam, mode, n, seconds)
                if r["result"] < 0:
                    print("%s %s %s: FAILED: %s" % (server, mode, fam, failed), flush=True)
                    ok = False
                    continue
                ip = L.iperf3(fam, mode, n, seconds + 2)
                ceiling = RATE_KBPS * MSS_FACTOR[fam]
                ends, kind = session_ends(r)
                row = {"server": server, "mode": mode, "family": fam, "sessions": n, "seconds": seconds,
                       "ceiling": ceiling, "avg": r["avg_kbps"], "err_pct": (r["avg_kbps"] - ceiling) / ceiling * 100,
                       "nic_avg": r["nic_avg_kbps"], "iperf3": ip, "result": r["result"],
                       "accepted": len(r["app_list"]), "fail_ms": r["fail_ms"], "ends_ms": ends,
                       "ends_kind": kind, "by_grace": r.get("sessions_by_grace"), "pass_ms": r["pass_ms"],
                       "first_login_ms": r.get("first_login_ms"), "tries": r.get("login_tries"),
                       "login_verdict": r.get("login_verdict"), "login_why": r.get("login_why")}
                if failed:
                    print("%s %s %s: FAILED: %s" % (server, mode, fam, failed), flush=True)
                ok = ok and failed is None
                rows.append(row)
                print(json.dumps(row), flush=True)
    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "load": open("/proc/loadavg").read().split()[:3], "commit": commit(), "seconds": seconds}
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"meta": meta, "rows": rows}, f, indent=1)
    return 0 if ok else 1


def commit():
    """The last commit of the program's own sources (tests and bench aside)."""
    r = sh(["git", "-C", SRC, "log", "-1", "--format=%h %s", "--", "src", "include"], capture_output=True,
           text=True, check=False)
    return r.stdout.strip()


def report(a):
    L = ["## Per server at 100 Mbit/s\n",
         "Written by `bench/servers_bench.py`. vsftpd, proftpd 1.3.8 and pure-ftpd 1.0.50 (its user made by "
         "pure-pw with the default, slow, password hashing) in one namespace, the engine in the other, a veth "
         "shaped by tbf to 100 Mbit/s on both ends; downloads with 3 sessions, uploads with 1. Ceiling: the "
         "shaped rate's payload share (x %.4f IPv4, x %.4f IPv6). iperf3: the same link, family, direction and "
         "stream count, its first 2 s left out. Stop tick to end: the time from the tick that ends the pass to "
         "the end of each session (\"pass\" rows: to the end of the pass, after every session's); by grace: the "
         "sessions that the 1 s grace after QUIT had to stop.\n"
         % (MSS_FACTOR["v4"], MSS_FACTOR["v6"])]
    for given in a.report:
        label, _, path = given.partition("=")
        data = json.load(open(path))
        m = data["meta"]
        L.append("### %s: %s, load average %s, %d s test time; program at `%s`\n"
                 % (label, m["date"], " ".join(m["load"]), m["seconds"], m["commit"]))
        L.append("| server | dir | family | ceiling | engine avg | error % | iperf3 | accepted s | fail ms | "
                 "result | stop tick to end (ms) | by grace |")
        L.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in data["rows"]:
            ip = "%.0f" % r["iperf3"] if r["iperf3"] is not None else "n/a"
            ends = ", ".join("%.0f" % e for e in r["ends_ms"])
            grace = "n/a" if r.get("by_grace") is None else "%d" % r["by_grace"]
            L.append("| %s | %s | %s | %.0f | %.0f | %+.2f | %s | %d | %.0f | %d | %s%s | %s |" % (
                r["server"], r["mode"], r["family"], r["ceiling"], r["avg"], r["err_pct"], ip, r["accepted"],
                r["fail_ms"], r["result"], ends, "" if r["ends_kind"] == "session" else " (pass)", grace))
        within = sum(1 for r in data["rows"] if abs(r["err_pct"]) <= 1.0 and r["result"] == 0)
        slow = max((e for r in data["rows"] for e in r["ends_ms"]), default=-1)
        L.append("\nWithin 1 %% of the ceiling: %d of %d passes; latest end after the stop tick: %.0f ms.\n"
                 % (within, len(data["rows"]), slow))
    if a.notes:
        L.append(open(a.notes).read().rstrip("\n") + "\n")
    replace_block(a.out, "servers", "\n".join(L))
    print("written", a.out)
    return 0


def run_args(ap):
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--seconds", type=int, default=8)


def main():
    return bench_main(run, report, run_args)


if __name__ == "__main__":
    sys.exit(main())
