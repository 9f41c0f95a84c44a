#!/usr/bin/env python3
"""Runs the conformance pass of JUCE's host (murkcoil_juce_plugin_host
conformance) on the built VST3 or LV2 bundle, on an Xvfb display of its own
for the editor, which opens at 200%.

usage: conformance_test.py VST3|LV2 HOST PLUGIN_BINARY WORK_DIR"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import bundle_of, check, run, run_test, start_xvfb, stop  # noqa: E402


def main():
    kind, host, binary, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bundle = bundle_of(kind, binary)
    xvfb, display = start_xvfb()
    try:
        check(display is not None, "Xvfb started")
        # The editor opens at the size last chosen by the user: 200%.
        config = os.path.join(work, ".config")
        os.makedirs(os.path.join(config, "MurkCoil"))
        with open(os.path.join(config, "MurkCoil", "editor.settings"), "w") as f:
            f.write("scale=2\n")
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=config, DISPLAY=display)
        env.pop("GDK_SCALE", None)
        out, secs = run([host, "conformance", kind, bundle], env=env, timeout=300, check_rc=False)
        sys.stdout.write(out)
        check("all checks passed" in out, "%s conformance pass (%.1f s)" % (kind, secs))
    finally:
        stop(xvfb)


if __name__ == "__main__":
    run_test(main)
