"""End-to-end scenarios. Each is a function of a `Run` that is already set
up (namespaces, hosts file, stand-ins, vsftpd, Xvfb); it starts the program,
drives it, and asserts. Register one with @scenario(...), giving the
provider's settings; `run_scenario` adds the teardown check and the summary.
"""
import sys
import time
import traceback

from velmar_e2e import (ANIM_LOADING, ANIM_TESTING, PICTURES, E2EError, Run, display_rule,
                        log, picture_difference, read_figure, screen_of)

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


# Test parameters for the rig's vsftpd: its login, its files, short passes.
# The "%3B" keeps the inner pairs inside the one values line.
RIG_A2 = ("a2=test_permission=T%3Burl=ftp.velmar.example%3Buid={ftp_user}%3Bpwd={ftp_pass}"
          "%3Bul_duration=4%3Bdl_duration=4%3Btimeout=20%3Bul_session=2%3Bdl_session=2"
          "%3BTest_upbound=1000000%3Buser_rate=12288,4096%3Bdl_path=/test_2048m.zip"
          "%3Bul_path=/uploads%3Breport_url=http://portal.velmar.example/r\n")
E2E_WHOIS = "answer=netname:%20VELMAR-E2E%0D%0A\n"
# Late replies keep each screen up long enough to be looked at: the
# connecting screen during the version check, the analysis screens during
# the initialisation pair and the report (the program discards the
# initialisation reply).
SLOW_PORTAL = ("/app/get_testid2.aspx handler=1 delay_ms=1500\n"
               "/initialize_vspdf.aspx body=1 delay_ms=1500\n"
               "/app/report.aspx handler=1 delay_ms=1200\n")
E2E_RATE_KBPS = 50000
# The stand-in's default report reply names this result address.
RESULT_URL = "http://portal.velmar.example/app/result.aspx?id=42&k=v"
TRACKING = "/keeptrack.aspx"

PROGRESS = ("progress-config", "progress-download", "progress-download-end", "progress-upload",
            "progress-upload-end")


def _shoot_run(run, check, start, repeat):
    """Follows one run from its connecting screen to its result screen by the
    main thread's trace lines, a screenshot per screen; returns the trace
    index after the run and the result screenshot."""
    run.shot("connecting", masks=[ANIM_LOADING], settle=0.2)
    if not repeat:
        start = run.wait_trace(r"\[OnStateAnnounce\] Main thread", timeout=30, start=start)
        run.shot("agreement", settle=0.3)
        run.click("Next")
    start = run.wait_trace(r": vStateTest$", timeout=30, start=start)
    run.shot("progress", masks=[ANIM_LOADING, ANIM_TESTING], settle=0.0)
    for family in ("v4", "v6"):
        start = run.wait_trace(r"\[OnUpdateStatus\] Main thread", timeout=60, start=start + 1)
        run.shot("analysis-" + family, masks=[ANIM_LOADING, ANIM_TESTING], settle=0.0, timeout=1)
        if family == "v4":
            start = run.wait_trace(r"\[OnUpdateProgress\]mode:[01]", timeout=30, start=start)
            run.shot("progress", masks=[ANIM_LOADING, ANIM_TESTING], settle=0.0)
    start = run.wait_trace(r"\[OnShowResult\] after labelResultSerial show", timeout=60,
                           start=start)
    result = run.shot("result", settle=0.5)
    return start, result


def _screen_names(run, first, last):
    names = []
    for s in run.shots[first:last]:
        name = screen_of(s["path"]) or "?"
        names.append("progress" if name in PROGRESS else name)
    return names


def _check_portal_log(check, run):
    reqs = [r for r in run.portal_requests() if not r.get("target", "").startswith(TRACKING)]
    paths = [r.get("target", "").split("?")[0] for r in reqs]
    one = ["/app/get_testid2.aspx", "/app/get_ip.aspx", "/app/get_ip.aspx",
           "/app/get_content2.aspx", "/initialize.aspx", "/initialize_vspdf.aspx",
           "/app/report.aspx", "/initialize.aspx", "/initialize_vspdf.aspx", "/app/report.aspx"]
    check.expect(paths == one + one, "portal requests in order: %s" % paths)
    wan_peers = sorted(r.get("peer", "").split(":")[0] if not r.get("peer", "").startswith("[")
                       else "v6" for r in reqs[1:3])
    check.expect(wan_peers == sorted([run.c4, "v6"]), "WAN lookups over both families: %s"
                 % [r.get("peer") for r in reqs[1:3]])
    no_cookie, with_cookie = [], []
    for r in reqs:
        target = r.get("target", "")
        cookie = any(k.lower() == "cookie" for k, _v in r.get("headers", []))
        if target.startswith("/app/get_testid2.aspx"):
            no_cookie.append(not cookie)
        else:
            with_cookie.append(cookie)
    check.expect(len(no_cookie) == 2 and all(no_cookie), "version checks without cookie")
    check.expect(len(with_cookie) == 18 and all(with_cookie),
                 "the cookie on every request after the version check")
    asks = [r.get("target", "") for r in reqs if r.get("target", "").startswith(
        "/app/get_content2.aspx")]
    check.expect(len(asks) == 2 and all("Isp=VELMAR-E2E" in a for a in asks),
                 "test parameters asked with the ISP from WHOIS: %s" % asks)


def _check_ftp_log(check, run):
    events = run.ftp_events()
    # Per run: IPv4 download and upload, then IPv6 download and upload.
    families = ["v4" if c == run.c4 else "v6" if c == run.c6 else c for _w, c, _p, _n in events]
    check.expect(all(f in ("v4", "v6") for f in families),
                 "vsftpd: every event from the client's addresses: %s" % sorted(set(families)))
    runs = []
    for fam in families:
        if not runs or runs[-1] != fam:
            runs.append(fam)
    check.expect(runs == ["v4", "v6", "v4", "v6"], "vsftpd: IPv4 then IPv6, twice: %s" % runs)
    kinds = [(w.split()[1], p.rsplit("/", 1)[-1]) for w, _c, p, _n in events]
    check.expect(("LOGIN", "") in kinds and ("DOWNLOAD", "test_2048m.zip") in kinds and
                 ("UPLOAD", "test_8192m.zip") in kinds, "vsftpd: logins, RETR and STOR")
    logins = sum(1 for w, *_ in events if w == "OK LOGIN")
    check.expect(logins >= 8 and not any(w == "FAIL LOGIN" for w, *_ in events),
                 "vsftpd: %d logins, none refused" % logins)
    stored = sum(n for w, _c, _p, n in events if w == "OK UPLOAD")
    check.expect(stored > 0, "vsftpd: %d bytes stored" % stored)


def _check_reports(check, run):
    reports = run.reports()
    check.expect(len(reports) == 4, "four reports decoded: %d" % len(reports))
    shown = []
    for i, rep in enumerate(reports):
        pairs = rep.get("pairs", [])
        p = dict(pairs)
        fam = "4" if i % 2 == 0 else "6"
        check.expect(rep.get("auth") == "auth ok", "report %d: %s %s" % (i, rep.get("auth"),
                                                                        rep.get("why", "")))
        keys = [k for k, _v in pairs]
        check.expect(keys[:3] == ["App_ver", "DL_FTP_speed", "UL_FTP_speed"] and
                     keys.index("User_IPversion") < keys.index("User_isp"),
                     "report %d: pairs in order" % i)
        check.expect(p.get("User_IPversion") == fam and p.get("Test_Seq") == ("1" if fam == "4"
                                                                               else "2"),
                     "report %d: IPv%s, Test_Seq %s" % (i, p.get("User_IPversion"),
                                                          p.get("Test_Seq")))
        check.expect(p.get("User_wanip") == (run.c4 if fam == "4" else run.c6),
                     "report %d: WAN address %s" % (i, p.get("User_wanip")))
        check.expect(p.get("User_isp") == "VELMAR-E2E", "report %d: ISP %s" % (i, p.get("User_isp")))
        for key in ("DL_FTP_speed", "UL_FTP_speed"):
            v = float(p.get(key, "0") or 0)
            check.expect(0.2 * E2E_RATE_KBPS < v <= 1.05 * E2E_RATE_KBPS,
                         "report %d: %s %.0f kbit/s within the shaper's ceiling" % (i, key, v))
        for key in ("DL_FTP_speed_interval", "UL_FTP_speed_interval"):
            values = [x for x in p.get(key, "").split(",") if x]
            check.expect(len(values) >= 2 and all(x.replace(".", "").isdigit() for x in values),
                         "report %d: %s lists %d seconds" % (i, key, len(values)))
    # The display rule of a test over both families: the IPv6 figures when
    # the IPv4 passes found no connection or too few good seconds (codes 2
    # to 5) and the IPv6 passes ran (0, 1 or 6).
    for v4, v6 in zip(reports[0::2], reports[1::2]):
        p4, p6 = dict(v4.get("pairs", [])), dict(v6.get("pairs", []))
        v4_failed = p4.get("error_code") in ("2", "3", "4", "5")
        v6_ran = p6.get("error_code") in ("0", "1", "6")
        shown.append(p6 if v4_failed and v6_ran else p4)
    return shown


@scenario("both_families", rate="50mbit", portal_script=SLOW_PORTAL,
          whois_script=E2E_WHOIS, pretest_values=RIG_A2,
          extra_hosts=["ftp.velmar.example", "whois.velmar.example"])
def both_families(run, check):
    """The first run over both families, then the repeat run from the result
    screen; Report opens the result address, Cancel ends the process."""
    run.start_program()
    start = run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    first_shots = len(run.shots)
    start, result1 = _shoot_run(run, check, start, repeat=False)
    mid = len(run.shots)
    run.click("Next")
    start = run.wait_trace(r"\[TestInit\]|TestInit\(\)", timeout=20, start=start)
    start, result2 = _shoot_run(run, check, start, repeat=True)
    last = len(run.shots)

    one = ["connecting", "agreement", "progress", "analysis", "progress", "analysis", "result"]
    again = ["connecting", "progress", "analysis", "progress", "analysis", "result"]
    check.expect(_screen_names(run, first_shots, mid) == one,
                 "first run's screens: %s" % _screen_names(run, first_shots, mid))
    check.expect(_screen_names(run, mid, last) == again,
                 "repeat run's screens: %s" % _screen_names(run, mid, last))
    for shot in (result1, result2):
        expect_picture(check, shot, "downlink.png", "ImgDownlink", "background_finish1.png")

    run.click("Report")
    deadline = time.monotonic() + 10
    while not run.browser_opened() and time.monotonic() < deadline:
        time.sleep(0.2)
    check.expect(run.browser_opened() == [RESULT_URL], "Report opened %s" % run.browser_opened())
    run.click("Cancel")
    status = run.wait_exit(timeout=10)
    check.expect(status == 0, "Cancel ended the process with status %s" % status)

    _check_portal_log(check, run)
    _check_ftp_log(check, run)
    shown = _check_reports(check, run)
    for shot, p in zip((result1, result2), shown):
        for row, key in (("DL", "DL_FTP_speed"), ("UL", "UL_FTP_speed")):
            want = display_rule(float(p.get(key, "0")))
            got = read_figure(shot, row)
            check.expect(tuple(got) == tuple(want), "%s shown %s, reported %s" % (row, got, want))


# Scenarios kept in a file of their own; imported last so they register here.
import scenarios_more  # noqa: E402,F401
