"""Makes the package for Windows users as docs/windows.md says, with
cpack -G ZIP, and checks what is published and what a user unpacks:

- the program's ZIP holds modcollect.exe, the guide and HOW-IT-WORKS.txt as
  built, the licence
  and the runtime's notices as Notepad texts, the NSIS include, the example
  installer and the batch file as the sources give them, in CR LF, and
  nothing else (never the stand-in rapi.dll, a test program or the symbols);
- the symbols' ZIP holds modcollect.debug as built, under the same folder;
- beside each ZIP a .sha256 file in sha256sum's format holds its checksum,
  and NAME-exe.sha256 that of modcollect.exe as built, which a signed copy
  is checked against once its signature is taken off;
- each ZIP holds nothing of when, where or by whom it was made: its entries
  in the order of their names, dated by the commit in UTC, with fixed modes
  and no extra fields.

    python3 check_package.py --cpack cpack --config build/windows/CPackConfig.cmake \
        --out build/windows/tests/package --name modcollect-1.0.0-win32 --source-dir . \
        --guide build/windows/README.txt --inside build/windows/HOW-IT-WORKS.txt \
        --symbols build/windows/modcollect.debug \
        build/windows/modcollect.exe
"""

import argparse
import hashlib
import pathlib
import shutil
import subprocess
import sys
import time
import zipfile

from check_exe import commit_time, report
from check_guide import notepad_problems

UNIX = 3
NOTICES = "THIRD-PARTY-NOTICES.txt"
# What an installer author builds on, from packaging/windows.
AUTHOR_FILES = ["modcollect.nsh", "example-installer.nsi", "example-install.bat"]
# What the notices must name: the runtime linked into the exe, and its terms.
NOTICE_NAMES = ["MinGW-w64 runtime", "Lucent Technologies", "libgcc", "libstdc++",
                "GCC Runtime Library Exception", "MIT License"]


def entry_problems(package, info, stamp):
    """What an entry of a ZIP holds of where, when or by whom it was made."""
    problems = []
    if info.date_time != stamp:
        problems.append(f"{package}: {info.filename} is dated {info.date_time}, not by the commit {stamp}")
    if info.extra:
        problems.append(f"{package}: {info.filename} has extra fields (owner, times): {info.extra.hex()}")
    mode = info.external_attr >> 16
    wanted = 0o100755 if info.filename.endswith(".exe") else 0o100644
    if info.create_system != UNIX or mode != wanted:
        problems.append(f"{package}: {info.filename} has mode {mode:o} from system {info.create_system}, "
                        f"not {wanted:o}")
    return problems


def archive(package, stamp):
    """{name: bytes} of a ZIP, and what its entries hold of their making."""
    problems = []
    with zipfile.ZipFile(package) as zip_file:
        infos = zip_file.infolist()
        members = {info.filename: zip_file.read(info) for info in infos}
    names = [info.filename for info in infos]
    if names != sorted(names):
        problems.append(f"{package.name}: entries not in the order of their names: {names}")
    for info in infos:
        problems += entry_problems(package.name, info, stamp)
    return members, problems


def checksum_problems(package):
    sums = package.with_name(f"{package.name}.sha256")
    if not sums.is_file():
        return [f"no {sums.name} beside {package.name}"]
    wanted = f"{hashlib.sha256(package.read_bytes()).hexdigest()}  {package.name}\n"
    found = sums.read_text(encoding="ascii", errors="replace")
    return [] if found == wanted else [f"{sums.name} holds {found!r}, not {wanted!r}"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="the build's CPackConfig.cmake")
    parser.add_argument("--out", required=True, help="a folder of the build, emptied first")
    parser.add_argument("--name", required=True, help="the package's name without .zip")
    parser.add_argument("--source-dir", required=True, help="the tree, whose LICENSE and commit it holds")
    parser.add_argument("--guide", required=True, help="the built README.txt")
    parser.add_argument("--inside", required=True, help="the built HOW-IT-WORKS.txt")
    parser.add_argument("--symbols", required=True, help="the built modcollect.debug")
    parser.add_argument("exe")
    options = parser.parse_args()

    out = pathlib.Path(options.out)
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([options.cpack, "-G", "ZIP", "--config", options.config, "-B", str(out)], check=True)
    program, symbols = out / f"{options.name}.zip", out / f"{options.name}-symbols.zip"
    published = sorted(p.name for p in out.iterdir() if p.is_file())
    exe_sums = out / f"{options.name}-exe.sha256"
    wanted = sorted([program.name, f"{program.name}.sha256", symbols.name, f"{symbols.name}.sha256", exe_sums.name])
    if published != wanted:
        print(f"FAIL  cpack made {published}, not {wanted}")
        return 1

    stamp = time.gmtime(commit_time(options.source_dir))[:6]
    # ZIP times count in steps of two seconds.
    stamp = stamp[:5] + (stamp[5] - stamp[5] % 2,)
    problems = []
    for package in (program, symbols):
        problems += checksum_problems(package)
    exe_sum = f"{hashlib.sha256(pathlib.Path(options.exe).read_bytes()).hexdigest()}  modcollect.exe\n"
    if exe_sums.read_text(encoding="ascii", errors="replace") != exe_sum:
        problems.append(f"{exe_sums.name} holds {exe_sums.read_text(errors='replace')!r}, not {exe_sum!r}")

    folder = options.name
    license_text = (pathlib.Path(options.source_dir) / "LICENSE").read_bytes().replace(b"\n", b"\r\n")
    built = {f"{folder}/modcollect.exe": pathlib.Path(options.exe).read_bytes(),
             f"{folder}/README.txt": pathlib.Path(options.guide).read_bytes(),
             f"{folder}/HOW-IT-WORKS.txt": pathlib.Path(options.inside).read_bytes(),
             f"{folder}/LICENSE.txt": license_text}
    for name in AUTHOR_FILES:
        text = (pathlib.Path(options.source_dir) / "packaging/windows" / name).read_bytes().replace(b"\n", b"\r\n")
        built[f"{folder}/{name}"] = text
        problems += notepad_problems(text, name)[0]
    members, found = archive(program, stamp)
    problems += found
    wanted_members = sorted([*built, f"{folder}/{NOTICES}"])
    if sorted(members) != wanted_members:
        problems.append(f"{program.name} holds {sorted(members)}, not {wanted_members}")
    for name, data in built.items():
        if name in members and members[name] != data:
            problems.append(f"{program.name}'s {name} is not the one built")
    problems += notepad_problems(license_text, "LICENSE")[0]
    notices = members.get(f"{folder}/{NOTICES}")
    if notices is not None:
        found, text = notepad_problems(notices, NOTICES)
        problems += found
        for name in NOTICE_NAMES:
            if text is not None and name not in " ".join(text.split()):
                problems.append(f"{NOTICES} does not name {name!r}")

    members, found = archive(symbols, stamp)
    problems += found
    debug = f"{folder}/{pathlib.Path(options.symbols).name}"
    if list(members) != [debug] or members[debug] != pathlib.Path(options.symbols).read_bytes():
        problems.append(f"{symbols.name} holds {sorted(members)}, not the built {debug} alone")

    return report(problems, f"{program.name} and {symbols.name} with their checksums, dated "
                  f"{time.strftime('%Y-%m-%d %H:%M:%S', stamp + (0, 0, 0))} UTC")


if __name__ == "__main__":
    sys.exit(main())
