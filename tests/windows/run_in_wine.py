"""Runs a Windows test program under Wine, in a prefix made afresh (with the
given libraries in its system folder) and in a scratch working folder, and
ends with the program's exit status; with a failure where the prefix's
server, which stays for the whole run, was gone at its end: it crashed, and
the program's status tells nothing then (Wine's loader may end with 0).

    python3 run_in_wine.py --prefix build/windows/tests/wine-handler [--system-library rapi.dll] \
        program.exe [arguments]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from harness import start_wine_services, wine_environment

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--system-library", action="append", default=[],
                        help="a DLL copied into the prefix's system folder")
    parser.add_argument("program")
    parser.add_argument("arguments", nargs="*")
    args = parser.parse_args()

    prefix = os.path.abspath(args.prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    env = wine_environment(prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=600, **QUIET)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600, **QUIET)
    for library in args.system_library:
        shutil.copy(library, os.path.join(prefix, "drive_c", "windows", "system32"))
    start_wine_services(prefix)
    work = tempfile.mkdtemp(prefix="modcollect-wine-")
    try:
        result = subprocess.run(["wine", os.path.abspath(args.program)] + args.arguments, cwd=work, env=env,
                                stdin=subprocess.DEVNULL, timeout=600)
    finally:
        # Fails where there is no server to end.
        server_was_there = subprocess.run(["wineserver", "-k"], env=env, timeout=60).returncode == 0
        shutil.rmtree(work, ignore_errors=True)
    if not server_was_there:
        print("the Wine server crashed during the run", file=sys.stderr)
        return 1
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
