"""Machines that reach the provider over one family only: the web host
resolves for IPv4 only, or the machine has only an IPv6 WAN address."""
from velmar_e2e import (SHORT_A2, agree, expect_rows, logins, pairs_of, row_wants, scenario,
                        until_result)


@scenario("onefamily", timeout=360, rate="100mbit", pretest_values=SHORT_A2,
          host_families={"ip.velmar.example": "v4"})
def onefamily(run, check):
    """The web host resolves for IPv4 only: one family, one report without
    Test_Seq."""
    agree(run, check)
    until_result(run, check, timeout=60)
    reps = run.reports()
    check.expect(len(reps) == 1, "one report: %d" % len(reps))
    if reps:
        p = pairs_of(reps[0])
        check.expect("Test_Seq" not in p, "no Test_Seq in the report: %s" % sorted(p))
        check.expect(p.get("User_IPversion") == "4", "the IPv4 report: %s" % p.get("User_IPversion"))
        check.expect(float(p.get("DL_FTP_speed") or 0) > 1000,
                     "a measured download figure: %s" % p.get("DL_FTP_speed"))
    fams = {e[1] for e in logins(run)}
    check.expect(fams == {run.c4}, "FTP logins from IPv4 only: %s" % sorted(fams))
    run.close_window()
    run.wait_exit(timeout=10)


@scenario("v6only", timeout=360, rate="100mbit", pretest_values=SHORT_A2,
          host_families={"ip.velmar.example": "v6"})
def v6only(run, check):
    """The machine has only an IPv6 WAN address (the web host answers over
    IPv6 alone, so the IPv4 look-up finds none): one family, IPv6, its
    report without Test_Seq and the result screen with its figures."""
    agree(run, check)
    until_result(run, check, timeout=60)
    wan = [r for r in run.portal_requests() if r.get("target", "").startswith("/app/get_ip.aspx")]
    check.expect(wan and all(r.get("peer", "").startswith("[") for r in wan),
                 "WAN look-ups over IPv6 only: %s" % [r.get("peer") for r in wan])
    reps = run.reports()
    check.expect(len(reps) == 1, "one report: %d" % len(reps))
    if reps:
        p = pairs_of(reps[0])
        check.expect("Test_Seq" not in p, "no Test_Seq in the report: %s" % sorted(p))
        check.expect(p.get("User_IPversion") == "6", "the IPv6 report: %s"
                     % p.get("User_IPversion"))
        check.expect(p.get("User_wanip") == run.c6, "the IPv6 WAN address reported: %s"
                     % p.get("User_wanip"))
        dl, ul = float(p.get("DL_FTP_speed") or 0), float(p.get("UL_FTP_speed") or 0)
        check.expect(dl > 1000, "a measured download figure: %s" % p.get("DL_FTP_speed"))
        expect_rows(check, run.shots[-1]["path"], row_wants(run, dl, ul))
    fams = {e[1] for e in logins(run)}
    check.expect(fams == {run.c6}, "FTP logins from IPv6 only: %s" % sorted(fams))
    run.close_window()
    run.wait_exit(timeout=10)
