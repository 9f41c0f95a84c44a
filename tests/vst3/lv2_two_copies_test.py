#!/usr/bin/env python3
"""Two copies of the built LV2 bundle with the same URI, as after a per-user
install next to the system package: the plug-in in one library, its editor in
a copy of that library under another file name. JUCE's LV2 host (murkcoil_juce_plugin_host
two-copies) then takes the plug-in from one and the editor from the other,
opens and closes the editor and unloads both, several times, on an Xvfb
display of its own.

usage: lv2_two_copies_test.py HOST PLUGIN_BINARY WORK_DIR"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import bundle_of, check, run_test, start_xvfb, stop  # noqa: E402

CYCLES = 4
EDITOR_LIBRARY = "MurkCoilEditor.so"


def statements(manifest):
    """The manifest's prefix lines and its subject blocks, each block ending with ' .'."""
    prefixes = [line for line in manifest.splitlines() if line.startswith("@prefix")]
    body = "\n".join(line for line in manifest.splitlines() if not line.startswith("@prefix"))
    blocks = [b.strip() for b in re.split(r"(?<=\s\.)\n", body) if b.strip()]
    return prefixes, blocks


def is_ui(block):
    return re.search(r"\ba ui:\w+UI\b", block) is not None


def write_manifest(path, prefixes, blocks):
    with open(path, "w") as f:
        f.write("\n".join(prefixes) + "\n\n" + "\n\n".join(blocks) + "\n")


def make_bundles(bundle, editor_library, lv2_dir):
    """MurkCoil.lv2 declares the plug-in (and its presets) without the editor;
    MurkCoilEditor.lv2 declares only the editor, in EDITOR_LIBRARY copied
    under another file name."""
    library = next(f for f in os.listdir(bundle) if f.endswith(".so"))
    with open(os.path.join(bundle, "manifest.ttl")) as f:
        prefixes, blocks = statements(f.read())
    check(sum(map(is_ui, blocks)) == 1, "the built manifest declares one editor")

    plugin_dir = os.path.join(lv2_dir, "MurkCoil.lv2")
    shutil.copytree(bundle, plugin_dir)
    write_manifest(os.path.join(plugin_dir, "manifest.ttl"), prefixes, [b for b in blocks if not is_ui(b)])

    editor_dir = os.path.join(lv2_dir, "MurkCoilEditor.lv2")
    os.makedirs(editor_dir)
    shutil.copy(editor_library, os.path.join(editor_dir, EDITOR_LIBRARY))
    shutil.copy(os.path.join(bundle, "ui.ttl"), editor_dir)
    ui = [b.replace("<%s>" % library, "<%s>" % EDITOR_LIBRARY) for b in blocks if is_ui(b)]
    write_manifest(os.path.join(editor_dir, "manifest.ttl"), prefixes, ui)


def two_copies(host, plugin_binary, editor_binary, work):
    """The plug-in from PLUGIN_BINARY's bundle, its editor from EDITOR_BINARY."""
    shutil.rmtree(work, ignore_errors=True)
    lv2_dir = os.path.join(work, "lv2")
    os.makedirs(lv2_dir)
    make_bundles(bundle_of("LV2", plugin_binary), editor_binary, lv2_dir)
    xvfb, display = start_xvfb()
    try:
        check(display is not None, "Xvfb started")
        env = dict(os.environ, HOME=work, DISPLAY=display)
        t0 = time.monotonic()
        proc = subprocess.run([host, "two-copies", lv2_dir, str(CYCLES)], env=env, timeout=240,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        sys.stdout.write(proc.stdout)
        # A thread left in an unloaded library ends the host with a signal, maybe only at exit.
        check(proc.returncode == 0, "host exited normally (status %d)" % proc.returncode)
        check("JUCE Assertion failure" not in proc.stdout, "no framework assertion in the host or the plug-in")
        check("all checks passed" in proc.stdout,
              "plug-in and editor from two copies, %d cycles (%.1f s)" % (CYCLES, time.monotonic() - t0))
    finally:
        stop(xvfb)


def main():
    host, binary, work = sys.argv[1:4]
    # The same binary under another file name: a second library for the loader.
    two_copies(host, binary, binary, work)


if __name__ == "__main__":
    run_test(main)
