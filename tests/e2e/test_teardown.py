"""A driver stopped in the middle of a run leaves nothing behind: SIGTERM
runs the teardown; after SIGKILL every process of the run ends with it and
the next run clears the namespaces, hosts files and mounts that the killed
one named (by its pid); a live run's names are never touched."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "velmar_e2e")
sys.path.insert(0, HERE)
from velmar_e2e.rig import sweep_lock  # noqa: E402
BUILD = os.environ.get("VELMAR_BUILD_DIR", "")


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Teardown(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")

    def start_held(self):
        """The held run: its driver, the pids of its processes, the names
        (namespaces, hosts file, FTP folder) it made."""
        proc = subprocess.Popen([sys.executable, DRIVER, "scenario", "held", "--build", BUILD,
                                 "--results", os.path.join(BUILD, "e2e-results", "held")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 120
        for line in proc.stdout:
            m = re.search(r"HELD pids=([\d,]+) names=(\S+)", line)
            if m:
                return proc, [int(p) for p in m.group(1).split(",")], m.group(2).split(",")
            if time.monotonic() > deadline:
                break
        proc.kill()
        proc.wait()
        self.fail("the held run did not start")

    @staticmethod
    def left(names):
        with open("/proc/mounts") as f:
            mounts = f.read()
        return [n for n in names if os.path.exists(n)] + \
            (["mount"] if names[3] in mounts else [])

    def wait_gone(self, pids, bound=10):
        deadline = time.monotonic() + bound
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        return [p for p in pids if alive(p)]

    def test_sigterm_tears_down(self):
        proc, pids, names = self.start_held()
        self.assertEqual(len(pids), 6)  # portal, whois, drain, vsftpd, Xvfb, program
        self.assertTrue(all(str(proc.pid) in n for n in names), names)  # per-run names
        self.assertEqual(sorted(self.left(names)), sorted(names + ["mount"]))  # the run stands
        proc.send_signal(signal.SIGTERM)
        said = proc.stdout.read()
        proc.stdout.close()
        self.assertNotEqual(proc.wait(timeout=30), 0, said)
        self.assertEqual(self.wait_gone(pids), [], said)
        self.assertEqual(self.left(names), [], said)

    def test_sigkill_then_next_run_clears(self):
        proc, pids, names = self.start_held()
        # Runs starting beside this test (the suite runs several at once,
        # another suite may run beside it) sweep under this lock: while it is
        # held, only the killed run itself could have cleared its names.
        with sweep_lock():
            proc.kill()
            proc.wait()
            proc.stdout.close()
            self.assertEqual(self.wait_gone(pids), [], "processes outlived the driver")
            self.assertEqual(sorted(n for n in self.left(names) if n != "mount"), sorted(names),
                             "what only a later run can clear remains")
        proc2, pids2, names2 = self.start_held()
        # The next run, or one that started beside it first, cleared them.
        self.assertEqual(self.left(names), [], "the next run cleared the killed run's names")
        self.assertEqual(sorted(self.left(names2)), sorted(names2 + ["mount"]))
        proc2.send_signal(signal.SIGTERM)
        said = proc2.stdout.read()
        proc2.stdout.close()
        proc2.wait(timeout=30)
        self.assertEqual(self.wait_gone(pids2), [], said)
        self.assertEqual(self.left(names2), [], said)


if __name__ == "__main__":
    unittest.main()
