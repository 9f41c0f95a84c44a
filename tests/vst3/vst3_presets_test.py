#!/usr/bin/env python3
"""The factory .vstpreset files, loaded by JUCE's VST3 host into the built
bundle: each sets exactly its preset's values.

usage: vst3_presets_test.py HOST PLUGIN_BINARY PRESET_DIR WORK_DIR"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import run_test  # noqa: E402
from presets import check_vst3_presets  # noqa: E402


def main():
    host, binary, preset_dir, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bundle = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    env = dict(os.environ, HOME=work)
    env.pop("DISPLAY", None)
    check_vst3_presets(host, bundle, preset_dir, env)


if __name__ == "__main__":
    run_test(main)
