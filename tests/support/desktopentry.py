"""Checks shared by the desktop entry test and the package test."""

import struct
import subprocess

from hostaudio import check

# The sizes the hicolor theme lists and desktops ask for, from menus to docks.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def validate(validator, path):
    """desktop-file-validate: no error, no warning."""
    p = subprocess.run([validator, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(p.stdout, end="")
    check(p.returncode == 0 and "error" not in p.stdout and "warning" not in p.stdout,
          "desktop-file-validate %s: no error or warning" % path)


def read_entry(path):
    """The keys of the [Desktop Entry] group."""
    fields, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                fields[key] = value
    return fields


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_icons(icons):
    """icons: {"48x48": path, ...}; one at every size, each PNG of that size."""
    wanted = ["%dx%d" % (s, s) for s in ICON_SIZES]
    missing = [s for s in wanted if s not in icons]
    check(not missing, "an icon at every size (missing: %s)" % missing)
    wrong = {s: png_size(p) for s, p in icons.items() if png_size(p) != tuple(int(n) for n in s.split("x"))}
    check(not wrong, "every icon a PNG of its size (wrong: %s)" % wrong)
