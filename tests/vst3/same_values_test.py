#!/usr/bin/env python3
"""The LV2 build through its control ports against the VST3 build through
its parameters, both hosted by JUCE in one process: the same real values at
the same blocks give the same output bit for bit (murkcoil_juce_plugin_host
same-values).

usage: same_values_test.py HOST VST3_BINARY LV2_BINARY WORK_DIR"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import bundle_of, check, run, run_test  # noqa: E402


def main():
    host, vst3_binary, lv2_binary, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, HOME=work)
    env.pop("DISPLAY", None)
    out, secs = run([host, "same-values", bundle_of("VST3", vst3_binary), bundle_of("LV2", lv2_binary)],
                    env=env, timeout=240, check_rc=False)
    sys.stdout.write(out)
    check("all checks passed" in out, "LV2 ports and VST3 parameters agree (%.1f s)" % secs)


if __name__ == "__main__":
    run_test(main)
