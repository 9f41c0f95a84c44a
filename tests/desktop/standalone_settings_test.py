#!/usr/bin/env python3
"""The standalone app remembers its audio and MIDI device settings in
~/.config/MurkCoil.settings: a run starts from what an earlier one saved (a
device setup a user chose, with a MIDI input and the input mute off) and
writes it back when it quits, on an Xvfb display of its own.

usage: standalone_settings_test.py APP WORK_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostaudio import check, run_test, start_xvfb, stop  # noqa: E402

SETUP = {"deviceType": "ALSA", "audioOutputDeviceName": "MurkCoil Test Out", "audioInputDeviceName": "MurkCoil Test In",
         "audioDeviceRate": "48000.0", "audioDeviceBufferSize": "256", "audioDeviceInChans": "1",
         "audioDeviceOutChans": "11"}
MIDI_INPUT = "murkcoil-test-midi-in"


def write_settings(path):
    root = ET.Element("PROPERTIES")
    value = ET.SubElement(root, "VALUE", name="audioSetup")
    setup = ET.SubElement(value, "DEVICESETUP", SETUP)
    ET.SubElement(setup, "MIDIINPUT", identifier=MIDI_INPUT)
    ET.SubElement(root, "VALUE", name="shouldMuteInput", val="0")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def window_shown(display):
    p = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return '"MurkCoil"' in p.stdout


def main():
    app, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    settings = os.path.join(work, ".config", "MurkCoil.settings")
    write_settings(settings)

    xvfb, display = start_xvfb("1280x1024x24")
    try:
        check(display is not None, "Xvfb started")
        env = dict(os.environ, HOME=work, DISPLAY=display)
        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The settings are read before the window shows; a deadline, not a measurement.
            deadline = time.monotonic() + 120
            while proc.poll() is None and not window_shown(display) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(proc.poll() is None and window_shown(display), "the app's window is up")
            # Ctrl-C quits it in order; the settings are written on quitting.
            proc.send_signal(signal.SIGINT)
            proc.wait(120)
            check(proc.returncode == 0, "the app quit cleanly on Ctrl-C (status %s)" % proc.returncode)
        finally:
            stop(proc)
    finally:
        if xvfb is not None:
            stop(xvfb)

    root = ET.parse(settings).getroot()
    values = {v.get("name"): v for v in root.findall("VALUE")}
    check("windowX" in values, "the app wrote its settings file on quitting: %s" % sorted(values))
    setup = values.get("audioSetup")
    setup = setup.find("DEVICESETUP") if setup is not None else None
    check(setup is not None and all(setup.get(k) == v for k, v in SETUP.items()),
          "the chosen audio device setup survives the run: %s" % (setup.attrib if setup is not None else None))
    midi = [m.get("identifier") for m in setup.findall("MIDIINPUT")] if setup is not None else []
    check(midi == [MIDI_INPUT], "the chosen MIDI input survives the run: %s" % midi)
    check(values.get("shouldMuteInput") is not None and values["shouldMuteInput"].get("val") == "0",
          "the input stays unmuted")


if __name__ == "__main__":
    run_test(main)
