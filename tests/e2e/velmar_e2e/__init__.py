"""End-to-end runs of the real program against a local stand-in provider.

One run (`Run`) builds two network namespaces joined by a shaped veth: the
client namespace holds the program, the provider namespace the stand-in
portal (80), WHOIS (43) and vsftpd (21), over IPv4 and IPv6. The client's
/etc/netns/NAME/hosts maps every built-in host name to the provider. Xvfb runs
outside the namespaces; the program reaches it through its filesystem socket.
Every address used lives inside the two namespaces, so nothing leaves them.

    python3 tests/e2e/velmar_e2e scenario NAME --build DIR [--results DIR]
    python3 tests/e2e/velmar_e2e demo --build DIR [--results DIR] [--interactive]
    python3 tests/e2e/velmar_e2e hosts --build DIR
    python3 tests/e2e/velmar_e2e list

Parts: base (paths, processes, waits), rig (names, namespaces, the program,
teardown), servers (the stand-ins), display (X, the window, screenshots),
screens (picture readers), reports (summary, contact sheet), registry (the
scenarios and the run of one), values and steps (what scenarios share), cli.
Scenarios live in tests/e2e/scenarios/, the demo in tests/e2e/demo.py.
"""
import sys

sys.dont_write_bytecode = True

from .base import (E2E_DIR, READY_BOUND, SCENARIO_DIR, SKIP, SOURCE_DIR, E2EError,  # noqa: E402
                   Stream, end_process, log, pid_alive, read_json_lines, sh, wait_until)
from .display import (answer_box, click_in, new_window, other_windows, window_origin,  # noqa: E402
                      window_shot)
from .rig import (Run, built_in_hosts, letter_pair_decode, run_names, run_tag,  # noqa: E402
                  settings_header, setting, sweep_stale)
from .registry import (PICTURE_MATCH, SCENARIOS, Check, expect_picture, listing,  # noqa: E402
                       load_scenarios, run_scenario, scenario, scenario_files)
from .screens import (ANIM_LOADING, ANIM_TESTING, BACKGROUNDS, CLIENT_H, CLIENT_W,  # noqa: E402
                      DIGIT_XS, PICTURES, PLACES, ROW_Y, SCREEN_MARKS, UNIT_AT, dashes_rule,
                      display_rule, image_size, masked, mean_difference, picture_difference,
                      preload_screen_marks, read_figure, rgb_of, screen_of, screen_of_shot)
from .steps import (PASS_OUTCOMES, PASS_START, PROGRESS, agree, collapse,  # noqa: E402
                    ended_short, expect_rows, figure_kbps, log_spans, logins, no_ftp_login, pairs_of,
                    pass_spans, progress_positions, reports_by_family, row_wants, targets,
                    until_result, until_screen)
from .values import (A1_DEFAULT, AUTO_PARAMS, E2E_WHOIS, RESULT_URL, RIG_A2,  # noqa: E402
                     SHORT_A2, TRACKING, a1_values, a2_values)
from . import x11_close  # noqa: E402,F401
