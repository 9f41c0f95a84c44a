#!/usr/bin/env python3
"""The standalone app's menu entry passes desktop-file-validate without a
warning, starts the installed app by name and names an icon that exists at
every size the icon themes ask for, each PNG as large as its name says.

usage: desktop_test.py DESKTOP_FILE_VALIDATE ENTRY ICON_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktopentry import check_icons, read_entry, validate  # noqa: E402
from hostaudio import check, run_test  # noqa: E402


def main():
    validator, entry, icon_dir = sys.argv[1:4]
    validate(validator, entry)
    fields = read_entry(entry)
    check(fields.get("Name") == "MurkCoil" and fields.get("Exec") == "MurkCoil" and fields.get("Type") == "Application",
          "an application named MurkCoil that runs MurkCoil: %s" % fields)
    check("AudioVideo" in fields.get("Categories", "").split(";") and "Audio" in fields.get("Categories", "").split(";"),
          "in the audio menu: " + fields.get("Categories", ""))
    # The icons as generated: ICON-SIZE.png, installed as SIZExSIZE/apps/ICON.png.
    stem, icons = fields.get("Icon", "") + "-", {}
    for name in os.listdir(icon_dir):
        if name.startswith(stem) and name.endswith(".png"):
            size = name[len(stem):-4]
            icons["%sx%s" % (size, size)] = os.path.join(icon_dir, name)
    check(fields.get("Icon") == "murkcoil", "the icon is looked up by the name murkcoil")
    check_icons(icons)


if __name__ == "__main__":
    run_test(main)
