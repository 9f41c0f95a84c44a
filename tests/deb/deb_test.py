#!/usr/bin/env python3
"""Builds the Debian package with `make deb`'s script from this build's
artefacts, checks its control data and file list, unpacks it (dpkg-deb -x)
and loads what it installs from there: the LV2 bundle and its presets through
lilv and lv2info, the LV2 editor from the package next to the plug-in from
the build, the VST3 bundle and its .vstpreset files through JUCE's host, the
renderer; the standalone app's menu entry and icons. lintian, where installed,
must report no errors.

usage: deb_test.py BUILD_DEB BUILD_DIR VERSION ARTEFACTS LV2_PROBE JUCE_HOST WORK_DIR"""

import gzip
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktopentry import ICON_SIZES, check_icons, read_entry, validate  # noqa: E402
from debpackage import build_package  # noqa: E402
from hostaudio import check, run, run_test  # noqa: E402
from lv2presets import check_lv2_presets  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vst3"))
from lv2_two_copies_test import two_copies  # noqa: E402
from presets import check_vst3_presets, factory_presets  # noqa: E402

def main():
    build_deb, build_dir, version, artefacts, probe, host, work = sys.argv[1:8]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deb = os.path.join(work, "murkcoil_%s_amd64.deb" % version)
    fields, depends = build_package(build_deb, build_dir, deb)
    check(fields["Package"] == "murkcoil" and fields["Version"] == version and fields["Architecture"] == "amd64",
          "control: murkcoil %s amd64" % version)
    check("libc6" in depends and "libstdc++6" in depends, "Depends from dpkg-shlibdeps: " + fields["Depends"])

    listing, _ = run(["dpkg-deb", "-c", deb])
    paths = {line.split(None, 5)[5].lstrip(".") for line in listing.splitlines()}
    names = [n for n, _ in factory_presets()]
    expected = ["/usr/lib/lxvst/MurkCoil.so", "/usr/lib/vst3/MurkCoil.vst3/Contents/x86_64-linux/MurkCoil.so",
                "/usr/lib/lv2/MurkCoil.lv2/manifest.ttl", "/usr/lib/lv2/MurkCoil.lv2/presets.ttl",
                "/usr/bin/MurkCoil", "/usr/bin/murkcoil-render", "/usr/share/doc/murkcoil/copyright",
                "/usr/share/doc/murkcoil/changelog.gz"]
    expected += ["/usr/share/man/man1/%s.1.gz" % page for page in ("MurkCoil", "murkcoil-render")]
    expected += ["/usr/share/vst3/presets/QVF/MurkCoil/%s.vstpreset" % n for n in names]
    expected += ["/usr/share/applications/MurkCoil.desktop"]
    expected += ["/usr/share/icons/hicolor/%dx%d/apps/murkcoil.png" % (n, n) for n in ICON_SIZES]
    missing = [p for p in expected if p not in paths]
    check(not missing, "the package installs every format and preset (missing: %s)" % missing)

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    for page in ("MurkCoil", "murkcoil-render"):
        with gzip.open(os.path.join(root, "usr/share/man/man1/%s.1.gz" % page), "rt") as f:
            title = f.readline()
        check('"MurkCoil %s"' % version in title, "the %s manual page names version %s: %s" % (page, version, title.strip()))
    env = dict(os.environ, HOME=work)
    env.pop("DISPLAY", None)
    # The menu entry starts the packaged app and finds its icons in the theme.
    entry = os.path.join(root, "usr/share/applications/MurkCoil.desktop")
    if shutil.which("desktop-file-validate"):
        validate("desktop-file-validate", entry)
    fields = read_entry(entry)
    check(os.access(os.path.join(root, "usr/bin", fields.get("Exec", "?")), os.X_OK)
          and fields.get("Icon") == "murkcoil", "the entry runs /usr/bin/%s with icon %s" % (fields.get("Exec"), fields.get("Icon")))
    hicolor = os.path.join(root, "usr/share/icons/hicolor")
    check_icons({size: os.path.join(hicolor, size, "apps/murkcoil.png") for size in os.listdir(hicolor)})

    check_lv2_presets(probe, os.path.join(root, "usr/lib/lv2"))
    # A per-user install of this build next to the package: the plug-in from
    # the build, its editor from the package's (stripped) library.
    two_copies(host, os.path.join(artefacts, "LV2/MurkCoil.lv2/libMurkCoil.so"),
               os.path.join(root, "usr/lib/lv2/MurkCoil.lv2/libMurkCoil.so"), os.path.join(work, "two-copies"))
    check_vst3_presets(host, os.path.join(root, "usr/lib/vst3/MurkCoil.vst3"),
                       os.path.join(root, "usr/share/vst3/presets/QVF/MurkCoil"), env)
    out, _ = run([os.path.join(root, "usr/bin/murkcoil-render"), "--list-presets"], env=env)
    listed = [line for line in out.splitlines() if not line.startswith("JUCE v")]
    check(listed == names, "the packaged renderer lists the presets")

    if shutil.which("lintian"):
        out, _ = run(["lintian", "--tag-display-limit", "0", deb], timeout=300, check_rc=False)
        print(out, end="")
        errors = [line for line in out.splitlines() if line.startswith("E:")]
        check(not errors, "lintian reports no errors")
    else:
        print("lintian not installed: not run")


if __name__ == "__main__":
    run_test(main)
