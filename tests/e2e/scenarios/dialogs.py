"""The hidden dialogs: the ticket code typed in and sent with the reports,
the QR code of the result screen read back."""
import time

from velmar_e2e import (ANIM_LOADING, SHORT_A2, E2EError, click_in, log, new_window,
                        other_windows, pairs_of, scenario, setting, sh, until_result,
                        window_shot, x11_close)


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










@scenario("ticket", timeout=180, rate="100mbit", pretest_values=SHORT_A2,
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
