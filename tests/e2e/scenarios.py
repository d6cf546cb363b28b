"""End-to-end scenarios. Each is a function of a `Run` that is already set
up (namespaces, hosts file, stand-ins, vsftpd, Xvfb); it starts the program,
drives it, and asserts. Register one with @scenario(...), giving the
provider's settings; `run_scenario` adds the teardown check and the summary.
"""
import os
import sys
import time
import traceback

from velmar_e2e import (ANIM_LOADING, PICTURES, E2EError, Run, log, picture_difference)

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

@scenario("connecting", rate="50mbit")
def connecting(run, check):
    """Start, the connecting screen, the window closed: the process ends."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    shot = run.shot("connecting", masks=[ANIM_LOADING])
    expect_picture(check, shot, "text_connecting.png", "ImgConnecting")
    t0 = time.monotonic()
    run.close_window()
    status = run.wait_exit(timeout=10)
    check.expect(time.monotonic() - t0 < 10, "the process ended %.1f s after the close" %
                 (time.monotonic() - t0))
    log("exit status after the close: %d" % status)
    for r in run.portal_requests():
        check.expect(r.get("local", "").startswith((run.p4, "[" + run.p6)),
                     "portal request %s reached the provider" % r.get("target"))


@scenario("provider", rate="40mbit", whois_script="answer=netname:%20VELMAR-E2E%0D%0A\n")
def provider(run, check):
    """The harness itself, without the program: every built-in name resolves
    to the provider over both families, and the portal, WHOIS and vsftpd
    answer there, at the shaper's rate, seen from the client's addresses."""
    r = run.probe_from_client()
    for name in run.hosts:
        check.expect(r["resolve"].get(name) == sorted([run.p4, run.p6]),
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
    ftp_log = run.vsftpd_log()
    for addr in (run.c4, run.c6):
        for what in ("OK LOGIN", "OK DOWNLOAD", "OK UPLOAD"):
            seen = any(what in l and addr in l for l in ftp_log.splitlines())
            # An aborted RETR is logged as a failed download.
            if what == "OK DOWNLOAD" and not seen:
                seen = any("FAIL DOWNLOAD" in l and addr in l for l in ftp_log.splitlines())
            check.expect(seen, "vsftpd log: %s from %s" % (what, addr))


# ------------------------------------------------------------------ demo

DEMO_PORTAL = ""  # the stand-in's own endpoints answer


def demo(build_dir, results_dir, interactive=False):
    """Sets up the provider, runs the program, records every screen, prints
    the summary. Headless it drives the run by the screens it knows; with
    --interactive the person clicks and the demo only records."""
    run = Run(build_dir, results_dir, tag="demo", rate="100mbit", portal_script=DEMO_PORTAL,
              extra_hosts=["ftp.velmar.example", "whois.velmar.example"],
              display=os.environ.get("DISPLAY") if interactive else None)
    status = 0
    try:
        with run:
            if interactive:
                log("the window is on %s; click through it, close it to finish" % run.display)
            run.start_program()
            run.wait_trace(r"after loading background", timeout=30)
            run.find_window()
            watch_screens(run, quiet_for=8 if not interactive else 600, bound=600)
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


def watch_screens(run, quiet_for, bound):
    """Takes a settled screenshot of every new screen until the program ends
    or nothing has changed for `quiet_for` seconds."""
    deadline = time.monotonic() + bound
    last_change = time.monotonic()
    previous = None
    while time.monotonic() < deadline and run.program.poll() is None:
        cur = run.grab()
        if cur is not None and cur != previous and not _animation_only(previous, cur):
            run.shot("screen")
            previous = run.grab()
            last_change = time.monotonic()
        elif time.monotonic() - last_change > quiet_for:
            break
        time.sleep(0.3)


def _animation_only(a, b):
    from velmar_e2e import ANIM_TESTING, CLIENT_W, masked
    if a is None or b is None:
        return False
    masks = [ANIM_LOADING, ANIM_TESTING]
    return masked(a, CLIENT_W, masks) == masked(b, CLIENT_W, masks)
