"""A portal that answers nothing but the WAN look-ups: the built-in
agreement and the fall-back parameters."""
import time

from velmar_e2e import agree, logins, scenario, until_result


@scenario("noportal", timeout=480, rate="100mbit", ftp_login=("qzv", "qzv"),
          portal_script="/app/get_ip.aspx scramble=wan_ipv4=198.18.140.1%3Bwan_ipv6=fd18:140::1\n"
                        "* close=before\n")
def noportal(run, check):
    """The portal answers nothing but the WAN lookups: the built-in
    agreement, the fall-back parameters on the fall-back FTP host and login,
    passes of the fall-back durations, no report accepted."""
    agree(run, check)
    t0 = time.monotonic()
    # Two families of a 10 s download and a 15 s upload each, and set-up.
    until_result(run, check, timeout=120)
    took = time.monotonic() - t0
    check.expect(any("Default Test" in l for l in run.trace.lines), "the fall-back parameters")
    check.expect(45 < took < 110, "the fall-back passes took %.1f s" % took)
    got = logins(run)
    fams = {e[1] for e in got}
    check.expect({run.c4, run.c6} <= fams, "FTP logins from both families: %s" % sorted(fams))
    # The fall-back's three download sessions in each family.
    for addr in (run.c4, run.c6):
        dl = [e for e in run.ftp_events() if e[1] == addr and e[0].endswith("DOWNLOAD")]
        check.expect(len(dl) == 3, "three download sessions from %s: %d" % (addr, len(dl)))
    check.expect(not [r for r in run.reports() if r.get("auth") == "auth ok"],
                 "no report accepted: %s" % run.reports())
    run.close_window()
    run.wait_exit(timeout=10)
