"""Whole runs: the connecting screen and the window closed; the first run
over both families and its repeat, screen by screen, with the requests,
transfers, reports and figures they make."""
import time

from velmar_e2e import (ANIM_LOADING, ANIM_TESTING, E2E_WHOIS, PROGRESS, RESULT_URL, RIG_A2,
                        TRACKING, display_rule, expect_picture, log, preload_screen_marks,
                        read_figure, scenario, screen_of)


# A portal that accepts and never answers keeps the program on its
# connecting screen for as long as the version check waits.
SILENT_PORTAL = "* silent=1\n"


@scenario("connecting", timeout=240, rate="50mbit", portal_script=SILENT_PORTAL)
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


# Late replies keep each screen up long enough to be looked at: the
# connecting screen during the version check, the analysis screens during
# the initialisation pair and the report (the program discards the
# initialisation reply). The version reply is also held until the driver has
# its screenshot of the connecting screen, and the report reply until it has
# the analysis screen's, however slow the machine.
SLOW_PORTAL = ("/app/get_testid2.aspx handler=1 delay_ms=1500 {hold:version}\n"
               "/initialize_vspdf.aspx body=1 delay_ms=1500\n"
               "/app/report.aspx handler=1 delay_ms=1200 {hold:report}\n")
E2E_RATE_KBPS = 50000


def _shoot_run(run, check, start, repeat):
    """Follows one run from its connecting screen to its result screen by the
    main thread's trace lines, a screenshot per screen; returns the trace
    index after the run and the result screenshot."""
    run.shot("connecting", masks=[ANIM_LOADING], settle=0.2)
    run.release("version")
    if not repeat:
        start = run.wait_trace(r"\[OnStateAnnounce\] Main thread", timeout=30, start=start)
        run.shot("agreement", settle=0.3)
        run.click("Next")
    start = run.wait_trace(r": vStateTest$", timeout=30, start=start)
    # The progress screen changes every second and lasts the passes: its
    # shot is the first frame that shows it.
    run.shot("progress", masks=[ANIM_LOADING, ANIM_TESTING], screens=PROGRESS)
    for family in ("v4", "v6"):
        start = run.wait_trace(r"\[OnUpdateStatus\] Main thread", timeout=60, start=start + 1)
        run.shot("analysis-" + family, masks=[ANIM_LOADING, ANIM_TESTING], settle=0.0, timeout=1)
        run.release("report")
        if family == "v4":
            start = run.wait_trace(r"\[OnUpdateProgress\]mode:[01]", timeout=30, start=start)
            run.shot("progress", masks=[ANIM_LOADING, ANIM_TESTING], screens=PROGRESS)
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
    # The stop tick ends an upload by closing its data connection, which
    # vsftpd logs as a failed upload with the bytes it received.
    stored = sum(n for w, _c, _p, n in events if w in ("OK UPLOAD", "FAIL UPLOAD"))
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


@scenario("both_families", timeout=600, rate="50mbit", portal_script=SLOW_PORTAL,
          whois_script=E2E_WHOIS, pretest_values=RIG_A2,
          extra_hosts=["ftp.velmar.example", "whois.velmar.example"])
def both_families(run, check):
    """The first run over both families, then the repeat run from the result
    screen; Report opens the result address, Cancel ends the process."""
    # The progress shots compare frames with every screen's marks: decoded
    # now, not in the seconds the first progress screen is up.
    preload_screen_marks()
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
