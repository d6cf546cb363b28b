"""The rig of one run: the host names built into the program, the per-run
names, the two namespaces joined by a shaped veth, the hosts file, the
program itself, and the teardown that removes all of it.

Names carry the scenario and the driver's pid, so two suites on one machine
(or two runs of one scenario) never meet; a run also removes what runs whose
driver is gone (SIGKILLed, say) left behind, and nothing of a live run."""
import atexit
import fcntl
import os
import re
import shutil
import signal
import subprocess
import time

from .base import (SOURCE_DIR, E2EError, Stream, die_with_driver, end_process, log, pid_alive,
                   sh)
from .display import Display
from .reports import Reports
from .servers import Servers

VSFTPD_RIG = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "vsftpd-rig.sh")
NS_PREFIX = "vp-e2e-"
# vp-e2e-SCENARIO-rPID-c / -p and /tmp/vp-e2e-SCENARIO-rPID-ftp; the "r" keeps
# names of other forms (a scenario and a build hash, say) out of the sweep.
_RUN_NAME = re.compile(r"^vp-e2e-[a-z0-9]+-r(\d+)-(c|p|ftp)$")


# --------------------------------------------------------------- settings

def settings_header(build_dir):
    path = os.path.join(build_dir, "generated", "velmar_settings.h")
    if not os.path.exists(path):
        for root, _dirs, files in os.walk(build_dir):
            if "velmar_settings.h" in files:
                return os.path.join(root, "velmar_settings.h")
        raise E2EError("no velmar_settings.h under " + build_dir)
    return path


def letter_pair_decode(text):
    # Each byte is two letters from 'a', high half first.
    out = bytearray()
    for i in range(0, len(text) - 1, 2):
        out.append((((ord(text[i]) - 1) & 15) << 4) | ((ord(text[i + 1]) - 1) & 15))
    return out.decode("utf-8", "replace")


def built_in_hosts(build_dir):
    """Every host name built into the program: the *_HOST settings (decoded
    when kept in letter-pair form) and any value in the .example domain."""
    names = {}
    define = re.compile(r'^#define\s+(VELMAR_\w+)\s+"(.*)"\s*$')
    with open(settings_header(build_dir), encoding="utf-8") as f:
        for line in f:
            m = define.match(line)
            if not m:
                continue
            key, value = m.group(1), m.group(2)
            if key.endswith("_HOST_ENC"):
                value = letter_pair_decode(value)
            elif not (key.endswith("_HOST") or value.endswith(".example")):
                continue
            if re.fullmatch(r"[A-Za-z0-9.-]+", value) and "." in value:
                names[key] = value
    return names


def setting(build_dir, key, default=None):
    """One string setting of the build's velmar_settings.h."""
    rx = re.compile(r'^#define\s+%s\s+"(.*)"\s*$' % re.escape(key))
    with open(settings_header(build_dir), encoding="utf-8") as f:
        for line in f:
            m = rx.match(line)
            if m:
                return m.group(1)
    return default


# ------------------------------------------------------------ run names

def run_tag(name, pid=None):
    """The per-run part of a run's names: the scenario and the driver's pid."""
    short = re.sub(r"[^a-z0-9]", "", name.lower())[:10] or "run"
    return "%s-r%d" % (short, os.getpid() if pid is None else pid)


def run_names(tag):
    """Client and provider namespaces and the FTP folder of a run."""
    return ("%s%s-c" % (NS_PREFIX, tag), "%s%s-p" % (NS_PREFIX, tag),
            "/tmp/%s%s-ftp" % (NS_PREFIX, tag))


def remove_namespace(ns):
    # Only processes inside the namespace: everything there is the run's.
    r = sh(["ip", "netns", "pids", ns], check=False, quiet=True)
    for pid in (int(x) for x in r.stdout.split()):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if os.path.exists("/run/netns/" + ns):
        sh(["ip", "netns", "del", ns], check=False)
    shutil.rmtree("/etc/netns/" + ns, ignore_errors=True)


# Held by every sweep, and by the teardown test while it looks at what a
# killed run left, so that no run starting beside it clears that first.
SWEEP_LOCK = "/run/vp-e2e-sweep.lock"


def sweep_lock():
    """The sweep's lock, held until the returned file is closed."""
    f = open(SWEEP_LOCK, "a")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def sweep_stale(own_pid=None):
    """Removes the namespaces, hosts files and FTP folders of runs whose
    driver is gone; a live driver's are left alone. Returns what went."""
    with sweep_lock():
        return _sweep_stale(own_pid)


def _sweep_stale(own_pid):
    gone = []
    for place in ("/run/netns", "/etc/netns", "/tmp"):
        try:
            entries = os.listdir(place)
        except OSError:
            continue
        for entry in entries:
            m = _RUN_NAME.match(entry)
            if not m or int(m.group(1)) == own_pid or pid_alive(int(m.group(1))):
                continue
            path = os.path.join(place, entry)
            if m.group(2) == "ftp":
                sh(["bash", VSFTPD_RIG, "cleanup", path], check=False)
            else:
                remove_namespace(entry)
            if not os.path.exists(path):
                gone.append(path)
    return gone


# ---------------------------------------------------------------- the run

class Run(Servers, Display, Reports):
    """One scenario's world, set up on entry and torn down on every exit."""

    def __init__(self, build_dir, results_dir, tag="run", rate="100mbit", delay=None,
                 portal_script="", whois_script="", extra_hosts=(), param_file=None,
                 display=None, host_families=None, pretest_values=None, report_reply=None,
                 ftp_login=None, scripted_ftp=None, vsftpd_conf=""):
        self.build = os.path.abspath(build_dir)
        self.results = os.path.abspath(results_dir)
        self.tag = run_tag(tag)
        self.client, self.provider, self.rig_dir = run_names(self.tag)
        self.net = 140
        self.c4, self.p4 = "198.18.%d.1" % self.net, "198.18.%d.2" % self.net
        self.c6, self.p6 = "fd18:%d::1" % self.net, "fd18:%d::2" % self.net
        self.rate = rate
        self.delay = delay
        # "{hold:NAME}" in the portal script becomes a file of the run that
        # the driver makes to release a held reply (Servers.release).
        self.portal_script = portal_script
        self.whois_script = whois_script
        self.extra_hosts = list(extra_hosts)
        # name -> "v4", "v6" or "none": the families a name resolves in
        # (both when not given).
        self.host_families = dict(host_families or {})
        self.param_file = param_file
        # Lines of the stand-in's pre-test values file (RIG_PRETEST_VALUES);
        # "{ftp_user}" and "{ftp_pass}" become the rig's FTP login.
        self.pretest_values = pretest_values
        # The stand-in's default report reply changed (RIG_REPORT_REPLY).
        self.report_reply = report_reply
        # vsftpd's one user: (name, password), the rig's own when not given.
        self.ftp_user, self.ftp_pass = ftp_login or ("vftpuser", "vftp-test-pass")
        # Arguments of tests/rig/ftp/scripted_ftpd.py (its --scenario and the
        # rest) to serve FTP on 21 over both families instead of vsftpd:
        # faults vsftpd does not make on demand.
        self.scripted_ftp = list(scripted_ftp) if scripted_ftp else None
        # Lines added to vsftpd's configuration (listen_address6=..., say).
        self.vsftpd_conf = vsftpd_conf
        self.procs = {}
        self.pids = []
        self.xvfb = None
        self.xvfb_ready = None
        # A given display (the person's own) is used as it is; otherwise the
        # run starts its own Xvfb.
        self.display = display
        self.own_display = display is None
        self.program = None
        self.trace = None
        self.window = None
        self.origin = (0, 0)
        self.shots = []
        self.exit_status = None
        self.hosts = {}
        self.torn_down = False

    # ---- paths
    def tool(self, *names):
        for n in names:
            for cand in (os.path.join(self.build, n), os.path.join(self.build, "bin", n),
                         os.path.join(self.build, "tests", "rig", "portal", n)):
                if os.path.isfile(cand) and os.access(cand, os.X_OK):
                    return cand
        raise E2EError("not built: " + names[0])

    def out(self, name):
        return os.path.join(self.results, name)

    # ---- set-up
    def __enter__(self):
        atexit.register(self.teardown)
        try:
            self.setup()
        except BaseException:
            self.teardown()
            raise
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def setup(self):
        if os.path.exists(self.results):
            shutil.rmtree(self.results)
        os.makedirs(os.path.join(self.results, "screens"))
        for path in sweep_stale(own_pid=os.getpid()):
            log("removed what an ended run left: " + path)
        self.make_namespaces()
        self.write_hosts()
        self.start_servers()
        if self.own_display:
            self.start_xvfb()

    def make_namespaces(self):
        c, p = self.client, self.provider
        sh(["ip", "netns", "add", c])
        sh(["ip", "netns", "add", p])
        # Made inside the run's own namespaces: the veth's names are private
        # to the run and never appear where another run could see them.
        sh(["ip", "link", "add", "vp-e2e-c", "netns", c, "type", "veth",
            "peer", "name", "vp-e2e-p", "netns", p])
        for ns, dev, a4, a6 in ((c, "vp-e2e-c", self.c4, self.c6), (p, "vp-e2e-p", self.p4, self.p6)):
            sh(["ip", "-n", ns, "link", "set", "lo", "up"])
            sh(["ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0",
                "net.ipv6.conf.default.accept_dad=0"])
            sh(["ip", "-n", ns, "addr", "add", a4 + "/24", "dev", dev])
            sh(["ip", "-n", ns, "-6", "addr", "add", a6 + "/64", "dev", dev, "nodad"])
            sh(["ip", "-n", ns, "link", "set", dev, "up"])
            if self.rate:
                # tbf limits the rate; netem first when a delay is asked for.
                if self.delay:
                    sh(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev, "root",
                        "handle", "1:", "netem", "delay", self.delay])
                    parent = ["parent", "1:", "handle", "2:"]
                else:
                    parent = ["root"]
                sh(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev] + parent +
                   ["tbf", "rate", self.rate, "burst", "512kb", "latency", "50ms"])
        # The client's default routes lead into the provider, which routes
        # nowhere: route look-ups name the veth, packets stay inside.
        sh(["ip", "-n", c, "route", "add", "default", "via", self.p4])
        sh(["ip", "-n", c, "-6", "route", "add", "default", "via", self.p6])
        for _ in range(50):
            up = all("state UP" in sh(["ip", "-n", ns, "link", "show", dev]).stdout
                     for ns, dev in ((c, "vp-e2e-c"), (p, "vp-e2e-p")))
            if up:
                break
            time.sleep(0.1)

    def write_hosts(self):
        names = list(built_in_hosts(self.build).values()) + self.extra_hosts
        seen = []
        for n in names:
            if n not in seen:
                seen.append(n)
        lines = ["127.0.0.1 localhost", "::1 localhost"]
        for n in seen:
            fam = self.host_families.get(n, "both")
            addrs = [a for a, f in ((self.p4, "v4"), (self.p6, "v6")) if fam in (f, "both")]
            lines += ["%s %s" % (a, n) for a in addrs]
            self.hosts[n] = tuple(addrs)
        d = "/etc/netns/" + self.client
        os.makedirs(d, exist_ok=True)
        with open(d + "/hosts", "w") as f:
            f.write("\n".join(lines) + "\n")
        shutil.copy(d + "/hosts", self.out("hosts"))

    def in_provider(self, args):
        return ["ip", "netns", "exec", self.provider] + args

    def spawn(self, name, args, wait_ready=None, **kw):
        out = open(self.out(name + ".out"), "wb")
        proc = subprocess.Popen(args, stdout=subprocess.PIPE if wait_ready else out,
                                stderr=out, stdin=subprocess.DEVNULL,
                                preexec_fn=die_with_driver, **kw)
        self.procs[name] = proc
        self.pids.append(proc.pid)
        if wait_ready:
            stream = Stream(proc.stdout, self.out(name + ".stdout"))
            self.procs[name + ".stream"] = stream
            try:
                stream.wait_for(wait_ready, self.ready_bound)
            except E2EError as e:
                raise E2EError("%s gave no ready line: %s" % (name, e))
        return proc

    # ---- the program
    def start_program(self, extra_env=None):
        shim = os.path.join(self.results, "shim")
        os.makedirs(shim, exist_ok=True)
        # Stands in for the browser launcher: records what would be opened.
        with open(os.path.join(shim, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.out("browser.log"))
        os.chmod(os.path.join(shim, "xdg-open"), 0o755)
        work = os.path.join(self.results, "work")
        home = os.path.join(self.results, "home")
        os.makedirs(work, exist_ok=True)
        # The toolkit may open addresses through GIO instead of xdg-open: the
        # same recorder is the default handler of http and https there.
        apps = os.path.join(home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        os.chmod(home, 0o700)  # it is the runtime directory too
        with open(os.path.join(apps, "velmar-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=recorder\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                    % os.path.join(shim, "xdg-open"))
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=velmar-e2e-browser.desktop\n"
                    "x-scheme-handler/https=velmar-e2e-browser.desktop\n")
        if self.param_file is not None:
            with open(os.path.join(work, "Zendro測速軟體.par"), "w", encoding="utf-8") as f:
                f.write(self.param_file)
        env = {
            "PATH": shim + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "DISPLAY": self.display, "HOME": home, "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": home, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        }
        if not self.own_display and os.environ.get("XAUTHORITY"):
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        env.update(extra_env or {})
        args = ["ip", "netns", "exec", self.client, "env", "-i"] + \
               ["%s=%s" % kv for kv in env.items()] + [self.tool("velmar")]
        self.program = subprocess.Popen(args, cwd=work, stdin=subprocess.DEVNULL,
                                        stdout=open(self.out("program.stdout"), "wb"),
                                        stderr=subprocess.PIPE, preexec_fn=die_with_driver)
        self.pids.append(self.program.pid)
        self.trace = Stream(self.program.stderr, self.out("program.stderr"))
        log("program started (pid %d) on %s in %s" % (self.program.pid, self.display, self.client))

    def wait_trace(self, pattern, timeout=20, start=0):
        i = self.trace.wait_for(pattern, timeout, start)
        log("trace: " + self.trace.lines[i])
        return i

    def wait_exit(self, timeout):
        try:
            self.exit_status = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EError("program still running after %d s" % timeout)
        self.trace.thread.join(5)
        log("program ended with status %d" % self.exit_status)
        return self.exit_status

    # ---- teardown
    def namespace_pids(self):
        pids = []
        for ns in (self.client, self.provider):
            r = sh(["ip", "netns", "pids", ns], check=False, quiet=True)
            pids += [int(x) for x in r.stdout.split()]
        return pids

    def remove_namespaces(self):
        for ns in (self.client, self.provider):
            remove_namespace(ns)

    def teardown(self):
        if self.torn_down:
            return
        self.torn_down = True
        # Each step runs whatever the one before it did: a process that a
        # loaded machine does not reap in time must not leave the run's
        # namespaces, hosts file and mount behind. What failed is said.
        for what, step in (("the program", self._end_program),
                           ("the servers", self.stop_servers),
                           ("Xvfb", self._end_xvfb),
                           ("the namespaces", self.remove_namespaces),
                           ("the FTP folder", self._remove_rig_dir)):
            try:
                step()
            except Exception as e:
                log("teardown: ending %s failed: %r" % (what, e))

    def _end_program(self):
        if self.program is not None and self.program.poll() is None:
            end_process(self.program)
            if self.exit_status is None:
                self.exit_status = self.program.returncode

    def _end_xvfb(self):
        # A loaded machine may take seconds to end Xvfb; killed, it leaves
        # its socket and lock behind, which are this run's to remove.
        end_process(self.xvfb, grace=15)
        if self.own_display and self.display and self._own_x_socket_left():
            for path in ("/tmp/.X11-unix/X" + self.display[1:], "/tmp/.X%s-lock" % self.display[1:]):
                try:
                    os.remove(path)
                except OSError:
                    pass

    def _remove_rig_dir(self):
        if self.rig_dir:
            sh(["bash", VSFTPD_RIG, "cleanup", self.rig_dir], check=False)

    def leftovers(self):
        """What teardown failed to remove (empty when clean)."""
        left = []
        for ns in (self.client, self.provider):
            if os.path.exists("/run/netns/" + ns):
                left.append("namespace " + ns)
            if os.path.exists("/etc/netns/" + ns):
                left.append("/etc/netns/" + ns)
        left += ["pid %d" % p for p in self.pids if pid_alive(p)]
        if self.rig_dir and os.path.exists(self.rig_dir):
            left.append(self.rig_dir)
        with open("/proc/mounts") as f:
            if self.rig_dir and self.rig_dir in f.read():
                left.append("mount under " + self.rig_dir)
        if self.own_display and self.display and self._own_x_socket_left():
            left.append("X socket " + self.display)
        return left
