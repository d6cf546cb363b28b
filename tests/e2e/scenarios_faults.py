"""End-to-end scenarios of FTP faults in a real run (the data connection cut
mid-pass, a server that stops answering, no IPv4 FTP connection), of the
automatic mode's screens seen from outside, and of the alarm screen on a
repeated run. Registered with the same @scenario as scenarios.py;
scenarios_more.py imports this file last so the driver sees them."""
import os
import shutil
import subprocess
import time

from velmar_e2e import (ANIM_LOADING, CLIENT_H, CLIENT_W, dashes_rule, display_rule, log,
                        read_figure, screen_of, screen_of_shot)
from scenarios import scenario
from scenarios_more import (AUTO_PARAMS, SHORT_A2, a1_values, agree, pairs_of, targets,
                            until_result)


def a2_values(**changes):
    """SHORT_A2 with some of its pairs changed."""
    head, body = SHORT_A2.rstrip("\n").split("=", 1)
    pairs = [p.split("=", 1) for p in body.split("%3B")]
    pairs = [(k, str(changes.pop(k, v))) for k, v in pairs] + \
        [(k, str(v)) for k, v in changes.items()]
    return head + "=" + "%3B".join("%s=%s" % kv for kv in pairs) + "\n"


PASS_START = ("[ftp_test]UpdateProgress[DL,0]", "[ftp_test]UpdateProgress[UL,0]")
PASS_OUTCOMES = {
    "[ftp_test] DL Success,": "success", "[ftp_test]UL success,": "success",
    "[ftp_test] DL failed,": "failed", "[ftp_test]UL failed,": "failed",
    "[ftp_test]ftp is not connected": "no connection",
}


def pass_spans(run):
    """Every FTP pass of the run from the trace: its direction, how it
    ended, the seconds from its start to its stop line and to its end (the
    next pass or the analysis screen, once the pass driver has returned)."""
    lines, times = list(run.trace.lines), list(run.trace.times)
    spans = []
    for i, line in enumerate(lines):
        if not any(s in line for s in PASS_START):
            continue
        span = {"dir": "DL" if "[DL,0]" in line else "UL", "outcome": None,
                "stop": None, "end": None, "success_ms": 0.0}
        for j in range(i + 1, len(lines)):
            text = lines[j]
            if "success time   (ms): " in text:
                span["success_ms"] = float(text.rsplit(" ", 1)[-1])
            if span["outcome"] is None:
                for key, outcome in PASS_OUTCOMES.items():
                    if key in text:
                        span["outcome"] = outcome
                        span["stop"] = times[j] - times[i]
            if any(s in text for s in PASS_START) or "[OnUpdateStatus]" in text:
                span["end"] = times[j] - times[i]
                break
        spans.append(span)
    return spans


def log_spans(spans):
    for s in spans:
        log("pass %s: %s, %.0f ms accepted, stop line after %s s, ended after %s s" % (
            s["dir"], s["outcome"], s["success_ms"],
            "%.1f" % s["stop"] if s["stop"] is not None else "-",
            "%.1f" % s["end"] if s["end"] is not None else "-"))


def expect_rows(check, shot, want):
    """want: row -> "dashes" or a speed in kbit/s."""
    for row, value in want.items():
        expected = dashes_rule(row) if value == "dashes" else display_rule(value)
        got = read_figure(shot, row)
        check.expect(tuple(got) == tuple(expected), "%s row shows %s, expected %s (%s)"
                     % (row, got, expected, value))


def reports_by_family(run, check, families):
    reps = run.reports()
    got = [pairs_of(r).get("User_IPversion") for r in reps]
    check.expect(got == list(families), "a report per family, in order: %s" % got)
    for r in reps:
        check.expect(r.get("auth") == "auth ok", "report accepted: %s %s"
                     % (r.get("auth"), r.get("why", "")))
    return {pairs_of(r).get("User_IPversion"): pairs_of(r) for r in reps}


def scripted_transfers(run, fam):
    """The scripted server's data ends of one family: (command, what, bytes)."""
    out = []
    last = {}
    for n, line in run.scripted_ftp_log(fam):
        if line.startswith(("RETR", "STOR")):
            last[n] = line.split(" ", 1)[0]
        elif line.startswith(("# data cut after", "# frozen after")):
            words = line.split()
            out.append((last.get(n, "?"), "cut" if words[1] == "data" else "frozen",
                        int(words[-2])))
    return out


# ------------------------------------------------------------ data cut

# Short passes, one session each way, on the scripted server.
FAULT_A2 = a2_values(url="ftp.velmar.example")


@scenario("ftpcut", rate="100mbit", pretest_values=FAULT_A2,
          scripted_ftp=["--scenario", "cut", "--cut-dl", "2.5", "--cut-ul", "2.5"])
def ftpcut(run, check):
    """The FTP server cuts the data connection 2.5 s into every pass (an
    abortive close and a 426 on the control connection). Each pass then runs
    out of fail time with less than 3 s of accepted samples: the download
    code 4, then the upload code 5, which is the code of the family. Both
    reports carry 5, the IPv4 figures are shown and both rows are dashes
    (the short failures cleared both figures), every pass within its bound."""
    agree(run, check)
    t0 = time.monotonic()
    until_result(run, check, timeout=90)
    took = time.monotonic() - t0
    check.expect(took < 60, "the result %.1f s after the agreement" % took)
    spans = pass_spans(run)
    log_spans(spans)
    check.expect([(s["dir"], s["outcome"]) for s in spans] == [("DL", "failed"), ("UL", "failed")] * 2,
                 "four passes, each ended by fail time: %s" % [(s["dir"], s["outcome"]) for s in spans])
    for s in spans:
        # Fail time above 4 s: about five one-second ticks, then the sessions' end.
        check.expect(s["end"] is not None and s["end"] < 12,
                     "%s pass ended %s s after its start" % (s["dir"], s["end"]))
        check.expect(s["success_ms"] < 3000, "%s pass: %.0f ms accepted, below 3000: code %s"
                     % (s["dir"], s["success_ms"], 4 if s["dir"] == "DL" else 5))
    for fam in ("v4", "v6"):
        cuts = scripted_transfers(run, fam)
        check.expect([(c[0], c[1]) for c in cuts] == [("RETR", "cut"), ("STOR", "cut")] and
                     all(c[2] > 0 for c in cuts),
                     "%s: data moved, then cut, each way: %s" % (fam, cuts))
    reps = reports_by_family(run, check, ["4", "6"])
    for fam, p in reps.items():
        check.expect(p.get("error_code") == "5", "IPv%s report: code %s (upload ended short)"
                     % (fam, p.get("error_code")))
    expect_rows(check, run.shots[-1]["path"], {"DL": "dashes", "UL": "dashes"})
    run.close_window()
    run.wait_exit(timeout=10)


# ------------------------------------------------------------ silent server

SILENT_A2 = a2_values(dl_duration=6)


@scenario("ftpsilent", rate="100mbit", pretest_values=SILENT_A2,
          scripted_ftp=["--scenario", "freeze", "--cut-dl", "5.3", "--cut-ul", "1.5"])
def ftpsilent(run, check):
    """The FTP server stops answering mid-pass: no more data, no reply, the
    connections left open. The download (6 s) has about 4 s of accepted
    samples by then and ends by fail time with code 7, its figure kept; the
    upload (4 s) stops after 1.5 s (what the socket buffers still take may
    count for another second) and ends with code 5. The QUIT at the end
    of each pass goes unanswered, and still every pass ends within seconds
    of its stop, not at the 60 s control deadline: the reports carry 5, the
    result shows the IPv4 download figure and upload dashes."""
    agree(run, check)
    t0 = time.monotonic()
    until_result(run, check, timeout=120)
    took = time.monotonic() - t0
    check.expect(took < 80, "the result %.1f s after the agreement" % took)
    spans = pass_spans(run)
    log_spans(spans)
    check.expect([(s["dir"], s["outcome"]) for s in spans] == [("DL", "failed"), ("UL", "failed")] * 2,
                 "four passes, each ended by fail time: %s" % [(s["dir"], s["outcome"]) for s in spans])
    for s in spans:
        limit = 16 if s["dir"] == "DL" else 12
        check.expect(s["end"] is not None and s["end"] < limit,
                     "%s pass ended %s s after its start (bound %d s)" % (s["dir"], s["end"], limit))
        if s["end"] is not None and s["stop"] is not None:
            check.expect(s["end"] - s["stop"] < 5, "%s pass: the silent server held it %.1f s "
                         "after its stop" % (s["dir"], s["end"] - s["stop"]))
        # Download: at least 3000 ms accepted, code 7 and its figure kept;
        # upload: below, code 5 and its figure cleared.
        if s["dir"] == "DL":
            check.expect(3000 <= s["success_ms"] <= 6000, "DL pass: %.0f ms accepted: code 7"
                         % s["success_ms"])
        else:
            check.expect(s["success_ms"] < 3000, "UL pass: %.0f ms accepted: code 5"
                         % s["success_ms"])
    for fam in ("v4", "v6"):
        frozen = scripted_transfers(run, fam)
        check.expect([(c[0], c[1]) for c in frozen] == [("RETR", "frozen"), ("STOR", "frozen")]
                     and all(c[2] > 0 for c in frozen),
                     "%s: data moved, then the server went silent: %s" % (fam, frozen))
        lines = [l for _n, l in run.scripted_ftp_log(fam)]
        check.expect(sum(1 for l in lines if l.startswith("QUIT") and l.endswith("# unanswered")) == 2,
                     "%s: each session's QUIT went unanswered" % fam)
        check.expect(sum(1 for l in lines if l == "# client closed") == 2,
                     "%s: the client closed both control connections" % fam)
    reps = reports_by_family(run, check, ["4", "6"])
    for fam, p in reps.items():
        check.expect(p.get("error_code") == "5", "IPv%s report: code %s (upload ended short)"
                     % (fam, p.get("error_code")))
    dl = float(reps.get("4", {}).get("DL_FTP_speed") or 0)
    check.expect(dl > 1000, "IPv4 download figure from the samples before the silence: %.0f" % dl)
    expect_rows(check, run.shots[-1]["path"], {"DL": dl, "UL": "dashes"})
    run.close_window()
    run.wait_exit(timeout=10)


# ------------------------------------------------------------ no IPv4 FTP

@scenario("v4noftp", rate="100mbit", pretest_values=SHORT_A2,
          vsftpd_conf="listen_address6=fd18:140::2\n")
def v4noftp(run, check):
    """Both families, but vsftpd listens on the provider's IPv6 address only,
    so the IPv4 FTP address refuses: the IPv4 download finds no connection
    within the 10 s wait (code 2, no upload pass), the IPv6 passes run, the
    IPv4 report says 2 and the result screen shows the IPv6 figures."""
    agree(run, check)
    until_result(run, check, timeout=90)
    spans = pass_spans(run)
    log_spans(spans)
    check.expect([(s["dir"], s["outcome"]) for s in spans] ==
                 [("DL", "no connection"), ("DL", "success"), ("UL", "success")],
                 "IPv4: one pass without connection; IPv6: both passes: %s"
                 % [(s["dir"], s["outcome"]) for s in spans])
    if spans and spans[0]["end"] is not None:
        check.expect(9.5 < spans[0]["end"] < 14, "the IPv4 pass ended %.1f s after its start "
                     "(the 10 s connection wait)" % spans[0]["end"])
    check.expect(any("Connect error" in l for l in run.trace.lines), "the IPv4 connect refused")
    fams = sorted({e[1] for e in run.ftp_events() if e[0] == "OK LOGIN"})
    check.expect(fams == [run.c6], "FTP logins over IPv6 only: %s" % fams)
    reps = reports_by_family(run, check, ["4", "6"])
    p4, p6 = reps.get("4", {}), reps.get("6", {})
    check.expect(p4.get("error_code") == "2", "IPv4 report: code %s" % p4.get("error_code"))
    check.expect(p6.get("error_code") == "0", "IPv6 report: code %s" % p6.get("error_code"))
    dl, ul = float(p6.get("DL_FTP_speed") or 0), float(p6.get("UL_FTP_speed") or 0)
    check.expect(dl > 1000 and ul > 1000, "IPv6 figures measured: %.0f, %.0f" % (dl, ul))
    expect_rows(check, run.shots[-1]["path"], {"DL": dl, "UL": ul})
    run.close_window()
    run.wait_exit(timeout=10)


# ------------------------------------------------------------ automatic mode's screens

# The analysis screen between the families lasts while the initialisation
# pair is answered: a late reply keeps it up long enough to be seen.
AUTO_PORTAL = "/initialize_vspdf.aspx body=1 delay_ms=2500\n"
PROGRESS = ("progress-config", "progress-download", "progress-download-end", "progress-upload",
            "progress-upload-end")


def screen_of_pixels(data, hint=None, limit=6.0):
    """screen_of for a grabbed window (raw RGB), the screen of `hint` tried
    first: a frame mostly shows the screen of the one before it."""
    return screen_of_shot((CLIENT_W, CLIENT_H, data), hint=hint, limit=limit)


def save_png(data, path):
    subprocess.run(["convert", "-size", "%dx%d" % (CLIENT_W, CLIENT_H), "-depth", "8",
                    "rgb:-", path], input=data, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def collapse(names):
    out = []
    for n in names:
        if n is not None and (not out or out[-1] != n):
            out.append(n)
    return out


@scenario("autostates", rate="100mbit", param_file=AUTO_PARAMS, portal_script=AUTO_PORTAL)
def autostates(run, check):
    """The automatic mode's screens, watched from outside by screenshots as
    often as they can be taken: connecting (11), progress (5), analysis
    (12), progress (5), analysis (12), result (6). The connecting screen and
    the last analysis screen last only as long as the program needs to go
    on (no exchange holds them), so they may be missed; every other screen
    must be seen, in this order, and nothing else."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    run.find_window()
    names = []
    last = hint = None
    deadline = time.monotonic() + 90
    done_at = None
    while time.monotonic() < deadline:
        data = run.grab()
        if data is not None:
            name = screen_of_pixels(data, hint)
            hint = name or hint
            names.append("progress" if name in PROGRESS else name)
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


# ------------------------------------------------------------ the alarm on every run

def until_screen(run, name, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shot = run.shot(name, masks=[ANIM_LOADING], settle=0.3, timeout=3)
        if screen_of(shot) == name:
            return True
    return False


@scenario("alarmrepeat", rate="100mbit",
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
