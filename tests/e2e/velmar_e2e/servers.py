"""The stand-in provider's servers in the provider namespace: the portal
(80), WHOIS (43) and vsftpd or the scripted FTP server (21), each waited for
by its readiness (a ready line, a port file, a listening socket) within a
generous bound; and readers of what they logged."""
import json
import os
import re
import shutil
import urllib.parse

from .base import (READY_BOUND, SOURCE_DIR, E2EError, end_process, read_json_lines, sh,
                   wait_until)

VSFTPD_RIG = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "vsftpd-rig.sh")
SCRIPTED_FTPD = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "scripted_ftpd.py")
# "{hold:NAME}" in a portal script: the reply waits for Servers.release(NAME).
HOLD_FIELD = re.compile(r"\{hold:([a-z0-9-]+)\}")


class Servers:
    ready_bound = READY_BOUND

    def hold_path(self, name):
        return self.out("hold-%s" % name)

    def release(self, name):
        """Lets the portal's reply held on "{hold:NAME}" go (one reply)."""
        with open(self.hold_path(name), "w"):
            pass

    def start_servers(self):
        script = HOLD_FIELD.sub(lambda m: "hold=" + urllib.parse.quote(self.hold_path(m.group(1))),
                                self.portal_script)
        with open(self.out("portal.script"), "w") as f:
            f.write(script)
        with open(self.out("whois.script"), "w") as f:
            f.write(self.whois_script)
        portal_env = dict(os.environ, RIG_REPORT_LOG=self.out("reports.log"))
        if self.pretest_values is not None:
            with open(self.out("pretest.values"), "w") as f:
                f.write(self.pretest_values.replace("{ftp_user}", self.ftp_user)
                        .replace("{ftp_pass}", self.ftp_pass))
            portal_env["RIG_PRETEST_VALUES"] = self.out("pretest.values")
        if self.report_reply is not None:
            portal_env["RIG_REPORT_REPLY"] = self.report_reply
        self.spawn("portal", self.in_provider(
            [self.tool("portal_standin"), "--listen", self.p4 + ":80", "--listen",
             "[%s]:80" % self.p6, "--log", self.out("portal.log"),
             "--script", self.out("portal.script")]), wait_ready=r"^ready", env=portal_env)
        self.spawn("whois", self.in_provider(
            [self.tool("whois_standin"), "--listen", self.p4 + ":43", "--listen",
             "[%s]:43" % self.p6, "--log", self.out("whois.log"),
             "--script", self.out("whois.script")]), wait_ready=r"^ready")
        if self.scripted_ftp is not None:
            self.start_scripted_ftp()
            return
        env = dict(os.environ, VFTP_USER=self.ftp_user, VFTP_PASS=self.ftp_pass)
        sh(["bash", VSFTPD_RIG, "prepare", self.rig_dir], env=env, timeout=180)
        if self.vsftpd_conf:
            with open(os.path.join(self.rig_dir, "vsftpd.conf"), "a") as f:
                f.write(self.vsftpd_conf.rstrip("\n") + "\n")
        self.spawn("ftp-drain", ["bash", VSFTPD_RIG, "drain", self.rig_dir])
        vsftpd = self.spawn("vsftpd", self.in_provider(
            ["vsftpd", os.path.join(self.rig_dir, "vsftpd.conf")]))
        wait_until(lambda: ":21 " in sh(self.in_provider(["ss", "-Hltn"])).stdout,
                   "vsftpd listening on 21", self.ready_bound,
                   alive=lambda: vsftpd.poll() is None, step=0.1)

    def start_scripted_ftp(self):
        """The scripted FTP server on 21 of both provider addresses, one
        process per family; logs ftp-v4.log and ftp-v6.log."""
        for fam, addr in (("v4", self.p4), ("v6", self.p6)):
            portfile = self.out("ftp-%s.port" % fam)
            proc = self.spawn("ftp-scripted-" + fam, self.in_provider(
                ["python3", SCRIPTED_FTPD, "--bind", addr, "--port", "21", "--portfile", portfile,
                 "--log", self.out("ftp-%s.log" % fam)] + self.scripted_ftp))
            wait_until(lambda: os.path.exists(portfile),
                       "the scripted FTP server's port file for %s" % addr, self.ready_bound,
                       alive=lambda: proc.poll() is None)

    def stop_servers(self):
        for name in ("vsftpd", "ftp-scripted-v4", "ftp-scripted-v6", "ftp-drain", "whois",
                     "portal"):
            end_process(self.procs.get(name))
        self.vsftpd_log()

    # ---- the provider seen from the client namespace
    def probe_from_client(self, download_bytes=8 << 20, timeout=60):
        """Runs the client side of every provider service once from the
        client namespace, through the hosts file: what the program will meet."""
        args = ["ip", "netns", "exec", self.client, "python3", "-c", _CLIENT_PROBE,
                json.dumps({"names": list(self.hosts), "p4": self.p4, "p6": self.p6,
                            "user": self.ftp_user, "password": self.ftp_pass,
                            "bytes": download_bytes})]
        r = sh(args, check=False, timeout=timeout)
        try:
            return json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise E2EError("client probe failed: " + r.stderr.strip()[-400:])

    # ---- what the servers logged
    def portal_requests(self):
        return read_json_lines(self.out("portal.log"))

    def reports(self):
        """The reports as the stand-in decoded them, in order."""
        return read_json_lines(self.out("reports.log"))

    def whois_queries(self):
        return read_json_lines(self.out("whois.log"))

    def vsftpd_log(self):
        path = os.path.join(self.rig_dir or "", "vsftpd.log")
        if self.rig_dir and os.path.exists(path):
            shutil.copy(path, self.out("vsftpd.log"))
        try:
            with open(self.out("vsftpd.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def ftp_events(self):
        """vsftpd's log as (what, client, path, bytes) in order: what is
        "OK LOGIN", "FAIL DOWNLOAD", "OK UPLOAD" and so on."""
        rx = re.compile(r'\] (OK|FAIL) (\w+): Client "(?:::ffff:)?([^"]+)"(?:, "([^"]*)", (\d+) bytes)?')
        out = []
        for line in self.vsftpd_log().splitlines():
            m = rx.search(line)
            if m:
                out.append((m.group(1) + " " + m.group(2), m.group(3), m.group(4) or "",
                            int(m.group(5) or 0)))
        return out

    def scripted_ftp_log(self, fam):
        """The scripted server's log lines of one family: (connection, line)."""
        out = []
        try:
            with open(self.out("ftp-%s.log" % fam), encoding="utf-8", errors="replace") as f:
                for line in f:
                    n, _, rest = line.rstrip("\n").partition(" ")
                    out.append((int(n) if n.isdigit() else -1, rest))
        except OSError:
            pass
        return out

    def browser_opened(self):
        try:
            with open(self.out("browser.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []


_CLIENT_PROBE = r"""
import ftplib, http.client, json, socket, sys, time
cfg = json.loads(sys.argv[1])
res = {"resolve": {}, "http": {}, "whois": {}, "ftp": {}}
for n in cfg["names"]:
    try:
        res["resolve"][n] = sorted({a[4][0] for a in socket.getaddrinfo(n, 80, proto=socket.IPPROTO_TCP)})
    except OSError as e:
        res["resolve"][n] = str(e)
for fam, addr in (("v4", cfg["p4"]), ("v6", cfg["p6"])):
    try:
        c = http.client.HTTPConnection(addr, 80, timeout=5)
        c.request("GET", "/app/get_ip.aspx")
        r = c.getresponse()
        res["http"][fam] = [r.status, len(r.read())]
        c.close()
    except OSError as e:
        res["http"][fam] = str(e)
    try:
        w = socket.create_connection((addr, 43), 5)
        w.sendall(b"203.0.113.9\r\n")
        w.settimeout(5)
        got = b""
        while True:
            chunk = w.recv(4096)
            if not chunk:
                break
            got += chunk
        w.close()
        res["whois"][fam] = len(got)
    except OSError as e:
        res["whois"][fam] = str(e)
    try:
        f = ftplib.FTP()
        f.connect(addr, 21, timeout=10)
        f.login(cfg["user"], cfg["password"])
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR test_100m.zip")
        t0, n = time.monotonic(), 0
        while n < cfg["bytes"]:
            chunk = conn.recv(65536)
            if not chunk:
                break
            n += len(chunk)
        secs = time.monotonic() - t0
        conn.close()
        try:
            f.voidresp()
        except ftplib.all_errors:
            pass
        f.storbinary("STOR uploads/test_8192m.zip", __import__("io").BytesIO(bytes(1 << 20)))
        f.quit()
        res["ftp"][fam] = {"bytes": n, "seconds": secs, "mbit": n * 8 / secs / 1e6}
    except (OSError, ftplib.all_errors) as e:
        res["ftp"][fam] = str(e)
print(json.dumps(res))
"""

