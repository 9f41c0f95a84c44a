#!/usr/bin/env python3
"""Runs the conformance pass of JUCE's host (murkcoil_juce_plugin_host
conformance) on the built VST3 or LV2 bundle, on an Xvfb display of its own
for the editor.

usage: conformance_test.py VST3|LV2 HOST PLUGIN_BINARY WORK_DIR"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import check, run, run_test, stop  # noqa: E402


def start_xvfb():
    """Xvfb on a display it picks itself (-displayfd): parallel runs cannot collide."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    return proc, ":" + number if number else None


def main():
    kind, host, binary, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if kind == "VST3":
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    else:
        bundle = os.path.dirname(binary)
    xvfb, display = start_xvfb()
    try:
        check(display is not None, "Xvfb started")
        env = dict(os.environ, HOME=work, DISPLAY=display)
        out, secs = run([host, "conformance", kind, bundle], env=env, timeout=300, check_rc=False)
        sys.stdout.write(out)
        check("all checks passed" in out, "%s conformance pass (%.1f s)" % (kind, secs))
    finally:
        stop(xvfb)


if __name__ == "__main__":
    run_test(main)
