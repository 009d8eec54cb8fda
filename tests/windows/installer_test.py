"""The package's installer pieces as an installer author uses them, under
Wine with the stand-in rapi.dll serving a device image:

- the example installer, built with makensis -WX around the built
  modcollect.exe, the probe as Trelvane.exe and an empty mods.d, run
  silently (/S) case by case: the report's verdict, the installer's exit
  status, whether it finished, whether Trelvane.exe ran, what mods.d holds
  and that nothing is left running, in install folders whose names a shell
  would read (A&B Tools, 100% Setup, ^caret!, %OS% with ! and &, letters
  beyond ASCII, a path of 240 characters);
- the example installer run interactively on a display of its own, the
  test pressing its buttons: the lines modcollect.exe writes are in the
  details view while it still runs, and the message lists the modules that
  did not arrive;
- modcollect.nsh in an installer of the test's own (include_test.nsi): the
  failed entries with their exact names, a report that cannot be removed,
  the calls that cannot start, builds that include it without calling it or
  call the walker alone, and one without Unicode;
- the batch file, started from another current folder, in a folder of such
  a name.

    python3 installer_test.py --makensis makensis --xvfb Xvfb --package-files build/windows \\
        --tool modcollect.exe --probe modcollect_probe.exe --rapi rapi.dll --driver installer_driver.exe \\
        --root build/windows/tests/installer
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import stat
import subprocess
import sys

from harness import start_wine_services, wine_environment

from check_exe import report  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# The stand-in device's setting that delays its connection.
LATE_DEVICE = "MODCOLLECT_DEVICE_CONNECT_MS"

REPORT = "modcollect-report.txt"
# The example installer's exit statuses: 10 + modcollect.exe's, 20 when it
# could not be started; NSIS keeps 1 and 2 for itself.
FINISHED, NOT_CONNECTED, INCOMPLETE, NOT_STARTED, FOLLOW_ON_FAILED = 0, 12, 14, 15, 16
WAITING_LINE = "At end of Trelvane CreateProcess - waiting for Trelvane to end."
# What the include shows above the progress bar while the tool runs.
COLLECTING = "Collecting modules from the device (modcollect.exe)"

A_CFG = b"alpha\r\n"
B_BIN = bytes(k % 251 for k in range(5000))
MODULES = {"a.cfg": A_CFG, "b.bin": B_BIN}
# A folder name of its own: the install folder's whole path takes 240 characters.
LONG = "(240 characters)"


def image(*extra):
    return {"entries": [{"name": "Storage", "entries": [{"name": "mods.d", "entries": [
        {"name": "a.cfg", "hex": A_CFG.hex()}, {"name": "b.bin", "size": len(B_BIN)}, *extra]}]}]}


FAILING = image({"name": "c.cfg", "text": "gone", "fail": "read"})


@dataclasses.dataclass
class Case:
    name: str
    device: object                  # an image, or None: no device attached
    verdict: object                 # the report's first line, None: no report
    status: int                     # the installer's exit status
    mods: object                    # {name: bytes} in mods.d afterwards, or None: no mods.d
    folder: str = "Setup"           # the install folder's name
    trelvane: bool = True           # Trelvane.exe is in the setup folder
    mods_dir: bool = True           # an empty mods.d is in the setup folder
    trelvane_exit: int = 0
    started: object = None          # whether Trelvane.exe runs; None: when it is there and a device is
    earlier_report: bool = False    # a read-only report of an earlier run saying complete is there
    defines: dict = dataclasses.field(default_factory=dict)  # the example's build choices
    connect_ms: object = None       # the device connects after this many ms (-1 never)
    interactive: bool = False       # not /S: the test presses the buttons
    message: tuple = ()             # texts the message box shows
    details: tuple = ()             # texts the details view shows at the end


SILENT_CASES = [
    Case("complete", image(), "complete", FINISHED, MODULES),
    Case("a module fails to read", FAILING, "incomplete", INCOMPLETE, MODULES),
    Case("no device attached", None, "not-connected", NOT_CONNECTED, {}),
    Case("no Trelvane.exe", image(), "complete", NOT_STARTED, MODULES, trelvane=False),
    Case("Trelvane.exe fails", image(), "complete", FOLLOW_ON_FAILED, MODULES, trelvane_exit=3),
    Case("mods.d missing", image(), "incomplete", INCOMPLETE, None, mods_dir=False),
    Case("an earlier report, read-only, is not taken for this run's", FAILING, "incomplete", INCOMPLETE, MODULES,
         earlier_report=True),
    *[Case(f"a folder named {folder}", image(), "complete", FINISHED, MODULES, folder=folder)
      for folder in ["A&B Tools", "100% Setup", "^caret!", "f\u00fcr Ger\u00e4te \u4e2d\u6587", "A%OS%B ! & C",
                     LONG]],
    Case("a device that never connects: the installer goes on", image(), "not-connected", NOT_CONNECTED, {},
         started=False, defines={"CONNECT_TIMEOUT": "3"}, connect_ms=-1),
    Case("Trelvane.exe started by the installer after a complete collection", image(), "complete", FINISHED,
         MODULES, defines={"TRELVANE": "no"}),
    Case("Trelvane.exe not started after an incomplete collection", FAILING, "incomplete", INCOMPLETE, MODULES,
         started=False, defines={"TRELVANE": "no"}),
]
INTERACTIVE_CASES = [
    Case("complete, interactive", image(), "complete", FINISHED, MODULES, interactive=True),
    Case("a module fails to read, interactive",
         image({"name": "Ger\u00e4t \u4e2d\u6587.cfg", "text": "gone", "fail": "read"}), "incomplete", INCOMPLETE,
         MODULES, interactive=True,
         message=("\\Storage\\mods.d\\Ger\u00e4t \u4e2d\u6587.cfg (read-failed)",),
         details=("Did not arrive (read-failed): \\Storage\\mods.d\\Ger\u00e4t \u4e2d\u6587.cfg",)),
]


def slug(name):
    """A folder name of ASCII for a case: the device's path and the probe's
    reach the stand-ins through their environment, in the ANSI code page."""
    return re.sub(r"[^A-Za-z0-9.]+", "-", name).strip("-")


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


def write_device(path, device):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(device, f)
    return windows_path(path)


def left_running(prefix):
    """The programs of the run still running in the prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if "modcollect.exe" in command.lower() or "trelvane.exe" in command.lower():
            found.append(command.strip())
    return found


def makensis(options, script, defines, extra=()):
    """The build's output when makensis fails, else None."""
    command = [options.makensis, "-V2", "-WX", *extra, *[f"-D{key}={value}" for key, value in defines.items()], script]
    built = subprocess.run(command, capture_output=True, text=True)
    return None if built.returncode == 0 else f"{built.stdout[-800:]}{built.stderr[-800:]}"


class Display:
    """An X server of the test's own, for the installers that show windows,
    on a display that Xvfb picks free itself. The prefix's desktop is made
    on the display its first program has, so every run has it."""

    def __init__(self, xvfb):
        self.xvfb, self.server, self.name = xvfb, None, None

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen([self.xvfb, "-displayfd", str(write), "-nolisten", "tcp",
                                        "-screen", "0", "1024x768x24"], pass_fds=(write,), **QUIET)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        return self

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait(timeout=30)


def start(options, env, command_line, drive_log=None):
    """Runs a command line as Windows passes one on (no shell reads it) and
    returns its exit status; with a log, the driver plays the user."""
    run_env = dict(env, MODCOLLECT_COMMAND_LINE=command_line)
    driver = None
    if drive_log is not None:
        driver = subprocess.Popen(["wine", options.driver, "drive", windows_path(drive_log)], env=run_env, **QUIET)
    result = subprocess.run(["wine", options.driver, "run"], env=run_env, timeout=300, **QUIET)
    if driver is not None:
        driver.wait(timeout=300)
    return result.returncode


def run_case(case, options, env, root):
    problems = []
    say = lambda text: problems.append(f"{case.name}: {text}")  # noqa: E731
    case_root = os.path.join(root, "example", slug(case.name))
    # Not the install folder's name in another case: Wine's file names are Windows'.
    setup = os.path.join(case_root, "payload")
    os.makedirs(setup)
    shutil.copy(options.tool, os.path.join(setup, "modcollect.exe"))
    if case.trelvane:
        shutil.copy(options.driver if case.interactive else options.probe, os.path.join(setup, "Trelvane.exe"))
    if case.mods_dir:
        os.mkdir(os.path.join(setup, "mods.d"))
    folder = case.folder
    if folder == LONG:
        folder = "L" * (240 - len(windows_path(case_root)) - 1)
    target = os.path.join(case_root, folder)
    report_path = os.path.join(target, REPORT)
    defines = dict(case.defines)
    if folder != case.folder:
        # Beside a folder that long no report fits in 259 characters.
        report_path = os.path.join(case_root, REPORT)
        defines["REPORT"] = windows_path(report_path)
    if case.earlier_report:
        os.makedirs(target)
        with open(report_path, "wb") as f:
            f.write(b"complete\r\n")
        os.chmod(report_path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    installer = os.path.join(case_root, "example-setup.exe")
    failed = makensis(options, os.path.join(options.package_files, "example-installer.nsi"),
                      dict(defines, SETUP_FOLDER=setup, OUTFILE=installer))
    if failed:
        return [f"{case.name}: makensis failed: {failed}"]

    record = os.path.join(case_root, "trelvane-record.txt")
    snapshot = os.path.join(case_root, "details-while-running.txt")
    drive_log = os.path.join(case_root, "what-the-user-saw.txt")
    run_env = dict(env, MODCOLLECT_PROBE_RECORD=windows_path(record), MODCOLLECT_PROBE_EXIT=str(case.trelvane_exit),
                   MODCOLLECT_DETAILS_SNAPSHOT=windows_path(snapshot))
    if case.device is not None:
        run_env["MODCOLLECT_DEVICE"] = write_device(os.path.join(case_root, "device.json"), case.device)
    if case.connect_ms is not None:
        run_env[LATE_DEVICE] = str(case.connect_ms)
    # /D= is the last argument, blanks and all, without quotes, as NSIS reads it.
    command_line = f'"{windows_path(installer)}" {"" if case.interactive else "/S "}/D={windows_path(target)}'
    status = start(options, run_env, command_line, drive_log if case.interactive else None)

    verdict = first_line(report_path)
    if verdict != case.verdict:
        say(f"the report says {verdict!r}, not {case.verdict!r}")
    if status != case.status:
        say(f"the installer ended with {status}, not {case.status}")
    # The example finishes the install only for a complete run whose follow-on ended well.
    finished = os.path.exists(os.path.join(target, "uninstall.exe"))
    if finished != (case.status == FINISHED):
        say(f"the installer {'finished' if finished else 'did not finish'} the install")
    wanted = case.started if case.started is not None else case.trelvane and case.device is not None
    started = os.path.exists(snapshot if case.interactive else record)
    if started != wanted:
        say(f"Trelvane.exe was {'' if started else 'not '}started")
    found = mods_of(target)
    if found != case.mods:
        say(f"mods.d holds {None if found is None else sorted(found)}, not "
            f"{None if case.mods is None else sorted(case.mods)}")
    for command in left_running(env["WINEPREFIX"]):
        say(f"left running after the installer ended: {command}")
    if case.interactive:
        problems += seen_problems(case, snapshot, drive_log)
    return problems


def lines_of(path, kind):
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line[len(kind) + 2:].rstrip("\n") for line in f if line.startswith(kind + ": ")]


def seen_problems(case, snapshot, drive_log):
    """What the user of an interactive install saw: the tool's lines in the
    details view while it was still running, the message box."""
    problems = []
    while_running = lines_of(snapshot, "detail")
    for line in ["Connecting to Windows CE...Success", "\\Storage\\mods.d\\a.cfg", "\\Storage\\mods.d\\b.bin",
                 WAITING_LINE]:
        if line not in while_running:
            problems.append(f"{case.name}: the details view did not show {line!r} while modcollect.exe ran: "
                            f"{while_running[-12:]}")
    status = lines_of(snapshot, "status")
    if status != [COLLECTING]:
        problems.append(f"{case.name}: the status line said {status} while modcollect.exe ran")
    afterwards = lines_of(drive_log, "detail")
    if "Finished with Trelvanne - now do the install" not in afterwards:
        problems.append(f"{case.name}: the details view lacks the run's last line: {afterwards[-12:]}")
    messages = lines_of(drive_log, "messagebox")
    if bool(messages) != bool(case.message):
        problems.append(f"{case.name}: message boxes {messages}, where {'one' if case.message else 'none'} was due")
    for text in case.message:
        if not any(text in message for message in messages):
            problems.append(f"{case.name}: no message says {text!r}: {messages}")
    for text in case.details:
        if text not in afterwards:
            problems.append(f"{case.name}: the details do not say {text!r}: {afterwards[-12:]}")
    return problems


@dataclasses.dataclass
class IncludeCase:
    name: str
    device: object
    verdict: str                     # what the include gave
    status: str
    failed: list = dataclasses.field(default_factory=list)  # [(outcome, name, device path)]
    defines: dict = dataclasses.field(default_factory=dict)
    earlier_report: bool = False     # an earlier report saying complete is there
    tool: bool = True                # modcollect.exe is in the folder


# Names as a device gives them, each failing in its own way, and the report's
# lines that are not copied, as the include must decode them.
ODD = [("f\u00fcr Ger\u00e4te.cfg", "read"), ("\u4e2d\u6587.mod", "read"), ("smile\U0001F600.mod", "read"),
       ("100%.cfg", "read"), ("tab\there.cfg", None), ("what?.cfg", None), ("b.cfg", "open"), ("c.cfg", None)]
ODD_IMAGE = {"entries": [{"name": "Storage", "entries": [{"name": "mods.d", "entries": [
    {"name": "a.cfg", "text": "alpha"},
    *[dict({"name": name, "text": "x"}, **({"fail": fail} if fail else {})) for name, fail in ODD],
    {"name": "sub", "entries": []}]}]}]}
ODD_FAILED = [
    *[("read-failed", name, f"\\Storage\\mods.d\\{name}") for name, fail in ODD if fail == "read"],
    *[("refused", name, f"\\Storage\\mods.d\\{name}") for name in ("tab\there.cfg", "what?.cfg")],
    ("device-open-failed", "b.cfg", "\\Storage\\mods.d\\b.cfg"), ("not-tried", "c.cfg", "\\Storage\\mods.d\\c.cfg"),
    ("not-walked", "", "\\Storage\\mods.d\\sub\\")]

INCLUDE_CASES = [
    IncludeCase("the failed entries, names exact", ODD_IMAGE, "incomplete", "4", ODD_FAILED),
    IncludeCase("an earlier report held open, connected", image(), "", "3", defines={"HOLD_REPORT": ""},
                earlier_report=True),
    IncludeCase("an earlier report held open, no device", None, "", "2", defines={"HOLD_REPORT": ""},
                earlier_report=True),
    IncludeCase("TRELVANE neither yes nor no", image(), "", "error", defines={"TRELVANE": "maybe"}),
    IncludeCase("no modcollect.exe", image(), "", "error", tool=False),
]


def run_include_case(case, options, env, root):
    problems = []
    say = lambda text: problems.append(f"modcollect.nsh, {case.name}: {text}")  # noqa: E731
    folder = os.path.join(root, "include", slug(case.name), "A&B 100% ^caret!")
    os.makedirs(os.path.join(folder, "mods.d"))
    if case.tool:
        shutil.copy(options.tool, os.path.join(folder, "modcollect.exe"))
    shutil.copy(options.probe, os.path.join(folder, "Trelvane.exe"))
    if case.earlier_report:
        with open(os.path.join(folder, REPORT), "wb") as f:
            f.write(b"complete\r\n")
    installer = os.path.join(folder, "include-test.exe")
    failed = makensis(options, os.path.join(HERE, "include_test.nsi"),
                      dict(case.defines, PACKAGE=options.package_files, OUTFILE=installer))
    if failed:
        return [f"modcollect.nsh, {case.name}: makensis failed: {failed}"]
    record = os.path.join(folder, "..", "trelvane-record.txt")
    run_env = dict(env, MODCOLLECT_PROBE_RECORD=windows_path(record))
    if case.device is not None:
        run_env["MODCOLLECT_DEVICE"] = write_device(os.path.join(folder, "..", "device.json"), case.device)
    start(options, run_env, f'"{windows_path(installer)}" /S')
    result = os.path.join(folder, "include-result.txt")
    if not os.path.isfile(result):
        return [f"modcollect.nsh, {case.name}: the installer wrote no result"]
    with open(result, "rb") as f:
        fields = f.read().decode("utf-16-le").split("\0")[:-1]
    verdict, status, report_path, rest = fields[0], fields[1], fields[2], fields[3:]
    if (verdict, status) != (case.verdict, case.status):
        say(f"verdict {verdict!r} and status {status!r}, not {case.verdict!r} and {case.status!r}")
    if report_path != windows_path(os.path.join(folder, REPORT)):
        say(f"the report's path is {report_path!r}")
    entries = [tuple(rest[k:k + 3]) for k in range(0, len(rest), 3)]
    if entries != case.failed:
        say(f"the failed entries are {entries}, not {case.failed}")
    if case.status == "error" and (os.path.exists(record) or os.path.exists(os.path.join(folder, REPORT))):
        say("a run that was not to start left a report or started Trelvane.exe")
    return problems


def build_problems(options, root):
    """The include where it must not warn (not called; the walker alone), and
    where it must stop the build."""
    problems = []
    folder = os.path.join(root, "builds")
    os.makedirs(folder)
    failed = makensis(options, os.path.join(HERE, "include_test.nsi"),
                      {"PACKAGE": options.package_files, "OUTFILE": os.path.join(folder, "no-call.exe"), "NO_CALL": ""})
    if failed:
        problems.append(f"modcollect.nsh included but not called: makensis -WX failed: {failed}")
    # The walker alone, over a report of another run: no variable of the run left unused.
    script = os.path.join(folder, "walker-alone.nsi")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'Unicode true\n!include "{options.package_files}/modcollect.nsh"\n'
                f'OutFile "{folder}/walker-alone.exe"\nRequestExecutionLevel user\nSection\nStrCpy $0 ""\n'
                '${ModcollectNextFailed} "$EXEDIR\\report.txt" $0 $1 $2 $3\nDetailPrint "$0 $1 $2 $3"\nSectionEnd\n')
    failed = makensis(options, script, {})
    if failed:
        problems.append(f"${{ModcollectNextFailed}} alone: makensis -WX failed: {failed}")
    script = os.path.join(folder, "not-unicode.nsi")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'Unicode false\n!include "{options.package_files}/modcollect.nsh"\n'
                f'OutFile "{folder}/not-unicode.exe"\nSection\nSectionEnd\n')
    failed = makensis(options, script, {})
    if failed is None or "needs a Unicode installer" not in failed:
        problems.append(f"modcollect.nsh under Unicode false did not stop the build as it should: {failed!r}")
    return problems


def run_batch(options, env, root):
    """The batch file in a folder of a name a shell would read, started from
    elsewhere, over an earlier run's module and a read-only earlier report,
    and without modcollect.exe beside it."""
    problems = []
    for tool in (True, False):
        base = os.path.join(root, "batch", "with-tool" if tool else "without-tool")
        # No % in it: Wine's cmd (8.0) reads a % in the value of %~dp0 again,
        # where Windows' cmd does not; the include's cases have such folders.
        folder = os.path.join(base, "A&B ^caret! f\u00fcr")
        os.makedirs(os.path.join(folder, "mods.d"))
        shutil.copy(os.path.join(options.package_files, "example-install.bat"), folder)
        if tool:
            shutil.copy(options.tool, os.path.join(folder, "modcollect.exe"))
        shutil.copy(options.probe, os.path.join(folder, "Trelvane.exe"))
        with open(os.path.join(folder, "mods.d", "left-from-before.cfg"), "wb") as f:
            f.write(b"an earlier run's module")
        earlier = os.path.join(folder, REPORT)
        with open(earlier, "wb") as f:
            f.write(b"complete\r\n")
        os.chmod(earlier, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        run_env = dict(env, MODCOLLECT_DEVICE=write_device(os.path.join(base, "device.json"), FAILING),
                       MODCOLLECT_COMMAND_LINE=f'cmd.exe /d /c ""{windows_path(os.path.join(folder, "example-install.bat"))}""')
        # Started in another folder, as a shortcut or a bootstrapper would.
        result = subprocess.run(["wine", options.driver, "run"], env=run_env, cwd=base, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=300)
        say = lambda text: problems.append(f"batch file{'' if tool else ' without modcollect.exe'}: {text}")  # noqa
        wanted_status = 4 if tool else 20
        if result.returncode != wanted_status:
            say(f"ended with {result.returncode}, not {wanted_status}: {result.stdout[-300:]!r} {result.stderr[-300:]!r}")
        if tool:
            if b"modcollect.exe: incomplete, exit status 4" not in result.stdout:
                say(f"did not tell the verdict: {result.stdout[-300:]!r}")
            if first_line(earlier) != "incomplete":
                say(f"the report says {first_line(earlier)!r}, not this run's 'incomplete'")
            if mods_of(folder) != MODULES:
                say(f"mods.d holds {sorted(mods_of(folder) or [])}, not {sorted(MODULES)}")
        elif b"modcollect.exe is not beside this batch file" not in result.stderr:
            say(f"did not say why: {result.stderr[-300:]!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--makensis", required=True)
    parser.add_argument("--xvfb", required=True, help="the X server of the interactive runs")
    parser.add_argument("--package-files", required=True, help="the folder of the package's built NSIS and batch files")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True, help="the stand-in Trelvane.exe")
    parser.add_argument("--rapi", required=True, help="the stand-in rapi.dll, the system's RAPI.dll")
    parser.add_argument("--driver", required=True, help="installer_driver.exe")
    parser.add_argument("--root", required=True, help="a scratch folder, emptied first")
    options = parser.parse_args()

    root = os.path.abspath(options.root)
    shutil.rmtree(root, ignore_errors=True)
    prefix = os.path.join(root, "prefix")
    os.makedirs(prefix)
    cases = SILENT_CASES + INTERACTIVE_CASES
    problems = build_problems(options, root)
    with Display(options.xvfb) as display:
        # Also for the prefix's services, which wine_environment starts from.
        os.environ["DISPLAY"] = display.name
        env = wine_environment(prefix)
        for key in [k for k in env if k.startswith("MODCOLLECT_")]:
            del env[key]
        subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=600, **QUIET)
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600, **QUIET)
        shutil.copy(options.rapi, os.path.join(prefix, "drive_c", "windows", "system32", "RAPI.dll"))
        start_wine_services(prefix)
        try:
            for case in cases:
                problems += run_case(case, options, env, root)
            for case in INCLUDE_CASES:
                problems += run_include_case(case, options, env, root)
            problems += run_batch(options, env, root)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, timeout=60)
    return report(problems, f"the example installer in {len(cases)} cases, modcollect.nsh in "
                  f"{len(INCLUDE_CASES)} and 2 builds, and the batch file, under Wine")


if __name__ == "__main__":
    sys.exit(main())
