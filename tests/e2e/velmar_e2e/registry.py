"""Scenarios: the registry, the checks a scenario collects, and the run of
one scenario with its teardown check and summary.

A scenario module (tests/e2e/scenarios/*.py) imports only this package and
declares each scenario with its provider settings, its ctest time-out and
labels; ctest reads the list (`velmar_e2e list`) when the build is
configured, so a scenario declared here is a test."""
import importlib.util
import os
import sys
import traceback

from .base import SCENARIO_DIR, E2EError, log
from .screens import PICTURES, picture_difference

DEFAULT_LABELS = ("network", "slow", "e2e")
DEFAULT_TIMEOUT = 480

# Mean per-channel difference below which a picture counts as shown. JPEG
# decoders differ by a level or two; a wrong or missing picture is far above.
PICTURE_MATCH = 6.0


class Scenario:
    def __init__(self, name, fn, settings, timeout, labels, listed):
        self.name = name
        self.fn = fn
        self.settings = settings
        self.timeout = timeout
        self.labels = tuple(labels)
        # Not a test of its own (the teardown test drives it).
        self.listed = listed
        self.module = fn.__module__


SCENARIOS = {}


def scenario(name, timeout=DEFAULT_TIMEOUT, labels=DEFAULT_LABELS, listed=True,
             **run_settings):
    """Declares a scenario: `name` (ctest e2e_NAME), its time-out in seconds
    and labels, and the settings of its Run."""
    def register(fn):
        if name in SCENARIOS:
            raise ValueError("scenario %s declared twice (%s, %s)"
                             % (name, SCENARIOS[name].module, fn.__module__))
        SCENARIOS[name] = Scenario(name, fn, run_settings, timeout, labels, listed)
        return fn
    return register


def scenario_files():
    return sorted(os.path.join(SCENARIO_DIR, f) for f in os.listdir(SCENARIO_DIR)
                  if f.endswith(".py") and not f.startswith("_"))


def load_scenarios():
    """Imports every scenario module once; returns the registry."""
    for path in scenario_files():
        name = "velmar_scenarios." + os.path.basename(path)[:-3]
        if name in sys.modules:
            continue
        found = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(found)
        sys.modules[name] = module
        found.loader.exec_module(module)
    return SCENARIOS


def listing():
    """One line per listed scenario: name, time-out, labels (comma-joined)."""
    return ["%s %d %s" % (s.name, s.timeout, ",".join(s.labels))
            for s in sorted(load_scenarios().values(), key=lambda s: s.name) if s.listed]


class Check:
    """Collects failed expectations so one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, text):
        log(("ok:   " if ok else "FAIL: ") + text)
        if not ok:
            self.failures.append(text)
        return ok


def expect_picture(check, shot, image, control, background="background.jpg"):
    diff = picture_difference(shot, image, PICTURES[control], background)
    check.expect(diff < PICTURE_MATCH, "%s shows %s (difference %.2f)" % (control, image, diff))


def run_scenario(name, build_dir, results_dir):
    from .rig import Run
    s = load_scenarios()[name]
    check = Check()
    run = Run(build_dir, results_dir, tag=name, **s.settings)
    try:
        with run:
            s.fn(run, check)
    except E2EError as e:
        check.expect(False, "step bound: %s" % e)
    except KeyboardInterrupt as e:
        check.expect(False, "interrupted: %s" % e)
    except Exception:
        traceback.print_exc()
        check.expect(False, "driver error")
    left = run.leftovers()
    check.expect(not left, "teardown left nothing behind %s" % (left or ""))
    print(run.summary(), flush=True)
    if check.failures:
        print("FAILED: " + "; ".join(check.failures), file=sys.stderr)
        return 1
    return 0
