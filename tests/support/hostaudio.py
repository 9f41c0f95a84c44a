"""Helpers shared by the host tests (Ardour, jalv): audio files, the test
signal, alignment, and MurkCoil's state block as hosts store it."""

import array
import math
import os
import re
import signal
import struct
import subprocess
import sys
import time

RATE = 48000

# Host index order, with the real ranges and defaults a host must see.
PARAMS = [
    # name, lower, upper, default
    ("time", 0.0, 5000.0, 2500.0),
    ("tone", -100.0, 100.0, 0.0),
    ("mix", 0.0, 100.0, 50.0),
    ("kick", 0.0, 1.0, 0.0),
    ("dirt", 0.0, 6.0, 0.0),
    ("predelay", 0.0, 1000.0, 0.0),
]
PARAM_IDS = {"time": "timeId", "tone": "toneId", "mix": "mixId", "kick": "kickId",
             "dirt": "bitcrushId", "predelay": "predelayId"}
DIRT_TEXTS = ["OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF"]

# The settings the round trips use, in real units, and the matching
# murkcoil-render options.
SETTINGS = {"time": 3000.0, "tone": -20.0, "mix": 40.0, "kick": 0.0, "dirt": 2.0, "predelay": 120.0}
RENDER_ARGS = ["--decay", "3000", "--tone", "-20", "--mix", "40", "--predelay", "120", "--dirt", "MID"]


class Failure(Exception):
    pass


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        raise Failure(what)


def normalised(name, value):
    _, lo, hi, _ = next(p for p in PARAMS if p[0] == name)
    return (value - lo) / (hi - lo)


def bundle_of(kind, binary):
    """The bundle folder a host is given, from the plug-in binary's path."""
    if kind == "VST3":
        return os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    return os.path.dirname(binary)


def test_signal(lead_s=0.25, body_s=0.75, tail_s=2.0):
    """Interleaved stereo float list: silence (so the 20 ms glides after
    start-up settle on nothing), a noise burst and a chirp that differ per
    side, then silence for the reverb tail."""
    lead, body, tail = int(lead_s * RATE), int(body_s * RATE), int(tail_s * RATE)
    seed = 12345
    out = [0.0] * (2 * lead)
    for i in range(body):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        noise = (seed / 0x7FFFFFFF - 0.5) * 0.6 * math.exp(-i / 1200.0)
        t = i / RATE
        chirp = 0.4 * math.sin(2 * math.pi * (200 + 1500 * t) * t) * (0.5 - 0.5 * math.cos(2 * math.pi * i / body))
        out += [noise + chirp, 0.8 * chirp - noise]
    out += [0.0] * (2 * tail)
    return array.array("f", out)


def write_raw(path, samples):
    with open(path, "wb") as f:
        f.write(array.array("f", samples).tobytes())


def read_raw(path):
    a = array.array("f")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def write_wav(path, samples, channels=2, rate=RATE):
    """32-bit float WAV."""
    data = array.array("f", samples).tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """Returns (channels, rate, interleaved float samples); float or 16/24/32-bit PCM."""
    with open(path, "rb") as f:
        d = f.read()
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        raise Failure(path + " is not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
        body = d[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # extensible: the sub-format's tag
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        a = array.array("f")
        a.frombytes(data)
    elif tag == 1 and bits in (16, 24, 32):
        w = bits // 8
        scale = float(1 << (bits - 1))
        a = array.array("f", (int.from_bytes(data[i:i + w], "little", signed=True) / scale
                              for i in range(0, len(data) - w + 1, w)))
    else:
        raise Failure("unsupported WAV format %d/%d in %s" % (tag, bits, path))
    return channels, rate, a


def max_abs(samples):
    return max((abs(v) for v in samples), default=0.0)


def align(reference, measured, max_lag=4096):
    """Lag (frames) by which `measured` trails `reference`, found from the
    first frame that rises clearly above silence in each."""
    def onset(x):
        peak = max_abs(x)
        for i, v in enumerate(x):
            if abs(v) > 0.05 * peak:
                return i // 2
        return None
    a, b = onset(reference), onset(measured)
    if a is None or b is None:
        raise Failure("no signal to align on")
    lag = b - a
    if abs(lag) > max_lag:
        raise Failure("implausible lag of %d frames" % lag)
    # Refine around the coarse estimate: the lag with the smallest difference.
    best = None
    for cand in range(lag - 64, lag + 65):
        d = diff_at(reference, measured, cand, limit=8192)
        if best is None or d < best[1]:
            best = (cand, d)
    return best[0]


def diff_at(reference, measured, lag, limit=None):
    """Max abs difference of reference frame i against measured frame i + lag."""
    n = min(len(reference) // 2, len(measured) // 2 - lag) if lag >= 0 else min(len(reference) // 2 + lag, len(measured) // 2)
    if limit is not None:
        n = min(n, limit + 12000)
    worst = 0.0
    for i in range(max(0, -lag), n):
        j = i + lag
        for c in (0, 1):
            d = abs(reference[2 * i + c] - measured[2 * j + c])
            if d > worst:
                worst = d
    return worst


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / max(1, len(samples)))


# JUCE's MemoryBlock::toBase64Encoding: "<size>.<chars>", bits little-endian.
_JUCE_B64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def worst_window_level_db(reference, measured, lag, start, end, window_s=0.2):
    """Largest level difference, in dB, over windows where the reference is
    above -60 dBFS. Windows of 200 ms follow the tail's decay without the comb
    interference that one modulation phase or another brings."""
    win = int(window_s * RATE)
    worst = 0.0
    for w in range(start, end - win, win):
        r = rms(reference[2 * w:2 * (w + win)])
        m = rms(measured[2 * (w + lag):2 * (w + lag + win)])
        if r > 1e-3:
            worst = max(worst, abs(20 * math.log10(max(m, 1e-12) / r)))
    return worst


def run_test(main):
    """Runs a host test's main; a failed check exits non-zero with its reason."""
    try:
        main()
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)


def juce_base64_decode(text):
    size, _, body = text.partition(".")
    n = int(size)
    out = bytearray(n)
    bit = 0
    for ch in body:
        v = _JUCE_B64.index(ch)
        for b in range(6):
            if (v >> b) & 1 and (bit >> 3) < n:
                out[bit >> 3] |= 1 << (bit & 7)
            bit += 1
    return bytes(out)


def juce_base64_encode(data):
    n = len(data)
    chars = []
    for i in range((n * 8 + 5) // 6):
        v = 0
        for b in range(6):
            bit = i * 6 + b
            if (bit >> 3) < n and (data[bit >> 3] >> (bit & 7)) & 1:
                v |= 1 << b
        chars.append(_JUCE_B64[v])
    return "%d.%s" % (n, "".join(chars))


def state_block(values):
    """MurkCoil's state block for real values keyed by parameter name."""
    params = "".join('<PARAM id="%s" value="%r"/>' % (PARAM_IDS[k], float(v)) for k, v in values.items())
    xml = ('<?xml version="1.0" encoding="UTF-8"?> <QVFSpringReverb_1>%s</QVFSpringReverb_1>' % params).encode()
    return b"VC2!" + struct.pack("<I", len(xml)) + xml + b"\0"


def state_values(block):
    """Real values keyed by parameter name from a state block."""
    if block[:4] != b"VC2!":
        raise Failure("state block without its magic")
    n = struct.unpack("<I", block[4:8])[0]
    xml = block[8:8 + n].decode()
    ids = {v: k for k, v in PARAM_IDS.items()}
    return {ids[m.group(1)]: float(m.group(2))
            for m in re.finditer(r'<PARAM id="([^"]+)" value="([^"]+)"/>', xml) if m.group(1) in ids}


# murkcoil-render runs its instance on this much silence before the input
# (0.1 s at 48 kHz) so that the start-up glides settle.
RENDER_PREROLL_FRAMES = 4800


def render(renderer, input_samples, work, name, lead_frames=RENDER_PREROLL_FRAMES, args=RENDER_ARGS):
    """murkcoil-render's output (settings from `args`) for an instance that
    had already processed `lead_frames` of silence when the input began (the
    reverb's slow modulation depends on it): the missing silence is put
    before the input and cut off again."""
    if lead_frames < RENDER_PREROLL_FRAMES:
        raise Failure("instance ran only %d frames before the input" % lead_frames)
    lead_frames -= RENDER_PREROLL_FRAMES
    src, dst = os.path.join(work, name + "-in.wav"), os.path.join(work, name + "-ref.wav")
    write_wav(src, array.array("f", bytes(8 * lead_frames)) + input_samples)
    run([renderer, src, dst, "--no-tail", "--quiet"] + list(args), timeout=600)
    channels, rate, out = read_wav(dst)
    check(channels == 2 and rate == RATE, "renderer wrote stereo at %d Hz" % RATE)
    return out[2 * lead_frames:]


def run(cmd, env=None, timeout=120, check_rc=True):
    t0 = time.monotonic()
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, text=True)
    if check_rc and p.returncode != 0:
        sys.stdout.write(p.stdout)
        raise Failure("%s exited with %d" % (os.path.basename(cmd[0]), p.returncode))
    # A framework assertion is a fault in whatever hit it, even when the run goes on.
    if "JUCE Assertion failure" in p.stdout:
        sys.stdout.write(p.stdout)
        raise Failure("%s hit a JUCE assertion" % os.path.basename(cmd[0]))
    return p.stdout, time.monotonic() - t0


def stop(proc, timeout=5):
    """Ends a child we started: SIGTERM, then SIGKILL after a deadline."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_xvfb(screen="1024x768x24"):
    """Xvfb on a display of our own, away from :0 (where JUCE processes of
    other tests look when DISPLAY is unset, and would die with the server);
    -displayfd tells when it is ready, or the server exits if the number is
    taken. Returns the server and its display name, or (None, None)."""
    first = 100 + os.getpid() % 100
    for number in range(first, first + 20):
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", screen,
                                 "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            ready = f.readline().strip()
        if ready:
            return proc, ":" + ready
        proc.wait()
    return None, None
