"""How long a run takes when mods.d refuses every create: a device folder of
1,000 module directories, one module file in each, copied into a mods.d that
lets nothing be created in it, beside the same run into a writable mods.d.
The Linux build, and the Windows build under Wine where one is given.

    python3 bench/refused.py --tool build/bench-build/modcollect \\
        [--exe modcollect.exe --rapi rapi.dll --follow-on trelvane.exe]

How mods.d refuses, whoever runs the benchmark:

- not root: mods.d without write permission (mode 0555), as an installer
  that is not elevated meets a folder under Program Files;
- root, where permission bits refuse nothing: mods.d made immutable
  (chattr +i, the file system permitting), which refuses every create with
  EPERM, for root too;
- root on a file system without that attribute: mode 0555, and the tool (and,
  for the Windows build, every Wine process, whose server makes the files)
  run without the capabilities that pass over permission bits.

Each way the create fails as access denied, on both builds. The benchmark
checks that it did: every module file said "Unable to open" and mods.d stayed
empty. Prints the table; --results also writes it to a file.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scenarios"))
import bench  # noqa: E402
from harness import start_wine_services, wine_environment  # noqa: E402

REFUSED_LINE = b"Unable to open host/destination file"
WITHOUT_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]


def make_device(root, directories):
    for number in range(directories):
        folder = os.path.join(root, f"S{number:04}", "mods.d")
        os.makedirs(folder)
        with open(os.path.join(folder, f"m{number:04}.cfg"), "w") as module:
            module.write(f"module {number}\n")


class Refusal:
    """Makes a folder refuse creates, and says how; `wrap` is what a program
    that must meet the refusal runs under."""

    def __init__(self, folder, by):
        self.folder = folder
        self.wrap = []
        self.immutable = False
        if os.geteuid() != 0:
            self.how = "no write permission"
        elif by != "permission" and subprocess.run(["chattr", "+i", folder], capture_output=True).returncode == 0:
            self.immutable = True
            self.how = "immutable (chattr +i)"
        else:
            self.wrap = WITHOUT_OVERRIDE
            self.how = "no write permission, run without CAP_DAC_OVERRIDE"
        if not self.immutable:
            os.chmod(folder, 0o555)
        probe = os.path.join(folder, "probe")
        created = subprocess.run(self.wrap + ["touch", probe], capture_output=True).returncode == 0
        if created:
            self.lift()
            raise RuntimeError(f"{folder} does not refuse creates ({self.how})")

    def lift(self):
        if self.immutable:
            subprocess.run(["chattr", "-i", self.folder], check=True)
            self.immutable = False
        os.chmod(self.folder, 0o755)


def timed(argv, cwd, env):
    started = time.monotonic()
    done = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=7200)
    return time.monotonic() - started, done


class Build:
    def __init__(self, name, argv, env, device_text):
        self.name, self.argv, self.env, self.device_text = name, argv, env, device_text


def run_case(build, work, device, directories, refuse, by):
    mods = os.path.join(work, "mods.d")
    shutil.rmtree(mods, ignore_errors=True)
    os.mkdir(mods)
    os.sync()
    refusal = Refusal(mods, by) if refuse else None
    try:
        env = {k: v for k, v in build.env.items() if not k.startswith("MODCOLLECT_")}
        env["MODCOLLECT_DEVICE"] = build.device_text(device)
        seconds, done = timed((refusal.wrap if refusal else []) + build.argv, work, env)
    finally:
        if refusal:
            refusal.lift()
    refused = done.stdout.count(REFUSED_LINE)
    kept = len(os.listdir(mods))
    expected_kept = 0 if refuse else directories
    expected_refused = directories if refuse else 0
    sound = done.returncode == 0 and kept == expected_kept and refused == expected_refused
    note = "" if sound else (f" — UNEXPECTED: status {done.returncode}, {refused} refused, {kept} in mods.d, "
                             f"{done.stderr.decode(errors='replace').strip()[-300:]!r}")
    return seconds, (refusal.how if refusal else "writable"), note


def can_be_immutable(place):
    probe = tempfile.mkdtemp(dir=place)
    try:
        if subprocess.run(["chattr", "+i", probe], capture_output=True).returncode != 0:
            return False
        subprocess.run(["chattr", "-i", probe], check=True)
        return True
    finally:
        os.rmdir(probe)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the Linux build's modcollect")
    parser.add_argument("--exe", help="the Windows build's modcollect.exe, run under Wine")
    parser.add_argument("--rapi", help="the stand-in rapi.dll, for the Wine prefix's system folder")
    parser.add_argument("--follow-on", help="a Windows program that stands in for Trelvane.exe")
    parser.add_argument("--directories", type=int, default=1000, help="module directories (default 1,000)")
    parser.add_argument("--scratch", help="where the device and working folders go (default: a fresh folder "
                                          "in $TMPDIR or /var/tmp, removed afterwards)")
    parser.add_argument("--refuse-by", choices=["any", "permission"], default="any",
                        help="permission: as root too, the permission bits and no capability to pass over them, "
                             "never the immutable attribute")
    parser.add_argument("--results", help="file that also receives the table")
    options = parser.parse_args()
    if options.exe and not (options.rapi and options.follow_on):
        parser.error("--exe needs --rapi and --follow-on")

    place = options.scratch or tempfile.mkdtemp(prefix="modcollect-refused-",
                                                dir=os.environ.get("TMPDIR", "/var/tmp"))
    os.makedirs(place, exist_ok=True)
    os.chmod(place, 0o755)
    started = time.monotonic()
    rows = []
    prefix = None
    try:
        device = os.path.join(place, "device")
        if not os.path.isdir(device):
            make_device(device, options.directories)
        builds = []
        linux_work = os.path.join(place, "work-linux")
        os.makedirs(linux_work, exist_ok=True)
        shutil.copy(shutil.which("true"), os.path.join(linux_work, "Trelvane.exe"))
        builds.append((Build("Linux", [os.path.abspath(options.tool)], dict(os.environ), lambda path: path),
                       linux_work))
        if options.exe:
            prefix = os.path.join(place, "wine-prefix")
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(prefix)
            env = wine_environment(prefix)
            # The prefix's server makes every file a Wine program creates: it
            # must meet the refusal as the program would.
            immutable = options.refuse_by != "permission" and can_be_immutable(place)
            wrap = [] if os.geteuid() != 0 or immutable else WITHOUT_OVERRIDE
            bench.log("making a Wine prefix")
            subprocess.run(wrap + ["wineboot", "-i"], env=env, check=True, timeout=600, capture_output=True)
            subprocess.run(wrap + ["wineserver", "-w"], env=env, check=True, timeout=600)
            shutil.copy(options.rapi, os.path.join(prefix, "drive_c", "windows", "system32", "rapi.dll"))
            if wrap:
                quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for command in (["wineserver", "-p"], ["wine", "cmd.exe", "/c", "exit"]):
                    subprocess.run(wrap + command, env=env, check=True, timeout=300, **quiet)
            else:
                start_wine_services(prefix)
            wine_work = os.path.join(place, "work-wine")
            os.makedirs(wine_work, exist_ok=True)
            shutil.copy(options.exe, os.path.join(wine_work, "modcollect.exe"))
            shutil.copy(options.follow_on, os.path.join(wine_work, "Trelvane.exe"))
            builds.append((Build("Windows under Wine", ["wine", "modcollect.exe"], env,
                                 lambda path: "Z:" + os.path.realpath(path).replace("/", "\\")), wine_work))
        for build, work in builds:
            for refuse in (False, True):
                bench.log(f"{build.name}, mods.d {'refusing creates' if refuse else 'writable'}")
                seconds, how, note = run_case(build, work, device, options.directories, refuse, options.refuse_by)
                each = f"{seconds / options.directories * 1000:.0f} ms" if refuse else ""
                rows.append(f"| {build.name} | {how} | {bench.seconds_text(seconds)} | {each} |{note}")
    finally:
        if prefix:
            subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), timeout=60)
        if not options.scratch:
            shutil.rmtree(place, ignore_errors=True)

    text = (f"Measured on {time.strftime('%Y-%m-%d')} on {bench.machine()}; "
            f"modcollect {bench.revision(os.path.dirname(HERE))}, `bash bench/refused.sh`, "
            f"{time.monotonic() - started:.0f} s in all. {options.directories:,} module directories, one module "
            f"file each, on {bench.file_system(os.path.dirname(place) if not options.scratch else place)}.\n\n"
            "| build | mods.d | run | a module directory |\n|---|---|---|---|\n" + "\n".join(rows) + "\n")
    bench.publish(text, options.results, "A mods.d that refuses creates")
    return 0


if __name__ == "__main__":
    sys.exit(main())
