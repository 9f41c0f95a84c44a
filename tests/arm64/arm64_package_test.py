#!/usr/bin/env python3
"""The arm64 Debian package, built with `make deb`'s script from the cross
build, checked and run under user-mode emulation: its control data and file
list, every binary an AArch64 one, lintian; its LV2 bundle instantiated and
run through Debian's arm64 lilv, rendering the reverb with the same output
bytes as this machine's build; its renderer making the README's demo with the
same bytes as this machine's renderer.

usage: arm64_package_test.py BUILD_DEB ARM64_BUILD VERSION EMULATOR
           ARM64_RENDER_PROBE NATIVE_RENDER_PROBE NATIVE_BUNDLE NATIVE_RENDERER WORK_DIR"""

import hashlib
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from debpackage import build_package  # noqa: E402
from hostaudio import check, run, run_test  # noqa: E402

EM_AARCH64 = 183
FUSED = {"fmadd", "fmsub", "fnmadd", "fnmsub", "fmla", "fmls"}


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF":
        return None
    return struct.unpack("<H", head[18:20])[0]


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def probe_figures(out):
    line = [l for l in out.splitlines() if l.startswith("peak ")][-1].split()
    return float(line[1]), float(line[3]), line[5]


def main():
    build_deb, build, version, emulator, probe, native_probe, native_bundle, native_renderer, work = sys.argv[1:10]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deb = os.path.join(work, "murkcoil_%s_arm64.deb" % version)
    fields, depends = build_package(build_deb, build, deb)
    check(fields["Package"] == "murkcoil" and fields["Version"] == version and fields["Architecture"] == "arm64",
          "control: murkcoil %s arm64" % version)
    check("libc6" in depends and "libstdc++6" in depends and not any(":" in d for d in depends),
          "Depends from dpkg-shlibdeps, for arm64: " + fields["Depends"])

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    binaries = ["usr/bin/MurkCoil", "usr/bin/murkcoil-render", "usr/lib/lxvst/MurkCoil.so",
                "usr/lib/vst3/MurkCoil.vst3/Contents/aarch64-linux/MurkCoil.so",
                "usr/lib/lv2/MurkCoil.lv2/libMurkCoil.so"]
    machines = {b: elf_machine(os.path.join(root, b)) if os.path.exists(os.path.join(root, b)) else None
                for b in binaries}
    check(all(m == EM_AARCH64 for m in machines.values()),
          "every format is an AArch64 binary in its place: %s" % machines)
    # GCC contracts a * b + c into one fused instruction by default on aarch64;
    # one such instruction anywhere would round differently from x86-64.
    fused = {}
    for b in binaries:
        out, _ = run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", os.path.join(root, b)], timeout=300)
        fused[b] = sum(1 for line in out.splitlines()
                       if len(line.split("\t")) > 1 and line.split("\t")[1].strip() in FUSED)
    check(not any(fused.values()), "no fused multiply-add instruction in any binary: %s" % fused)
    for ttl in ("manifest.ttl", "dsp.ttl", "ui.ttl", "presets.ttl"):
        check(os.path.exists(os.path.join(root, "usr/lib/lv2/MurkCoil.lv2", ttl)), "the LV2 bundle has " + ttl)

    if shutil.which("lintian"):
        out, _ = run(["lintian", "--tag-display-limit", "0", deb], timeout=300, check_rc=False)
        print(out, end="")
        errors = [line for line in out.splitlines() if line.startswith("E:")]
        check(not errors, "lintian reports no errors")
    else:
        print("lintian not installed: not run")

    # The packaged bundle, found as hosts find it, under Debian's arm64 lilv.
    env = dict(os.environ, LV2_PATH=os.path.join(root, "usr/lib/lv2"), HOME=work)
    out, seconds = run([emulator, probe], env=env, timeout=600)
    peak, tail, hash_arm64 = probe_figures(out)
    print("arm64 (emulated, %.1f s): %s" % (seconds, [line for line in out.splitlines() if line.startswith("peak ")][-1]))
    check(peak > 0.05 and tail > 1e-4, "the packaged LV2 plug-in renders a reverb tail (peak %g, tail rms %g)" % (peak, tail))
    out, _ = run([native_probe, native_bundle], env=dict(os.environ, HOME=work), timeout=120)
    hash_native = probe_figures(out)[2]
    print("x86-64: %s" % [line for line in out.splitlines() if line.startswith("peak ")][-1])
    check(hash_arm64 == hash_native, "the LV2 render has the same bytes on both (%s, %s)" % (hash_arm64, hash_native))

    # The README's demo (tools/demo.sh's settings), by each machine's renderer.
    dry = os.path.join(work, "murkcoil-demo-dry.wav")
    run([native_renderer, "--generate-demo", "--quiet", dry])
    settings = ["--decay", "3000", "--tone", "-10", "--mix", "45", "--predelay", "40", "--dirt", "LOW", "--quiet"]
    wet_native, wet_arm64 = os.path.join(work, "wet-x86_64.wav"), os.path.join(work, "wet-arm64.wav")
    run([native_renderer, dry, wet_native] + settings)
    _, seconds = run([emulator, os.path.join(root, "usr/bin/murkcoil-render"), dry, wet_arm64] + settings,
                     env=env, timeout=900)
    print("demo render md5: x86-64 %s, arm64 %s (emulated, %.1f s)" % (md5(wet_native), md5(wet_arm64), seconds))
    check(md5(wet_native) == md5(wet_arm64), "the demo renders to the same bytes on x86-64 and arm64")


if __name__ == "__main__":
    run_test(main)
