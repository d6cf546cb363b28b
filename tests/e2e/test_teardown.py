"""A driver stopped in the middle of a run leaves nothing behind: SIGTERM
runs the teardown; after SIGKILL every process of the run ends with it and
the next run of the scenario clears the namespaces, hosts files and mounts."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "velmar_e2e.py")
BUILD = os.environ.get("VELMAR_BUILD_DIR", "")
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import velmar_e2e  # noqa: E402

TAG = velmar_e2e.run_tag("held", BUILD)
NAMES = ["/run/netns/vp-e2e-%s-c" % TAG, "/run/netns/vp-e2e-%s-p" % TAG,
         "/etc/netns/vp-e2e-%s-c" % TAG, "/tmp/vp-e2e-%s-ftp" % TAG]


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
        proc = subprocess.Popen([sys.executable, DRIVER, "scenario", "held", "--build", BUILD,
                                 "--results", os.path.join(BUILD, "e2e-results", "held")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 60
        for line in proc.stdout:
            m = re.search(r"HELD pids=([\d,]+)", line)
            if m:
                return proc, [int(p) for p in m.group(1).split(",")]
            if time.monotonic() > deadline:
                break
        proc.kill()
        proc.wait()
        self.fail("the held run did not start")

    def left(self):
        mounts = open("/proc/mounts").read()
        return [n for n in NAMES if os.path.exists(n)] + \
            (["mount"] if NAMES[3] in mounts else [])

    def wait_gone(self, pids, bound=10):
        deadline = time.monotonic() + bound
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        return [p for p in pids if alive(p)]

    def test_sigterm_tears_down(self):
        proc, pids = self.start_held()
        self.assertEqual(len(pids), 6)  # portal, whois, drain, vsftpd, Xvfb, program
        self.assertEqual(sorted(self.left()), sorted(NAMES + ["mount"]))  # the run stands
        proc.send_signal(signal.SIGTERM)
        proc.stdout.read()
        proc.stdout.close()
        self.assertNotEqual(proc.wait(timeout=30), 0)
        self.assertEqual(self.wait_gone(pids), [])
        self.assertEqual(self.left(), [])

    def test_sigkill_then_next_run_clears(self):
        proc, pids = self.start_held()
        proc.kill()
        proc.wait()
        proc.stdout.close()
        self.assertEqual(self.wait_gone(pids), [], "processes outlived the driver")
        self.assertNotEqual(self.left(), [])  # what only the next run can clear
        proc, pids = self.start_held()
        proc.send_signal(signal.SIGTERM)
        proc.stdout.read()
        proc.stdout.close()
        proc.wait(timeout=30)
        self.assertEqual(self.wait_gone(pids), [])
        self.assertEqual(self.left(), [])


if __name__ == "__main__":
    unittest.main()
