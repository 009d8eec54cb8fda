"""Writes a ZIP again with nothing of when, where or by whom it was made, so
that the same files always give the same bytes: the entries in the order of
their names, each dated by the given time in UTC (the time zone of the build
would otherwise shift the DOS times), with no extra fields (those of CPack's
ZIP hold the owner's user and group ids and more times), the mode 0644, or
0755 for an executable, and deflated at level 9.

With --sum-member NAME FILE it also writes the SHA-256 of the entry whose
file name is NAME to FILE, in sha256sum's format: an author who signs that
program checks it against the published one by this.

    python3 fixed_zip.py --epoch SECONDS [--sum-member modcollect.exe SUMS] PACKAGE.zip
"""

import argparse
import hashlib
import os
import posixpath
import time
import zipfile

UNIX = 3
MS_DOS_DIRECTORY = 0x10


def fixed_entry(info, stamp):
    entry = zipfile.ZipInfo(info.filename, date_time=stamp)
    entry.create_system = UNIX
    if info.is_dir():
        entry.external_attr = (0o40755 << 16) | MS_DOS_DIRECTORY
        entry.compress_type = zipfile.ZIP_STORED
    else:
        executable = (info.external_attr >> 16) & 0o111
        entry.external_attr = (0o100755 if executable else 0o100644) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
    return entry


def write_member_sum(entries, name, sums):
    found = [data for info, data in entries if posixpath.basename(info.filename) == name and not info.is_dir()]
    if len(found) != 1:
        raise SystemExit(f"the package holds {len(found)} files named {name}, not one")
    with open(f"{sums}.part", "w", encoding="ascii", newline="\n") as f:
        f.write(f"{hashlib.sha256(found[0]).hexdigest()}  {name}\n")
    os.replace(f"{sums}.part", sums)


def write_fixed(path, epoch, member_sum=None):
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in sorted(source.infolist(), key=lambda i: i.filename)]
    if member_sum:
        write_member_sum(entries, *member_sum)
    # Beside it and then over it: a failure midway leaves the ZIP as it was.
    rewritten = f"{path}.fixed"
    with zipfile.ZipFile(rewritten, "w") as target:
        for info, data in entries:
            target.writestr(fixed_entry(info, stamp), data, compresslevel=9)
    os.replace(rewritten, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epoch", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--sum-member", nargs=2, metavar=("NAME", "FILE"),
                        help="write the SHA-256 of the entry NAME to FILE")
    parser.add_argument("package")
    options = parser.parse_args()
    write_fixed(options.package, options.epoch, options.sum_member)


if __name__ == "__main__":
    main()
