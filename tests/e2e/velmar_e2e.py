#!/usr/bin/env python3
"""End-to-end runs of the real program against a local stand-in provider.

One run (`Run`) builds two network namespaces joined by a shaped veth: the
client namespace holds the program, the provider namespace the stand-in
portal (80), WHOIS (43) and vsftpd (21), over IPv4 and IPv6. The client's
/etc/netns/NAME/hosts maps every built-in host name to the provider. Xvfb runs
outside the namespaces; the program reaches it through its filesystem socket.
Every address used lives inside the two namespaces, so nothing leaves them.

    velmar_e2e.py scenario NAME --build DIR [--results DIR]
    velmar_e2e.py demo --build DIR [--results DIR] [--interactive]
    velmar_e2e.py hosts --build DIR

Scenarios live in scenarios.py next to this file, the demo in demo.py.
"""
import argparse
import atexit
import functools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

sys.dont_write_bytecode = True
import x11_close  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE


class E2EError(Exception):
    """A step of a run did not happen within its bound."""


# Places of the window's controls in its 520 by 420 client area.
PLACES = {
    "Previous": (190, 375, 91, 41),
    "Next": (310, 375, 100, 41),
    "Cancel": (420, 375, 97, 41),
    "Copyright": (400, 350, 114, 25),
    "Report": (94, 286, 200, 32),
}
# Picture controls that the screen checks look at (x, y of their top left).
PICTURES = {
    "ImgConnecting": (152, 180),
    "ImgAnalysis": (152, 123),
    "ImgTitle": (0, 56),
    "ImgDownlink": (0, 56),
    "ImgUplink": (0, 160),
    "ImgProgressCaption": (15, 320),
    "ImgDownloadPage": (72, 146),
}
# Screens told apart by the pictures they show at their places:
# name -> ((image, (x, y)), ...), every one must be there.
SCREEN_MARKS = [
    ("connecting", (("text_connecting.png", (152, 180)),)),
    ("analysis", (("text_analysis.png", (152, 123)),)),
    ("progress-config", (("loading_configuration.png", (15, 320)),)),
    ("progress-download", (("loading_text_down.png", (15, 320)),)),
    ("progress-download-end", (("loading_text_down_end.png", (15, 320)),)),
    ("progress-upload", (("loading_text_up.png", (15, 320)),)),
    ("progress-upload-end", (("loading_text_up_end.png", (15, 320)),)),
    ("result", (("downlink.png", (0, 56)), ("uplink.png", (0, 160)))),
    ("agreement", (("text_use.png", (194, 18)),)),
    ("bulletin", (("text_bulletin.png", (293, 18)),)),
    ("version-failure", (("text_unuse.png", (0, 56)), ("Download.png", (72, 146)))),
    ("version-alarm", (("text_download.png", (0, 56)), ("Download.png", (72, 146)))),
]
BACKGROUNDS = ("background.jpg", "background_finish1.png", "background_finish2.png")
ANIM_LOADING = (101, 172, 57, 57)
ANIM_TESTING = (213, 180, 105, 105)
CLIENT_W, CLIENT_H = 520, 420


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


# ------------------------------------------------------------------ helpers

def sh(args, check=True, timeout=60, quiet=False, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, text=True, **kw)
    if check and r.returncode != 0:
        raise E2EError("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    if not quiet and r.returncode != 0:
        log("  (%s: %s)" % (" ".join(args[:4]), r.stderr.strip()))
    return r


def log(text):
    print("[e2e %s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is gone for every purpose here.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _die_with_driver():
    # Every process of a run ends when the driver does, even by SIGKILL (a
    # ctest time-out), so nothing outlives it; the next run clears the rest.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def end_process(proc, grace=3.0):
    """Ends one process we started, by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)
    except ProcessLookupError:
        pass


class Stream:
    """Collects one pipe's lines on a thread; waits on them with a bound."""

    def __init__(self, pipe, path):
        self.lines = []
        self.times = []  # time.monotonic() of each line's arrival
        self.cond = threading.Condition()
        self.closed = False
        self.path = path
        self.thread = threading.Thread(target=self._pump, args=(pipe,), daemon=True)
        self.thread.start()

    def _pump(self, pipe):
        with open(self.path, "w", encoding="utf-8", errors="replace") as out:
            for raw in iter(pipe.readline, b""):
                line = raw.decode("utf-8", "replace").rstrip("\n")
                out.write(line + "\n")
                out.flush()
                with self.cond:
                    self.lines.append(line)
                    self.times.append(time.monotonic())
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """Index of the first line from `start` that matches, or raises."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    if rx.search(self.lines[i]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise E2EError("no line matching %r within %.0f s" % (pattern, timeout))
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


# ---------------------------------------------------------------- pictures

def rgb_of(args, w, h):
    data = subprocess.run(args + ["-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=30).stdout
    return data if len(data) == w * h * 3 else None


@functools.lru_cache(maxsize=512)
def _reference_rgb(args, w, h):
    # Reference pictures come from the embedded images only: cache them.
    return rgb_of(list(args), w, h)


def masked(data, w, masks):
    if data is None or not masks:
        return data
    b = bytearray(data)
    for (mx, my, mw, mh) in masks:
        for y in range(my, my + mh):
            b[(y * w + mx) * 3:(y * w + mx + mw) * 3] = bytes(mw * 3)
    return bytes(b)


def mean_difference(a, b):
    if a is None or b is None or len(a) != len(b) or not a:
        return 255.0
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def image_size(path):
    r = sh(["identify", "-format", "%w %h", path + "[0]"])
    w, h = r.stdout.split()
    return int(w), int(h)


def picture_difference(shot_png, image, at, background="background.jpg"):
    """Mean per-channel difference between the screenshot and the embedded
    image drawn over the background at its place (0 = the same pixels)."""
    img_dir = os.path.join(SOURCE_DIR, "resources", "img")
    img = os.path.join(img_dir, image)
    w, h = image_size(img)
    x, y = at
    crop = ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    expected = _reference_rgb(("convert", os.path.join(img_dir, background), img + "[0]",
                               "-geometry", "+%d+%d" % (x, y), "-composite", *crop), w, h)
    seen = rgb_of(["convert", shot_png] + crop, w, h)
    return mean_difference(expected, seen)


DIGIT_XS = (24, 59, 94, 129, 179, 214)   # thousands, hundreds, tens, ones, two decimals
ROW_Y = {"DL": 88, "UL": 192}
UNIT_AT = {"DL": (260, 118), "UL": (260, 224)}
_GLYPHS = [(str(d), "%d.png" % d) for d in range(10)] + [("-", "dash.png")]
_UNITS = [("kbps", "kbps.png"), ("mbps", "mbps.png"), ("gbps", "gbps.png")]


def display_rule(kbps):
    """The figure a result row shows for a speed in kbit/s: the text of the
    six digit places (blank for a hidden leading digit) and the unit."""
    from decimal import ROUND_DOWN, Decimal
    v = float("%.02f" % kbps)
    unit = "kbps"
    if v >= 1000000:
        unit, v = "gbps", v / 1000000
    elif v >= 1000:
        unit, v = "mbps", v / 1000
    cut = Decimal(repr(v)).quantize(Decimal("0.01"), rounding=ROUND_DOWN)
    whole, dec = ("%.2f" % cut).split(".")
    digits = whole[-4:].rjust(4, "0")
    k, h, t = digits[0], digits[1], digits[2]
    shown = [k != "0", k != "0" or h != "0", k != "0" or h != "0" or t != "0", True]
    text = "".join(d if on else " " for d, on in zip(digits, shown)) + dec
    return text, unit


def dashes_rule(row):
    return "   ---", "mbps" if row == "DL" else "kbps"


@functools.lru_cache(maxsize=64)
def _image_pixels(path, mode="rgb"):
    """(width, height, bytes) of a whole picture, decoded once."""
    w, h = image_size(path)
    data = subprocess.run(["convert", path + "[0]", "-depth", "8", mode + ":-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
    return w, h, data


def _region(pixels, x, y, w, h):
    pw, _ph, data = pixels
    return b"".join(data[((y + r) * pw + x) * 3:((y + r) * pw + x + w) * 3] for r in range(h))


def _over(bg_region, glyph):
    """The glyph (RGBA) drawn over a background region of its size."""
    _gw, _gh, rgba = glyph
    out = bytearray(bg_region)
    for i in range(len(rgba) // 4):
        a = rgba[i * 4 + 3]
        for c in range(3):
            out[i * 3 + c] = (rgba[i * 4 + c] * a + bg_region[i * 3 + c] * (255 - a) + 127) // 255
    return bytes(out)


@functools.lru_cache(maxsize=1024)
def _candidate(background, image, x, y):
    img_dir = os.path.join(SOURCE_DIR, "resources", "img")
    bg = _image_pixels(os.path.join(img_dir, background))
    if image is None:
        return None
    glyph = _image_pixels(os.path.join(img_dir, image), "rgba")
    return _over(_region(bg, x, y, glyph[0], glyph[1]), glyph)


def _best_match(shot_png, at, size, candidates, backgrounds):
    """The candidate image (or " " for none) that best explains the region."""
    img_dir = os.path.join(SOURCE_DIR, "resources", "img")
    x, y = at
    w, h = size
    seen = _region(_image_pixels(shot_png), x, y, w, h)
    best, best_diff = None, 1e9
    for bg in backgrounds:
        for label, image in [(" ", None)] + candidates:
            ref = _candidate(bg, image, x, y)
            if ref is None:
                ref = _region(_image_pixels(os.path.join(img_dir, bg)), x, y, w, h)
            d = mean_difference(ref, seen)
            if d < best_diff:
                best, best_diff = label, d
    return best, best_diff


def screen_of(shot_png, limit=6.0):
    """The name of the screen whose marks the screenshot shows, or None."""
    return screen_of_shot(_image_pixels(shot_png), limit=limit)


def screen_of_shot(shot, hint=None, limit=6.0):
    """screen_of for decoded pixels (width, height, RGB bytes), the screen
    named `hint` tried first."""
    img_dir = os.path.join(SOURCE_DIR, "resources", "img")
    for name, marks in sorted(SCREEN_MARKS, key=lambda m: m[0] != hint):
        ok = True
        for image, (x, y) in marks:
            glyph = _image_pixels(os.path.join(img_dir, image), "rgba")
            seen = _region(shot, x, y, glyph[0], glyph[1])
            if min(mean_difference(_candidate(bg, image, x, y), seen)
                   for bg in BACKGROUNDS) >= limit:
                ok = False
                break
        if ok:
            return name
    return None


def read_figure(shot_png, row, backgrounds=("background_finish1.png", "background_finish2.png")):
    """Reads one result row off a screenshot: (six places, unit), as
    display_rule gives them; "?" where nothing matches well."""
    text = ""
    for x in DIGIT_XS:
        label, diff = _best_match(shot_png, (x, ROW_Y[row]), (34, 55), _GLYPHS, backgrounds)
        text += label if diff < 6.0 else "?"
    unit, diff = _best_match(shot_png, UNIT_AT[row], (65, 31), _UNITS, backgrounds)
    return text, (unit if diff < 6.0 else "?")


# ---------------------------------------------------------------- the run

def run_tag(name, build_dir):
    """The part of a run's namespace and directory names: the scenario and
    its build tree, so that builds side by side never share (or clear) the
    namespaces of each other's runs."""
    import hashlib
    short = re.sub(r"[^a-z0-9]", "", name.lower())[:10] or "run"
    return "%s-%s" % (short, hashlib.sha1(os.path.abspath(build_dir).encode()).hexdigest()[:4])


class Run:
    """One scenario's world, set up on entry and torn down on every exit."""

    def __init__(self, build_dir, results_dir, tag="run", rate="100mbit", delay=None,
                 portal_script="", whois_script="", extra_hosts=(), param_file=None,
                 display=None, host_families=None, pretest_values=None, report_reply=None,
                 ftp_login=None, scripted_ftp=None, vsftpd_conf=""):
        self.build = os.path.abspath(build_dir)
        self.results = os.path.abspath(results_dir)
        tag = run_tag(tag, self.build)
        self.client = "vp-e2e-%s-c" % tag
        self.provider = "vp-e2e-%s-p" % tag
        self.net = 140
        self.c4, self.p4 = "198.18.%d.1" % self.net, "198.18.%d.2" % self.net
        self.c6, self.p6 = "fd18:%d::1" % self.net, "fd18:%d::2" % self.net
        self.rate = rate
        self.delay = delay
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
        self.rig_dir = "/tmp/vp-e2e-%s-ftp" % tag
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
        # What a killed earlier run of this scenario may have left.
        self.remove_namespaces()
        rig = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "vsftpd-rig.sh")
        sh(["bash", rig, "cleanup", self.rig_dir], check=False)
        self.make_namespaces()
        self.write_hosts()
        self.start_servers()
        if self.own_display:
            self.start_xvfb()

    def make_namespaces(self):
        c, p = self.client, self.provider
        sh(["ip", "netns", "add", c])
        sh(["ip", "netns", "add", p])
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
                                preexec_fn=_die_with_driver, **kw)
        self.procs[name] = proc
        self.pids.append(proc.pid)
        if wait_ready:
            stream = Stream(proc.stdout, self.out(name + ".stdout"))
            stream.wait_for(wait_ready, 15)
            self.procs[name + ".stream"] = stream
        return proc

    def start_servers(self):
        with open(self.out("portal.script"), "w") as f:
            f.write(self.portal_script)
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
        rig = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "vsftpd-rig.sh")
        env = dict(os.environ, VFTP_USER=self.ftp_user, VFTP_PASS=self.ftp_pass)
        sh(["bash", rig, "prepare", self.rig_dir], env=env)
        if self.vsftpd_conf:
            with open(os.path.join(self.rig_dir, "vsftpd.conf"), "a") as f:
                f.write(self.vsftpd_conf.rstrip("\n") + "\n")
        self.spawn("ftp-drain", ["bash", rig, "drain", self.rig_dir])
        self.spawn("vsftpd", self.in_provider(["vsftpd", os.path.join(self.rig_dir, "vsftpd.conf")]))
        deadline = time.monotonic() + 10
        while ":21 " not in sh(self.in_provider(["ss", "-Hltn"])).stdout:
            if time.monotonic() > deadline or self.procs["vsftpd"].poll() is not None:
                raise E2EError("vsftpd did not listen on 21")
            time.sleep(0.1)

    def start_scripted_ftp(self):
        """The scripted FTP server on 21 of both provider addresses, one
        process per family; logs ftp-v4.log and ftp-v6.log."""
        server = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "scripted_ftpd.py")
        for fam, addr in (("v4", self.p4), ("v6", self.p6)):
            portfile = self.out("ftp-%s.port" % fam)
            self.spawn("ftp-scripted-" + fam, self.in_provider(
                ["python3", server, "--bind", addr, "--port", "21", "--portfile", portfile,
                 "--log", self.out("ftp-%s.log" % fam)] + self.scripted_ftp))
            deadline = time.monotonic() + 10
            while not os.path.exists(portfile):
                if time.monotonic() > deadline or self.procs["ftp-scripted-" + fam].poll() is not None:
                    raise E2EError("the scripted FTP server did not listen on %s" % addr)
                time.sleep(0.05)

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

    def start_xvfb(self):
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=open(self.out("xvfb.out"), "wb"),
            preexec_fn=_die_with_driver)
        self.pids.append(self.xvfb.pid)
        os.close(wfd)
        buf = b""
        deadline = time.monotonic() + 15
        while not buf.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(rfd, 32)
            if not chunk:
                break
            buf += chunk
        os.close(rfd)
        if not buf.strip().isdigit():
            raise E2EError("Xvfb gave no display")
        self.display = ":" + buf.strip().decode()
        self.xvfb_ready = time.time()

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
                                        stderr=subprocess.PIPE, preexec_fn=_die_with_driver)
        self.pids.append(self.program.pid)
        self.trace = Stream(self.program.stderr, self.out("program.stderr"))
        log("program started (pid %d) on %s in %s" % (self.program.pid, self.display, self.client))

    def wait_trace(self, pattern, timeout=20, start=0):
        i = self.trace.wait_for(pattern, timeout, start)
        log("trace: " + self.trace.lines[i])
        return i

    def find_window(self, timeout=20):
        deadline = time.monotonic() + timeout
        env = dict(os.environ, DISPLAY=self.display)
        while time.monotonic() < deadline:
            r = sh(["xdotool", "search", "--onlyvisible", "--name", "VELMAR"],
                   check=False, quiet=True, env=env)
            ids = [int(x) for x in r.stdout.split()]
            for wid in ids:
                g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)], env=env).stdout
                geo = dict(kv.split("=") for kv in g.split())
                if int(geo["WIDTH"]) == CLIENT_W and int(geo["HEIGHT"]) == CLIENT_H:
                    self.window = wid
                    self.origin = (int(geo["X"]), int(geo["Y"]))
                    return wid
            time.sleep(0.2)
        raise E2EError("no %dx%d window within %d s" % (CLIENT_W, CLIENT_H, timeout))

    def xdo(self, *args):
        return sh(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.display))

    def click(self, button):
        x, y, w, h = PLACES[button]
        ox, oy = self.origin
        log("click " + button)
        self.pointer_to(ox + x + w // 2, oy + y + h // 2)
        time.sleep(0.15)
        self.xdo("click", "1")

    def pointer_to(self, x, y):
        # "mousemove --sync" waits for the pointer to move: one already at
        # the place (a second click on one button) would stall it for long.
        at = self.xdo("getmouselocation", "--shell").stdout
        here = dict(kv.split("=", 1) for kv in at.split() if "=" in kv)
        if (here.get("X"), here.get("Y")) == (str(x), str(y)):
            return
        self.xdo("mousemove", "--sync", str(x), str(y))

    def key(self, *keys):
        log("key " + " ".join(keys))
        # Real input through XTEST: the toolkit ignores sent (synthetic) keys.
        self.xdo("windowfocus", "--sync", str(self.window))
        self.xdo("key", *keys)

    def close_window(self):
        log("close the window")
        if not x11_close.close_window(self.display, self.window):
            raise E2EError("could not send the close request")

    def grab(self):
        ox, oy = self.origin
        return rgb_of(["import", "-display", self.display, "-window", "root", "-crop",
                       "%dx%d+%d+%d" % (CLIENT_W, CLIENT_H, ox, oy), "+repage"],
                      CLIENT_W, CLIENT_H)

    def shot(self, name, masks=(), settle=0.5, timeout=10):
        """A screenshot once the window has not changed (outside `masks`)
        for `settle` seconds, or the last one at the bound."""
        deadline = time.monotonic() + timeout
        last = masked(self.grab(), CLIENT_W, masks)
        stable_since = time.monotonic()
        settled = False
        while time.monotonic() < deadline:
            time.sleep(0.1)
            cur = masked(self.grab(), CLIENT_W, masks)
            if cur is not None and cur == last:
                if time.monotonic() - stable_since >= settle:
                    settled = True
                    break
            else:
                last = cur
                stable_since = time.monotonic()
        path = os.path.join(self.results, "screens", "%02d-%s.png" % (len(self.shots) + 1, name))
        ox, oy = self.origin
        sh(["import", "-display", self.display, "-window", "root", "-crop",
            "%dx%d+%d+%d" % (CLIENT_W, CLIENT_H, ox, oy), "+repage", path])
        self.shots.append({"name": name, "path": path, "settled": settled})
        log("screen %s -> %s%s" % (name, path, "" if settled else " (still changing)"))
        return path

    def rename_shot(self, index, name):
        entry = self.shots[index]
        number = os.path.basename(entry["path"]).split("-", 1)[0]
        path = os.path.join(os.path.dirname(entry["path"]), "%s-%s.png" % (number, name))
        os.rename(entry["path"], path)
        entry.update(name=name, path=path)
        return path

    def screens(self):
        """The screen each screenshot shows, in order (None: not known)."""
        return [screen_of(s["path"]) for s in self.shots]

    def wait_exit(self, timeout):
        try:
            self.exit_status = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EError("program still running after %d s" % timeout)
        self.trace.thread.join(5)
        log("program ended with status %d" % self.exit_status)
        return self.exit_status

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

    # ---- what the run left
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

    def browser_opened(self):
        try:
            with open(self.out("browser.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    # ---- teardown
    def namespace_pids(self):
        pids = []
        for ns in (self.client, self.provider):
            r = sh(["ip", "netns", "pids", ns], check=False, quiet=True)
            pids += [int(x) for x in r.stdout.split()]
        return pids

    def remove_namespaces(self):
        # Only processes inside our own namespaces: everything there is ours.
        for pid in self.namespace_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for ns in (self.client, self.provider):
            if os.path.exists("/run/netns/" + ns):
                sh(["ip", "netns", "del", ns], check=False)
            shutil.rmtree("/etc/netns/" + ns, ignore_errors=True)

    def teardown(self):
        if self.torn_down:
            return
        self.torn_down = True
        if self.program is not None and self.program.poll() is None:
            end_process(self.program)
            if self.exit_status is None:
                self.exit_status = self.program.returncode
        for name in ("vsftpd", "ftp-scripted-v4", "ftp-scripted-v6", "ftp-drain", "whois",
                     "portal"):
            end_process(self.procs.get(name))
        self.vsftpd_log()
        end_process(self.xvfb)
        self.remove_namespaces()
        if self.rig_dir:
            rig = os.path.join(SOURCE_DIR, "tests", "rig", "ftp", "vsftpd-rig.sh")
            sh(["bash", rig, "cleanup", self.rig_dir], check=False)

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

    def _own_x_socket_left(self):
        # Another run may start an Xvfb on the freed display number at once:
        # a socket made after ours was ready is that run's, not a leftover.
        try:
            made = os.stat("/tmp/.X11-unix/X" + self.display[1:]).st_mtime
        except OSError:
            return False
        return self.xvfb_ready is None or made <= self.xvfb_ready

    # ---- summary
    def summary(self):
        lines = ["results: " + self.results]
        reqs = self.portal_requests()
        lines.append("portal requests (%d):" % len(reqs))
        for r in reqs:
            cookie = next((v for k, v in r.get("headers", []) if k.lower() == "cookie"), "")
            lines.append("  %s %s%s%s" % (r.get("method", "?"), r.get("target", ""),
                                          "  [cookie]" if cookie else "",
                                          "  from " + r.get("peer", "") if r.get("peer") else ""))
            # Whatever the stand-in adds to a line (a decoded report, say).
            for key, value in r.items():
                if key not in _LOGGED_REQUEST_FIELDS:
                    lines.append("    %s: %s" % (key, json.dumps(value, ensure_ascii=False)))
        wq = self.whois_queries()
        lines.append("whois queries: %d" % len(wq))
        ftp = [l for l in self.vsftpd_log().splitlines()
               if re.search(r"OK LOGIN|FAIL LOGIN|OK DOWNLOAD|OK UPLOAD|FAIL DOWNLOAD|FAIL UPLOAD", l)]
        lines.append("vsftpd transfers and logins (%d):" % len(ftp))
        lines += ["  " + l for l in ftp[:40]]
        lines.append("browser opened: %s" % (self.browser_opened() or "nothing"))
        for s in self.shots:
            if s["name"] == "result":
                for row in ("DL", "UL"):
                    digits, unit = read_figure(s["path"], row)
                    lines.append("result screen %s: %s.%s %s" % (
                        row, digits[:4].strip() or "?", digits[4:], unit))
        lines.append("screens:")
        lines += ["  %s%s" % (s["path"], "" if s["settled"] else " (still changing)") for s in self.shots]
        sheet = self.contact_sheet()
        if sheet:
            lines.append("contact sheet: " + sheet)
        lines.append("program exit status: %s" % self.exit_status)
        lines.append("logs: program.stderr, portal.log, whois.log, vsftpd.log in " + self.results)
        return "\n".join(lines)

    def contact_sheet(self):
        if not self.shots:
            return None
        path = self.out("contact-sheet.png")
        # -label must come before the files it names.
        font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
        args = ["montage", "-label", "%t", "-pointsize", "11"] + \
               (["-font", font] if os.path.exists(font) else []) + [s["path"] for s in self.shots] + \
               ["-tile", "%dx" % min(4, len(self.shots)), "-geometry", "260x210+6+6", "-background", "#dddddd", path]
        r = sh(args, check=False)
        return path if r.returncode == 0 else None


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


_LOGGED_REQUEST_FIELDS = {"t", "peer", "local", "method", "target", "version", "headers",
                          "body", "raw"}


def read_json_lines(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        out.append({"unreadable": line})
    except OSError:
        pass
    return out


# ------------------------------------------------------------------ CLI

def _on_signal(signum, _frame):
    raise KeyboardInterrupt("signal %d" % signum)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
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
    if a.cmd == "hosts":
        for key, value in built_in_hosts(a.build).items():
            print("%s %s" % (key, value))
        return 0
    if os.geteuid() != 0:
        print("velmar_e2e: needs root for network namespaces; skipped", file=sys.stderr)
        return SKIP
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, _on_signal)
    if a.cmd == "demo":
        import demo
        results = a.results or os.path.join(SOURCE_DIR, "out", "demo")
        return demo.demo(a.build, results, interactive=a.interactive)
    import scenarios
    if a.name not in scenarios.SCENARIOS:
        print("unknown scenario %s; known: %s" % (a.name, ", ".join(sorted(scenarios.SCENARIOS))),
              file=sys.stderr)
        return 2
    results = a.results or os.path.join(a.build, "e2e-results", a.name)
    return scenarios.run_scenario(a.name, a.build, results)


if __name__ == "__main__":
    sys.exit(main())
