"""Steps and readings that several scenarios share: agreeing and waiting
for the result, the trace's progress and passes, the portal's and FTP
servers' records read back, the result rows compared."""
import re
import time

from .base import log
from .screens import ANIM_LOADING, dashes_rule, display_rule, read_figure, screen_of

PROGRESS = ("progress-config", "progress-download", "progress-download-end", "progress-upload",
            "progress-upload-end")


def agree(run, check):
    """Start, the agreement, Next: the test begins."""
    run.start_program()
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=30)
    run.find_window()
    run.shot("agreement", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "agreement", "the agreement screen is shown")
    run.click("Next")
    run.wait_trace(r"vStateTest", timeout=10)


def until_result(run, check, timeout):
    """Waits for the result of the run and takes its screenshot."""
    run.wait_trace(r"bReportOK is", timeout=timeout)
    time.sleep(0.5)
    run.shot("result", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "result", "the result screen: %s" % run.screens())


def until_screen(run, name, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shot = run.shot(name, masks=[ANIM_LOADING], settle=0.3, timeout=3)
        if screen_of(shot) == name:
            return True
    return False


def progress_positions(run):
    rx = re.compile(r"\[OnUpdateProgress\]mode:\d+, position:(\d+)")
    return [int(m.group(1)) for m in (rx.search(l) for l in run.trace.lines) if m]


def targets(run):
    return [r.get("target", "").split("?", 1)[0] for r in run.portal_requests()]


def logins(run):
    return [e for e in run.ftp_events() if e[0] == "OK LOGIN"]


def no_ftp_login(run, check):
    found = [e for e in run.ftp_events() if e[0].endswith("LOGIN")]
    check.expect(not found, "no FTP login: %s" % found)


def pairs_of(report):
    p = report.get("pairs", [])
    return dict(p) if isinstance(p, list) else dict(p or {})


def reports_by_family(run, check, families):
    reps = run.reports()
    got = [pairs_of(r).get("User_IPversion") for r in reps]
    check.expect(got == list(families), "a report per family, in order: %s" % got)
    for r in reps:
        check.expect(r.get("auth") == "auth ok", "report accepted: %s %s"
                     % (r.get("auth"), r.get("why", "")))
    return {pairs_of(r).get("User_IPversion"): pairs_of(r) for r in reps}


def figure_kbps(shot, row):
    """A result row as kbit/s, None when it does not read as a figure."""
    digits, unit = read_figure(shot, row)
    try:
        value = float(digits[:4].strip() + "." + digits[4:])
    except ValueError:
        return None
    scale = {"kbps": 1.0, "mbps": 1000.0, "gbps": 1e6}.get(unit.lower())
    return value * scale if scale else None


def expect_rows(check, shot, want):
    """want: row -> "dashes" or a speed in kbit/s."""
    for row, value in want.items():
        expected = dashes_rule(row) if value == "dashes" else display_rule(value)
        got = read_figure(shot, row)
        check.expect(tuple(got) == tuple(expected), "%s row shows %s, expected %s (%s)"
                     % (row, got, expected, value))


PASS_START = ("[ftp_test]UpdateProgress[DL,0]", "[ftp_test]UpdateProgress[UL,0]")
PASS_OUTCOMES = {
    "[ftp_test] DL Success,": "success", "[ftp_test]UL success,": "success",
    "[ftp_test] DL failed,": "failed", "[ftp_test]UL failed,": "failed",
    "[ftp_test]ftp is not connected": "no connection",
}


def pass_spans(run):
    """Every FTP pass of the run from the trace: its direction, how it
    ended, the seconds from its start to its stop line and to its end (the
    next pass or the analysis screen, once the pass driver has returned),
    and for a download its accepted samples (its last list, kbit/s)."""
    lines, times = list(run.trace.lines), list(run.trace.times)
    spans = []
    for i, line in enumerate(lines):
        if not any(s in line for s in PASS_START):
            continue
        span = {"dir": "DL" if "[DL,0]" in line else "UL", "outcome": None,
                "stop": None, "end": None, "success_ms": 0.0, "samples": []}
        for j in range(i + 1, len(lines)):
            text = lines[j]
            if "DLSpeedInterval: " in text:
                span["samples"] = [float(v) for v in text.split("DLSpeedInterval: ", 1)[1]
                                   .split(",") if v.strip()]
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


def ended_short(span):
    """Whether a pass failed with under 3 s accepted: its row shows dashes."""
    return span["outcome"] == "failed" and span["success_ms"] < 3000


def row_wants(run, dl, ul):
    """What the result rows must show for figures `dl` and `ul` (kbit/s):
    a figure, or dashes where the trace says the row's last pass ended
    short (failed with under 3 s accepted). On a machine loaded past its
    processors a starved reader can lose a pass its seconds that way."""
    want = {"DL": dl, "UL": ul}
    for s in pass_spans(run):
        if ended_short(s):
            want[s["dir"]] = "dashes"
            log("pass %s ended short (%.0f ms accepted): its row shows dashes"
                % (s["dir"], s["success_ms"]))
        elif s["outcome"] is not None:
            want[s["dir"]] = dl if s["dir"] == "DL" else ul
    return want


def log_spans(spans):
    for s in spans:
        log("pass %s: %s, %.0f ms accepted, stop line after %s s, ended after %s s" % (
            s["dir"], s["outcome"], s["success_ms"],
            "%.1f" % s["stop"] if s["stop"] is not None else "-",
            "%.1f" % s["end"] if s["end"] is not None else "-"))


def collapse(names):
    out = []
    for n in names:
        if n is not None and (not out or out[-1] != n):
            out.append(n)
    return out
