#!/usr/bin/env python3
"""What `make install` finds as other copies of the LV2 bundle
(tools/lv2-other-copies.sh): bundles elsewhere that declare the same plug-in
URI, the per-user bundle itself never counted, each copy named once.

usage: lv2_copies_test.py SCRIPT BUILT_BUNDLE WORK_DIR"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import check, run_test  # noqa: E402


def main():
    script, built, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    user, system, local = (os.path.join(work, d) for d in ("user", "system", "local"))
    mine = os.path.join(user, "MurkCoil.lv2")
    package = os.path.join(system, "MurkCoil.lv2")
    renamed = os.path.join(local, "murkcoil-old.lv2")
    for path in (mine, package, renamed):
        os.makedirs(path)
        shutil.copy(os.path.join(built, "manifest.ttl"), path)
    other = os.path.join(system, "Other.lv2")
    os.makedirs(other)
    with open(os.path.join(other, "manifest.ttl"), "w") as f:
        f.write("<https://example.org/other>\n\ta <http://lv2plug.in/ns/lv2core#Plugin> .\n")
    os.symlink(user, os.path.join(work, "user-link"))

    cases = [
        # search dirs, the copies expected
        ([system], [package]),
        ([system, local], [package, renamed]),
        ([user, os.path.join(work, "user-link")], []),
        ([system, system, user], [package]),
        ([os.path.join(work, "missing")], []),
    ]
    for dirs, expected in cases:
        out = subprocess.run(["bash", script, mine] + dirs, stdout=subprocess.PIPE, text=True, check=True).stdout
        found = out.split()
        names = lambda paths: [os.path.relpath(p, work) for p in paths]  # noqa: E731
        check(found == [os.path.realpath(p) for p in expected],
              "search %s: %s" % (" ".join(names(dirs)), " ".join(names(found)) or "no other copy"))


if __name__ == "__main__":
    run_test(main)
