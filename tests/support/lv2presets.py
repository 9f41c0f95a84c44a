"""Checks the factory presets of an LV2 folder holding MurkCoil.lv2: lv2info
lists them, and each, applied through lilv to a fresh instance
(murkcoil_lv2_preset_probe), leaves exactly its six values in the plug-in's
state. Shared by the build-tree and the Debian package tests."""

import os

from hostaudio import PARAM_IDS, check, juce_base64_decode, run, state_values
from presets import factory_presets

URI = "https://qvf-audio.com/plugins/murkcoil"


def check_lv2_presets(probe, lv2_dir):
    env = dict(os.environ, LV2_PATH=lv2_dir)
    names = [n for n, _ in factory_presets()]

    info, _ = run(["lv2info", URI], env=env)
    listed = info.split("Presets:", 1)[1] if "Presets:" in info else ""
    check(all(n in listed for n in names), "lv2info lists the %d factory presets" % len(names))

    out, _ = run([probe], env=env)
    applied = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "preset" and ":preset-" in fields[2]:
            check(fields[1] not in applied, "one LV2 preset labelled '%s'" % fields[1])
            applied[fields[1]] = fields[3]
    check(sorted(applied) == sorted(names), "the bundle's factory presets are the table's: %s" % ", ".join(sorted(applied)))
    for name, values in factory_presets():
        got = state_values(juce_base64_decode(applied[name]))
        want = {p: values[i] for p, i in PARAM_IDS.items()}
        check(got == want, "%s applied through lilv: %s" % (name, got))
