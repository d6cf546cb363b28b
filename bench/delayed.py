"""Links with a round trip for the FTP benchmarks: the engine, iperf3 and curl
on the same delayed link in the same run (run_bench.py's section 8).

The kernel here has no netem, so the delay is a userspace wire: namespace A
(engine, curl, iperf3 client) and namespace B (vsftpd, iperf3 server) are
joined through a middle namespace M, where A's veth shares a bridge with one
tap and B's veth a bridge with another; Debian's vde_switch (hub mode) holds
the first tap and wirefilter joins the switch to the second tap, delaying
(with jitter and loss when asked) both directions. tbf on each tap shapes the
traffic in front of the wire, with a 64 KB burst: with 512 KB the line-rate
bursts overran the userspace wire, which then dropped 0.2-0.5 % of the packets
itself. The switch's port towards the wire is a datagram socket whose send
buffer (212992 bytes, about 92 full frames) filled whenever the wire fell a few
ms behind, and the switch then dropped frames (one failed sendto for every
frame the wire lost): 3-5 % of an upload's packets at 80 ms. vde_switch has no option for it and
net.core.wmem_default cannot be set inside a namespace here, so the rig raises
that buffer from outside through a copy of the socket's descriptor. Every
process is ended by its pid; names carry the run's pid."""
import ctypes
import json
import os
import re
import socket
import subprocess
import tempfile
import time

from bench_tools import MSS_FACTOR, NETNS, RIG, curl, sh

# The upload and download buffers the program's own sizing gives a 100 Mbit/s
# subscriber.
CHUNK = 131072


# Frames the wire's datagram sockets may hold unread: the receive queue's
# length in the middle namespace (about 120 ms at 100 Mbit/s), and a send
# buffer above that many frames (each full frame is charged 2304 bytes).
DGRAM_QLEN = 1000
DGRAM_SNDBUF = 4 << 20
SYS_PIDFD_GETFD = 438
SO_SNDBUFFORCE = 32


def out(cmd):
    return sh(cmd, capture_output=True, text=True, check=False).stdout


def raise_dgram_sndbuf(pid, size):
    """Sets the send buffer of every unix datagram socket of process pid (a
    copy of each descriptor through pidfd_getfd; the socket is the process's
    own). Returns how many it set."""
    libc = ctypes.CDLL(None, use_errno=True)
    n = 0
    pfd = os.pidfd_open(pid)
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if not os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                    continue
            except OSError:
                continue
            dup = libc.syscall(SYS_PIDFD_GETFD, pfd, int(fd), 0)
            if dup < 0:
                continue
            s = socket.socket(fileno=dup)
            try:
                if s.family == socket.AF_UNIX and s.type == socket.SOCK_DGRAM:
                    s.setsockopt(socket.SOL_SOCKET, SO_SNDBUFFORCE, size)
                    n += 1
            finally:
                s.close()
    finally:
        os.close(pfd)
    return n


class DelayLink:
    """A --- M (tap, vde_switch, wirefilter, tap) --- B, 100 Mbit/s by default.
    delay_ms and jitter_ms are per direction (the round trip is twice
    delay_ms); loss_pct is each direction's."""

    def __init__(self, prefix, idx, delay_ms, jitter_ms=0, loss_pct=0.0, rate="100mbit"):
        self.idx, self.delay, self.jitter, self.loss, self.rate = idx, delay_ms, jitter_ms, loss_pct, rate
        self.a, self.m, self.b = ("%s%d%s-%d" % (prefix, idx, side, os.getpid()) for side in "amb")
        self.dir = tempfile.mkdtemp(prefix="vftp-delay-")
        os.chmod(self.dir, 0o755)  # the server's user reads the tree below it
        self.ftp = os.path.join(self.dir, "ftp")
        self.sock = os.path.join(self.dir, "switch")
        self.mgmt = os.path.join(self.dir, "wire.mgmt")
        self.procs = []
        self.switch_pid = None
        self.ta, self.tb = "ta%d" % idx, "tb%d" % idx

    def wire_spec(self):
        d = "%d+%dU" % (self.delay, self.jitter) if self.jitter else "%d" % self.delay
        return ["-d", d] + (["-l", "%g" % self.loss] if self.loss else [])

    def describe(self):
        s = "round trip %d ms" % (2 * self.delay)
        if self.jitter:
            s += ", jitter +-%d ms each way" % self.jitter
        if self.loss:
            s += ", %g %% loss each way" % self.loss
        return s

    def __enter__(self):
        try:
            self.build()
        except BaseException:
            self.__exit__()
            raise
        return self

    def build(self):
        a, m, b, n = self.a, self.m, self.b, self.idx
        sh([NETNS, "sweep", a, m, b])
        for ns in (a, m, b):
            sh(["ip", "netns", "add", ns])
            sh(["ip", "-n", ns, "link", "set", "lo", "up"])
        sh(["ip", "link", "add", "va%d" % n, "netns", a, "type", "veth", "peer", "name", "ma%d" % n, "netns", m])
        sh(["ip", "link", "add", "vb%d" % n, "netns", b, "type", "veth", "peer", "name", "mb%d" % n, "netns", m])
        for br, veth, tap in (("bra", "ma%d" % n, self.ta), ("brb", "mb%d" % n, self.tb)):
            sh(["ip", "-n", m, "link", "add", br, "type", "bridge"])
            sh(["ip", "-n", m, "tuntap", "add", "dev", tap, "mode", "tap"])
            for dev in (veth, tap):
                sh(["ip", "-n", m, "link", "set", dev, "master", br])
                sh(["ip", "-n", m, "link", "set", dev, "up"])
            sh(["ip", "-n", m, "link", "set", br, "up"])
            sh(["ip", "netns", "exec", m, "tc", "qdisc", "add", "dev", tap, "root", "tbf", "rate", self.rate,
                "burst", "64kb", "latency", "50ms"])
        # The switch hands packets to the wire over datagram sockets, whose
        # queue is 10 packets by default.
        sh(["ip", "netns", "exec", m, "sysctl", "-qw", "net.unix.max_dgram_qlen=%d" % DGRAM_QLEN])
        for side, ns, host in (("a", a, 1), ("b", b, 2)):
            dev = "v%s%d" % (side, n)
            sh(["ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0"])
            sh(["ip", "-n", ns, "addr", "add", "198.18.%d.%d/24" % (n, host), "dev", dev])
            sh(["ip", "-n", ns, "-6", "addr", "add", "fd18:%d::%d/64" % (n, host), "dev", dev, "nodad"])
            sh(["ip", "-n", ns, "link", "set", dev, "up"])
        # The wire's two processes run at a real-time priority, so that the
        # rest of the machine's work cannot make them drop packets.
        pidfile = os.path.join(self.dir, "switch.pid")
        sh(["ip", "netns", "exec", m, "chrt", "-f", "10", "vde_switch", "--daemon", "--hub", "--tap", self.ta,
            "--sock", self.sock, "--pidfile", pidfile])
        for _ in range(50):
            if os.path.exists(pidfile) and open(pidfile).read().strip():
                break
            time.sleep(0.1)
        self.switch_pid = int(open(pidfile).read())
        # wirefilter ends when its standard input does: fed from a sleep that
        # never writes.
        sleep = subprocess.Popen(["sleep", "infinity"], stdout=subprocess.PIPE)
        self.procs.append(sleep)
        log = open(os.path.join(self.dir, "wire.log"), "w")
        self.procs.append(subprocess.Popen(
            ["ip", "netns", "exec", m, "chrt", "-f", "10", "wirefilter", "-v",
             "%s:tap://%s" % (self.sock, self.tb), "-M", self.mgmt] + self.wire_spec(),
            stdin=sleep.stdout, stdout=log, stderr=log))
        sleep.stdout.close()
        for _ in range(50):
            if os.path.exists(self.mgmt):
                break
            time.sleep(0.1)
        # The switch's port towards the wire exists once the wire has joined.
        for _ in range(50):
            if raise_dgram_sndbuf(self.switch_pid, DGRAM_SNDBUF):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("no send buffer set on the switch's port towards the wire "
                               "(no port, or pidfd_getfd refused)")
        raise_dgram_sndbuf(self.procs[-1].pid, DGRAM_SNDBUF)
        sh([RIG, "prepare", self.ftp], stdout=subprocess.DEVNULL)
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", b, "vsftpd", self.ftp + "/vsftpd.conf"]))
        self.procs.append(subprocess.Popen([RIG, "drain", self.ftp]))
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", b, "iperf3", "-s", "-p", "5201"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for port in (21, 5201):
            self.wait_port(port)

    def wait_port(self, port):
        for _ in range(100):
            r = sh(["ip", "netns", "exec", self.a, "python3", "-c",
                    "import socket,sys; socket.create_connection((sys.argv[1],int(sys.argv[2])),2)",
                    self.host("v4"), str(port)], check=False, stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            time.sleep(0.2)
        raise RuntimeError("port %d did not open on the delayed link" % port)

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self.switch_pid:
            try:
                os.kill(self.switch_pid, 15)
            except ProcessLookupError:
                pass
        sh([NETNS, "down", self.a, self.m, self.b], check=False)
        sh([RIG, "cleanup", self.ftp], check=False, stderr=subprocess.DEVNULL)
        sh(["rm", "-rf", self.dir], check=False)

    def host(self, fam):
        return "198.18.%d.2" % self.idx if fam == "v4" else "fd18:%d::2" % self.idx

    def set_cc(self, cc):
        """Congestion control of the link's routes in A and B (a namespace's
        own default may only be one the host allows)."""
        for ns, dev, host in ((self.a, "va%d" % self.idx, 1), (self.b, "vb%d" % self.idx, 2)):
            sh(["ip", "-n", ns, "route", "change", "198.18.%d.0/24" % self.idx, "dev", dev, "proto", "kernel",
                "scope", "link", "src", "198.18.%d.%d" % (self.idx, host), "congctl", cc])

    def counters(self):
        """Packets into and out of the wire in each direction, the taps' own
        drops and the shapers' drops."""
        c = {}
        for tap in (self.ta, self.tb):
            s = json.loads(out(["ip", "-n", self.m, "-s", "-j", "link", "show", tap]))[0]["stats64"]
            c[tap] = (s["tx"]["packets"], s["rx"]["packets"], s["tx"]["dropped"] + s["rx"]["dropped"])
            q = out(["ip", "netns", "exec", self.m, "tc", "-s", "qdisc", "show", "dev", tap])
            mm = re.search(r"dropped (\d+)", q)
            c[tap + "_tbf"] = int(mm.group(1)) if mm else 0
        return c

    def wire_figures(self, c0, c1):
        """Lost by the wire A->B and B->A (packets in less packets out), the
        packets in, the taps' drops, the shapers' drops."""
        ta, tb = self.ta, self.tb
        up_in = c1[ta][0] - c0[ta][0]
        up_out = c1[tb][1] - c0[tb][1]
        dn_in = c1[tb][0] - c0[tb][0]
        dn_out = c1[ta][1] - c0[ta][1]
        return {"up_in": up_in, "up_lost": up_in - up_out, "down_in": dn_in, "down_lost": dn_in - dn_out,
                "tap_drops": c1[ta][2] - c0[ta][2] + c1[tb][2] - c0[tb][2],
                "tbf_drops": c1[ta + "_tbf"] - c0[ta + "_tbf"] + c1[tb + "_tbf"] - c0[tb + "_tbf"]}

    def wire_info(self):
        """wirefilter's own view of its settings (its management socket)."""
        try:
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(1)
            s.connect(self.mgmt)
            s.sendall(b"showinfo\nlogout\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        finally:
            s.close()
        text = data.decode(errors="replace")
        return [l.strip() for l in text.splitlines() if re.match(r"(Loss|Delay) ", l.strip())]

    def ping(self, count=20):
        """min / avg / max / mdev of the round trip, ms."""
        r = out(["ip", "netns", "exec", self.a, "ping", "-c", str(count), "-i", "0.05", "-q", self.host("v4")])
        mm = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/([\d.]+) ms", r)
        loss = re.search(r"([\d.]+)% packet loss", r)
        return ([float(x) for x in mm.groups()] if mm else [0.0] * 4), (float(loss.group(1)) if loss else 100.0)


def retrans(ns):
    """The namespace's retransmitted TCP segments so far."""
    lines = [l.split() for l in out(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"]).splitlines()
             if l.startswith("Tcp:")]
    return int(lines[1][lines[0].index("RetransSegs")])


def seconds_causes(trace, dl, upbound=1e9):
    """Each tick of the pass from the engine's trace: accepted, or the cause
    of its rejection (waiting for the first byte, the two warm-up ticks, over
    the interface by more than 5 %, no growth, over the upper bound)."""
    out_ = []
    data_ticks = 0
    head = "****************Download****************" if dl else "****************Upload****************"
    blocks = trace.split(head)[1:]
    for blk in blocks:
        m_rate = re.search(r"Instant\(Kbps\): ([-\d.]+)", blk)
        m_nic = re.search(r"dw(?:DL|UL)Diff=(\d+)", blk)
        m_int = re.search(r"diff_interval\(ms\): ([\d.]+)", blk)
        if not m_rate:
            continue  # the first tick only takes its readings
        if dl:
            total = sum(int(x) for x in re.findall(r"\nthread\d+:(\d+)", blk))
        else:
            mt = re.search(r"Total Bytes: (\d+)", blk)
            total = int(mt.group(1)) if mt else 0
        rate = float(m_rate.group(1))
        nic = int(m_nic.group(1)) if m_nic else 0
        interval = float(m_int.group(1)) if m_int else 1000.0
        if total:
            data_ticks += 1
        if "success time" in blk:
            out_.append("ok")
        elif not total:
            out_.append("waiting")
        elif data_ticks <= 2:
            out_.append("warm-up")
        elif rate <= 0:
            out_.append("no growth")
        elif rate > upbound:
            out_.append("over bound")
        elif rate * interval / 1000 > nic * 1.05:
            out_.append("over interface")
        else:
            out_.append("rejected")
    return out_


def causes_text(causes):
    rej = [c for c in causes if c != "ok"]
    counts = {}
    for c in rej:
        counts[c] = counts.get(c, 0) + 1
    return "%d / %d (%s)" % (causes.count("ok"), len(rej), ", ".join("%s %d" % kv for kv in counts.items()) or "none")


def engine(build, L, fam, mode, sessions, seconds, extra=()):
    cmd = ["ip", "netns", "exec", L.a, os.path.join(build, "bench/velmar_ftpbench"), "--host", L.host(fam),
           "--if", "va%d" % L.idx, "--family", fam, "--mode", mode, "--sessions", str(sessions), "--seconds",
           str(seconds), "--upbound", "1000000000", "--chunk", str(CHUNK), "--trace"] + list(extra)
    p = sh(cmd, capture_output=True, text=True)
    r = json.loads(p.stdout[p.stdout.index("{"):])
    r["causes"] = seconds_causes(p.stderr, mode == "DL")
    return r


def iperf3(L, fam, mode, streams, seconds):
    """kbit/s the server received (uploads) or the client received
    (downloads), its first 2 s left out."""
    cmd = ["ip", "netns", "exec", L.a, "iperf3", "-c", L.host(fam), "-p", "5201", "-J", "-t", str(seconds),
           "-O", "2", "-P", str(streams)] + (["-R"] if mode == "DL" else [])
    r = json.loads(sh(cmd, capture_output=True, text=True, check=False).stdout or "{}")
    end = r.get("end", {})
    return end.get("sum_received", {}).get("bits_per_second", 0.0) / 1000


# The upload backlog bound the engine had before (see UploadAccount).
OLD_BOUND = ["--unsent-floor", "65536", "--unsent-ms", "8"]
# (one-way delay ms, jitter ms, loss %, congestion control[, "old bound": one
# more upload row with the old bound])
FULL_LINKS = [(5, 0, 0, "bbr"), (5, 0, 0, "cubic"), (15, 0, 0, "bbr"), (15, 0, 0, "cubic"),
              (40, 0, 0, "bbr", "old bound"), (40, 0, 0, "cubic", "old bound"), (15, 5, 0, "bbr"),
              (15, 0, 0.1, "bbr")]


def run_rows(build, prefix, links, seconds, upfile, modes=(("DL", 3), ("UL", 1)), tools=True, reps=1,
             extra=(), log=print):
    """Rows for every link, direction and repetition; one link at a time."""
    rows, checks = [], []
    sender = {}
    for i, (delay, jitter, loss, cc, *old) in enumerate(links):
        with DelayLink(prefix, 50 + i, delay, jitter, loss) as L:
            L.set_cc(cc)
            sender = {"UL": L.a, "DL": L.b}
            (mn, avg, mx, mdev), ploss = L.ping()
            check = {"link": L.describe(), "cc": cc, "ping": (mn, avg, mx, mdev), "ping_loss": ploss,
                     "wire": L.wire_info()}
            checks.append(check)
            log(json.dumps({"check": check}), flush=True)
            variants = [(mode, n, list(extra), "") for mode, n in modes]
            if old:
                variants.append(("UL", 1, OLD_BOUND, "old bound"))
            for mode, n, args, variant in variants:
                for rep in range(reps):
                    c0 = L.counters()
                    t0 = retrans(sender[mode])
                    r = engine(build, L, "v4", mode, n, seconds, args)
                    time.sleep(2 * delay / 1000 + 0.3)
                    c1 = L.counters()
                    t1 = retrans(sender[mode])
                    row = {"link": L.describe(), "cc": cc, "mode": mode, "variant": variant, "sessions": n, "engine": r,
                           "ceiling": 100000 * MSS_FACTOR["v4"], "engine_retrans": t1 - t0,
                           "engine_wire": L.wire_figures(c0, c1)}
                    if tools:
                        row["iperf3"] = iperf3(L, "v4", mode, n, seconds + 2)
                        t2 = retrans(sender[mode])
                        row["iperf3_retrans"] = t2 - t1
                        row["curl"] = curl(L.a, L.host("v4"), "v4", mode, n, seconds + 2, upfile)["kbps"]
                        time.sleep(2 * delay / 1000 + 0.3)
                        row["curl_retrans"] = retrans(sender[mode]) - t2
                        row["wire"] = L.wire_figures(c0, L.counters())
                    rows.append(row)
                    log(json.dumps(summary(row)), flush=True)
    return rows, checks


def summary(row):
    r = row["engine"]
    s = {"link": row["link"], "cc": row["cc"], "mode": row["mode"], "variant": row["variant"],
         "engine": round(r["avg_kbps"]),
         "err_pct": round((r["avg_kbps"] / row["ceiling"] - 1) * 100, 2), "retrans": row["engine_retrans"],
         "seconds": causes_text(r["causes"]), "result": r["result"], "wire": row["engine_wire"]}
    for k in ("iperf3", "curl"):
        if k in row:
            s[k] = round(row[k])
    return s


def per_second(r):
    devs = [(a / n - 1) * 100 for a, n in zip(r["app_list"], r["nic_list"]) if n > 0]
    return (max(devs, key=abs), min(devs), max(devs)) if devs else (0.0, 0.0, 0.0)


def section(rows, checks, seconds, title="## 8. Links with a round trip (kbit/s, IPv4, 100 Mbit/s)"):
    L = [title + "\n"]
    L.append("Namespaces A (engine, curl, iperf3 client) and B (vsftpd, iperf3 server) joined through a third "
             "that holds two taps on bridges, `vde_switch --hub` on one and `wirefilter` between the switch and "
             "the other (delay each way, jitter, loss), `tbf rate 100mbit burst 64kb latency 50ms` on each tap "
             "in front of the wire. Engine: %d s, one pass per row, %d-byte buffers, downloads with 3 sessions "
             "and uploads with 1; iperf3 and curl on the same link right after it (iperf3 %d s with its first "
             "2 s left out, the same stream count). Ceiling: 100 Mbit/s x %.4f. Congestion control set on the "
             "link's routes at both ends.\n" % (seconds, CHUNK, seconds + 2, MSS_FACTOR["v4"]))
    L.append("Checks of the rig, before its rows: ping (20 echoes, min / avg / max / mdev, ms) and wirefilter's "
             "own settings; with each row, the wire's packets in and lost in the direction of the data (packets "
             "into the tap in front of the wire less packets out of the tap behind it, over the engine's pass, "
             "iperf3 and curl), the taps' own drops and the shapers' drops (the link's congestion losses). Worst s vs "
             "interface: the accepted second farthest from the client interface's reading of it; a download's "
             "frames reach that interface through the taps one segment at a time, each with its own headers "
             "(1448 bytes of payload in 1514, -4.4 %), an upload leaves it in large segments with one set each. "
             "The interface counts what enters the shaper, so in seconds where the shaper drops it reads above "
             "the payload that got through.\n")
    L.append("| link | cc | ping (ms) | ping loss | wirefilter |")
    L.append("|---|---|---|---|---|")
    for c in checks:
        L.append("| %s | %s | %s | %g %% | %s |" % (c["link"], c["cc"], " / ".join("%.2f" % x for x in c["ping"]),
                                               c["ping_loss"], "; ".join(c["wire"])))
    L.append("")
    L.append("| link | cc | dir | ceiling | engine | error % | iperf3 | curl | accepted / rejected s (causes) | "
             "worst s vs interface % | retransmitted: engine / iperf3 / curl | wire: in / lost, tap drops, "
             "tbf drops | result |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        r = row["engine"]
        w = row.get("wire", row["engine_wire"])
        d = "up" if row["mode"] == "UL" else "down"
        L.append("| %s | %s | %s | %.0f | %.0f | %+.2f | %s | %s | %s | %+.2f | %s | %d / %d, %d, %d | %d |" % (
            row["link"], row["cc"], row["mode"] + (", " + row["variant"] if row["variant"] else ""),
            row["ceiling"], r["avg_kbps"],
            (r["avg_kbps"] / row["ceiling"] - 1) * 100, "%.0f" % row["iperf3"] if "iperf3" in row else "-",
            "%.0f" % row["curl"] if "curl" in row else "-", causes_text(r["causes"]), per_second(r)[0],
            " / ".join(str(row.get(k, "-")) for k in ("engine_retrans", "iperf3_retrans", "curl_retrans")),
            w[d + "_in"], w[d + "_lost"], w["tap_drops"], w["tbf_drops"], r["result"]))
    return L
