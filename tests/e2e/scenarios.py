"""End-to-end scenarios. Each is a function of a `Run` that is already set
up (namespaces, hosts file, stand-ins, vsftpd, Xvfb); it starts the program,
drives it, and asserts. Register one with @scenario(...), giving the
provider's settings; `run_scenario` adds the teardown check and the summary.
"""
import os
import sys
import time
import traceback

from velmar_e2e import (ANIM_LOADING, ANIM_TESTING, CLIENT_W, PICTURES, E2EError, Run, log,
                        masked, picture_difference, screen_of)

SCENARIOS = {}

# Mean per-channel difference below which a picture counts as shown. JPEG
# decoders differ by a level or two; a wrong or missing picture is far above.
PICTURE_MATCH = 6.0


def scenario(name, **run_settings):
    def register(fn):
        SCENARIOS[name] = (fn, run_settings)
        return fn
    return register


class Check:
    """Collects failed expectations so one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, text):
        log(("ok:   " if ok else "FAIL: ") + text)
        if not ok:
            self.failures.append(text)
        return ok


def expect_picture(check, shot, image, control, background="background.jpg"):
    diff = picture_difference(shot, image, PICTURES[control], background)
    check.expect(diff < PICTURE_MATCH, "%s shows %s (difference %.2f)" % (control, image, diff))


def run_scenario(name, build_dir, results_dir):
    fn, settings = SCENARIOS[name]
    check = Check()
    run = Run(build_dir, results_dir, tag=name, **settings)
    try:
        with run:
            fn(run, check)
    except E2EError as e:
        check.expect(False, "step bound: %s" % e)
    except KeyboardInterrupt as e:
        check.expect(False, "interrupted: %s" % e)
    except Exception:
        traceback.print_exc()
        check.expect(False, "driver error")
    left = run.leftovers()
    check.expect(not left, "teardown left nothing behind %s" % (left or ""))
    print(run.summary(), flush=True)
    if check.failures:
        print("FAILED: " + "; ".join(check.failures), file=sys.stderr)
        return 1
    return 0


# ------------------------------------------------------------------ scenarios

# A portal that accepts and never answers keeps the program on its
# connecting screen for as long as the version check waits.
SILENT_PORTAL = "* silent=1\n"


@scenario("connecting", rate="50mbit", portal_script=SILENT_PORTAL)
def connecting(run, check):
    """Start, the connecting screen, the window closed: the process ends."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    shot = run.shot("connecting", masks=[ANIM_LOADING])
    expect_picture(check, shot, "text_connecting.png", "ImgConnecting")
    check.expect(run.screens() == ["connecting"], "screens in order: %s" % run.screens())
    t0 = time.monotonic()
    run.close_window()
    status = run.wait_exit(timeout=10)
    check.expect(time.monotonic() - t0 < 10, "the process ended %.1f s after the close" %
                 (time.monotonic() - t0))
    log("exit status after the close: %d" % status)
    for r in run.portal_requests():
        check.expect(r.get("local", "").startswith((run.p4, "[" + run.p6)),
                     "portal request %s reached the provider" % r.get("target"))


@scenario("provider", rate="40mbit", whois_script="answer=netname:%20VELMAR-E2E%0D%0A\n",
          extra_hosts=["v4only.velmar.example", "v6only.velmar.example"],
          host_families={"v4only.velmar.example": "v4", "v6only.velmar.example": "v6"})
def provider(run, check):
    """The harness itself, without the program: every built-in name resolves
    to the provider over both families, and the portal, WHOIS and vsftpd
    answer there, at the shaper's rate, seen from the client's addresses."""
    r = run.probe_from_client()
    for name in run.hosts:
        check.expect(r["resolve"].get(name) == sorted(run.hosts[name]),
                     "%s resolves to the provider: %s" % (name, r["resolve"].get(name)))
    for fam in ("v4", "v6"):
        http = r["http"][fam]
        check.expect(isinstance(http, list) and http[0] == 200, "portal on 80 %s: %s" % (fam, http))
        check.expect(r["whois"][fam] == len("netname: VELMAR-E2E\r\n"),
                     "WHOIS on 43 %s: %s bytes" % (fam, r["whois"][fam]))
        ftp = r["ftp"][fam]
        ok = isinstance(ftp, dict) and ftp["bytes"] >= (8 << 20)
        check.expect(ok, "vsftpd RETR and STOR %s: %s" % (fam, ftp))
        if ok:
            # 40 Mbit/s, with the burst of 512 kB on top of the first bytes.
            check.expect(20 < ftp["mbit"] < 46, "%s download at the shaper's rate: %.1f Mbit/s"
                         % (fam, ftp["mbit"]))
    peers = [q.get("peer", "") for q in run.portal_requests()]
    check.expect(len(peers) == 2 and peers[0].startswith(run.c4) and
                 peers[1].startswith("[" + run.c6), "portal log from the client: %s" % peers)
    # The probe stops its RETR early, which vsftpd logs as a failed download.
    expected = []
    for addr in (run.c4, run.c6):
        expected += [("OK LOGIN", addr, "", 0), ("FAIL DOWNLOAD", addr, "test_100m.zip"),
                     ("OK UPLOAD", addr, "uploads/test_8192m.zip", 1 << 20)]
    events = run.ftp_events()
    check.expect(len(events) == len(expected), "vsftpd logged %d events" % len(events))
    for want, got in zip(expected, events):
        ok = got[0] == want[0] and got[1] == want[1] and got[2].endswith(want[2]) and \
            (len(want) < 4 or got[3] == want[3])
        check.expect(ok, "vsftpd log: %s from %s %s" % (got[0], got[1], got[2][-24:]))


@scenario("held")
def held(run, check):
    """The program on its connecting screen until the driver is stopped from
    outside: what the teardown test interrupts."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    print("HELD pids=%s" % ",".join(str(p) for p in run.pids), flush=True)
    run.wait_exit(timeout=120)
    check.expect(False, "held ended on its own")


# ------------------------------------------------------------------ demo

DEMO_PORTAL = ""  # the stand-in's own endpoints answer
# Test parameters for the rig's vsftpd: its login, its files, short passes.
# The "%3B" keeps the inner pairs inside the one values line.
RIG_A2 = ("a2=test_permission=T%3Burl=ftp.velmar.example%3Buid={ftp_user}%3Bpwd={ftp_pass}"
          "%3Bul_duration=4%3Bdl_duration=4%3Btimeout=20%3Bul_session=2%3Bdl_session=2"
          "%3BTest_upbound=1000000%3Buser_rate=12288,4096%3Bdl_path=/test_2048m.zip"
          "%3Bul_path=/uploads%3Breport_url=http://portal.velmar.example/r\n")
DEMO_WHOIS = "answer=netname:%20VELMAR-DEMO%0D%0A\n"


def demo(build_dir, results_dir, interactive=False):
    """Sets up the provider, runs the program, records every screen, prints
    the summary. Headless it clicks its way through the run (agreement,
    bulletin, both families, result, Report); with --interactive the person
    clicks and the demo only records."""
    run = Run(build_dir, results_dir, tag="demo", rate="100mbit", portal_script=DEMO_PORTAL,
              whois_script=DEMO_WHOIS, pretest_values=RIG_A2,
              extra_hosts=["ftp.velmar.example", "whois.velmar.example"],
              display=os.environ.get("DISPLAY") if interactive else None)
    status = 0
    try:
        with run:
            run.start_program()
            if interactive:
                log("the window is on %s: click through the run, close it to finish"
                    % run.display)
            run.wait_trace(r"after loading background", timeout=30)
            run.find_window()
            DemoDriver(run, clicks=not interactive).drive(
                bound=1800 if interactive else 600, quiet_for=600 if interactive else 20)
            if run.program.poll() is None:
                run.close_window()
                run.wait_exit(timeout=10)
    except (E2EError, KeyboardInterrupt) as e:
        log("demo stopped: %s" % e)
        status = 1
    print(run.summary(), flush=True)
    left = run.leftovers()
    if left:
        print("left behind: %s" % left, file=sys.stderr)
        status = 1
    return status


class DemoDriver:
    """Watches the trace and the window: a settled screenshot of every new
    screen, and (headless) the click each known screen asks for."""

    def __init__(self, run, clicks):
        self.run = run
        self.clicks = clicks
        self.seen = 0            # trace lines looked at
        self.previous = None     # last recorded picture
        self.last_change = time.monotonic()
        self.pending = None      # (deadline, action) waiting for a screen
        self.result_done = False

    def new_trace(self):
        lines = self.run.trace.lines[self.seen:]
        self.seen += len(lines)
        return lines

    def record(self, name):
        path = self.run.shot(name, masks=[ANIM_LOADING, ANIM_TESTING])
        if name == "screen":
            path = self.run.rename_shot(-1, screen_of(path) or "screen")
        self.previous = self.run.grab()
        self.last_change = time.monotonic()
        return path

    def changed(self):
        cur = self.run.grab()
        return cur is not None and self.previous is not None and cur != self.previous and \
            not _animation_only(self.previous, cur)

    def drive(self, bound, quiet_for):
        run = self.run
        self.record("connecting")
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline and run.program.poll() is None:
            for line in self.new_trace():
                self.last_change = time.monotonic()
                self.on_trace(line)
            if self.pending and time.monotonic() > self.pending[0]:
                action, self.pending = self.pending[1], None
                action()
            elif self.changed():
                self.record("screen")
            elif time.monotonic() - self.last_change > quiet_for:
                log("nothing changed for %d s" % quiet_for)
                break
            time.sleep(0.3)

    def on_trace(self, line):
        text = line.split(": ", 1)[-1]
        if text.startswith("[OnStateAnnounce]"):
            self.screen_then("agreement", "Next", self.after_agreement)
        elif text == "vStateTest":
            self.pending = None  # no bulletin: the test has begun
        elif text.startswith("bReportOK is") and not self.result_done:
            self.result_done = True
            self.screen_then("result", "Report" if text.endswith("true") else None,
                             self.after_report)

    def screen_then(self, name, button, then=None):
        time.sleep(0.3)
        self.record(name)
        if self.clicks and button:
            self.run.click(button)
        if then:
            then()

    def after_agreement(self):
        # A bulletin comes next unless "vStateTest" shows up first.
        def bulletin():
            if self.changed():
                self.screen_then("bulletin", "Next")
        self.pending = (time.monotonic() + 3, bulletin)

    def after_report(self):
        if not self.clicks:
            return
        deadline = time.monotonic() + 5
        while not self.run.browser_opened() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.run.click("Cancel")


def _animation_only(a, b):
    if a is None or b is None:
        return False
    masks = [ANIM_LOADING, ANIM_TESTING]
    return masked(a, CLIENT_W, masks) == masked(b, CLIENT_W, masks)

# Scenarios kept in a file of their own; imported last so they register here.
import scenarios_more  # noqa: E402,F401
