#!/usr/bin/env python3
"""MurkCoil's LV2 bundle in two real LV2 hosts from Debian:
- lv2info finds it by its URI and lists its ports: the audio ports, one
  control port per parameter with its range, default, unit and scale points,
  the bypass switch, and nothing else;
- jalv runs it on a private JACK server (dummy backend, started and stopped
  here), its controls set with jalv's -c option, audio played in and recorded
  by murkcoil_jack_probe, and checked against murkcoil-render: the defaults,
  a short decay, the round-trip settings;
- jalv's "preset URI" command applies each factory preset as port values;
- a preset in the first release's form (the state block alone) still
  reaches the DSP, and the untouched ports do not override it.

usage: jalv_test.py BUNDLE_DIR PROBE RENDERER WORK_DIR"""

import math
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import (DIRT_TEXTS, PARAMS, PARAM_IDS, RENDER_ARGS, SETTINGS, Failure, run_test,  # noqa: E402
                       worst_window_level_db, align, check, diff_at, juce_base64_encode, read_raw, render,
                       rms, run, state_block, stop, test_signal, write_raw, RATE)
from presets import factory_presets  # noqa: E402

URI = "https://qvf-audio.com/plugins/murkcoil"
PERIOD = 1024
SYMBOLS = [PARAM_IDS[p[0]] for p in PARAMS]


def wait_for(what, predicate, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def jack_ports(env):
    p = subprocess.run(["jack_lsp"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return p.stdout.split() if p.returncode == 0 else []


def lv2info_checks(bundle_dir, env):
    out, secs = run(["lv2info", URI], env=dict(env, LV2_PATH=bundle_dir))
    fields = {}
    for line in out.splitlines():
        if ":" in line and not line.startswith("\t\t"):
            k, _, v = line.strip().partition(":")
            fields.setdefault(k.strip(), v.strip())
    check(out.startswith(URI), "lv2info finds %s (%.1f s)" % (URI, secs))
    check(fields.get("Name") == "MurkCoil", "lv2info: name MurkCoil")
    check(fields.get("Author") == "QVF", "lv2info: author QVF")
    check("Author Email:      mailto:info@qvf-audio.com" in out, "lv2info: maker e-mail as a mailto: URI")
    check("AtomPort" not in out, "lv2info: no atom ports")
    ports = out.split("\tPort ")[1:]
    check(len(ports) == 11, "lv2info: 11 ports (%d)" % len(ports))

    def port(text, index, kind, direction, symbol):
        return text.startswith("%d:" % index) and ("#" + kind) in text and ("#" + direction) in text \
            and ("Symbol:      " + symbol + "\n") in text

    audio = [("InputPort", "audio_in_1"), ("InputPort", "audio_in_2"),
             ("OutputPort", "audio_out_1"), ("OutputPort", "audio_out_2")]
    for index, (direction, symbol) in enumerate(audio):
        check(port(ports[index], index, "AudioPort", direction, symbol),
              "lv2info: port %d is %s AudioPort '%s'" % (index, direction, symbol))

    def field(text, name):
        m = re.search(r"^\t\t%s:\s*(.*)$" % name, text, re.M)
        return m.group(1).strip() if m else None

    for i, (name, lo, hi, default) in enumerate(PARAMS):
        index, text = 4 + i, ports[4 + i]
        print("     " + " | ".join(l.strip() for l in text.strip().splitlines()))
        check(port(text, index, "ControlPort", "InputPort", SYMBOLS[i]),
              "lv2info: port %d is InputPort ControlPort '%s'" % (index, SYMBOLS[i]))
        got = tuple(float(field(text, k) or "nan") for k in ("Minimum", "Maximum", "Default"))
        check(field(text, "Name") == name and got == (lo, hi, default),
              "lv2info: %s, %g..%g, default %g (%s, %s)" % (name, lo, hi, default, field(text, "Name"), got))
    kick, dirt = ports[4 + SYMBOLS.index("kickId")], ports[4 + SYMBOLS.index("bitcrushId")]
    check("lv2core#toggled" in kick, "lv2info: kick is a toggle")
    points = re.findall(r"^\t\t\t(\S+) = \"(.*)\"$", dirt, re.M)
    # lv2info lists them in no particular order.
    check(sorted((float(v), t) for v, t in points) == [(float(i), t) for i, t in enumerate(DIRT_TEXTS)],
          "lv2info: dirt's scale points %s" % points)
    check("lv2core#enumeration" in dirt and "lv2core#integer" in dirt, "lv2info: dirt is an integer enumeration")
    check(port(ports[10], 10, "ControlPort", "InputPort", "enabled") and "lv2core#enabled" in ports[10],
          "lv2info: port 10 is the host's bypass switch 'enabled'")


def write_first_release_preset(folder, name, values):
    """A preset as the first LV2 release stored it: the state block alone, no port values."""
    bundle = os.path.join(folder, "murkcoil-test-presets.lv2")
    os.makedirs(bundle)
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
        f.write('<urn:murkcoil:test:%s> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label "%s" ;\n'
                '\tstate:state [ <%s:StateString> "%s" ] .\n'
                % (name, URI, name, URI, juce_base64_encode(state_block(values))))
    return "urn:murkcoil:test:" + name


class Jalv:
    """jalv's console front end on stdin/stdout, line-buffered."""

    def __init__(self, name, env, controls=()):
        self.name = name
        self.lines = queue.Queue()
        args = [a for c in controls for a in ("-c", c)]
        self.proc = subprocess.Popen(["stdbuf", "-oL", "-eL", "jalv", "-n", name, "-x"] + args + [URI], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            # jalv's prompt ("> ") goes before whatever it prints next.
            self.lines.put(re.sub(r"^(> )+", "", line.rstrip("\n")))

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def sync(self, timeout=10.0):
        """Commands run in order: once 'help' has answered, the ones before it
        are done. Returns the lines up to the help's own."""
        self.command("help")
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if "error" in line.lower() or "JUCE Assertion" in line:
                raise Failure("jalv: " + line)
            if line.strip().startswith("Commands:"):
                return seen
            seen.append(line)
        raise Failure("jalv did not answer: %s" % seen)

    def ask(self, text):
        """A command's answer: the lines it printed, without the help text
        the previous sync left behind."""
        self.sync()
        self.command(text)
        return [l for l in self.sync() if not l.startswith("  ")]

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        stop(self.proc)


def controls_of(lines):
    """{symbol: value} from jalv's "SYMBOL = VALUE" lines."""
    return {m.group(1): float(m.group(2)) for m in (re.match(r"^(\w+) = (-?[0-9.]+)$", l) for l in lines) if m}


def xruns_of(probe_output):
    """Cycles the JACK server skipped while the probe recorded."""
    words = probe_output.split()
    return int(words[words.index("xruns") - 1]) if "xruns" in words else 0


def stale_periods(signal, recorded, lag):
    """Periods of the recording that differ from the input, and of those the
    ones that repeat the period before: what a skipped cycle leaves in a
    client's output buffer."""
    differing, stale = 0, 0
    frames = min(len(signal) // 2, len(recorded) // 2 - lag)
    for start in range(0, frames, PERIOD):
        end = min(start + PERIOD, frames)
        if all(signal[2 * i + c] == recorded[2 * (i + lag) + c] for i in range(start, end) for c in (0, 1)):
            continue
        differing += 1
        first = start + lag
        if first >= PERIOD and recorded[2 * first:2 * (end + lag)] == recorded[2 * (first - PERIOD):2 * (end + lag - PERIOD)]:
            stale += 1
    return differing, stale


def start_jalv(case, env, controls=()):
    name = "murkcoil-%s-%d" % (case, os.getpid())
    jalv = Jalv(name, env, controls)
    wait_for("jalv's ports", lambda: name + ":audio_out_2" in jack_ports(env) or jalv.proc.poll() is not None)
    check(jalv.proc.poll() is None, "jalv runs MurkCoil (%s)" % case)
    return jalv


def record(jalv, case, env, probe, signal, work):
    """What jalv's outputs give back for `signal`, and the xruns meanwhile."""
    inp, outp = os.path.join(work, case + "-in.f32"), os.path.join(work, case + "-out.f32")
    write_raw(inp, signal)
    name = jalv.name
    out, secs = run([probe, "probe-" + name, inp, outp, str(4 * PERIOD),
                     name + ":audio_in_1", name + ":audio_in_2", name + ":audio_out_1", name + ":audio_out_2"],
                    env=env, timeout=60)
    print("     [%s: %.1f s] %s" % (case, secs, out.strip()))
    return read_raw(outp), xruns_of(out)


def play_through(case, env, probe, signal, work, controls=(), preset=None):
    jalv = start_jalv(case, env, controls)
    try:
        if preset is not None:
            jalv.command("preset " + preset)
        shown = controls_of(jalv.ask("controls"))
        print("     jalv's controls (%s): %s" % (case, shown))
        audio, xruns = record(jalv, case, env, probe, signal, work)
        return audio, xruns, shown
    finally:
        jalv.close()


def compare_with_render(case, signal, wet, xruns, renderer, work, args):
    """jalv ran the instance for an unknown time before the signal; the
    reverb's slow modulation depends on that, so compare exactly only the
    first 150 ms and the levels of the rest. Returns the lag."""
    lag = align(signal, wet)
    reference = render(renderer, signal, work, case + "-render", args=args)
    onset, early = int(0.25 * RATE), int(0.15 * RATE)
    worst_early = diff_at(reference[:2 * (onset + early)], wet, lag)
    worst_db = worst_window_level_db(reference, wet, lag, onset, len(signal) // 2)
    print("     %s through jalv vs murkcoil-render %s: first 150 ms %.3g, window levels within %.2f dB"
          % (case, " ".join(args) or "(defaults)", worst_early, worst_db))
    if xruns == 0:
        check(worst_early <= 1e-4, "%s: first 150 ms match murkcoil-render" % case)
    else:
        print("     (not compared sample for sample: JACK skipped %d cycles while recording)" % xruns)
    check(worst_db <= 2.0, "%s: levels match murkcoil-render within 2 dB" % case)
    return lag


def tail_length(audio, lag, body_end, drop_db=40.0, window_s=0.05):
    """Seconds from the end of the input until the output's level, in 50 ms
    windows, is drop_db below the first window's."""
    win = int(window_s * RATE)
    level = lambda start: rms(audio[2 * (start + lag):2 * (start + lag + win)])
    first = level(body_end)
    start = body_end
    while 2 * (start + lag + win) <= len(audio):
        if level(start) < first * 10 ** (-drop_db / 20):
            return (start - body_end) / RATE
        start += win
    return float("inf")


def as_controls(values):
    return ["%s=%r" % (PARAM_IDS[k], float(v)) for k, v in values.items()]


def main():
    bundle_dir, probe, renderer, work = map(os.path.abspath, sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    t0 = time.monotonic()
    server = "murkcoil-test-%d" % os.getpid()
    env = dict(os.environ, HOME=work, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")
    env.pop("DISPLAY", None)

    lv2info_checks(os.path.dirname(bundle_dir), env)

    presets = os.path.join(work, "presets")
    old_dry = write_first_release_preset(presets, "dry", dict(SETTINGS, mix=0.0))
    env["LV2_PATH"] = os.path.dirname(bundle_dir) + ":" + presets

    jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for("the JACK server", lambda: "system:playback_1" in jack_ports(env) or jackd.poll() is not None)
        check(jackd.poll() is None, "private JACK server '%s' (dummy backend) runs" % server)

        # Every factory preset through jalv's preset command: lilv hands the
        # preset's port values to jalv, which shows them as its controls.
        jalv = start_jalv("presets", env)
        try:
            listed = {}
            for line in jalv.ask("presets"):
                m = re.match(r"^(\S+) \((.*)\)$", line)
                if m:
                    listed[m.group(2)] = m.group(1)
            factory = factory_presets()
            check(all(n in listed for n, _ in factory), "jalv lists the %d factory presets" % len(factory))
            for name, values in factory:
                shown = controls_of(jalv.ask("preset " + listed[name]))
                want = {s: values[s] for s in SYMBOLS}
                check({s: shown.get(s) for s in SYMBOLS} == want, "preset '%s' in jalv's controls: %s" % (name, shown))
        finally:
            jalv.close()

        # The first release's presets held only the state block: the DSP
        # takes its values although jalv's ports stay where they were.
        signal = test_signal(body_s=0.5, tail_s=1.0)
        dry, xruns, shown = play_through("dry", env, probe, signal, work, preset=old_dry)
        check(shown.get("mixId") == 50.0, "a state-only preset leaves jalv's mix port at its default")
        lag = align(signal, dry)
        worst = diff_at(signal, dry, lag)
        print("     mix 0 from a state-only preset: lag %d frames, max abs difference from the input %.3g" % (lag, worst))
        check(0 <= lag <= 2 * PERIOD, "JACK round trip within two periods")
        # A cycle the server skipped (an xrun of the host, not of the plug-in)
        # leaves the previous period in jalv's output; every other period must
        # be the input, sample for sample.
        differing, stale = stale_periods(signal, dry, lag)
        if differing:
            print("     %d periods differ, %d of them repeat the period before; JACK reported %d xruns"
                  % (differing, stale, xruns))
        check(differing == 0 or (xruns > 0 and stale == differing), "mix 0 gives the input back sample for sample")

        # The six controls set from jalv's command line.
        wet, xruns, shown = play_through("settings", env, probe, signal, work, controls=as_controls(SETTINGS))
        check({s: shown.get(s) for s in SYMBOLS} == {PARAM_IDS[k]: v for k, v in SETTINGS.items()},
              "jalv's controls hold the settings")
        lag = compare_with_render("settings", signal, wet, xruns, renderer, work, RENDER_ARGS)
        check(diff_at(signal, wet, lag) > 0.05, "output differs from the dry input")

        # The default decay against -c timeId=800: a tail long enough for the
        # default's 40 dB fall.
        signal = test_signal(body_s=0.5, tail_s=2.0)
        body_end = int(0.75 * RATE)
        lengths = {}
        # Both with a pre-delay: the reverb's first 150 ms then do not depend
        # on how long jalv ran the instance before the signal.
        wait = (["predelayId=120"], ["--predelay", "120"])
        for case, controls, args in (("defaults", [], []), ("decay-800", ["timeId=800"], ["--decay", "800"])):
            audio, xruns, shown = play_through(case, env, probe, signal, work, controls=controls + wait[0])
            check(shown.get("timeId") == (800.0 if controls else 2500.0), "%s: jalv's timeId is %g" % (case, shown.get("timeId")))
            args = args + wait[1]
            lag = compare_with_render(case, signal, audio, xruns, renderer, work, args)
            lengths[case] = tail_length(audio, lag, body_end)
        print("     tails 40 dB down after: default %.2f s, timeId=800 %.2f s" % (lengths["defaults"], lengths["decay-800"]))
        check(math.isfinite(lengths["defaults"]) and lengths["decay-800"] < 0.5 * lengths["defaults"],
              "timeId=800 gives a tail less than half as long as the default 2500 ms")
    finally:
        stop(jackd)
    print("     [jalv test: %.1f s]" % (time.monotonic() - t0))


if __name__ == "__main__":
    run_test(main)
