"""Checks of the driver's own pieces that need neither root nor a display:
the scenario declarations ctest reads, the per-run names, the host names it
maps, the display rule, the picture readers (on a result screen composed
here from the embedded images) and the demo's naming of its screenshots."""
import ast
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmar_e2e as v  # noqa: E402
import demo  # noqa: E402

BUILD = os.environ.get("VELMAR_BUILD_DIR", "")
IMG = os.path.join(v.SOURCE_DIR, "resources", "img")


def compose(path, background, placed):
    args = ["convert", os.path.join(IMG, background)]
    for image, (x, y) in placed:
        args += [os.path.join(IMG, image), "-geometry", "+%d+%d" % (x, y), "-composite"]
    subprocess.run(args + [path], check=True)


class Declarations(unittest.TestCase):
    def test_scenario_modules_import_only_the_package(self):
        for path in v.scenario_files():
            with self.subTest(module=os.path.basename(path)):
                with open(path) as f:
                    tree = ast.parse(f.read())
                for node in ast.walk(tree):
                    if isinstance(node, ast.Import):
                        roots = [a.name.split(".")[0] for a in node.names]
                    elif isinstance(node, ast.ImportFrom):
                        self.assertEqual(node.level, 0)
                        roots = [node.module.split(".")[0]]
                    else:
                        continue
                    for root in roots:
                        self.assertTrue(root == "velmar_e2e" or root in sys.stdlib_module_names,
                                        "%s imports %s" % (os.path.basename(path), root))

    def test_listing_is_what_ctest_reads(self):
        rows = [line.split(" ") for line in v.listing()]
        names = [r[0] for r in rows]
        self.assertEqual(len(names), len(set(names)))
        for name, timeout, labels in rows:
            with self.subTest(scenario=name):
                self.assertRegex(name, r"^[a-z0-9_]+$")
                self.assertGreaterEqual(int(timeout), 60)
                self.assertIn("e2e", labels.split(","))
        # Every declared scenario but the held one (the teardown test's) is a test.
        self.assertEqual(set(names), {n for n, s in v.load_scenarios().items() if s.listed})
        self.assertNotIn("held", names)
        self.assertTrue({"bulletin", "v6only", "both_families"} <= set(names))

    def test_declared_twice_is_refused(self):
        v.load_scenarios()
        with self.assertRaises(ValueError):
            v.scenario("connecting")(lambda run, check: None)

    def test_run_names_carry_the_pid(self):
        tag = v.run_tag("both_families", pid=4321)
        self.assertEqual(tag, "bothfamili-r4321")
        client, provider, ftp = v.run_names(tag)
        self.assertEqual((client, provider, ftp),
                         ("vp-e2e-bothfamili-r4321-c", "vp-e2e-bothfamili-r4321-p",
                          "/tmp/vp-e2e-bothfamili-r4321-ftp"))
        for name in (client, provider, os.path.basename(ftp)):
            m = v.rig._RUN_NAME.match(name)
            self.assertIsNotNone(m, name)
            self.assertEqual(m.group(1), "4321")
        self.assertNotEqual(v.run_tag("x"), v.run_tag("x", pid=os.getpid() + 1))
        # Names of another form (a scenario and a build hash) are never swept.
        self.assertIsNone(v.rig._RUN_NAME.match("vp-e2e-bothfamili-1234-c"))

    def test_wait_until_says_what_it_awaited(self):
        self.assertGreaterEqual(v.wait_until(lambda: True, "nothing", 1), 0)
        with self.assertRaisesRegex(v.E2EError, "the port file: not within 0 s"):
            v.wait_until(lambda: False, "the port file", 0.1)
        with self.assertRaisesRegex(v.E2EError, "ended first"):
            v.wait_until(lambda: False, "the port file", 10, alive=lambda: False)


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


class DemoShots(unittest.TestCase):
    def test_blank_frames(self):
        w, h = v.CLIENT_W, v.CLIENT_H
        self.assertTrue(demo.frame_is_blank(bytes(w * h * 3)))
        self.assertTrue(demo.frame_is_blank(b""))
        self.assertTrue(demo.frame_is_blank(bytes([40, 41, 42]) * (w * h)))
        with tempfile.TemporaryDirectory() as d:
            shot = os.path.join(d, "agreement.png")
            compose(shot, "background.jpg", [("text_use.png", (194, 18))])
            frame = v.rgb_of(["convert", shot], w, h)
            self.assertFalse(demo.frame_is_blank(frame))
            # A black frame is no screen either: it is dropped, not labelled.
            black = os.path.join(d, "black.png")
            subprocess.run(["convert", "-size", "%dx%d" % (w, h), "xc:black", black], check=True)
            self.assertIsNone(v.screen_of(black))

    def test_progress_names(self):
        for mode, position, want in [(2, 0, "progress-config"), (2, 100, "progress-config"),
                                     (1, 50, "progress-download"),
                                     (1, 100, "progress-download-end"),
                                     (0, 25, "progress-upload"), (0, 100, "progress-upload-end"),
                                     (7, 50, None)]:
            with self.subTest(mode=mode, position=position):
                self.assertEqual(demo.progress_name(mode, position), want)
        # Every name the demo expects is one screen_of can give.
        names = {n for n, _marks in v.SCREEN_MARKS}
        for mode in demo.PROGRESS_OF_MODE:
            self.assertIn(demo.progress_name(mode, 50), names)
            self.assertIn(demo.progress_name(mode, 100), names)

    def test_one_frame_per_screen_in_order(self):
        k = demo.Keeper()
        q = demo.capture_quality
        offers = [
            ("connecting", "c1", q("connecting", True)),
            ("agreement", "a1", q("agreement", False)),      # still changing
            ("agreement", "a2", q("agreement", True)),       # replaces a1
            ("agreement", "a3", q("agreement", True)),       # refused: no better
            ("progress-download", "p0", q("progress-download", True, position=0)),
            ("progress-download", "p50", q("progress-download", True, position=50)),
            ("result", "r1", q("result", True, result_drawn=False)),
            ("result", "r2", q("result", True, result_drawn=True)),
            (None, "u1", 0),                                 # settled, not known
            ("connecting", "c2", q("connecting", True)),     # a repeat run
        ]
        deleted = [k.offer(name, path, quality, True) for name, path, quality in offers]
        self.assertEqual(deleted, [None, None, "a1", "a3", None, "p0", None, "r1", None, "c2"])
        self.assertEqual([(n, e["path"]) for n, e in k.in_order()],
                         [("connecting", "c1"), ("agreement", "a2"), ("progress-download", "p50"),
                          ("result", "r2"), ("unrecognised-1", "u1")])
        self.assertEqual(k.final_name(0, "connecting"), "01-connecting.png")

    def test_report_the_result_screen_shows(self):
        def rep(family, code):
            return {"pairs": [["User_IPversion", family], ["error_code", code]]}
        for reports, want in [
            ([rep("4", "0"), rep("6", "0")], "4"),
            ([rep("4", "2"), rep("6", "0")], "6"),
            ([rep("4", "5"), rep("6", "6")], "6"),
            ([rep("4", "2"), rep("6", "2")], "4"),   # neither ran: the IPv4 one
            ([rep("4", "7"), rep("6", "0")], "4"),
            ([rep("6", "0")], "6"),
        ]:
            with self.subTest(reports=reports):
                self.assertEqual(demo.shown_report(reports)["User_IPversion"], want)
        self.assertIsNone(demo.shown_report([]))

    def test_unknown_frames_kept_only_settled_and_few(self):
        k = demo.Keeper()
        self.assertEqual(k.offer(None, "moving", 0, False), "moving")
        kept = [k.offer(None, "u%d" % i, 0, True) for i in range(demo.MOST_UNRECOGNISED + 1)]
        self.assertEqual(kept[-1], "u%d" % demo.MOST_UNRECOGNISED)
        self.assertEqual(len(k.kept), demo.MOST_UNRECOGNISED)

if __name__ == "__main__":
    unittest.main()
