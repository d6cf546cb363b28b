"""The ways a run ends early: no WAN address, no test permission, a version
below the minimum or above the current one."""
import time

from velmar_e2e import (ANIM_LOADING, a1_values, agree, answer_box, log, no_ftp_login,
                        progress_positions, scenario, targets)


@scenario("nowan", timeout=240, rate="50mbit", portal_script="/app/get_ip.aspx close=before\n",
          pretest_values="")
def nowan(run, check):
    """Both WAN lookups fail: error exit 7 after the progress 90, its box,
    status 7, no FTP login."""
    agree(run, check)
    t0 = time.monotonic()
    title = answer_box(run, "box-7", timeout=30)
    check.expect(bool(title), "the box of error exit 7 is shown: %r" % title)
    status = run.wait_exit(timeout=10)
    check.expect(status == 7, "the process ends with status 7 (%d)" % status)
    pos = progress_positions(run)
    check.expect(pos and pos[-1] == 90, "the last progress value is 90: %s" % pos)
    check.expect(time.monotonic() - t0 < 30, "ended %.1f s after the agreement" %
                 (time.monotonic() - t0))
    t = targets(run)
    check.expect(t.count("/app/get_ip.aspx") == 2, "both WAN lookups asked: %s" % t)
    no_ftp_login(run, check)
    check.expect(not run.reports(), "no report sent")


@scenario("nopermission", timeout=240, rate="50mbit", pretest_values="a2.mode=refuse\n")
def nopermission(run, check):
    """No test permission: error exit 10 after 50, no initialisation request,
    no FTP login, status 10."""
    agree(run, check)
    title = answer_box(run, "box-10", timeout=30)
    check.expect(bool(title), "the box of error exit 10 is shown: %r" % title)
    status = run.wait_exit(timeout=10)
    check.expect(status == 10, "the process ends with status 10 (%d)" % status)
    pos = progress_positions(run)
    check.expect(pos and pos[-1] == 50, "the last progress value is 50: %s" % pos)
    t = targets(run)
    check.expect("/app/get_content2.aspx" in t, "the test parameters were asked: %s" % t)
    check.expect(not any(x.startswith("/initialize") for x in t),
                 "no initialisation request: %s" % t)
    no_ftp_login(run, check)


@scenario("verfail", timeout=240, rate="50mbit",
          pretest_values=a1_values(ver_server="99.0", ver_min="99.0"))
def verfail(run, check):
    """A version below the minimum: the version-failure screen; Next opens
    the download address and the program ends."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if run.screens() and run.screens()[-1] == "version-failure":
            break
        run.shot("version-failure", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "version-failure", "the version-failure screen: %s"
                 % run.screens())
    run.click("Next")
    status = run.wait_exit(timeout=10)
    log("exit status %d" % status)
    opened = run.browser_opened()
    check.expect(opened == ["http://www.velmar.example/new"], "the download address opened: %s"
                 % opened)
    check.expect("/app/get_content2.aspx" not in targets(run), "no test parameters asked")


@scenario("veralarm", timeout=240, rate="50mbit",
          pretest_values=a1_values(ver_server="99.0", ver_min="0.1"))
def veralarm(run, check):
    """A newer version: the alarm screen; Previous goes on to the agreement,
    the copyright screen and back."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if run.screens() and run.screens()[-1] == "version-alarm":
            break
        run.shot("version-alarm", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "version-alarm", "the alarm screen: %s" % run.screens())
    run.click("Previous")
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=10)
    run.shot("agreement", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "agreement", "Previous leads to the agreement")
    n = len(run.trace.lines)
    run.click("Copyright")
    time.sleep(1)
    run.shot("copyright", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] != "agreement", "the copyright screen replaced the agreement")
    # Its way back is the Cancel place, showing "previous".
    run.click("Cancel")
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=10, start=n)
    run.shot("agreement", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "agreement", "back on the agreement: %s" % run.screens())
    check.expect(not run.browser_opened(), "nothing opened")
    run.close_window()
    run.wait_exit(timeout=10)
