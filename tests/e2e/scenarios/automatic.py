"""The automatic mode from a parameter file: its result and figures, and
its screens watched from outside."""
import os
import subprocess
import time

from velmar_e2e import (ANIM_LOADING, AUTO_PARAMS, CLIENT_H, CLIENT_W, PROGRESS, collapse,
                        ended_short, figure_kbps, log, logins, pass_spans, preload_screen_marks,
                        scenario, screen_of_shot, targets)


@scenario("autotest", timeout=360, rate="100mbit", param_file=AUTO_PARAMS)
def autotest(run, check):
    """The automatic mode from a parameter file in the working directory:
    no click, no portal exchange but the initialisation pair between the
    families (the passes' own keep-track requests aside), the result screen
    with the figures the trace's samples average to."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    run.wait_trace(r"bReportOK is", timeout=90)
    time.sleep(0.5)
    shot = run.shot("result", masks=[ANIM_LOADING])
    check.expect(run.screens() == ["result"], "no screen but the result: %s" % run.screens())
    t = [x for x in targets(run) if x != "/keeptrack.aspx"]
    check.expect(t == ["/initialize.aspx", "/initialize_vspdf.aspx"],
                 "only the initialisation pair: %s" % t)
    check.expect(not run.reports(), "no report")
    fams = {e[1] for e in logins(run)}
    check.expect(fams == {run.c4, run.c6}, "both families tested: %s" % sorted(fams))
    # The screen shows the IPv4 family's figures unless that family's last
    # pass found no connection or ended short and IPv6 ran; the two
    # families' figures differ by any slow second. A family's passes start
    # with its download.
    families = []
    for span in pass_spans(run):
        if span["dir"] == "DL" or not families:
            families.append([])
        families[-1].append(span)
    values = []
    if families:
        last4 = families[0][-1]
        shown_family = families[-1] if (last4["outcome"] == "no connection"
                                        or ended_short(last4)) else families[0]
        values = next((s["samples"] for s in shown_family if s["dir"] == "DL"), [])
    shown = figure_kbps(shot, "DL")
    if values and shown:
        mean = sum(values) / len(values)
        check.expect(abs(shown - mean) < 0.05 * mean,
                     "download shown %.0f kbps, the samples average %.0f" % (shown, mean))
    else:
        check.expect(False, "a download figure shown (%s) and sampled (%d)" % (shown, len(values)))
    check.expect(figure_kbps(shot, "UL") is not None, "an upload figure shown")
    run.close_window()
    run.wait_exit(timeout=15)


# ------------------------------------------------------------ automatic mode's screens

# The analysis screen between the families lasts while the initialisation
# pair is answered: a late reply, held until the watcher has seen the
# screen, keeps it up however slowly the screenshots come.
AUTO_PORTAL = "/initialize_vspdf.aspx body=1 delay_ms=2500 {hold:init}\n"


def screen_of_pixels(data, hint=None, limit=6.0):
    """screen_of for a grabbed window (raw RGB), the screen of `hint` tried
    first: a frame mostly shows the screen of the one before it."""
    return screen_of_shot((CLIENT_W, CLIENT_H, data), hint=hint, limit=limit)


def save_png(data, path):
    subprocess.run(["convert", "-size", "%dx%d" % (CLIENT_W, CLIENT_H), "-depth", "8",
                    "rgb:-", path], input=data, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


@scenario("autostates", timeout=300, rate="100mbit", param_file=AUTO_PARAMS, portal_script=AUTO_PORTAL)
def autostates(run, check):
    """The automatic mode's screens, watched from outside by screenshots as
    often as they can be taken: connecting (11), progress (5), analysis
    (12), progress (5), analysis (12), result (6). The connecting screen and
    the last analysis screen last only as long as the program needs to go
    on (no exchange holds them), so they may be missed; every other screen
    must be seen, in this order, and nothing else."""
    preload_screen_marks()
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    names = []
    last = hint = None
    deadline = time.monotonic() + 90
    done_at = None
    released = False
    while time.monotonic() < deadline:
        data = run.grab()
        if data is not None:
            name = screen_of_pixels(data, hint)
            hint = name or hint
            names.append("progress" if name in PROGRESS else name)
            if name == "analysis" and not released:
                run.release("init")
                released = True
            if name is not None and names[-1] != last:
                # The first frame of each screen stays, for the contact sheet.
                path = os.path.join(run.results, "screens", "%02d-%s.png"
                                    % (len(run.shots) + 1, names[-1]))
                save_png(data, path)
                run.shots.append({"name": names[-1], "path": path, "settled": False})
                last = names[-1]
        if done_at is None and any("bReportOK is" in l for l in run.trace.lines):
            done_at = time.monotonic()
        if done_at is not None and time.monotonic() - done_at > 1.5:
            break
    check.expect(done_at is not None, "the run reached its result")
    seen = collapse(names)
    log("%d screenshots (%d not known); screens in order: %s"
        % (len(names), names.count(None), seen))
    full = ["connecting", "progress", "analysis", "progress", "analysis", "result"]
    allowed = [full, full[1:], full[:4] + full[5:], full[1:4] + full[5:]]
    check.expect(seen in allowed, "the screens of states (11,) 5, 12, 5, (12,) 6: %s" % seen)
    log("connecting screen caught: %s; last analysis screen caught: %s"
        % (seen[:1] == ["connecting"], seen.count("analysis") == 2))
    t = [x for x in targets(run) if x != "/keeptrack.aspx"]
    check.expect(t == ["/initialize.aspx", "/initialize_vspdf.aspx"],
                 "only the initialisation pair: %s" % t)
    run.close_window()
    run.wait_exit(timeout=15)
