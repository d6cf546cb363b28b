"""The hidden dialogs: the ticket code typed in and sent with the reports,
the QR code of the result screen read back."""
import time

import os

from velmar_e2e import (ANIM_LOADING, PICTURE_MATCH, SHORT_A2, SOURCE_DIR, E2EError, agree,
                        click_in, log, mean_difference, new_window, other_windows, pairs_of,
                        rgb_of, scenario, setting, sh, until_result, window_shot, x11_close)


# Four data fields and an empty check field: the check lets an empty key
# part pass. Base64 of "e2e:velmar:42:7:".
TICKET = "ZTJlOnZlbG1hcjo0Mjo3Og=="
QR_KEY = "Qr8vLm3K"  # the build's default VELMAR_QR_XOR_KEY
REPLY_SERIAL = "E2E4711"
REPLY_TIME = "2026/12/16 14:05:09"


def qr_key(build_dir):
    return setting(build_dir, "VELMAR_QR_XOR_KEY", QR_KEY)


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


@scenario("ticket", timeout=360, rate="100mbit", pretest_values=SHORT_A2,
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
    check.expect(x11_close.close_window(run.display, qr), "the QR dialog closed")
    time.sleep(0.5)
    run.close_window()
    run.wait_exit(timeout=10)


@scenario("reportfail", timeout=360, rate="100mbit", pretest_values=SHORT_A2,
          portal_script="/app/report.aspx close=before\n")
def reportfail(run, check):
    """The portal never answers the reports: the result screen shows the
    background without the caption box, and the QR code, read while the
    focus timer has run for three seconds, has an empty serial and time."""
    agree(run, check)
    until_result(run, check, timeout=60)
    check.expect(any("bReportOK is false" in l for l in run.trace.lines), "the reports failed")
    # The caption box of the labels, where the two result backgrounds differ.
    crop = ["-crop", "295x63+8+342", "+repage"]
    seen = rgb_of(["convert", run.shots[-1]["path"]] + crop, 295, 63)
    diff = {bg: mean_difference(rgb_of(["convert", os.path.join(SOURCE_DIR, "resources", "img", bg)]
                                       + crop, 295, 63), seen)
            for bg in ("background_finish1.png", "background_finish2.png")}
    check.expect(diff["background_finish2.png"] < PICTURE_MATCH < diff["background_finish1.png"],
                 "the background without the caption box: %s" % diff)
    known = set(other_windows(run))
    run.key("r", "Home")
    qr = new_window(run, known)
    time.sleep(3)
    path = window_shot(run, qr, "qr-dialog")
    r = sh(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path], check=False)
    text = unscramble_qr(r.stdout.strip(), qr_key(run.build))
    log("QR %r -> %r" % (r.stdout.strip(), text))
    fields = text.split(";")
    check.expect(len(fields) == 4 and fields[:2] == ["", ""] and all(fields[2:]),
                 "the QR code has an empty serial and time, then the speeds: %s" % fields)
    check.expect(x11_close.close_window(run.display, qr), "the QR dialog closed")
    time.sleep(0.5)
    run.close_window()
    run.wait_exit(timeout=10)
