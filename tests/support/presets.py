"""The factory presets as resources/presets.csv defines them, and the check
that a JUCE-hosted VST3 instance shows exactly those values after loading
each .vstpreset (shared by the build-tree and the Debian package tests)."""

import csv
import os

from hostaudio import PARAMS, PARAM_IDS, check, run

CSV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "presets.csv")


def factory_presets(path=CSV):
    """[(name, {param id: real value})] in file order."""
    with open(path, encoding="utf-8") as f:
        rows = [r for r in csv.reader(line for line in f if line.strip() and not line.startswith("#"))]
    header, body = rows[0], rows[1:]
    return [(r[0].strip(), {k.strip(): float(v) for k, v in zip(header[1:], r[1:])}) for r in body]


def check_vst3_presets(host, bundle, preset_dir, env=None):
    """Loads every .vstpreset of preset_dir through JUCE's VST3 host."""
    out, _ = run([host, "PRESETS", bundle, preset_dir], env=env, timeout=240, check_rc=False)
    print(out, end="")
    check("all checks passed" in out, "the host loaded every preset file")
    seen = {}
    for line in out.splitlines():
        if line.startswith("preset "):
            name, *values = line[len("preset "):].split("\t")
            seen[name] = dict(v.split("=", 1) for v in values)
    expected = factory_presets()
    check(sorted(seen) == sorted(n for n, _ in expected), "one file per preset: %s" % ", ".join(sorted(seen)))
    for name, values in expected:
        shown = seen.get(name, {})
        for pname, lo, hi, _ in PARAMS:
            real = lo + float(shown.get(pname, "nan")) * (hi - lo)
            want = values[PARAM_IDS[pname]]
            check(abs(real - want) < 1e-3, "%s: %s = %g (preset %g)" % (name, pname, real, want))
