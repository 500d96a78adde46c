#!/usr/bin/env python3
"""The layering check on a tiny tree: it passes the allowed includes and
names exactly the ones that go against the folder order."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering")

TREE = {
    "CMakeLists.txt": "set(QUOR_FOLDERS platform platform/audio base song engine\n    widgets notation windows shell)\n"
                      "set(QUOR_SIBLING_FOLDERS notation windows)\n",
    # Allowed: own folder, lower folders, a sub-folder listed after its parent.
    "src/platform/audio/Driver.h": '#include "platform/Sync.h"\n#include "Local.h"\n',
    "src/platform/audio/Local.h": "",
    "src/platform/Sync.h": "",
    "src/song/Museq.h": '#include "base/List.h"\n#include "platform/audio/Driver.h"\n#include <vector>\n',
    "src/base/List.h": '#include "platform/Sync.h"\n#include "generated/NotInTree.h"\n',
    "src/engine/Player.cpp": '#include "song/Museq.h"\n',
    "tests/support/Env.h": '#include "platform/Sync.h"\n',
    "tests/song/MuseqTest.cpp": '#include "support/Env.h"\n#include "song/Museq.h"\n#include "base/Fixture.h"\n',
    "tests/base/Fixture.h": '#include "base/List.h"\n',
    "bench/bench_player.cpp": '#include "engine/Player.cpp"\n',
    "src/widgets/Host.h": '#include "engine/Player.cpp"\n',
    "src/notation/Score.h": '#include "widgets/Host.h"\n',
    "src/windows/Mixer.h": '#include "widgets/Host.h"\n',
    "src/shell/Main.cpp": '#include "notation/Score.h"\n#include "windows/Mixer.h"\n',
    # Wrong: a folder reaching one after it, the parent reaching its listed sub-folder.
    "src/song/Render.cpp": '#include "song/Museq.h"\n  #  include "engine/Player.cpp"\n',
    "src/platform/Sync.cpp": '#include "platform/audio/Driver.h"\n',
    "tests/base/ListTest.cpp": '#include "song/Museq.h"\n',
    # Siblings reach each other neither way; the engine stays below the widgets.
    "src/notation/Mix.cpp": '#include "windows/Mixer.h"\n',
    "src/windows/Score.cpp": '#include "notation/Score.h"\n',
    "src/engine/Ui.cpp": '#include "widgets/Host.h"\n',
}

WRONG = ("src/song/Render.cpp", "src/platform/Sync.cpp", "tests/base/ListTest.cpp", "src/notation/Mix.cpp",
         "src/windows/Score.cpp", "src/engine/Ui.cpp")


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in TREE.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        lines = run.stdout.splitlines()
        expected = [
            'src/platform/Sync.cpp:1: includes "platform/audio/Driver.h": platform may not include platform/audio, '
            "which comes after it",
            'src/song/Render.cpp:2: includes "engine/Player.cpp": song may not include engine, which comes after it',
            'tests/base/ListTest.cpp:1: includes "song/Museq.h": base may not include song, which comes after it',
            'src/notation/Mix.cpp:1: includes "windows/Mixer.h": notation may not include windows, which comes after it',
            'src/windows/Score.cpp:1: includes "notation/Score.h": windows may not include notation, its sibling',
            'src/engine/Ui.cpp:1: includes "widgets/Host.h": engine may not include widgets, which comes after it',
        ]
        failures = []
        if run.returncode != 1:
            failures.append(f"exit code {run.returncode}, expected 1")
        if sorted(lines[:-1]) != sorted(expected):
            failures.append("reported:\n  " + "\n  ".join(lines) + "\nexpected:\n  " + "\n  ".join(expected))
        # The same tree without the wrong includes passes.
        for rel in WRONG:
            os.remove(os.path.join(root, rel))
        clean = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        if clean.returncode != 0:
            failures.append(f"clean tree failed:\n{clean.stdout}")
    for f in failures:
        print(f)
    if not failures:
        print("the layering check names exactly the wrong includes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
