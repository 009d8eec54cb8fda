"""Builds the package's example installer with makensis around the built
modcollect.exe, the probe as Trelvane.exe and an empty mods.d, runs it
silently (/S) under Wine with the stand-in rapi.dll serving a device image,
and checks, case by case, what the installer was told (the verdict, as the
report's first line and as the installer acted on it; the exit status) and
what mods.d holds. The package's batch file runs the complete case too.

    python3 installer_test.py --makensis makensis --package-files build/windows \
        --tool modcollect.exe --probe modcollect_probe.exe --rapi rapi.dll --root build/windows/tests/installer
"""

import argparse
import dataclasses
import json
import os
import shutil
import subprocess
import sys

from harness import start_wine_services, wine_environment

from check_exe import report  # noqa: E402

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
PACKAGE_FILES = ["modcollect.nsh", "example-installer.nsi", "example-install.bat"]
REPORT, LOG = "modcollect-report.txt", "modcollect.log"
# The exit statuses of a run with --report (README.txt lists them).
COMPLETE, NOT_CONNECTED, INCOMPLETE, NOT_STARTED, FOLLOW_ON_FAILED = 0, 2, 4, 5, 6

A_CFG = b"alpha\r\n"
B_BIN = bytes(k % 251 for k in range(5000))
MODULES = {"a.cfg": A_CFG, "b.bin": B_BIN}


def image(*extra):
    return {"entries": [{"name": "Storage", "entries": [{"name": "mods.d", "entries": [
        {"name": "a.cfg", "hex": A_CFG.hex()}, {"name": "b.bin", "size": len(B_BIN)}, *extra]}]}]}


@dataclasses.dataclass
class Case:
    name: str
    device: object                  # an image, or None: no device attached
    verdict: str                    # the report's first line
    status: int                     # modcollect.exe's, and the silent installer's
    mods: object                    # {name: bytes} in mods.d afterwards, or None: no mods.d
    folder: str = "Setup"           # the install folder's name
    trelvane: bool = True           # Trelvane.exe is in the setup folder
    mods_dir: bool = True           # an empty mods.d is in the setup folder
    trelvane_exit: int = 0


CASES = [
    Case("complete", image(), "complete", COMPLETE, MODULES),
    Case("a module fails to read", image({"name": "c.cfg", "text": "gone", "fail": "read"}),
         "incomplete", INCOMPLETE, MODULES),
    Case("no device attached", None, "not-connected", NOT_CONNECTED, {}),
    Case("no Trelvane.exe", image(), "complete", NOT_STARTED, MODULES, trelvane=False),
    Case("Trelvane.exe fails", image(), "complete", FOLLOW_ON_FAILED, MODULES, trelvane_exit=3),
    Case("mods.d missing", image(), "incomplete", INCOMPLETE, None, mods_dir=False),
    Case("a folder of blanks and non-ASCII letters", image(), "complete", COMPLETE, MODULES,
         folder="Setup f\u00fcr Ger\u00e4te \u00e9t\u00e9 \u4e2d\u6587"),
]


def windows_path(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def first_line(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.readline().decode("utf-8", "replace").rstrip("\r\n")


def mods_of(folder):
    mods = os.path.join(folder, "mods.d")
    if not os.path.isdir(mods):
        return None
    found = {}
    for name in os.listdir(mods):
        with open(os.path.join(mods, name), "rb") as f:
            found[name] = f.read()
    return found


def run_case(case, options, package, env, root):
    problems = []
    say = lambda text: problems.append(f"{case.name}: {text}")  # noqa: E731
    case_root = os.path.join(root, case.name.replace(" ", "-"))
    # Not the install folder's name in another case: Wine's file names are Windows'.
    setup = os.path.join(case_root, "payload")
    os.makedirs(setup)
    shutil.copy(options.tool, os.path.join(setup, "modcollect.exe"))
    if case.trelvane:
        shutil.copy(options.probe, os.path.join(setup, "Trelvane.exe"))
    if case.mods_dir:
        os.mkdir(os.path.join(setup, "mods.d"))
    installer = os.path.join(case_root, "example-setup.exe")
    built = subprocess.run([options.makensis, "-V2", f"-DSETUP_FOLDER={setup}", f"-DOUTFILE={installer}",
                            os.path.join(package, "example-installer.nsi")], capture_output=True, text=True)
    if built.returncode != 0:
        return [f"{case.name}: makensis failed: {built.stdout[-800:]}{built.stderr[-800:]}"]

    target = os.path.join(case_root, case.folder)
    record = os.path.join(case_root, "trelvane-record.txt")
    run_env = dict(env, MODCOLLECT_PROBE_RECORD=windows_path(record), MODCOLLECT_PROBE_EXIT=str(case.trelvane_exit))
    run_env.pop("MODCOLLECT_DEVICE", None)
    if case.device is not None:
        device = os.path.join(case_root, "device.json")
        with open(device, "w", encoding="utf-8") as f:
            json.dump(case.device, f)
        run_env["MODCOLLECT_DEVICE"] = windows_path(device)
    # /D= is the last argument, blanks and all, without quotes: given to the
    # installer as cmd.exe passes a command line on, not quoted as Wine quotes
    # an argument that holds a blank.
    command = f"{windows_path(installer)} /S /D={windows_path(case_root)}\\{case.folder}"
    result = subprocess.run(["wine", "cmd.exe", "/c", command], env=run_env, cwd=case_root, timeout=300, **QUIET)

    verdict = first_line(os.path.join(target, REPORT))
    if verdict != case.verdict:
        say(f"the report says {verdict!r}, not {case.verdict!r}")
    if result.returncode != case.status:
        say(f"the silent installer ended with {result.returncode}, not modcollect.exe's {case.status}")
    # The example finishes the install only for a complete run whose follow-on ended well.
    finished = os.path.exists(os.path.join(target, "uninstall.exe"))
    if finished != (case.status == COMPLETE):
        say(f"the installer {'finished' if finished else 'did not finish'} the install")
    if not os.path.isfile(os.path.join(target, LOG)):
        say(f"no {LOG}: the console output was not kept")
    started = os.path.exists(record)
    if started != (case.trelvane and case.device is not None):
        say(f"Trelvane.exe was {'' if started else 'not '}started")
    found = mods_of(target)
    if found != case.mods:
        say(f"mods.d holds {None if found is None else sorted(found)}, not "
            f"{None if case.mods is None else sorted(case.mods)}")
    return problems


def run_batch(options, package, env, root):
    """The batch file in the folder it lies in, over the complete device."""
    folder = os.path.join(root, "batch", "Setup b\u00e4tch")
    os.makedirs(os.path.join(folder, "mods.d"))
    for name in ("example-install.bat",):
        shutil.copy(os.path.join(package, name), folder)
    shutil.copy(options.tool, os.path.join(folder, "modcollect.exe"))
    shutil.copy(options.probe, os.path.join(folder, "Trelvane.exe"))
    with open(os.path.join(folder, "mods.d", "left-from-before.cfg"), "wb") as f:
        f.write(b"an earlier run's module")
    device = os.path.join(root, "batch", "device.json")
    with open(device, "w", encoding="utf-8") as f:
        json.dump(image(), f)
    run_env = dict(env, MODCOLLECT_DEVICE=windows_path(device))
    # Started from elsewhere: the batch file finds its folder itself.
    result = subprocess.run(["wine", "cmd.exe", "/c", windows_path(os.path.join(folder, "example-install.bat"))],
                            env=run_env, cwd=root, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    problems = []
    if result.returncode != COMPLETE:
        problems.append(f"batch file: ended with {result.returncode}, not {COMPLETE}")
    if b"modcollect.exe: complete, exit status 0" not in result.stdout:
        problems.append(f"batch file: did not tell the verdict: {result.stdout[-300:]!r}")
    if mods_of(folder) != MODULES:
        problems.append(f"batch file: mods.d holds {sorted(mods_of(folder) or [])}, not {sorted(MODULES)}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--makensis", required=True)
    parser.add_argument("--package-files", required=True, help="the folder of the package's built NSIS and batch files")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True, help="the stand-in Trelvane.exe")
    parser.add_argument("--rapi", required=True, help="the stand-in rapi.dll, the system's RAPI.dll")
    parser.add_argument("--root", required=True, help="a scratch folder, emptied first")
    options = parser.parse_args()

    root = os.path.abspath(options.root)
    shutil.rmtree(root, ignore_errors=True)
    prefix = os.path.join(root, "prefix")
    os.makedirs(prefix)
    env = wine_environment(prefix)
    for key in [k for k in env if k.startswith("MODCOLLECT_")]:
        del env[key]
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=600, **QUIET)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600, **QUIET)
    shutil.copy(options.rapi, os.path.join(prefix, "drive_c", "windows", "system32", "RAPI.dll"))
    start_wine_services(prefix)
    problems = []
    try:
        for case in CASES:
            problems += run_case(case, options, options.package_files, env, root)
        problems += run_batch(options, options.package_files, env, root)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
    return report(problems, f"the example installer in {len(CASES)} cases and the batch file, under Wine")


if __name__ == "__main__":
    sys.exit(main())
