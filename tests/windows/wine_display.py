"""What the Wine tests that need a display share: an X server of the test's
own, and a prefix whose rapi.dll is tests/windows/rapi_loads_user32.c's, which
brings user32.dll into the tool and passes every call to the stand-in, lying
beside it as emulated_rapi.dll."""

import argparse
import os
import shutil
import subprocess

from harness import Failure, start_wine_services, wine_environment

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_display(xvfb):
    """An X server on a display it chooses itself; the server and $DISPLAY."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), **QUIET)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as told:
        number = told.readline().strip().decode()
    if not number:
        server.kill()
        raise Failure("Xvfb did not start")
    return server, ":" + number


def make_prefix(prefix, rapi, loads_user32_rapi):
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    env = wine_environment(prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=600, **QUIET)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600, **QUIET)
    system = os.path.join(prefix, "drive_c", "windows", "system32")
    shutil.copy(loads_user32_rapi, os.path.join(system, "rapi.dll"))
    shutil.copy(rapi, os.path.join(system, "emulated_rapi.dll"))
    start_wine_services(prefix)
    return env


def host_path(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def run_checks(description, checks):
    """Parses the test's arguments (--xvfb, --tool, --probe, --rapi,
    --loads-user32-rapi, --root), starts the display and the prefix, and runs
    each check(args, prefix_env) of the (name, check) pairs in their order;
    the exit status: 0 when every check passed."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xvfb", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--rapi", required=True, help="the stand-in rapi.dll, the emulated device")
    parser.add_argument("--loads-user32-rapi", required=True, help="the rapi.dll that brings user32.dll")
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    server, display = start_display(args.xvfb)
    # Every Wine program of the test, wineboot and the server included, on that display.
    os.environ["DISPLAY"] = display
    prefix = os.path.join(args.root, "prefix")
    failed = 0
    try:
        prefix_env = make_prefix(prefix, os.path.abspath(args.rapi), os.path.abspath(args.loads_user32_rapi))
        for name, check in checks:
            try:
                check(args, prefix_env)
                print(f"ok    {name}")
            except Failure as failure:
                failed += 1
                print(f"FAIL  {name}\n      {failure}")
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), timeout=60)
        server.kill()
        server.wait()
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 0 if failed == 0 else 1
