#!/usr/bin/env python3
"""MurkCoil's LV2 bundle in two real LV2 hosts from Debian:
- lv2info finds it by its URI and lists its ports;
- jalv runs it on a private JACK server (dummy backend, started and stopped
  here), its controls set from jalv's command interface, audio played in and
  recorded by murkcoil_jack_probe, and checked: mix 0 gives the input back
  sample for sample, the round-trip settings give a reverb that agrees with
  murkcoil-render.

jalv 1.6's "set" command only reaches control ports, and JUCE's LV2
parameters are patch properties, so the controls are set with the command
interface's "preset URI" command: a preset holding MurkCoil's state block.

usage: jalv_test.py BUNDLE_DIR PROBE RENDERER WORK_DIR"""

import os
import queue
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import (Failure, SETTINGS, run_test, worst_window_level_db, align, check, diff_at, juce_base64_encode, read_raw, render,  # noqa: E402
                       rms, run, state_block, stop, test_signal, write_raw, RATE)

URI = "https://qvf-audio.com/plugins/murkcoil"
PERIOD = 1024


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
    ports = out.split("\tPort ")[1:]
    check(len(ports) == 9, "lv2info: 9 ports (%d)" % len(ports))
    expect = [("0", "AudioPort", "InputPort", "audio_in_1"), ("1", "AudioPort", "InputPort", "audio_in_2"),
              ("2", "AudioPort", "OutputPort", "audio_out_1"), ("3", "AudioPort", "OutputPort", "audio_out_2"),
              ("4", "AtomPort", "InputPort", "in"), ("5", "AtomPort", "OutputPort", "out")]
    for (index, kind, direction, symbol), text in zip(expect, ports):
        ok = text.startswith(index + ":") and ("#" + kind) in text and ("#" + direction) in text \
            and ("Symbol:      " + symbol + "\n") in text
        check(ok, "lv2info: port %s is %s %s '%s'" % (index, direction, kind, symbol))


def write_presets(folder):
    """A preset bundle: MurkCoil's own state block, as JUCE's LV2 wrapper stores it."""
    presets = {
        "dry": dict(SETTINGS, mix=0.0),
        "settings": SETTINGS,
    }
    bundle = os.path.join(folder, "murkcoil-test-presets.lv2")
    os.makedirs(bundle)
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
        for name, values in presets.items():
            f.write('<urn:murkcoil:test:%s> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label "%s" ;\n'
                    '\tstate:state [ <%s:StateString> "%s" ] .\n\n'
                    % (name, URI, name, URI, juce_base64_encode(state_block(values))))


class Jalv:
    """jalv's console front end on stdin/stdout, line-buffered."""

    def __init__(self, name, env):
        self.name = name
        self.lines = queue.Queue()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "-eL", "jalv", "-n", name, "-x", URI], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def sync(self, timeout=10.0):
        """Commands run in order: once 'help' has answered, the ones before it are done."""
        self.command("help")
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            seen.append(line)
            if "error" in line.lower():
                raise Failure("jalv: " + line)
            if line.strip().startswith("Commands:"):
                return seen
        raise Failure("jalv did not answer: %s" % seen)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        stop(self.proc)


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


def play_through(case, preset, env, probe, signal, work):
    name = "murkcoil-%s-%d" % (case, os.getpid())
    jalv = Jalv(name, env)
    try:
        wait_for("jalv's ports", lambda: name + ":audio_out_2" in jack_ports(env) or jalv.proc.poll() is not None)
        check(jalv.proc.poll() is None, "jalv runs MurkCoil (%s)" % case)
        jalv.command("preset urn:murkcoil:test:" + preset)
        jalv.sync()
        inp, outp = os.path.join(work, case + "-in.f32"), os.path.join(work, case + "-out.f32")
        write_raw(inp, signal)
        out, secs = run([probe, "probe-" + name, inp, outp, str(4 * PERIOD),
                         name + ":audio_in_1", name + ":audio_in_2", name + ":audio_out_1", name + ":audio_out_2"],
                        env=env, timeout=60)
        print("     [%s: %.1f s] %s" % (case, secs, out.strip()))
        return read_raw(outp), xruns_of(out)
    finally:
        jalv.close()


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
    write_presets(presets)
    env["LV2_PATH"] = os.path.dirname(bundle_dir) + ":" + presets

    jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for("the JACK server", lambda: "system:playback_1" in jack_ports(env) or jackd.poll() is not None)
        check(jackd.poll() is None, "private JACK server '%s' (dummy backend) runs" % server)
        signal = test_signal(body_s=0.5, tail_s=1.0)

        dry, xruns = play_through("dry", "dry", env, probe, signal, work)
        lag = align(signal, dry)
        worst = diff_at(signal, dry, lag)
        print("     mix 0 through jalv: lag %d frames, max abs difference from the input %.3g" % (lag, worst))
        check(0 <= lag <= 2 * PERIOD, "JACK round trip within two periods")
        # A cycle the server skipped (an xrun of the host, not of the plug-in)
        # leaves the previous period in jalv's output; every other period must
        # be the input, sample for sample.
        differing, stale = stale_periods(signal, dry, lag)
        if differing:
            print("     %d periods differ, %d of them repeat the period before; JACK reported %d xruns"
                  % (differing, stale, xruns))
        check(differing == 0 or (xruns > 0 and stale == differing), "mix 0 gives the input back sample for sample")

        wet, xruns = play_through("settings", "settings", env, probe, signal, work)
        lag = align(signal, wet)
        body_end = int(0.75 * RATE)
        tail = wet[2 * (body_end + lag + int(0.2 * RATE)):2 * (body_end + lag + int(0.9 * RATE))]
        check(rms(tail) > 1e-3, "reverb tail after the input (rms %.2e)" % rms(tail))
        check(diff_at(signal, wet, lag) > 0.05, "output differs from the dry input")
        # jalv ran the instance for an unknown time before the signal; the
        # reverb's slow modulation depends on that, so compare exactly only
        # the first 150 ms and the levels of the rest.
        reference = render(renderer, signal, work, "render")
        onset, early = int(0.25 * RATE), int(0.15 * RATE)
        worst_early = diff_at(reference[:2 * (onset + early)], wet, lag)
        worst_db = worst_window_level_db(reference, wet, lag, onset, len(signal) // 2)
        print("     settings through jalv vs murkcoil-render: first 150 ms %.3g, window levels within %.2f dB"
              % (worst_early, worst_db))
        if xruns == 0:
            check(worst_early <= 1e-4, "first 150 ms match murkcoil-render")
        else:
            print("     (not compared sample for sample: JACK skipped %d cycles while recording)" % xruns)
        check(worst_db <= 2.0, "levels match murkcoil-render within 2 dB")
    finally:
        stop(jackd)
    print("     [jalv test: %.1f s]" % (time.monotonic() - t0))


if __name__ == "__main__":
    run_test(main)
