#!/usr/bin/env python3
"""The factory presets in the built LV2 bundle, through lv2info and lilv.

usage: lv2_presets_test.py PROBE BUNDLE_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import run_test  # noqa: E402
from lv2presets import check_lv2_presets  # noqa: E402


def main():
    probe, bundle = sys.argv[1:3]
    check_lv2_presets(probe, os.path.dirname(os.path.abspath(bundle)))


if __name__ == "__main__":
    run_test(main)
