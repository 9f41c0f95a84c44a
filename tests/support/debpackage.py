"""The package as `make deb` builds it, for the package tests."""

import os
import subprocess

from hostaudio import run


def build_package(build_deb, build_dir, deb):
    """Builds deb from build_dir with the same script as make deb (only the
    compression is quicker); returns its control fields (Package, Version,
    Architecture, Depends) and the names of the packages it depends on."""
    run(["bash", build_deb, build_dir, deb], env=dict(os.environ, MURKCOIL_DEB_FAST="1"), timeout=400)
    fields = {}
    for key in ("Package", "Version", "Architecture", "Depends"):
        fields[key] = subprocess.run(["dpkg-deb", "-f", deb, key], stdout=subprocess.PIPE, text=True).stdout.strip()
    depends = [d.strip().split(" ")[0] for d in fields["Depends"].split(",")]
    return fields, depends
