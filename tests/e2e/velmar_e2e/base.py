"""What every part of the harness shares: paths, the step-bound error, the
log, commands and the processes a run starts."""
import json
import os
import re
import signal
import subprocess
import threading
import time

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.dirname(PACKAGE_DIR)
SOURCE_DIR = os.path.dirname(os.path.dirname(E2E_DIR))
SCENARIO_DIR = os.path.join(E2E_DIR, "scenarios")
IMG_DIR = os.path.join(SOURCE_DIR, "resources", "img")

SKIP = 77  # ctest's SKIP_RETURN_CODE


class E2EError(Exception):
    """A step of a run did not happen within its bound."""


def log(text):
    print("[e2e %s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def sh(args, check=True, timeout=60, quiet=False, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, text=True, **kw)
    if check and r.returncode != 0:
        raise E2EError("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    if not quiet and r.returncode != 0:
        log("  (%s: %s)" % (" ".join(args[:4]), r.stderr.strip()))
    return r


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is gone for every purpose here.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def die_with_driver():
    # Every process of a run ends when the driver does, even by SIGKILL (a
    # ctest time-out), so nothing outlives it; a later run clears the rest.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def end_process(proc, grace=3.0):
    """Ends one process we started, by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            # Killed, it ends when the kernel gets to it; the teardown goes on.
            log("pid %d not yet ended 5 s after SIGKILL" % proc.pid)
    except ProcessLookupError:
        pass


def wait_until(ready, what, timeout, alive=None, step=0.05):
    """Waits for `ready()` to hold, bounded; `alive()` false (the server
    died) ends the wait at once. Raises with what was awaited and for how
    long, so a miss under load reads as such."""
    t0 = time.monotonic()
    while not ready():
        if alive is not None and not alive():
            raise E2EError("%s: the process ended first (after %.1f s)"
                           % (what, time.monotonic() - t0))
        if time.monotonic() - t0 > timeout:
            raise E2EError("%s: not within %.0f s" % (what, timeout))
        time.sleep(step)
    return time.monotonic() - t0


# Bound of every wait for a server's readiness: generous, since a loaded
# machine may take many seconds to start a process; a wait ends as soon as
# the server is ready.
READY_BOUND = 60


class Stream:
    """Collects one pipe's lines on a thread; waits on them with a bound."""

    def __init__(self, pipe, path):
        self.lines = []
        self.times = []  # time.monotonic() of each line's arrival
        self.cond = threading.Condition()
        self.closed = False
        self.path = path
        self.thread = threading.Thread(target=self._pump, args=(pipe,), daemon=True)
        self.thread.start()

    def _pump(self, pipe):
        with open(self.path, "w", encoding="utf-8", errors="replace") as out:
            for raw in iter(pipe.readline, b""):
                line = raw.decode("utf-8", "replace").rstrip("\n")
                out.write(line + "\n")
                out.flush()
                with self.cond:
                    self.lines.append(line)
                    self.times.append(time.monotonic())
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """Index of the first line from `start` that matches, or raises."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    if rx.search(self.lines[i]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise E2EError("no line matching %r within %.0f s%s" % (
                        pattern, timeout, " (the stream ended)" if self.closed else ""))
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


def read_json_lines(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        out.append({"unreadable": line})
    except OSError:
        pass
    return out
