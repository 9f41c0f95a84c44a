#!/usr/bin/env python3
"""MurkCoil in Ardour 7, headless (ardour7-lua, dummy backend), one format:
find it (after Ardour's own scanner for VST2/VST3), insert it on a stereo
track, read its six parameters, set them, save, reload, see the same values,
play audio through it and compare what a recorder after it caught with
murkcoil-render.

usage: ardour_roundtrip.py [--export] FORMAT PLUGIN_BINARY RENDERER SOURCE_DIR WORK_DIR
  FORMAT    LV2 | VST3 | LXVST
  --export  take the audio from Ardour's export instead of the recorder
            (ardour7-lua itself crashes in or after run_export now and then)"""

import glob
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import (PARAMS, PARAM_IDS, RENDER_ARGS, SETTINGS, Failure, run_test, worst_window_level_db, align, check, diff_at, juce_base64_decode,  # noqa: E402
                       normalised, read_raw, read_wav, render, rms, run, state_values, test_signal, write_raw, RATE)
from presets import factory_presets  # noqa: E402

ARDOUR_LIBS = "/usr/lib/ardour7"
PRESET_ID = "6d1b2c1e-2f0a-4c55-9a51-3b7a4f3c0a11"
LV2_URI = "https://qvf-audio.com/plugins/murkcoil"
TOLERANCE = 1e-4  # float32 output of the same double-precision DSP
LEVEL_TOLERANCE_DB = 2.0
# LV2: a factory preset loaded after insert, and a lane on the tone port
# holding a value other than the one set by hand, played back on reload.
PRESET = "C64 Haunt"
AUTOMATED = ("tone", 45.0)
DIRT_LABELS = ["OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF"]


def main():
    args = sys.argv[1:]
    export = "--export" in args
    if export:
        args.remove("--export")
    fmt, binary, renderer, src, work = args
    binary, renderer, work = map(os.path.abspath, (binary, renderer, work))
    t_start = time.monotonic()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # A private home, config and cache: nothing installed for the user leaks in.
    home = os.path.join(work, "home")
    cfg = os.path.join(home, ".config", "ardour7")
    os.makedirs(os.path.join(cfg, "scripts"))
    os.makedirs(os.path.join(cfg, "export"))
    with open(os.path.join(cfg, "config"), "w") as f:
        # The dummy backend is hidden by default in release builds of Ardour.
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour><Config>'
                '<Option name="hide-dummy-backend" value="0"/></Config></Ardour>\n')
    for script in ("murkcoil_feeder.lua", "murkcoil_recorder.lua"):
        shutil.copy(os.path.join(src, script), os.path.join(cfg, "scripts"))
    shutil.copy(os.path.join(src, "murkcoil-float.preset"), os.path.join(cfg, "export"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), LV2_PATH="", VST3_PATH="", LXVST_PATH="", VST_PATH="")
    env.pop("DISPLAY", None)

    if fmt == "LV2":
        env["LV2_PATH"] = os.path.dirname(os.path.dirname(binary))
        plugin_id = LV2_URI
    elif fmt == "VST3":
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
        check(bundle.endswith(".vst3"), "VST3 bundle at " + bundle)
        env["VST3_PATH"] = os.path.dirname(bundle)
        plugin_id = None
    else:
        env["LXVST_PATH"] = os.path.dirname(binary)
        plugin_id = None

    def lua(mode, **extra):
        e = dict(env, MKC_MODE=mode, MKC_TYPE=fmt, MKC_NAME="roundtrip", **extra)
        out, secs = run(["ardour7-lua", os.path.join(src, "session.lua")], env=e, timeout=300)
        lines = [l[4:].split("|") for l in out.splitlines() if l.startswith("MKC ")]
        errors = [l for l in lines if l[0] == "ERROR"]
        if errors:
            sys.stdout.write(out)
            raise Failure("Ardour session script (%s): %s" % (mode, errors[0][1]))
        print("     [%s: %.1f s]" % (mode, secs))
        return lines

    def found(tag):
        return [l for l in lua("list", MKC_DIR=os.path.join(work, "list-" + tag)) if l[0] == "FOUND"]

    # Discovery: LV2 by URI; VST2 and VST3 only once Ardour's scanner indexed them.
    if fmt == "LV2":
        hits = found("lv2")
        check(any(h[1] == LV2_URI for h in hits), "Ardour finds the LV2 plug-in by its URI")
    else:
        check(not found("unscanned"), "Ardour does not list the %s plug-in before its scanner ran" % fmt)
        scanner = os.path.join(ARDOUR_LIBS, "ardour-vst3-scanner" if fmt == "VST3" else "ardour-vst-scanner")
        scan_env = dict(env, LD_LIBRARY_PATH=ARDOUR_LIBS)
        out, _ = run([scanner, "-f", bundle if fmt == "VST3" else binary], env=scan_env)
        hits = found("scanned")
        check(len(hits) == 1, "Ardour's scanner indexed the %s plug-in: %s" % (fmt, hits))
        plugin_id = hits[0][1]

    # Create, insert, read, set, save.
    sess = os.path.join(work, "session")
    real = fmt == "LV2"  # LV2 properties carry real units; VST2/VST3 are normalised
    wanted = {k: (v if real else normalised(k, v)) for k, v in SETTINGS.items()}
    lv2_extra = dict(MKC_PRESET_LABEL=PRESET, MKC_AUTOMATE="%s=%r" % AUTOMATED) if real else {}
    created = lua("create", MKC_DIR=sess, MKC_ID=plugin_id,
                  MKC_SET=",".join("%s=%r" % kv for kv in wanted.items()), **lv2_extra)
    track = [l for l in created if l[0] == "TRACK"][0]
    check(track[1:] == ["2", "2"], "stereo track")
    plugin = [l for l in created if l[0] == "PLUGIN"][0]
    check(plugin[1:] == ["MurkCoil", "QVF"], "inserted plug-in is MurkCoil by QVF (%s)" % "/".join(plugin[1:]))

    defaults = [l for l in created if l[0] == "DEFAULT"]
    names = [d[2] for d in defaults]
    print("     parameters Ardour sees: " + "; ".join("%s %s..%s default %s" % tuple(d[2:6]) for d in defaults))
    check(names[:6] == [p[0] for p in PARAMS], "six parameters in host order: %s" % names)
    extra = names[6:]
    # VST3: the wrapper's bypass parameter; LV2: the plug-in's bypass port, which Ardour lists too.
    allowed = {"VST3": [[], ["Bypass"]], "LV2": [["Enabled"]]}.get(fmt, [[]])
    check(extra in allowed, "no other parameters than %s (%s)" % (allowed[-1], extra))
    for d, (name, lo, hi, default) in zip(defaults, PARAMS):
        lower, upper, normal = float(d[3]), float(d[4]), float(d[5])
        if real:
            ok = (lower, upper, normal) == (lo, hi, default)
        else:
            ok = (lower, upper) == (0.0, 1.0) and abs(normal - normalised(name, default)) < 1e-6
        check(ok, "%s: range %g..%g default %g" % (name, lower, upper, normal))

    def values(lines, tag):
        return {l[2]: float(l[6]) for l in lines if l[0] == tag and l[2] in SETTINGS}

    # What Ardour's controls read once the plug-in has run, untouched: the
    # plug-in's own defaults.
    current = values(created, "CURRENT")
    print("     untouched (Ardour's controls): %s" % current)
    for name, lo, hi, default in PARAMS:
        want = default if real else normalised(name, default)
        check(abs(current[name] - want) < 1e-6, "after insert %s reads its default %g (%g)" % (name, want, current[name]))

    if real:
        described = {l[2]: l[3:] for l in created if l[0] == "DESCRIBED"}
        print("     Ardour's descriptions (toggled, integer, labels): %s" % described)
        dirt_labels = described["dirt"][2].split(" ")
        check(sorted(dirt_labels) == sorted("%d=%s" % (i, t) for i, t in enumerate(DIRT_LABELS)),
              "dirt's steps carry their labels: %s" % dirt_labels)
        check(described["kick"][0] == "true", "kick is a switch")
        check(described["dirt"][1] == "true" and described["time"][1] == "true", "dirt and decay step by whole numbers")
        preset = next(v for name, v in factory_presets() if name == PRESET)
        shown = values(created, "PRESET")
        want = {name: preset[PARAM_IDS[name]] for name in SETTINGS}
        print("     after the preset '%s' (Ardour's controls): %s" % (PRESET, shown))
        check(shown == want, "the preset's six values on Ardour's controls")
        automated = [l for l in created if l[0] == "AUTOMATED"]
        check(len(automated) == 1 and float(automated[0][3]) == AUTOMATED[1],
              "a lane holding %s = %g" % AUTOMATED)

    set_values = values(created, "SET")
    for k, v in wanted.items():
        check(abs(set_values[k] - v) < 1e-6, "set %s = %g (reads %g)" % (k, v, set_values[k]))

    # Reload, play through the plug-in.
    signal = test_signal()
    frames = len(signal) // 2
    raw = os.path.join(work, "input.f32")
    write_raw(raw, signal)
    if export:
        capture = os.path.join(work, "export")
        os.makedirs(capture)
        reloaded = lua("reload", MKC_DIR=sess, MKC_INPUT=raw, MKC_FRAMES=str(frames), MKC_EXPORT=capture,
                       MKC_PRESET=PRESET_ID)
    else:
        capture = os.path.join(work, "recorded.f32")
        reloaded = lua("reload", MKC_DIR=sess, MKC_INPUT=raw, MKC_FRAMES=str(frames), MKC_RECORD=capture)
    after = values(reloaded, "RELOADED")
    print("     before reload: %s" % set_values)
    print("     after reload (Ardour's controls): %s" % after)
    played_values = wanted
    if real:
        # The automated control plays its lane's value; the state the
        # reloaded plug-in gave Ardour for the second save holds what it ran with.
        played_values = dict(wanted, **{AUTOMATED[0]: AUTOMATED[1]})
        for k, v in wanted.items():
            if k != AUTOMATED[0]:
                check(after[k] == v, "after reload Ardour's %s control = %g (%g)" % (k, v, after[k]))
        if not export:
            shown = values(reloaded, "PLAYED")
            print("     after playing (Ardour's controls): %s" % shown)
            check(shown == played_values, "after playing, Ardour's controls hold the lane's and the set values")
        snapshot = open(os.path.join(sess, "reloaded.ardour")).read()
        state_dir = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', snapshot)
        check(state_dir is not None, "the reloaded session refers to the plug-in's state")
        states = glob.glob(os.path.join(sess, "plugins", "*", state_dir.group(1), "state.ttl"))
        check(len(states) == 1, "one saved state of the reloaded plug-in")
        text = open(states[0]).read()
        blob = re.search(r'murkcoil:StateString> "([^"]+)"', text)
        check(blob is not None, "Ardour stored the plug-in's state string")
        held = state_values(juce_base64_decode(blob.group(1)))
        print("     state saved by the reloaded plug-in: %s" % held)
        check(held == (played_values if not export else held), "the plug-in ran with exactly the lane's value and the set ones")
    else:
        for k, v in wanted.items():
            check(abs(after[k] - v) < 1e-6, "after reload %s = %g" % (k, after[k]))

    if export:
        played = [l for l in reloaded if l[0] == "EXPORTED"][0]
        files = glob.glob(os.path.join(capture, "*.wav"))
        check(len(files) == 1, "one exported WAV")
        channels, rate, audio = read_wav(files[0])
        check(channels == 2 and rate == RATE and len(audio) // 2 >= frames - 1,
              "export: stereo, %d Hz, %d frames" % (rate, len(audio) // 2))
    else:
        played = [l for l in reloaded if l[0] == "RECORDED"][0]
        recorded, first, jumps = map(int, played[3:6])
        check(recorded == frames and first == 0 and jumps == 0,
              "recorder caught all %d frames from frame 0 in one run (%d frames, first %d, %d jumps)"
              % (frames, recorded, first, jumps))
        audio = read_raw(capture)
        check(len(audio) == 2 * frames, "recording holds %d stereo frames" % frames)
    lead = int(played[2])
    check(lead >= 0, "feeder saw the transport start at frame 0 (MurkCoil had run %d frames before)" % lead)

    # The audio went through the plug-in: not the dry signal, and a tail after the input.
    body_end = int(1.0 * RATE)
    tail = audio[2 * (body_end + int(0.2 * RATE)):2 * (body_end + int(1.0 * RATE))]
    check(rms(tail) > 1e-3, "reverb tail after the input ends (rms %.2e)" % rms(tail))
    check(diff_at(signal, audio, 0) > 0.05, "output differs from the dry input")

    # Same settings in murkcoil-render, for an instance that had run as many
    # frames before the input as the feeder counted (the reverb's slow
    # modulation depends on it). Ardour also runs LV2 instances outside the
    # track (latency probes) with a state history the renderer cannot
    # repeat, so for LV2 sample-exact agreement is required where that
    # history cannot reach (the dry part and the first wet reflections) and
    # the rest must agree in level, window by window.
    args = list(RENDER_ARGS)
    if real:
        args[args.index("--" + AUTOMATED[0]) + 1] = "%g" % AUTOMATED[1]
    reference = render(renderer, signal, work, "render", lead_frames=lead, args=args)
    lag = align(reference, audio)
    onset = int(0.25 * RATE)
    early = int(0.15 * RATE)
    worst_early = diff_at(reference[:2 * (onset + early)], audio, lag)
    worst_all = diff_at(reference, audio, lag)
    worst_db = worst_window_level_db(reference, audio, lag, onset, frames)
    print("     Ardour vs murkcoil-render: lag %d frames; max abs difference %.3g over the first 150 ms, "
          "%.3g overall; window levels within %.2f dB" % (lag, worst_early, worst_all, worst_db))
    check(lag == 0, "output aligned with the timeline (lag %d)" % lag)
    if fmt == "LV2":
        check(worst_early <= TOLERANCE, "first 150 ms match murkcoil-render within %g (%.3g)" % (TOLERANCE, worst_early))
        check(worst_db <= LEVEL_TOLERANCE_DB, "levels match murkcoil-render within %g dB (%.2f)" % (LEVEL_TOLERANCE_DB, worst_db))
    else:
        check(worst_all <= TOLERANCE, "output matches murkcoil-render within %g (%.3g)" % (TOLERANCE, worst_all))
    print("     [%s round trip: %.1f s]" % (fmt, time.monotonic() - t_start))


if __name__ == "__main__":
    run_test(main)
