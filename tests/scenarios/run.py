"""Runs the scenario table against one build of modcollect.

    PYTHONPATH=../support python3 run.py --build posix --tool build/posix/modcollect --probe build/posix/tests/probe/modcollect_probe
    PYTHONPATH=../support python3 run.py --build wine --tool build/windows/modcollect.exe \
        --probe build/windows/tests/probe/modcollect_probe.exe --rapi build/windows/device/rapi.dll \
        --incomplete-rapi build/windows/tests/rapi_incomplete.dll \
        --rapi-dependency build/windows/tests/rapi_dependency.dll \
        --late-load-rapi build/windows/tests/rapi_late_load.dll \
        --old-loader-tool build/windows/tests/modcollect_old_loader.exe \
        --wine-root build/windows/tests/wine
"""

import argparse
import sys

from harness import PosixTool, WineTool, give_programs_default_signals, run_all
from scenarios import SCENARIOS


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", choices=["posix", "wine"], default="posix")
    parser.add_argument("--tool", required=True, help="the modcollect executable")
    parser.add_argument("--probe", required=True, help="the follow-on probe, copied in as Trelvane.exe")
    parser.add_argument("--rapi", help="wine: the stand-in rapi.dll for the prefix's system folder")
    parser.add_argument("--incomplete-rapi", help="wine: a rapi.dll lacking most of the seven operations")
    parser.add_argument("--rapi-dependency", help="wine: the library that the incomplete rapi.dll imports")
    parser.add_argument("--late-load-rapi", help="wine: a rapi.dll that loads that library by bare name")
    parser.add_argument("--old-loader-tool", help="wine: the exe as it runs without SetDefaultDllDirectories")
    parser.add_argument("--wine-root", help="wine: the folder that receives the test run's Wine prefixes")
    parser.add_argument("--only", help="run the scenarios whose name contains this text")
    parser.add_argument("--jobs", type=int, help="scenarios run at once")
    parser.add_argument("--keep", action="store_true", help="keep the scenario folders for a look")
    options = parser.parse_args()

    give_programs_default_signals()
    chosen = [s for s in SCENARIOS if not options.only or options.only in s.name]
    if not chosen:
        print("no scenario matches", file=sys.stderr)
        return 2
    if options.build == "wine":
        needed = ["rapi", "incomplete_rapi", "rapi_dependency", "late_load_rapi", "old_loader_tool", "wine_root"]
        if not all(getattr(options, name) for name in needed):
            parser.error("--build wine needs " + ", ".join("--" + name.replace("_", "-") for name in needed))
        tool = WineTool(options.tool, options.probe, options.rapi, options.incomplete_rapi, options.rapi_dependency,
                        options.late_load_rapi, options.old_loader_tool, options.wine_root)
    else:
        tool = PosixTool(options.tool, options.probe)
    return 0 if run_all(chosen, tool, jobs=options.jobs, keep=options.keep) else 1


if __name__ == "__main__":
    sys.exit(main())
