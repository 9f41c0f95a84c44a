#!/usr/bin/env python3
"""The LV2 editor driven through its C entry points as a desktop host drives
it (murkcoil_lv2_ui_probe), on an Xvfb display of its own, with the editor
opening at 125% so that the probe finds the knobs at a scale other than 1.

usage: lv2_ui_test.py PROBE BUNDLE_DIR WORK_DIR"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import check, run, run_test, start_xvfb, stop  # noqa: E402

SCALE = "1.25"


def main():
    probe, bundle, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Room for the editor at 125% (1270 x 718) with nothing of it off screen,
    # where the probe could not read its pixels.
    xvfb, display = start_xvfb("1600x1000x24")
    try:
        check(display is not None, "Xvfb started")
        config = os.path.join(work, ".config")
        os.makedirs(os.path.join(config, "MurkCoil"))
        with open(os.path.join(config, "MurkCoil", "editor.settings"), "w") as f:
            f.write("scale=%s\n" % SCALE)
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=config, DISPLAY=display)
        env.pop("GDK_SCALE", None)
        out, secs = run([probe, os.path.abspath(bundle), SCALE], env=env, timeout=150)
        sys.stdout.write(out)
        check("all checks passed" in out, "the editor under a desktop host's calls (%.1f s)" % secs)
    finally:
        if xvfb is not None:
            stop(xvfb)


if __name__ == "__main__":
    run_test(main)
