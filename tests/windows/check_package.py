"""Makes the package for Windows users as its README paragraph says, with
cpack -G ZIP, and checks what a user unpacks: modcollect.exe as built and the
guide, nothing else (never the stand-in rapi.dll or a test program), the guide
a Notepad text in CR LF that names what the program needs and lists every one
of README's differences.

    python3 check_package.py --cpack cpack --config build/windows/CPackConfig.cmake \
        --out build/windows/tests/package --name modcollect-1.0.0-win32 --readme README.md \
        build/windows/modcollect.exe
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

from check_exe import report

GUIDE = "README.txt"
# What the guide must tell a Windows user before the first run.
NEEDS = ["ActiveSync", "Windows Mobile Device Center", "RAPI.dll", "mods.d", "Trelvane.exe",
         '"Connecting to Windows CE..." waits until a device answers']


def readme_differences(readme):
    """The title of each numbered difference in README's section of them."""
    text = pathlib.Path(readme).read_text(encoding="utf-8")
    section = re.search(r"^## Where modcollect differs.*?$(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert section, "README.md has no section of differences"
    return re.findall(r"^\d+\. \*\*(.+?)\*\*", section.group(1), re.M)


def guide_problems(data, differences):
    problems = []
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as error:
        return [f"the guide is not ASCII (Notepad on XP would misread it): {error}"]
    if re.search(r"(?<!\r)\n|\r(?!\n)", text) or not text.endswith("\r\n"):
        problems.append("the guide has a line not ended by CR LF")
    # Phrases are looked for across the guide's line breaks.
    words = " ".join(text.split())
    for need in NEEDS:
        if need not in words:
            problems.append(f"the guide does not say {need!r}")
    for title in differences:
        if " ".join(title.split()) not in words:
            problems.append(f"the guide lacks README's difference {title!r}")
    left = re.findall(r"\*\*[^\s*]|`|\]\(|@[A-Z_]+@", text)
    if left:
        problems.append(f"the guide holds markup or an unfilled value: {sorted(set(left))}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="the build's CPackConfig.cmake")
    parser.add_argument("--out", required=True, help="a folder of the build, emptied first")
    parser.add_argument("--name", required=True, help="the package's name without .zip")
    parser.add_argument("--readme", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()

    out = pathlib.Path(options.out)
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([options.cpack, "-G", "ZIP", "--config", options.config, "-B", str(out)], check=True)
    package = out / f"{options.name}.zip"
    if not package.is_file():
        print(f"FAIL  cpack made no {package.name}: {sorted(p.name for p in out.iterdir())}")
        return 1

    problems = []
    with zipfile.ZipFile(package) as archive:
        members = {info.filename: info for info in archive.infolist() if not info.is_dir()}
        exe_name, guide_name = f"{options.name}/modcollect.exe", f"{options.name}/{GUIDE}"
        if set(members) != {exe_name, guide_name}:
            problems.append(f"the package holds {sorted(members)}, not {[exe_name, guide_name]}")
        exe = archive.read(exe_name) if exe_name in members else None
        guide = archive.read(guide_name) if guide_name in members else None
    if exe is not None and exe != pathlib.Path(options.exe).read_bytes():
        problems.append("the package's modcollect.exe is not the one built")
    differences = readme_differences(options.readme)
    if not differences:
        problems.append("README.md lists no numbered differences")
    if guide is not None:
        problems += guide_problems(guide, differences)

    return report(problems, f"{package.name}: {len(members)} files; the guide checked against "
                  f"{len(differences)} differences")


if __name__ == "__main__":
    sys.exit(main())
