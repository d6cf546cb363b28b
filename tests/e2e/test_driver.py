"""Checks of the driver's own pieces that need neither root nor a display:
the host names it maps, the display rule, and the picture readers (on a
result screen composed here from the embedded images)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmar_e2e as v  # noqa: E402

BUILD = os.environ.get("VELMAR_BUILD_DIR", "")
IMG = os.path.join(v.SOURCE_DIR, "resources", "img")


def compose(path, background, placed):
    args = ["convert", os.path.join(IMG, background)]
    for image, (x, y) in placed:
        args += [os.path.join(IMG, image), "-geometry", "+%d+%d" % (x, y), "-composite"]
    subprocess.run(args + [path], check=True)


class HostNames(unittest.TestCase):
    @unittest.skipUnless(BUILD, "needs VELMAR_BUILD_DIR")
    def test_every_built_in_name_decoded(self):
        hosts = v.built_in_hosts(BUILD)
        self.assertIn("VELMAR_PORTAL_HOST", hosts)
        self.assertIn("VELMAR_PING_HOST", hosts)
        web = hosts["VELMAR_WEB_HOST_ENC"]
        self.assertRegex(web, r"^[a-z0-9.-]+$")
        self.assertNotIn("VELMAR_AUTH_SUBST", hosts)
        self.assertNotIn("VELMAR_ROUTE4_TARGET", hosts)

    def test_letter_pairs(self):
        self.assertEqual(v.letter_pair_decode("gjhacohggfgmgngbhccogfhigbgnhagmgf"),
                         "ip.velmar.example")


class DisplayRule(unittest.TestCase):
    def test_table(self):
        for kbps, want in [
            (0, ("   000", "kbps")),
            (0.29, ("   029", "kbps")),
            (98.76543, ("  9877", "kbps")),   # rounded to two decimals first
            (98765.43, ("  9876", "mbps")),   # 98.76543 cut, not rounded
            (290.0, (" 29000", "kbps")),
            (999.99999, ("   100", "mbps")),   # rounds to 1000.00 first
            (999999.99, (" 99999", "mbps")),  # 999.99999 cut, not rounded
            (999.994, (" 99999", "kbps")),
            (45678.9, ("  4567", "mbps")),
            (1234567.0, ("   123", "gbps")),
            (7000.0, ("   700", "mbps")),
            (12345678.9, ("  1234", "gbps")),
        ]:
            with self.subTest(kbps=kbps):
                self.assertEqual(v.display_rule(kbps), want)


class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-pic-")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir])

    def test_result_rows_read_back(self):
        shot = os.path.join(self.dir, "result.png")
        placed = []
        # Download 93.45 Mbit/s: thousands and hundreds hidden.
        for x, d in zip(v.DIGIT_XS[2:], "9345"):
            placed.append(("%s.png" % d, (x, v.ROW_Y["DL"])))
        placed.append(("mbps.png", v.UNIT_AT["DL"]))
        # Upload as dashes.
        for x in (v.DIGIT_XS[3], v.DIGIT_XS[4], v.DIGIT_XS[5]):
            placed.append(("dash.png", (x, v.ROW_Y["UL"])))
        placed.append(("kbps.png", v.UNIT_AT["UL"]))
        compose(shot, "background_finish1.png", placed)
        self.assertEqual(v.read_figure(shot, "DL"), ("  9345", "mbps"))
        self.assertEqual(v.read_figure(shot, "DL"), v.display_rule(93456.0))
        self.assertEqual(v.read_figure(shot, "UL"), v.dashes_rule("UL"))
        self.assertIsNone(v.screen_of(shot))  # no row captions yet
        with_captions = os.path.join(self.dir, "result2.png")
        compose(with_captions, "background_finish2.png",
                placed + [("downlink.png", (0, 56)), ("uplink.png", (0, 160))])
        self.assertEqual(v.screen_of(with_captions), "result")

    def test_screens_told_apart(self):
        for name, marks in v.SCREEN_MARKS:
            with self.subTest(screen=name):
                shot = os.path.join(self.dir, name + ".png")
                compose(shot, "background.jpg", list(marks))
                self.assertEqual(v.screen_of(shot), name)

    def test_picture_at_its_place_only(self):
        shot = os.path.join(self.dir, "connecting.png")
        compose(shot, "background.jpg", [("text_connecting.png", v.PICTURES["ImgConnecting"])])
        self.assertLess(v.picture_difference(shot, "text_connecting.png", (152, 180)), 1.0)
        self.assertGreater(v.picture_difference(shot, "text_connecting.png", (150, 180)), 10.0)
        self.assertGreater(v.picture_difference(shot, "text_analysis.png", (152, 180)), 10.0)


if __name__ == "__main__":
    unittest.main()
