"""The alarm screen of a newer version on every run: the repeat from the
result screen and a second start."""
import shutil
import time

from velmar_e2e import SHORT_A2, a1_values, log, scenario, targets, until_result, until_screen


# ------------------------------------------------------------ the alarm on every run


@scenario("alarmrepeat", timeout=300, rate="100mbit",
          pretest_values=a1_values(ver_server="99.0", ver_min="0.1") + SHORT_A2,
          host_families={"ip.velmar.example": "v4"})
def alarmrepeat(run, check):
    """A newer version exists: the alarm screen comes on every run. First
    run: alarm, Previous, agreement, Next, the test (IPv4 only), result;
    Next repeats the run: the alarm screen again. The program started a
    second time with the same home and working directory: the alarm screen
    once more; Cancel there ends it."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    check.expect(until_screen(run, "version-alarm"), "first run: the alarm screen")
    run.click("Previous")
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=10)
    check.expect(until_screen(run, "agreement", timeout=5), "Previous: the agreement screen")
    run.click("Next")
    run.wait_trace(r"vStateTest", timeout=10)
    until_result(run, check, timeout=60)
    n = len(run.trace.lines)
    t0 = time.monotonic()
    run.click("Next")
    run.wait_trace(r"after loading background", timeout=20, start=n)
    check.expect(until_screen(run, "version-alarm"), "repeated run: the alarm screen again, "
                 "%.1f s after Next" % (time.monotonic() - t0))
    check.expect(not any("vStateTest" in l for l in run.trace.lines[n:]),
                 "the repeated run waits on the alarm screen")
    run.close_window()
    run.wait_exit(timeout=10)
    first_trace = run.trace
    shutil.copy(run.out("program.stderr"), run.out("program-1.stderr"))
    version_checks = targets(run).count("/app/get_testid2.aspx")
    check.expect(version_checks == 2, "a version check per run: %d" % version_checks)

    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    check.expect(until_screen(run, "version-alarm"), "second start: the alarm screen")
    run.click("Cancel")
    status = run.wait_exit(timeout=10)
    check.expect(status == 0, "Cancel on the alarm screen ended the program: status %d" % status)
    check.expect(targets(run).count("/app/get_testid2.aspx") == 3, "the second start asked again")
    check.expect(not run.browser_opened(), "nothing opened: %s" % run.browser_opened())
    log("first start: %d trace lines; second: %d" % (len(first_trace.lines), len(run.trace.lines)))
