"""The demo: a real test against the local stand-in provider, one settled
screenshot per screen, a contact sheet and a summary.

Headless (its own Xvfb) it clicks its way through the run: agreement Next,
bulletin Next, both families, result, Report, Cancel. With --interactive the
person clicks on their own display and the demo only records.

Every screenshot is named by what it shows (screen_of), never by when it was
taken; a frame of a window that is gone (blank) is dropped.
"""
import os
import re
import subprocess
import sys
import textwrap
import time
import urllib.parse

from velmar_e2e import (ANIM_LOADING, ANIM_TESTING, CLIENT_H, CLIENT_W, RIG_A2, E2EError, Run,
                        a1_values, display_rule, log, masked, read_figure, screen_of, sh)

# The stand-in answers a little late, as a real provider across a network
# would: each screen then stays up long enough for a person (and a settled
# screenshot) to see it. The connecting screen waits on the version check,
# the configuration progress on the WAN look-ups, the analysis screen on the
# report and the initialisation pair (whose reply the program discards).
DEMO_PORTAL = ("/app/get_testid2.aspx handler=1 delay_ms=1500\n"
               "/app/get_ip.aspx handler=1 delay_ms=800\n"
               "/initialize_vspdf.aspx body=1 delay_ms=1200\n"
               "/app/report.aspx handler=1 delay_ms=1500\n")
DEMO_WHOIS = "answer=netname:%20VELMAR-DEMO%0D%0A\n"
# Neither text may hold ";" or "=": they would split the portal's pairs.
DEMO_AGREEMENT = ("Velmar demo: a stand-in provider on this machine answers this test.\n"
                  "Its portal, WHOIS and FTP server run in a network namespace of their own, "
                  "behind a link shaped to 100 Mbit/s. Nothing leaves the machine.")
DEMO_BULLETIN = ("Bulletin of the stand-in portal: the test measures download and upload "
                 "over IPv4, then over IPv6, and reports both.")
DEMO_VALUES = (RIG_A2 + a1_values(announcement=urllib.parse.quote(DEMO_BULLETIN)) +
               "a1.agreement=" + urllib.parse.quote(DEMO_AGREEMENT) + "\n")

MASKS = (ANIM_LOADING, ANIM_TESTING)
# What a progress caption is called by the pass mode of the trace line
# "[OnUpdateProgress]mode:M, position:P".
PROGRESS_OF_MODE = {"2": "progress-config", "1": "progress-download", "0": "progress-upload"}
REPORT_CARD = "report-opens"
UNRECOGNISED = "unrecognised"
MOST_UNRECOGNISED = 3


# ------------------------------------------------------------ pure pieces

def frame_is_blank(frame, spread=8):
    """True for a frame of (nearly) one colour: what is grabbed where no
    window is (after the program ended), never one of the program's screens."""
    if not frame:
        return True
    return max(frame) - min(frame) <= spread


def progress_name(mode, position):
    """The progress screen a pass mode and position show (the captions of
    the end of a download or upload pass differ from their running ones)."""
    name = PROGRESS_OF_MODE.get(str(mode))
    if name and name != "progress-config" and int(position) >= 100:
        name += "-end"
    return name


def capture_quality(name, settled, position=None, result_drawn=False):
    """How well a frame shows its screen: 2 is what the contact sheet wants
    (a settled screen; a progress bar under way; a result screen whose labels
    are drawn), 1 is kept only until something better comes."""
    if name is None:
        return 0
    if name.startswith("progress-"):
        return 2 if position is not None and 0 < int(position) else 1
    if name == "result":
        return 2 if result_drawn and settled else 1
    return 2 if settled else 1


class Keeper:
    """One frame per screen: the first frame of each screen in the order the
    screens came, replaced only by a better frame of the same screen."""

    def __init__(self):
        self.kept = {}   # name -> {"path", "order", "quality", "settled"}
        self.next_order = 0
        self.unrecognised = 0

    def offer(self, name, path, quality, settled):
        """Takes the frame or refuses it; returns the path to delete (the
        refused frame or the one it replaced), or None."""
        if name is None:
            if not settled or self.unrecognised >= MOST_UNRECOGNISED:
                return path
            self.unrecognised += 1
            name = "%s-%d" % (UNRECOGNISED, self.unrecognised)
            quality = 1
        old = self.kept.get(name)
        if old is not None and old["quality"] >= quality:
            return path
        order = old["order"] if old else self.next_order
        if old is None:
            self.next_order += 1
        self.kept[name] = {"path": path, "order": order, "quality": quality, "settled": settled}
        return old["path"] if old else None

    def has(self, name, quality=2):
        return name in self.kept and self.kept[name]["quality"] >= quality

    def in_order(self):
        return sorted(self.kept.items(), key=lambda kv: kv[1]["order"])

    @staticmethod
    def final_name(index, name):
        return "%02d-%s.png" % (index + 1, name)


# ------------------------------------------------------------- the driver

class DemoDriver:
    """Watches the trace and the window; captures a frame whenever the window
    changes or the trace announces a screen, keeps one per screen and
    (headless) clicks what each screen asks for."""

    def __init__(self, run, clicks):
        self.run = run
        self.clicks = clicks
        self.keeper = Keeper()
        self.seen = 0                 # trace lines looked at
        self.previous = None          # last frame captured, masked
        self.last_change = time.monotonic()
        self.count = 0
        self.mode = None
        self.position = None
        self.expected = None          # the screen the trace says is up
        self.result_drawn = False
        self.clicked = set()
        self.finished = False

    def alive(self):
        return self.run.program.poll() is None

    def new_trace(self):
        lines = self.run.trace.lines[self.seen:]
        self.seen += len(lines)
        return lines

    def settled_frame(self, settle, timeout):
        """The window's picture once it has not changed (outside the
        animations) for `settle` seconds, or the last one at the bound."""
        grab = self.run.grab
        frame = grab()
        if settle <= 0:
            return frame, frame is not None
        deadline = time.monotonic() + timeout
        stable_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            cur = grab()
            if cur is not None and frame is not None and \
                    masked(cur, CLIENT_W, MASKS) == masked(frame, CLIENT_W, MASKS):
                if time.monotonic() - stable_since >= settle:
                    return cur, True
            else:
                stable_since = time.monotonic()
            frame = cur
        return frame, False

    def capture(self, settle=0.3, timeout=3.0):
        """A settled screenshot, named by the screen it shows; returns that
        name, or None when the frame was dropped."""
        if not self.alive():
            return None
        frame, settled = self.settled_frame(settle, timeout)
        self.last_change = time.monotonic()
        if frame is None or frame_is_blank(frame):
            log("dropped a blank frame: the window was gone")
            return None
        self.previous = masked(frame, CLIENT_W, MASKS)
        self.count += 1
        path = os.path.join(self.run.results, "screens", "capture%d.png" % self.count)
        r = subprocess.run(["convert", "-size", "%dx%d" % (CLIENT_W, CLIENT_H), "-depth", "8",
                            "rgb:-", path], input=frame, stderr=subprocess.PIPE, timeout=30)
        if r.returncode != 0:
            log("could not write %s: %s" % (path, r.stderr.decode(errors="replace").strip()))
            return None
        name = screen_of(path)
        if name is None and not self.alive():
            log("dropped a frame of the closing window")
            os.remove(path)
            return None
        quality = capture_quality(name, settled, self.position, self.result_drawn)
        drop = self.keeper.offer(name, path, quality, settled)
        if drop:
            os.remove(drop)
        if drop != path:
            log("screen: %s%s" % (name or UNRECOGNISED, "" if settled else " (still changing)"))
        self.act(name)
        return name

    def changed(self):
        cur = masked(self.run.grab(), CLIENT_W, MASKS)
        return cur is not None and cur != self.previous

    def drive(self, bound, quiet_for):
        deadline = time.monotonic() + bound
        self.capture()
        while time.monotonic() < deadline and self.alive():
            for line in self.new_trace():
                self.last_change = time.monotonic()
                self.on_trace(line)
            self.note_report()
            if not self.alive():
                break
            if not (self.expected and self.keeper.has(self.expected)) and self.changed():
                self.capture()
            elif time.monotonic() - self.last_change > quiet_for:
                log("nothing changed for %d s" % quiet_for)
                break
            time.sleep(0.2)

    def on_trace(self, line):
        text = line.split(": ", 1)[-1]
        m = re.match(r"\[OnUpdateProgress\]mode:(\d+), position:(\d+)", text)
        if m:
            self.mode, self.position = m.group(1), int(m.group(2))
            self.expected = progress_name(self.mode, self.position)
            if 0 < self.position and self.expected and not self.keeper.has(self.expected):
                self.capture(settle=0.0, timeout=1.0)
        elif text.startswith("[OnUpdateStatus] Main thread"):
            self.expected = "analysis"
            if not self.keeper.has("analysis"):
                self.capture(settle=0.3, timeout=1.5)
        elif text.startswith("[OnStateAnnounce]"):
            self.expected = None
        elif text == "OnShowResult":
            self.expected = "result"
        elif text == "bReportOK is false" or text.startswith("[OnShowResult] after labelResultSerial"):
            self.result_drawn = True
            self.expected = "result"
            self.capture(settle=0.5, timeout=5.0)

    def click(self, button):
        # The pointer leaves the last button first: xdotool's synced move to
        # where the pointer already is (Next on the agreement, then Next on
        # the bulletin) stalls for many seconds.
        ox, oy = self.run.origin
        self.run.xdo("mousemove", str(ox + 8), str(oy + 8))
        self.run.click(button)

    def act(self, name):
        """The click a screen asks for, once (headless only)."""
        if not self.clicks or name in self.clicked:
            return
        if name in ("agreement", "bulletin"):
            self.clicked.add(name)
            self.expected = None
            self.click("Next")
        elif name == "result" and self.result_drawn and self.keeper.has("result"):
            self.clicked.add(name)
            self.finish()

    def finish(self):
        """Report (when the result screen shows it), what it opened, Cancel."""
        run = self.run
        if any(l.split(": ", 1)[-1] == "bReportOK is true" for l in run.trace.lines):
            self.click("Report")
            deadline = time.monotonic() + 5
            while not run.browser_opened() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.note_report()
        self.click("Cancel")

    def note_report(self):
        """The card of what Report opened, once it has opened something
        (the driver's click or the person's)."""
        if REPORT_CARD not in self.keeper.kept:
            opened = self.run.browser_opened()
            if opened:
                self.report_card(opened[-1])

    def report_card(self, address):
        """What Report opened, as the stand-in browser received it: a card of
        the window's size, since no browser runs here."""
        self.count += 1
        path = os.path.join(self.run.results, "screens", "capture%d.png" % self.count)
        if make_card(path, "Report opens the result page in the browser",
                     ["The stand-in browser was given this address:", ""] +
                     textwrap.wrap(address, 60, break_on_hyphens=False) +
                     ["", "(recorded in browser.log; no browser runs in the demo)"]):
            self.keeper.offer(REPORT_CARD, path, 2, True)

    def name_files(self):
        """Numbers the kept frames in the order their screens came; they
        become the run's screenshots."""
        self.run.shots = []
        for i, (name, entry) in enumerate(self.keeper.in_order()):
            path = os.path.join(os.path.dirname(entry["path"]), Keeper.final_name(i, name))
            os.rename(entry["path"], path)
            self.run.shots.append({"name": name, "path": path, "settled": entry["settled"]})


def _im_text(text):
    # ImageMagick reads "%" escapes and a leading "@" as a file name.
    text = text.replace("\\", "\\\\").replace("%", "%%")
    return (" " + text) if text.startswith("@") else text


def make_card(path, title, lines):
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    args = ["convert", "-size", "%dx%d" % (CLIENT_W, CLIENT_H), "xc:#eef2f5",
            "-fill", "#1f3b4d", "-draw", "rectangle 0,0 %d,48" % CLIENT_W]
    if os.path.exists(font):
        args += ["-font", font]
    args += ["-fill", "white", "-pointsize", "17", "-annotate", "+16+31", _im_text(title),
             "-fill", "#1f3b4d", "-pointsize", "14"]
    for i, line in enumerate(lines):
        args += ["-annotate", "+20+%d" % (90 + 22 * i), _im_text(line)]
    return sh(args + [path], check=False).returncode == 0


# ------------------------------------------------------------ the summary

def _text(value):
    # The stand-in logs every byte from 0x80 as one character.
    try:
        return value.encode("latin-1").decode("utf-8")
    except (UnicodeError, AttributeError):
        return str(value)


UNITS_SHOWN = {"kbps": "Kbps", "mbps": "Mbps", "gbps": "Gbps"}


def shown_report(reports):
    """The pairs of the report whose figures the result screen shows: the
    IPv6 one when the IPv4 passes found no connection or too few good
    seconds (codes 2 to 5) and the IPv6 passes ran (0, 1 or 6)."""
    if not reports:
        return None
    by_family = {}
    for rep in reports:
        p = {_text(k): _text(v) for k, v in rep.get("pairs", [])}
        by_family.setdefault(p.get("User_IPversion"), p)
    v4, v6 = by_family.get("4"), by_family.get("6")
    if v4 is not None and v6 is not None and v4.get("error_code") in ("2", "3", "4", "5") and \
            v6.get("error_code") in ("0", "1", "6"):
        return v6
    return v4 if v4 is not None else v6


def summary(run):
    out = ["", "==== velmar demo: summary ===="]
    reqs = run.portal_requests()
    out.append("portal requests, in order (%d):" % len(reqs))
    for i, r in enumerate(reqs):
        out.append("  %2d  %-4s %s  (from %s)" % (i + 1, r.get("method", "?"),
                                                 _text(r.get("target", "")), r.get("peer", "?")))
    reports = run.reports()
    out.append("reports, as the stand-in portal decoded them (%d):" % len(reports))
    for rep in reports:
        pairs = [(_text(k), _text(v)) for k, v in rep.get("pairs", [])]
        p = dict(pairs)
        out.append("  IPv%s report (Test_Seq %s, %s%s): download %s kbit/s, upload %s kbit/s, "
                   "error_code %s" % (p.get("User_IPversion", "?"), p.get("Test_Seq", "none"),
                                      rep.get("auth", "?"), (" " + rep["why"]) if rep.get("why")
                                      else "", p.get("DL_FTP_speed", "?"),
                                      p.get("UL_FTP_speed", "?"), p.get("error_code", "?")))
        body = "; ".join("%s=%s" % kv for kv in pairs)
        out += textwrap.wrap(body, 100, initial_indent="      ", subsequent_indent="      ",
                             break_on_hyphens=False)
    out.append("whois queries: %d" % len(run.whois_queries()))
    kinds = {}
    for what, _client, _path, n in run.ftp_events():
        count, total = kinds.get(what, (0, 0))
        kinds[what] = (count + 1, total + n)
    out.append("vsftpd: %s" % ("; ".join(
        "%d %s%s" % (count, what, ", %.1f MB" % (total / 1e6) if total else "")
        for what, (count, total) in kinds.items()) or "nothing"))
    if "FAIL DOWNLOAD" in kinds or "FAIL UPLOAD" in kinds:
        out.append("  (the program ends each transfer when its seconds are up: vsftpd logs "
                   "that as FAIL DOWNLOAD or FAIL UPLOAD)")
    shots = {s["name"]: s["path"] for s in run.shots}
    shown = shown_report(reports)
    if "result" in shots:
        for row, label, key in (("DL", "download", "DL_FTP_speed"),
                                ("UL", "upload", "UL_FTP_speed")):
            digits, unit = read_figure(shots["result"], row)
            line = "result screen %s: %s.%s %s" % (label, digits[:4].strip() or "?", digits[4:],
                                                   UNITS_SHOWN.get(unit, unit))
            if shown is not None:
                try:
                    want = display_rule(float(shown.get(key, "")))
                    line += "  (%s the IPv%s report's %s kbit/s)" % (
                        "as" if (digits, unit) == want else "NOT as",
                        shown.get("User_IPversion", "?"), shown.get(key))
                except ValueError:
                    pass
            out.append(line)
    else:
        out.append("result screen: not reached")
    out.append("Report opened: %s" % (", ".join(run.browser_opened()) or "nothing"))
    out.append("screenshots, one per screen (%s):" % os.path.join(run.results, "screens"))
    out += ["  " + os.path.basename(s["path"]) for s in run.shots]
    sheet = run.contact_sheet()
    out.append("contact sheet: %s" % (sheet or "none"))
    out.append("logs: %s/{program.stderr,portal.log,reports.log,whois.log,vsftpd.log}"
               % run.results)
    out.append("program exit status: %s" % run.exit_status)
    return "\n".join(out)


def demo(build_dir, results_dir, interactive=False):
    """Sets up the provider, runs the program, keeps a screenshot of every
    screen, prints the summary; 0 when the run reached its result screen and
    left nothing behind."""
    run = Run(build_dir, results_dir, tag="demo", rate="100mbit", portal_script=DEMO_PORTAL,
              whois_script=DEMO_WHOIS, pretest_values=DEMO_VALUES,
              extra_hosts=["ftp.velmar.example", "whois.velmar.example"],
              display=os.environ.get("DISPLAY") if interactive else None)
    status = 0
    driver = None
    try:
        with run:
            run.start_program()
            if interactive:
                log("the window is on %s: click through the run, close it to finish"
                    % run.display)
            run.wait_trace(r"after loading background", timeout=30)
            run.find_window()
            driver = DemoDriver(run, clicks=not interactive)
            driver.drive(bound=1800 if interactive else 600,
                         quiet_for=600 if interactive else 20)
            driver.note_report()
            if run.program.poll() is None:
                run.close_window()
            run.wait_exit(timeout=10)
    except (E2EError, KeyboardInterrupt) as e:
        log("demo stopped: %s" % e)
        status = 1
    if driver is not None:
        driver.name_files()
    print(summary(run), flush=True)
    if not any(s["name"] == "result" for s in run.shots):
        status = 1
    left = run.leftovers()
    if left:
        print("left behind: %s" % left, file=sys.stderr)
        status = 1
    return status
