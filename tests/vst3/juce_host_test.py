#!/usr/bin/env python3
"""Runs JUCE's VST3 or LV2 hosting on the built bundle (murkcoil_juce_plugin_host)
and compares the audio it processed with murkcoil-render for the same
settings: a fresh instance in both, so they must agree sample for sample.

usage: juce_host_test.py VST3|LV2 HOST PLUGIN_BINARY RENDERER WORK_DIR"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import bundle_of, check, run_test, diff_at, read_wav, render, rms, run, test_signal, write_wav, RATE  # noqa: E402

TOLERANCE = 1e-6


def main():
    kind, host, binary, renderer, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bundle = bundle_of(kind, binary)
    signal = test_signal()
    src, dst = os.path.join(work, "in.wav"), os.path.join(work, "host-out.wav")
    write_wav(src, signal)
    env = dict(os.environ, HOME=work)
    env.pop("DISPLAY", None)
    # The host runs its instance on this much silence first, as hosts do
    # before the transport starts.
    lead = int(0.5 * RATE)
    out, secs = run([host, kind, bundle, src, dst, str(lead)], env=env, timeout=240, check_rc=False)
    sys.stdout.write(out)
    check("all checks passed" in out, "host-side checks (%.1f s)" % secs)

    channels, rate, processed = read_wav(dst)
    check(channels == 2 and rate == RATE and len(processed) == len(signal), "host wrote the whole signal")
    tail = processed[2 * int(1.2 * RATE):2 * int(2.0 * RATE)]
    check(rms(tail) > 1e-3, "reverb tail after the input (rms %.2e)" % rms(tail))
    reference = render(renderer, signal, work, "render", lead_frames=lead)
    worst = diff_at(reference, processed, 0)
    print("     %s host vs murkcoil-render: max abs difference %.3g" % (kind, worst))
    check(worst <= TOLERANCE, "matches murkcoil-render within %g" % TOLERANCE)


if __name__ == "__main__":
    run_test(main)
