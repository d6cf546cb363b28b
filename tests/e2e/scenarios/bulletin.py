"""The bulletin: a portal that sends one puts its screen between the
agreement and the test."""
import urllib.parse

from velmar_e2e import (ANIM_LOADING, SHORT_A2, a1_values, log, rgb_of, scenario, screen_of,
                        targets)

# Neither ";" nor "=": they would split the portal's pairs.
BULLETIN = ("Bulletin of the stand-in portal: maintenance tonight from 23:00, "
            "the test servers stay up.")
# The text box of the agreement and the bulletin.
MEMO = (17, 56, 490, 280)


def memo_pixels(shot):
    x, y, w, h = MEMO
    return rgb_of(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"], w, h)


@scenario("bulletin", timeout=240, rate="100mbit",
          pretest_values=a1_values(announcement=urllib.parse.quote(BULLETIN)) + SHORT_A2)
def bulletin(run, check):
    """Agreement, Next: the bulletin screen with the portal's text instead of
    the agreement's, and no test yet; Next there starts the test."""
    run.start_program()
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=30)
    run.find_window()
    agreement = run.shot("agreement", masks=[ANIM_LOADING])
    check.expect(screen_of(agreement) == "agreement", "the agreement screen: %s"
                 % screen_of(agreement))
    n = len(run.trace.lines)
    run.click("Next")
    shot = None
    for _ in range(20):
        shot = run.shot("bulletin", masks=[ANIM_LOADING], settle=0.3, timeout=3)
        if screen_of(shot) == "bulletin":
            break
    check.expect(screen_of(shot) == "bulletin", "Next on the agreement: the bulletin screen (%s)"
                 % screen_of(shot))
    a, b = memo_pixels(agreement), memo_pixels(shot)
    check.expect(a is not None and b is not None and a != b,
                 "the text box shows another text than the agreement")
    check.expect(b is not None and max(b) - min(b) > 64, "the text box holds text")
    check.expect(not any("vStateTest" in l for l in run.trace.lines[n:]),
                 "no test while the bulletin is up")
    check.expect("/app/get_content2.aspx" not in targets(run),
                 "no test parameters asked while the bulletin is up")
    run.click("Next")
    run.wait_trace(r"vStateTest", timeout=20, start=n)
    run.wait_trace(r"\[OnUpdateProgress\]mode:2", timeout=30, start=n)
    log("the test began after the bulletin")
    run.close_window()
    status = run.wait_exit(timeout=15)
    log("exit status after the close: %d" % status)
