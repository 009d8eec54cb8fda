"""Ends the Windows session under Wine while modcollect.exe copies a module,
with user32.dll brought into the process by RAPI.dll in the middle of that
copy, as a library may bring it at any call.

Wine, given a display (an Xvfb server of this test's own), sends the end of
the session (wineboot --end-session) to the top-level windows of each process
(WM_QUERYENDSESSION, then WM_ENDSESSION with lParam 0, as for a shutdown)
and never a console event, so only the tool's hidden window can see it. Each
case runs the tool in a fresh working folder over a device image with a
module too large for one read, served slowly, from a rapi.dll that loads
user32.dll at its first full read and passes every call to the stand-in:

- the session ends: the module being written is removed, the module copied
  whole stays, the follow-on program is not started, and the tool ends with
  0xC000013A, which cmd.exe shows as -1073741510;
- a window of the library refuses the end, which is then called off for the
  process: the run goes on as though nothing had come, every module arrives
  and the follow-on program runs.

    python3 session_end_test.py --xvfb Xvfb --tool modcollect.exe --probe modcollect_probe.exe \
        --rapi rapi.dll --loads-user32-rapi rapi_loads_user32.dll --root build/windows/tests/session-end
"""

import json
import os
import shutil
import subprocess
import sys

from device_bytes import generated
from harness import check_mods, connected_run, crlf, expect, run_command, settled_mods
from images import folder, image, read_line, sized, text
from wine_display import QUIET, host_path, run_checks

BIG = 20_000_000
EARLIER = b"an older whole copy"
DEVICE = image(folder("mods.d", text("early.cfg", "whole"), sized("big.mod", BIG)))
WALK = "\\mods.d\\early.cfg\n\\mods.d\\big.mod\n"
# Two full reads of big.mod: user32.dll came with the first.
IN_THE_COPY = "".join(line + "\n" for line in [read_line(2, 4096)] * 2)
# How cmd.exe shows the status a process ended with.
STATUS_LINE = "modcollect status {}"
INTERRUPTED = -1073741510  # 0xC000013A as a signed 32-bit number


def run_case(name, tool, probe, root, prefix_env, refused):
    """One run, the session ended once the copy of big.mod is under way: what
    wineboot answered, the run's output and its working folder."""
    case_root = os.path.join(root, name)
    shutil.rmtree(case_root, ignore_errors=True)
    work = os.path.join(case_root, "work")
    os.makedirs(os.path.join(work, "mods.d"))
    with open(os.path.join(work, "mods.d", "big.mod"), "wb") as f:
        f.write(EARLIER)
    shutil.copy(probe, os.path.join(work, "Trelvane.exe"))
    device = os.path.join(case_root, "device.json")
    with open(device, "w", encoding="utf-8") as f:
        json.dump(DEVICE, f)
    trace = os.path.join(case_root, "trace.txt")
    env = dict(prefix_env, MODCOLLECT_DEVICE=host_path(device), MODCOLLECT_DEVICE_TRACE=host_path(trace),
               MODCOLLECT_PROBE_RECORD=host_path(os.path.join(case_root, "record.txt")),
               MODCOLLECT_PROBE_ENV="token", MODCOLLECT_DEVICE_LATENCY_US="1000")
    if refused:
        env["MODCOLLECT_TEST_SESSION_END_REFUSED"] = "1"
    exe = host_path(tool)
    expect(" " not in exe, f"the tool's path holds a blank: {exe}")
    answered = []

    def end_the_session(process):
        answered.append(subprocess.run(["wineboot", "--end-session"], env=prefix_env, timeout=120,
                                       **QUIET).returncode)

    # Through cmd.exe, which shows the whole status; Wine keeps only its low
    # byte for the Linux parent.
    command = ["wine", "cmd.exe", "/v:on", "/c", exe + " & echo " + STATUS_LINE.format("!errorlevel!")]
    result = run_command(command, work, env, timeout=300, when=(trace, IN_THE_COPY, end_the_session))
    return answered[0], result, work, case_root


def check_called_off(args, prefix_env):
    answered, result, work, root = run_case("called-off", args.tool, args.probe, args.root, prefix_env, True)
    expect(answered != 0, "wineboot ended the session that a window refused")
    expect(result.stdout == connected_run(WALK) + crlf(STATUS_LINE.format(0) + "\n"),
           f"the run's output: {result.stdout[-400:]!r}")
    expected = {"early.cfg": b"whole", "big.mod": generated(BIG)}
    check_mods(expected, settled_mods(os.path.join(work, "mods.d"), expected, False))
    expect(os.path.exists(os.path.join(root, "record.txt")), "the follow-on program did not run")


def check_ended(args, prefix_env):
    answered, result, work, root = run_case("ended", args.tool, args.probe, args.root, prefix_env, False)
    expect(answered == 0, f"wineboot could not end the session: {answered}")
    expect(result.stdout == crlf("Connecting to Windows CE...Success\n\n\n" + WALK
                                 + STATUS_LINE.format(INTERRUPTED) + "\n"),
           f"the run's output: {result.stdout[-400:]!r}")
    expected = {"early.cfg": b"whole"}
    check_mods(expected, settled_mods(os.path.join(work, "mods.d"), expected, True))
    expect(not os.path.exists(os.path.join(root, "record.txt")), "the follow-on program ran")


def main():
    # The called-off end first: the session's end that Wine carries out ends
    # the programs of the prefix that have windows.
    return run_checks(__doc__, [("a_sessions_end_called_off_changes_nothing", check_called_off),
                                ("the_sessions_end_during_a_copy_removes_the_module", check_ended)])


if __name__ == "__main__":
    sys.exit(main())
