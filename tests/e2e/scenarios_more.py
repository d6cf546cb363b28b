"""End-to-end scenarios of the ways a run ends early: no WAN address, no
test permission, a version below the minimum or above the current one.
Registered with the same @scenario as scenarios.py, which imports this file
last so the driver sees them."""
import re
import time

from velmar_e2e import ANIM_LOADING, CLIENT_H, CLIENT_W, E2EError, log, sh
from scenarios import scenario

# The pre-test values of a run that never gets as far as FTP.
A1_DEFAULT = ("ver_server=3.0%3Bver_min=2.0%3Bupdate_url=http://www.velmar.example/new"
              "%3BIpv6_Enable=B%3Bannouncement=EMPTY%3BWhois_Server1=whois.velmar.example"
              "%3Bwan_ip=203.0.113.9")


def a1_values(**changes):
    pairs = [p.split("=", 1) for p in A1_DEFAULT.split("%3B")]
    pairs = [(k, changes.pop(k, v)) for k, v in pairs] + list(changes.items())
    return "a1.inner=" + "%3B".join("%s=%s" % kv for kv in pairs) + "\n"


def other_windows(run):
    """Visible windows of the display other than the main window."""
    import os
    env = dict(os.environ, DISPLAY=run.display)
    r = sh(["xdotool", "search", "--onlyvisible", "--name", ".*"], check=False, quiet=True, env=env)
    out = []
    for wid in (int(x) for x in r.stdout.split()):
        if wid == run.window:
            continue
        g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)], check=False, quiet=True,
               env=env).stdout
        try:
            geo = dict(kv.split("=") for kv in g.split())
        except ValueError:
            continue
        w, h = int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))
        if w > 20 and h > 20 and (w, h) != (CLIENT_W, CLIENT_H):
            out.append(wid)
    return out


def answer_box(run, name, timeout=15):
    """Waits for a message box, takes its picture, answers it with Return.
    Returns the box's title."""
    import os
    env = dict(os.environ, DISPLAY=run.display)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # A window the toolkit has mapped but not named yet (seen on a busy
        # machine), or an unnamed helper window, is not the box.
        named = []
        for wid in other_windows(run):
            t = sh(["xdotool", "getwindowname", str(wid)], check=False, quiet=True,
                   env=env).stdout.strip()
            if t:
                named.append((wid, t))
        if named:
            box = named[-1][0]
            time.sleep(0.5)
            title = sh(["xdotool", "getwindowname", str(box)], check=False, quiet=True,
                       env=env).stdout.strip()
            path = os.path.join(run.results, "screens", "%02d-%s.png" % (len(run.shots) + 1, name))
            sh(["import", "-display", run.display, "-window", str(box), path], check=False)
            run.shots.append({"name": name, "path": path, "settled": True})
            log("box %r -> %s" % (title, path))
            sh(["xdotool", "windowfocus", "--sync", str(box)], check=False, env=env)
            sh(["xdotool", "key", "Return"], check=False, env=env)
            return title
        time.sleep(0.2)
    raise E2EError("no message box within %d s" % timeout)


def progress_positions(run):
    rx = re.compile(r"\[OnUpdateProgress\]mode:\d+, position:(\d+)")
    return [int(m.group(1)) for m in (rx.search(l) for l in run.trace.lines) if m]


def targets(run):
    return [r.get("target", "").split("?", 1)[0] for r in run.portal_requests()]


def agree(run, check):
    """Start, the agreement, Next: the test begins."""
    run.start_program()
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=30)
    run.find_window()
    run.shot("agreement", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "agreement", "the agreement screen is shown")
    run.click("Next")
    run.wait_trace(r"vStateTest", timeout=10)


def no_ftp_login(run, check):
    logins = [e for e in run.ftp_events() if e[0].endswith("LOGIN")]
    check.expect(not logins, "no FTP login: %s" % logins)


@scenario("nowan", rate="50mbit", portal_script="/app/get_ip.aspx close=before\n",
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


@scenario("nopermission", rate="50mbit", pretest_values="a2.mode=refuse\n")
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


@scenario("verfail", rate="50mbit",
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


@scenario("veralarm", rate="50mbit",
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


# ------------------------------------------------------------ whole runs

# Short passes on the rig's vsftpd, one session each way.
SHORT_A2 = ("a2=test_permission=T%3Burl=ftp.velmar.example%3Buid={ftp_user}%3Bpwd={ftp_pass}"
            "%3Bul_duration=4%3Bdl_duration=4%3Btimeout=10%3Bul_session=1%3Bdl_session=1"
            "%3BTest_upbound=1000000%3Buser_rate=12288,4096%3Bdl_path=/test_2048m.zip"
            "%3Bul_path=/uploads%3Breport_url=http://portal.velmar.example/r\n")


def until_result(run, check, timeout):
    """Waits for the result of the run and takes its screenshot."""
    run.wait_trace(r"bReportOK is", timeout=timeout)
    time.sleep(0.5)
    run.shot("result", masks=[ANIM_LOADING])
    check.expect(run.screens()[-1] == "result", "the result screen: %s" % run.screens())


def logins(run):
    return [e for e in run.ftp_events() if e[0] == "OK LOGIN"]


def pairs_of(report):
    p = report.get("pairs", [])
    return dict(p) if isinstance(p, list) else dict(p or {})


@scenario("noportal", rate="100mbit", ftp_login=("qzv", "qzv"),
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


@scenario("onefamily", rate="100mbit", pretest_values=SHORT_A2,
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


# ------------------------------------------------------------ hidden dialogs

# Four data fields and an empty check field: the check lets an empty key
# part pass. Base64 of "e2e:velmar:42:7:".
TICKET = "ZTJlOnZlbG1hcjo0Mjo3Og=="
QR_KEY = "Qr8vLm3K"  # the build's default VELMAR_QR_XOR_KEY
REPLY_SERIAL = "E2E4711"
REPLY_TIME = "2026/12/16 14:05:09"


def qr_key(build_dir):
    import os
    from velmar_e2e import settings_header
    rx = re.compile(r'^#define\s+VELMAR_QR_XOR_KEY\s+"(.*)"\s*$')
    with open(settings_header(build_dir)) as f:
        for line in f:
            m = rx.match(line)
            if m:
                return m.group(1)
    return QR_KEY


def unscramble_qr(scrambled, key):
    """The QR text back: four hex digits per character, its two bytes (low
    first) each XORed with the key character of its byte position."""
    if len(scrambled) % 4 or not key:
        return ""
    try:
        raw = bytes.fromhex(scrambled)
    except ValueError:
        return ""
    units = [raw[i] ^ ord(key[i % len(key)]) for i in range(len(raw))]
    return "".join(chr(units[i] | (units[i + 1] << 8)) for i in range(0, len(units), 2))


def new_window(run, known, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        fresh = [w for w in other_windows(run) if w not in known]
        if fresh:
            time.sleep(0.4)
            return fresh[-1]
        time.sleep(0.2)
    import os
    env = dict(os.environ, DISPLAY=run.display)
    r = sh(["xdotool", "search", "--name", ".*"], check=False, quiet=True, env=env)
    for wid in r.stdout.split():
        g = sh(["xdotool", "getwindowgeometry", wid], check=False, quiet=True, env=env).stdout
        n = sh(["xdotool", "getwindowname", wid], check=False, quiet=True, env=env).stdout
        log("window %s %r %s" % (wid, n.strip(), " ".join(g.split()[2:])))
    raise E2EError("no new window within %d s (known %s)" % (timeout, sorted(known)))


def window_origin(run, wid):
    import os
    g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)],
           env=dict(os.environ, DISPLAY=run.display)).stdout
    geo = dict(kv.split("=") for kv in g.split())
    return int(geo["X"]), int(geo["Y"])


def click_in(run, wid, x, y):
    # No window manager: a box closing may leave the main window on top.
    run.xdo("windowraise", str(wid))
    time.sleep(0.2)
    ox, oy = window_origin(run, wid)
    run.xdo("mousemove", "--sync", str(ox + x), str(oy + y))
    time.sleep(0.15)
    run.xdo("click", "1")


def window_shot(run, wid, name):
    import os
    path = os.path.join(run.results, "screens", "%02d-%s.png" % (len(run.shots) + 1, name))
    sh(["import", "-display", run.display, "-window", str(wid), path])
    run.shots.append({"name": name, "path": path, "settled": True})
    return path


@scenario("ticket", rate="100mbit", pretest_values=SHORT_A2,
          report_reply="flags=%s itime=%s" % (REPLY_SERIAL, REPLY_TIME.replace(" ", "%20")))
def ticket(run, check):
    """The ticket code typed through the hidden keys goes as TOVRA into both
    reports; the QR code of the result screen reads back as the serial and
    time of the report reply."""
    run.start_program()
    run.wait_trace(r"\[OnStateAnnounce\]", timeout=30)
    run.find_window()
    run.shot("agreement", masks=[ANIM_LOADING])
    known = set(other_windows(run))
    run.key("Delete", "r")
    dlg = new_window(run, known)
    known.add(dlg)
    click_in(run, dlg, 60, 92)
    run.xdo("type", "--delay", "20", TICKET)
    window_shot(run, dlg, "ticket-dialog")
    click_in(run, dlg, 610, 132)               # Check
    box = new_window(run, known)
    run.xdo("windowfocus", "--sync", str(box))
    run.xdo("key", "Return")
    time.sleep(0.5)
    known.add(box)
    time.sleep(0.5)
    window_shot(run, dlg, "ticket-checked")
    for _ in range(3):
        click_in(run, dlg, 510, 132)           # OK
        try:
            box = new_window(run, known, timeout=4)
            break
        except E2EError:
            log("OK gave no box yet")
    run.xdo("windowfocus", "--sync", str(box))
    run.xdo("key", "Return")
    time.sleep(0.5)
    check.expect(dlg not in other_windows(run), "the ticket dialog closed")
    run.click("Next")
    run.wait_trace(r"vStateTest", timeout=10)
    until_result(run, check, timeout=60)
    reps = run.reports()
    check.expect(len(reps) == 2, "two reports: %d" % len(reps))
    for r in reps:
        p = pairs_of(r)
        check.expect(p.get("TOVRA") == TICKET, "TOVRA in the report: %r" % p.get("TOVRA"))
    known = set(other_windows(run))
    run.key("r", "Home")
    qr = new_window(run, known)
    path = window_shot(run, qr, "qr-dialog")
    r = sh(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path], check=False)
    scrambled = r.stdout.strip()
    text = unscramble_qr(scrambled, qr_key(run.build))
    log("QR %r -> %r" % (scrambled, text))
    fields = text.split(";")
    check.expect(fields[:2] == [REPLY_SERIAL, REPLY_TIME],
                 "the QR code gives the reply's serial and time: %s" % fields)
    import x11_close
    check.expect(x11_close.close_window(run.display, qr), "the QR dialog closed")
    time.sleep(0.5)
    run.close_window()
    run.wait_exit(timeout=10)


# ------------------------------------------------------------ FTP faults

@scenario("ftplogin", rate="100mbit",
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


# ------------------------------------------------------------ automatic mode

AUTO_PARAMS = """AutoTest Y
IPv6_Enable B
FtpServer ftp.velmar.example
FtpUser vftpuser
FtpPassword vftp-test-pass
UploadPath /uploads
DownloadFile test_2048m.zip
TestSec 4,4
Session 1,1
Buffersize 32768,131072
Test_upbound 1000000
"""


def figure_kbps(shot, row):
    """A result row as kbit/s, None when it does not read as a figure."""
    from velmar_e2e import read_figure
    digits, unit = read_figure(shot, row)
    try:
        value = float(digits[:4].strip() + "." + digits[4:])
    except ValueError:
        return None
    scale = {"kbps": 1.0, "mbps": 1000.0, "gbps": 1e6}.get(unit.lower())
    return value * scale if scale else None


@scenario("autotest", rate="100mbit", param_file=AUTO_PARAMS)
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
    samples = [l.split("DLSpeedInterval: ", 1)[1] for l in run.trace.lines if "DLSpeedInterval: " in l]
    shown = figure_kbps(shot, "DL")
    if samples and shown:
        values = [float(v) for v in samples[-1].split(",") if v.strip()]
        mean = sum(values) / len(values)
        check.expect(abs(shown - mean) < 0.05 * mean,
                     "download shown %.0f kbps, the samples average %.0f" % (shown, mean))
    else:
        check.expect(False, "a download figure shown (%s) and sampled (%d)" % (shown, len(samples)))
    check.expect(figure_kbps(shot, "UL") is not None, "an upload figure shown")
    run.close_window()
    run.wait_exit(timeout=15)

# FTP faults in a real run, the automatic mode's screens, the alarm on every
# run: a file of their own, imported last so they register here.
import scenarios_faults  # noqa: E402,F401
