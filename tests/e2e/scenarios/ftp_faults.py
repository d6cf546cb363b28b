"""FTP faults in a real run: the login refused, the data connection cut
mid-pass, a server that stops answering, no IPv4 FTP connection."""
import time

from velmar_e2e import (SHORT_A2, a2_values, agree, expect_rows, log_spans, pairs_of,
                        pass_spans, reports_by_family, scenario, until_result)


@scenario("ftplogin", timeout=480, rate="100mbit",
          pretest_values=SHORT_A2.replace("{ftp_user}", "nobody").replace("{ftp_pass}", "wrong"))
def ftplogin(run, check):
    """The FTP server refuses the login. The control connection counts as
    connected, so every pass runs out of fail time without an accepted
    second: the run still reaches the result screen, each family reports the
    upload-ended-short code 5, within about the passes' durations and their
    10 s each of waiting for a first byte."""
    agree(run, check)
    t0 = time.monotonic()
    until_result(run, check, timeout=150)
    took = time.monotonic() - t0
    check.expect(took < 90, "the result %.1f s after the agreement" % took)
    events = run.ftp_events()
    check.expect(not [e for e in events if e[0] == "OK LOGIN"], "no login accepted")
    check.expect(any(e[0] == "FAIL LOGIN" for e in events), "vsftpd refused logins: %s"
                 % sorted({e[0] for e in events}))
    reps = run.reports()
    check.expect(len(reps) == 2, "a report per family: %d" % len(reps))
    for r in reps:
        p = pairs_of(r)
        check.expect(p.get("error_code") == "5", "IPv%s report says upload short: code %s"
                     % (p.get("User_IPversion"), p.get("error_code")))
        check.expect(float(p.get("DL_FTP_speed") or 0) == 0, "no download figure")
    run.close_window()
    run.wait_exit(timeout=10)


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


@scenario("ftpcut", timeout=300, rate="100mbit", pretest_values=FAULT_A2,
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


@scenario("ftpsilent", timeout=360, rate="100mbit", pretest_values=SILENT_A2,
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

@scenario("v4noftp", timeout=300, rate="100mbit", pretest_values=SHORT_A2,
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
