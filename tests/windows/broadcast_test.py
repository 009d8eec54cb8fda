"""A follow-on program that broadcasts a change of settings with SendMessage,
as installers do, while a window of RAPI.dll is on the thread of the tool
that waits for it: the tool takes that window's messages while it waits, so
the broadcast returns, the program ends and so does the run.

SendMessage to HWND_BROADCAST returns only once every top-level window has
taken the message, each on its own thread; a window's thread that waits
without taking its messages holds the sender, and the sender holds the wait.
Wine, given a display (an Xvfb server of this test's own), makes top-level
windows and delivers the broadcast to them. The tool runs over a rapi.dll
that loads user32.dll when it is asked to connect and leaves a hidden
top-level window on the thread that asked, passing every call to the
stand-in; the probe, as Trelvane.exe, broadcasts WM_SETTINGCHANGE before it
leaves its record. A run that does not end within its bound fails.

    python3 broadcast_test.py --xvfb Xvfb --tool modcollect.exe --probe modcollect_probe.exe \\
        --rapi rapi.dll --loads-user32-rapi rapi_loads_user32.dll --root build/windows/tests/broadcast
"""

import json
import os
import shutil
import subprocess
import sys

from harness import Failure, connected_run, expect, run_command
from images import folder, image, text
from wine_display import host_path, run_checks

DEVICE = image(folder("mods.d", text("a.cfg", "a")))
WALK = "\\mods.d\\a.cfg\n"
# Far more than a run of one module takes, even under Wine.
BOUND = 30


def check_the_run_ends(args, prefix_env):
    root = os.path.join(args.root, "broadcast")
    shutil.rmtree(root, ignore_errors=True)
    work = os.path.join(root, "work")
    os.makedirs(os.path.join(work, "mods.d"))
    shutil.copy(args.probe, os.path.join(work, "Trelvane.exe"))
    device = os.path.join(root, "device.json")
    with open(device, "w", encoding="utf-8") as f:
        json.dump(DEVICE, f)
    record = os.path.join(root, "record.txt")
    env = dict(prefix_env, MODCOLLECT_DEVICE=host_path(device), MODCOLLECT_TEST_WINDOW_AT_CONNECT="1",
               MODCOLLECT_PROBE_BROADCAST="1", MODCOLLECT_PROBE_RECORD=host_path(record))
    try:
        result = run_command(["wine", host_path(args.tool)], work, env, timeout=BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"the run did not end within {BOUND} s: the broadcast waits for the tool, the tool for it")
    expect(os.path.exists(record), "the follow-on program did not get past its broadcast")
    expect(result.stdout == connected_run(WALK), f"the run's output: {result.stdout[-400:]!r}")
    expect(result.returncode == 0, f"the run ended with {result.returncode}")
    with open(os.path.join(work, "mods.d", "a.cfg"), "rb") as f:
        expect(f.read() == b"a", "a.cfg did not arrive whole")


def main():
    return run_checks(__doc__, [("a_follow_on_program_that_broadcasts_ends_and_so_does_the_run",
                                 check_the_run_ends)])


if __name__ == "__main__":
    sys.exit(main())
