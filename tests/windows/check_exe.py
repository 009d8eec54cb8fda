"""Checks the built modcollect.exe as a Windows user would receive it: one
self-contained 32-bit console program that starts on Windows XP, asks for no
elevation, and says what it is.

    python3 check_exe.py --objdump i686-w64-mingw32-objdump --allowed xp_imports.txt modcollect.exe
"""

import argparse
import re
import struct
import subprocess
import sys

SYSTEM_LIBRARIES = {"kernel32.dll", "msvcrt.dll"}
RT_VERSION, RT_MANIFEST = 16, 24


def imports(objdump, exe):
    """The imported functions, by library, as the cross objdump lists them."""
    listing = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    found, library = {}, None
    for line in listing.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            library = named.group(1)
            found[library] = set()
        elif library and re.match(r"\s+[0-9a-f]+\s+\d+\s+\S+$", line):
            found[library].add(line.split()[-1])
        elif not line.strip():
            library = None
    return listing, found


def resources(data):
    """{(type, id): bytes} of a PE file's resource section, first language of each."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x10B, "not a 32-bit PE file"
    resource_rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]
    if resource_rva == 0:
        return {}
    table = []
    for i in range(sections):
        header = optional + optional_size + 40 * i
        size, rva, _, raw = struct.unpack_from("<IIII", data, header + 8)
        table.append((rva, size, raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for k in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * k)
            yield ident, target

    found = {}
    for kind, types in entries(0):
        for ident, names in entries(types & 0x7FFFFFFF):
            _, language = next(entries(names & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + language)
            found[(kind, ident)] = data[offset(rva):offset(rva) + size]
    return found


def version_string(block, key):
    """The value of one StringFileInfo entry of a version resource."""
    match = re.search(re.escape(key.encode("utf-16-le")) + rb"(?:\0\0)+((?:[^\0].|\0[^\0])*?)\0\0", block, re.S)
    return match.group(1).decode("utf-16-le") if match else None


def report(problems, summary):
    """Prints the check's outcome as one test; the exit status."""
    for problem in problems:
        print(f"FAIL  {problem}")
    print(summary)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--allowed", required=True, help="LIBRARY:function lines that XP exports")
    parser.add_argument("exe")
    options = parser.parse_args()

    problems = []
    listing, found = imports(options.objdump, options.exe)
    if "file format pei-i386" not in listing:
        problems.append("not a 32-bit x86 program")
    if "(Windows CUI)" not in listing:
        problems.append("not a console program")
    with open(options.allowed) as f:
        allowed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    for library, functions in sorted(found.items()):
        if library.lower() not in SYSTEM_LIBRARIES:
            problems.append(f"imports {library}, which is not Windows' own: it would have to ship beside the tool")
            continue
        for function in sorted(functions):
            if f"{library}:{function}" not in allowed:
                problems.append(f"imports {library}:{function}, which Windows XP's {library} may not export")
    imported = sum(len(f) for f in found.values())

    with open(options.exe, "rb") as f:
        found_resources = resources(f.read())
    manifest = found_resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    if 'requestedExecutionLevel level="asInvoker"' not in manifest:
        problems.append("the manifest does not ask to run as the invoker")
    if manifest.count("<supportedOS ") < 5:
        problems.append("the manifest does not name the supported Windows versions")
    version = found_resources.get((RT_VERSION, 1), b"")
    if struct.pack("<I", 0xFEEF04BD) not in version:
        problems.append("no fixed version information")
    product, product_version = version_string(version, "ProductName"), version_string(version, "ProductVersion")
    if product != "modcollect" or not product_version:
        problems.append(f"version resource names product {product!r}, version {product_version!r}")

    return report(problems, f"{imported} imported functions from {', '.join(sorted(found))}; "
                  f"product {product} {product_version}")


if __name__ == "__main__":
    sys.exit(main())
