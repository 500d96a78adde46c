#!/usr/bin/env python3
"""Building the target quorvelle builds everything the program reads or runs
at run time: its helper programs and the program folder's files. The run
command builds only that target, so whatever is missing here is missing on
a user's first start.

Usage: program_target_test.py <build folder>
"""
import re
import subprocess
import sys

# What the program needs beside itself, and a piece of the build command
# that makes it.
NEEDED = [
    ("the plug-in examiner helper", "-o bin/quorvelle-vstprobe"),
    ("the data folder's seed and the portable data folder", "DynamicAppData"),
    ("the pictures", "rtBitmaps"),
    ("the pages of further information", "MoreInfo"),
    ("the help page", "share/quorvelle/help"),
    ("the music font", "build_music_font.py"),
    ("the text fonts", "fonts.conf"),
    ("the default GM collection", "bin/sf2todls "),
    ("the metronome clicks", "bin/make_clicks "),
    ("the default mixer setups", "bin/quor_make_mixer_maps "),
    ("the MIDI import defaults", "bin/quor_make_midifidefs "),
    ("the default song", "bin/quor_make_default_song "),
    ("the application chord table", "bin/quor_make_appchord "),
]


def main():
    build = sys.argv[1]
    run = subprocess.run(["ninja", "-C", build, "-t", "commands", "quorvelle"], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        return 1
    # The program folder's data files are copied by a script from a list
    # the command names: the list says what is copied where.
    text = run.stdout
    for listed in re.findall(r"-DLIST=(\S+)", run.stdout):
        with open(listed, encoding="utf-8") as f:
            text += f.read()
    missing = [what for what, piece in NEEDED if piece not in text]
    for what in missing:
        print("building quorvelle does not build " + what)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
