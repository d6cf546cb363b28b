"""Screens and pictures: where the window's controls are, which embedded
pictures tell its screens apart, and readers of screenshots (a screen's name,
a picture at its place, the figures of the result rows)."""
import functools
import operator
import os
import subprocess
from decimal import ROUND_DOWN, Decimal

from .base import IMG_DIR, sh

# Places of the window's controls in its 520 by 420 client area.
PLACES = {
    "Previous": (190, 375, 91, 41),
    "Next": (310, 375, 100, 41),
    "Cancel": (420, 375, 97, 41),
    "Copyright": (400, 350, 114, 25),
    "Report": (94, 286, 200, 32),
}
# Picture controls that the screen checks look at (x, y of their top left).
PICTURES = {
    "ImgConnecting": (152, 180),
    "ImgAnalysis": (152, 123),
    "ImgTitle": (0, 56),
    "ImgDownlink": (0, 56),
    "ImgUplink": (0, 160),
    "ImgProgressCaption": (15, 320),
    "ImgDownloadPage": (72, 146),
}
# Screens told apart by the pictures they show at their places:
# name -> ((image, (x, y)), ...), every one must be there.
SCREEN_MARKS = [
    ("connecting", (("text_connecting.png", (152, 180)),)),
    ("analysis", (("text_analysis.png", (152, 123)),)),
    ("progress-config", (("loading_configuration.png", (15, 320)),)),
    ("progress-download", (("loading_text_down.png", (15, 320)),)),
    ("progress-download-end", (("loading_text_down_end.png", (15, 320)),)),
    ("progress-upload", (("loading_text_up.png", (15, 320)),)),
    ("progress-upload-end", (("loading_text_up_end.png", (15, 320)),)),
    ("result", (("downlink.png", (0, 56)), ("uplink.png", (0, 160)))),
    ("agreement", (("text_use.png", (194, 18)),)),
    ("bulletin", (("text_bulletin.png", (293, 18)),)),
    ("version-failure", (("text_unuse.png", (0, 56)), ("Download.png", (72, 146)))),
    ("version-alarm", (("text_download.png", (0, 56)), ("Download.png", (72, 146)))),
]
BACKGROUNDS = ("background.jpg", "background_finish1.png", "background_finish2.png")
ANIM_LOADING = (101, 172, 57, 57)
ANIM_TESTING = (213, 180, 105, 105)
CLIENT_W, CLIENT_H = 520, 420



def rgb_of(args, w, h):
    data = subprocess.run(args + ["-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=30).stdout
    return data if len(data) == w * h * 3 else None


@functools.lru_cache(maxsize=512)
def _reference_rgb(args, w, h):
    # Reference pictures come from the embedded images only: cache them.
    return rgb_of(list(args), w, h)


def masked(data, w, masks):
    if data is None or not masks:
        return data
    b = bytearray(data)
    for (mx, my, mw, mh) in masks:
        for y in range(my, my + mh):
            b[(y * w + mx) * 3:(y * w + mx + mw) * 3] = bytes(mw * 3)
    return bytes(b)


def mean_difference(a, b):
    if a is None or b is None or len(a) != len(b) or not a:
        return 255.0
    return sum(map(abs, map(operator.sub, a, b))) / len(a)


def differs_by(a, b, limit, chunk=4096):
    """Whether the mean difference of a and b is at least `limit`, summed a
    chunk at a time and decided as soon as the sum so far decides it: the
    picture of another screen differs from its first rows on, so a watcher
    that tries every screen on each frame keeps up on a loaded machine."""
    if a is None or b is None or len(a) != len(b) or not a:
        return True
    bound = limit * len(a)
    total = 0
    for i in range(0, len(a), chunk):
        total += sum(map(abs, map(operator.sub, a[i:i + chunk], b[i:i + chunk])))
        if total >= bound:
            return True
    return False


def image_size(path):
    r = sh(["identify", "-format", "%w %h", path + "[0]"])
    w, h = r.stdout.split()
    return int(w), int(h)


def picture_difference(shot_png, image, at, background="background.jpg"):
    """Mean per-channel difference between the screenshot and the embedded
    image drawn over the background at its place (0 = the same pixels)."""
    img_dir = IMG_DIR
    img = os.path.join(img_dir, image)
    w, h = image_size(img)
    x, y = at
    crop = ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    expected = _reference_rgb(("convert", os.path.join(img_dir, background), img + "[0]",
                               "-geometry", "+%d+%d" % (x, y), "-composite", *crop), w, h)
    seen = rgb_of(["convert", shot_png] + crop, w, h)
    return mean_difference(expected, seen)


DIGIT_XS = (24, 59, 94, 129, 179, 214)   # thousands, hundreds, tens, ones, two decimals
ROW_Y = {"DL": 88, "UL": 192}
UNIT_AT = {"DL": (260, 118), "UL": (260, 224)}
_GLYPHS = [(str(d), "%d.png" % d) for d in range(10)] + [("-", "dash.png")]
_UNITS = [("kbps", "kbps.png"), ("mbps", "mbps.png"), ("gbps", "gbps.png")]


def display_rule(kbps):
    """The figure a result row shows for a speed in kbit/s: the text of the
    six digit places (blank for a hidden leading digit) and the unit."""
    v = float("%.02f" % kbps)
    unit = "kbps"
    if v >= 1000000:
        unit, v = "gbps", v / 1000000
    elif v >= 1000:
        unit, v = "mbps", v / 1000
    cut = Decimal(repr(v)).quantize(Decimal("0.01"), rounding=ROUND_DOWN)
    whole, dec = ("%.2f" % cut).split(".")
    digits = whole[-4:].rjust(4, "0")
    k, h, t = digits[0], digits[1], digits[2]
    shown = [k != "0", k != "0" or h != "0", k != "0" or h != "0" or t != "0", True]
    text = "".join(d if on else " " for d, on in zip(digits, shown)) + dec
    return text, unit


def dashes_rule(row):
    return "   ---", "mbps" if row == "DL" else "kbps"


@functools.lru_cache(maxsize=64)
def _image_pixels(path, mode="rgb"):
    """(width, height, bytes) of a whole picture, decoded once."""
    w, h = image_size(path)
    data = subprocess.run(["convert", path + "[0]", "-depth", "8", mode + ":-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
    return w, h, data


def _region(pixels, x, y, w, h):
    pw, _ph, data = pixels
    return b"".join(data[((y + r) * pw + x) * 3:((y + r) * pw + x + w) * 3] for r in range(h))


def _over(bg_region, glyph):
    """The glyph (RGBA) drawn over a background region of its size."""
    _gw, _gh, rgba = glyph
    out = bytearray(bg_region)
    for i in range(len(rgba) // 4):
        a = rgba[i * 4 + 3]
        for c in range(3):
            out[i * 3 + c] = (rgba[i * 4 + c] * a + bg_region[i * 3 + c] * (255 - a) + 127) // 255
    return bytes(out)


@functools.lru_cache(maxsize=1024)
def _candidate(background, image, x, y):
    img_dir = IMG_DIR
    bg = _image_pixels(os.path.join(img_dir, background))
    if image is None:
        return None
    glyph = _image_pixels(os.path.join(img_dir, image), "rgba")
    return _over(_region(bg, x, y, glyph[0], glyph[1]), glyph)


def _best_match(shot_png, at, size, candidates, backgrounds):
    """The candidate image (or " " for none) that best explains the region."""
    img_dir = IMG_DIR
    x, y = at
    w, h = size
    seen = _region(_image_pixels(shot_png), x, y, w, h)
    best, best_diff = None, 1e9
    for bg in backgrounds:
        for label, image in [(" ", None)] + candidates:
            ref = _candidate(bg, image, x, y)
            if ref is None:
                ref = _region(_image_pixels(os.path.join(img_dir, bg)), x, y, w, h)
            d = mean_difference(ref, seen)
            if d < best_diff:
                best, best_diff = label, d
    return best, best_diff


def screen_of(shot_png, limit=6.0):
    """The name of the screen whose marks the screenshot shows, or None."""
    return screen_of_shot(_image_pixels(shot_png), limit=limit)


def preload_screen_marks():
    """Decodes every reference the screen watcher compares a frame with:
    otherwise its first frame waits on some forty picture conversions, long
    enough on a loaded machine for a whole screen to pass unseen."""
    for _name, marks in SCREEN_MARKS:
        for image, (x, y) in marks:
            _image_pixels(os.path.join(IMG_DIR, image), "rgba")
            for bg in BACKGROUNDS:
                _candidate(bg, image, x, y)


def screen_of_shot(shot, hint=None, limit=6.0):
    """screen_of for decoded pixels (width, height, RGB bytes), the screen
    named `hint` tried first."""
    img_dir = IMG_DIR
    for name, marks in sorted(SCREEN_MARKS, key=lambda m: m[0] != hint):
        ok = True
        for image, (x, y) in marks:
            glyph = _image_pixels(os.path.join(img_dir, image), "rgba")
            seen = _region(shot, x, y, glyph[0], glyph[1])
            if all(differs_by(_candidate(bg, image, x, y), seen, limit) for bg in BACKGROUNDS):
                ok = False
                break
        if ok:
            return name
    return None


def read_figure(shot_png, row, backgrounds=("background_finish1.png", "background_finish2.png")):
    """Reads one result row off a screenshot: (six places, unit), as
    display_rule gives them; "?" where nothing matches well."""
    text = ""
    for x in DIGIT_XS:
        label, diff = _best_match(shot_png, (x, ROW_Y[row]), (34, 55), _GLYPHS, backgrounds)
        text += label if diff < 6.0 else "?"
    unit, diff = _best_match(shot_png, UNIT_AT[row], (65, 31), _UNITS, backgrounds)
    return text, (unit if diff < 6.0 else "?")

