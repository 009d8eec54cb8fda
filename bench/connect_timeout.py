"""How long after its --connect-timeout modcollect has ended when no device
ever connects: a device that never answers (MODCOLLECT_DEVICE_CONNECT_MS=-1),
each time-out run several times, and the time from the start of the process
to its end, less the time-out, printed per time-out (least, median, most).

    python3 bench/connect_timeout.py --tool build/bench-build/modcollect
    python3 bench/connect_timeout.py --tool build/bench-build/modcollect \\
        --wine-exe build/windows/modcollect.exe --rapi build/windows/device/rapi.dll

With --wine-exe the same is measured for modcollect.exe under Wine, over the
stand-in rapi.dll in a prefix of its own (made once, in --scratch), the start
of Wine itself included: how long an installer waits, from its call to the
status. A figure, not a test: the exit status is 0 whenever every run ended
by itself with status 2.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def measure(command, work, env, seconds):
    """The seconds from the start to the end of one run, less the time-out."""
    started = time.monotonic()
    process = subprocess.Popen(command + ["--connect-timeout", str(seconds), "--no-follow-on"], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A wait with a limit of its own would look for the end only now and
    # then; this one wakes at it. A run that never ends is ended here.
    watchdog = threading.Timer(seconds + 120, process.kill)
    watchdog.start()
    status = process.wait()
    took = time.monotonic() - started
    watchdog.cancel()
    if status != 2:
        sys.exit(f"{command[-1]} ended with {status}, not 2 (not connected)")
    return took - seconds


def wine_prefix(scratch, rapi):
    """A 32-bit prefix with the stand-in rapi.dll in its system folder, and its
    server kept for the runs; its environment."""
    prefix = os.path.join(scratch, "wine-prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True, timeout=600)
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600)
    shutil.copy(rapi, os.path.join(prefix, "drive_c", "windows", "system32", "rapi.dll"))
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=60, **quiet)
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=env, check=True, timeout=300, **quiet)
    return env


def row(build, seconds, overshoots):
    ms = sorted(1000 * value for value in overshoots)
    return (f"| {build} | {seconds} s | {len(ms)} | {ms[0]:.1f} ms | {statistics.median(ms):.1f} ms "
            f"| {ms[-1]:.1f} ms |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the Linux build's modcollect")
    parser.add_argument("--wine-exe", help="modcollect.exe, to be measured under Wine as well")
    parser.add_argument("--rapi", help="with --wine-exe: the stand-in rapi.dll")
    parser.add_argument("--timeouts", default="0,1,3", help="the time-outs, comma-separated seconds")
    parser.add_argument("--runs", type=int, default=5, help="runs of each time-out")
    parser.add_argument("--scratch", help="the folder for the runs (default: a fresh temporary one)")
    options = parser.parse_args()
    if options.wine_exe and not options.rapi:
        parser.error("--wine-exe needs --rapi")

    scratch = options.scratch or tempfile.mkdtemp(prefix="modcollect-connect-bench-")
    work = os.path.join(scratch, "work")
    os.makedirs(os.path.join(work, "mods.d"), exist_ok=True)
    device = os.path.join(scratch, "device")
    os.makedirs(device, exist_ok=True)
    timeouts = [int(value) for value in options.timeouts.split(",")]

    builds = [("Linux", [os.path.abspath(options.tool)], dict(os.environ))]
    if options.wine_exe:
        builds.append(("Wine", ["wine", os.path.abspath(options.wine_exe)], wine_prefix(scratch, options.rapi)))
    print("| build | time-out | runs | least over | median over | most over |")
    print("| --- | --- | --- | --- | --- | --- |")
    for build, command, env in builds:
        env = {key: value for key, value in env.items() if not key.startswith("MODCOLLECT_")}
        env.update(MODCOLLECT_DEVICE=device, MODCOLLECT_DEVICE_CONNECT_MS="-1")
        if build == "Wine":
            env["MODCOLLECT_DEVICE"] = "Z:" + os.path.realpath(device).replace("/", "\\")
        for seconds in timeouts:
            print(row(build, seconds, [measure(command, work, env, seconds) for _ in range(options.runs)]),
                  flush=True)
    if options.wine_exe:
        subprocess.run(["wineserver", "-k"], env=builds[-1][2], timeout=60)
    if not options.scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
