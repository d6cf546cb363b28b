"""The harness itself: the provider as the program will meet it, and the
run the teardown test stops from outside."""
from velmar_e2e import scenario


@scenario("provider", timeout=240, rate="40mbit", whois_script="answer=netname:%20VELMAR-E2E%0D%0A\n",
          extra_hosts=["v4only.velmar.example", "v6only.velmar.example"],
          host_families={"v4only.velmar.example": "v4", "v6only.velmar.example": "v6"})
def provider(run, check):
    """The harness itself, without the program: every built-in name resolves
    to the provider over both families, and the portal, WHOIS and vsftpd
    answer there, at the shaper's rate, seen from the client's addresses."""
    r = run.probe_from_client()
    for name in run.hosts:
        check.expect(r["resolve"].get(name) == sorted(run.hosts[name]),
                     "%s resolves to the provider: %s" % (name, r["resolve"].get(name)))
    for fam in ("v4", "v6"):
        http = r["http"][fam]
        check.expect(isinstance(http, list) and http[0] == 200, "portal on 80 %s: %s" % (fam, http))
        check.expect(r["whois"][fam] == len("netname: VELMAR-E2E\r\n"),
                     "WHOIS on 43 %s: %s bytes" % (fam, r["whois"][fam]))
        ftp = r["ftp"][fam]
        ok = isinstance(ftp, dict) and ftp["bytes"] >= (8 << 20)
        check.expect(ok, "vsftpd RETR and STOR %s: %s" % (fam, ftp))
        if ok:
            # 40 Mbit/s, with the burst of 512 kB on top of the first bytes.
            check.expect(20 < ftp["mbit"] < 46, "%s download at the shaper's rate: %.1f Mbit/s"
                         % (fam, ftp["mbit"]))
    peers = [q.get("peer", "") for q in run.portal_requests()]
    check.expect(len(peers) == 2 and peers[0].startswith(run.c4) and
                 peers[1].startswith("[" + run.c6), "portal log from the client: %s" % peers)
    # The probe stops its RETR early, which vsftpd logs as a failed download.
    expected = []
    for addr in (run.c4, run.c6):
        expected += [("OK LOGIN", addr, "", 0), ("FAIL DOWNLOAD", addr, "test_100m.zip"),
                     ("OK UPLOAD", addr, "uploads/test_8192m.zip", 1 << 20)]
    events = run.ftp_events()
    check.expect(len(events) == len(expected), "vsftpd logged %d events" % len(events))
    for want, got in zip(expected, events):
        ok = got[0] == want[0] and got[1] == want[1] and got[2].endswith(want[2]) and \
            (len(want) < 4 or got[3] == want[3])
        check.expect(ok, "vsftpd log: %s from %s %s" % (got[0], got[1], got[2][-24:]))


@scenario("held", timeout=360, listed=False)
def held(run, check):
    """The program on its connecting screen until the driver is stopped from
    outside: what the teardown test interrupts."""
    run.start_program()
    run.wait_trace(r"after loading background", timeout=30)
    print("HELD pids=%s names=%s" % (",".join(str(p) for p in run.pids), ",".join(
        ["/run/netns/" + run.client, "/run/netns/" + run.provider, "/etc/netns/" + run.client,
         run.rig_dir])), flush=True)
    run.wait_exit(timeout=120)
    check.expect(False, "held ended on its own")
