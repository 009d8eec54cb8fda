"""Checks the built modcollect.exe as a Windows user and an installer author
receive it: one self-contained 32-bit console program that starts on
Windows XP and asks for no elevation; a version resource that installers can
compare, holding the project's version and the licence's copyright; no
symbol table and no debug sections, only a link to the symbols file whose
checksum it records; a PE header dated by the commit (the fixed time of a
tree without git) with a CheckSum that is right; a size that a signature can
be added to and taken off again; and the exploit mitigations it is marked for
(ASLR with its relocations, NX, no SEH handler, Terminal Server aware).

    python3 check_exe.py --objdump i686-w64-mingw32-objdump --allowed xp_imports.txt \
        --version 1.0.0 --source-dir . --symbols modcollect.debug modcollect.exe
"""

import argparse
import pathlib
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cmake"))
from signable_exe import AUTHENTICODE_ALIGNMENT, pe_checksum  # noqa: E402

SYSTEM_LIBRARIES = {"kernel32.dll", "msvcrt.dll"}
RT_VERSION, RT_MANIFEST = 16, 24
# The time of a tree without git, as cmake/source-date.cmake documents it.
UNDATED_SOURCE_EPOCH = 1767225600
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32, VFT_APP = 0x40004, 1
DEBUG_SECTIONS = re.compile(r"\.(?:z?debug|stab)")
# The optional header's DllCharacteristics the exe must carry.
DLL_CHARACTERISTICS = {0x0040: "DYNAMIC_BASE (ASLR)", 0x0100: "NX_COMPAT (DEP)", 0x0400: "NO_SEH",
                       0x8000: "TERMINAL_SERVER_AWARE"}
# An instruction that reads or writes the head of the thread's SEH chain,
# fs:[0]: how a frame registers a structured exception handler on x86.
SEH_CHAIN = re.compile(r"%fs:0x0\b(?!x)|%fs:\(")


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


class PeFile:
    """The headers and sections of a 32-bit PE file."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        (sections, self.time_date_stamp, self.symbol_table, self.symbol_count,
         optional_size) = struct.unpack_from("<HIIIH", data, pe + 6)
        self.optional = pe + 24
        assert struct.unpack_from("<H", data, self.optional)[0] == 0x10B, "not a 32-bit PE file"
        self.checksum = struct.unpack_from("<I", data, self.optional + 64)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, self.optional + 70)[0]
        # Names longer than eight bytes are "/offset" into the string table,
        # which follows the symbol table and outlives it for these names.
        strings = self.symbol_table + 18 * self.symbol_count
        self.strings = data[strings + 4:strings + struct.unpack_from("<I", data, strings)[0]] \
            if self.symbol_table else b""
        self.sections = {}
        for i in range(sections):
            header = self.optional + optional_size + 40 * i
            name = data[header:header + 8].rstrip(b"\0").decode("ascii")
            if name.startswith("/"):
                start = int(name[1:]) - 4
                name = self.strings[start:self.strings.index(b"\0", start)].decode("ascii")
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
            self.sections[name] = (rva, size, raw, raw_size)

    def offset(self, rva):
        for start, size, raw, _ in self.sections.values():
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    def section(self, name):
        _, size, raw, raw_size = self.sections[name]
        return self.data[raw:raw + min(size, raw_size)]

    def resources(self):
        """{(type, id): bytes} of the resource section, first language of each."""
        resource_rva = struct.unpack_from("<I", self.data, self.optional + 96 + 2 * 8)[0]
        if resource_rva == 0:
            return {}
        base = self.offset(resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for k in range(named + numbered):
                yield struct.unpack_from("<II", self.data, base + directory + 16 + 8 * k)

        found = {}
        for kind, types in entries(0):
            for ident, names in entries(types & 0x7FFFFFFF):
                _, language = next(entries(names & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", self.data, base + language)
                found[(kind, ident)] = self.data[self.offset(rva):self.offset(rva) + size]
        return found


def version_info(block):
    """A version resource as (key, value, children) nodes: the layout of
    VS_VERSIONINFO, StringFileInfo, StringTable, String and VarFileInfo alike.
    A text value (wType 1) is counted in UTF-16 units, a binary one in bytes."""

    def aligned(offset):
        return (offset + 3) & ~3

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        end = offset + 6
        while block[end:end + 2] != b"\0\0":
            end += 2
        key = block[offset + 6:end].decode("utf-16-le")
        value_start = aligned(end + 2)
        value_end = value_start + (2 * value_length if kind == 1 else value_length)
        value = block[value_start:value_end]
        if kind == 1:
            value = value.decode("utf-16-le").rstrip("\0")
        children, child = [], aligned(value_end)
        while child < offset + length:
            children.append(node(child))
            child = aligned(child + struct.unpack_from("<H", block, child)[0])
        return key, value, children

    return node(0)


def dotted(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def version_problems(block, version, copyright_line, exe_name):
    """What keeps the version resource from being right for an installer."""
    if not block:
        return ["no version resource"]
    key, fixed, children = version_info(block)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        return [f"the version resource is no VS_VERSION_INFO: {key!r}"]
    (signature, _, file_ms, file_ls, product_ms, product_ls, flags_mask, flags, os, kind,
     *_) = struct.unpack("<13I", fixed)
    expected = ".".join((version.split(".") + ["0"] * 4)[:4])
    problems = []
    if signature != VS_FIXEDFILEINFO_SIGNATURE:
        problems.append("the version resource has no fixed version information")
    for name, found in (("FILEVERSION", dotted(file_ms, file_ls)), ("PRODUCTVERSION", dotted(product_ms, product_ls))):
        if found != expected:
            problems.append(f"the fixed {name} is {found}, not the project's {expected}")
    if flags & flags_mask:
        problems.append(f"the version resource is flagged {flags & flags_mask:#x} (debug, prerelease, ...)")
    if (os, kind) != (VOS_NT_WINDOWS32, VFT_APP):
        problems.append(f"the version resource says FILEOS {os:#x}, FILETYPE {kind}, not a Windows NT program")

    blocks = {child[0]: child[2] for child in children}
    tables = blocks.get("StringFileInfo", [])
    translations = [value for name, value, _ in blocks.get("VarFileInfo", []) if name == "Translation"]
    if len(tables) != 1 or len(translations) != 1 or len(translations[0]) != 4:
        return problems + [f"the version resource holds {len(tables)} string tables and "
                           f"{len(translations)} translations, not one of each"]
    language, codepage = struct.unpack("<HH", translations[0])
    table_key, _, strings = tables[0]
    if table_key.upper() != f"{language:04X}{codepage:04X}":
        problems.append(f"the string table {table_key} is not the translation {language:04X}{codepage:04X}")
    found = {name: value for name, value, _ in strings}
    wanted = {"FileVersion": expected, "ProductVersion": expected, "ProductName": "modcollect",
              "InternalName": "modcollect", "OriginalFilename": exe_name, "LegalCopyright": copyright_line}
    for name, value in wanted.items():
        if found.get(name) != value:
            problems.append(f"the version resource's {name} is {found.get(name)!r}, not {value!r}")
    if not found.get("FileDescription"):
        problems.append("the version resource has no FileDescription")
    extra = sorted(found.keys() - wanted.keys() - {"FileDescription"})
    if extra:
        problems.append(f"the version resource holds {extra} as well (CompanyName would name a company)")
    return problems


def symbol_problems(pe, symbols):
    """What the exe carries of its symbols beyond the link to their file."""
    problems = []
    if pe.symbol_count:
        problems.append(f"the exe carries a symbol table of {pe.symbol_count} symbols")
    names = {name for name in pe.strings.split(b"\0") if name}
    other = sorted(name.decode("ascii", "replace") for name in names - {n.encode() for n in pe.sections})
    if other:
        problems.append(f"the exe's string table holds more than section names: {other[:5]}")
    debug = sorted(name for name in pe.sections if DEBUG_SECTIONS.match(name))
    if debug:
        problems.append(f"the exe carries debug sections: {debug}")
    if ".gnu_debuglink" not in pe.sections:
        return problems + ["the exe has no link to its symbols file"]
    link = pe.section(".gnu_debuglink")
    name = link[:link.index(b"\0")].decode("ascii")
    crc = struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
    if name != pathlib.Path(symbols).name:
        problems.append(f"the exe links to the symbols file {name!r}, not {pathlib.Path(symbols).name!r}")
    if crc != zlib.crc32(pathlib.Path(symbols).read_bytes()):
        problems.append(f"the exe links to a symbols file other than {symbols}: its checksum differs")
    return problems


def mitigation_problems(pe, objdump, exe):
    """What keeps the exe from the exploit mitigations it is marked for."""
    problems = [f"the exe is not marked {name}" for flag, name in DLL_CHARACTERISTICS.items()
                if not pe.dll_characteristics & flag]
    # ASLR moves an exe only as far as its relocations let it.
    if ".reloc" not in pe.sections:
        problems.append("the exe has no relocations, so ASLR cannot move it")
    # NO_SEH is only true of an image whose code registers no handler.
    code = subprocess.run([objdump, "-d", "-j", ".text", exe], check=True, capture_output=True, text=True).stdout
    registering = [line.strip() for line in code.splitlines() if SEH_CHAIN.search(line)]
    if registering:
        problems.append(f"the exe is marked NO_SEH, but its code uses the SEH chain: {registering[:3]}")
    if len(pe.data) % AUTHENTICODE_ALIGNMENT:
        problems.append(f"the exe's {len(pe.data)} bytes are no multiple of {AUTHENTICODE_ALIGNMENT}: "
                        "a signature taken off again would leave its padding behind")
    return problems


def commit_time(source_dir):
    """The time a build of the source tree is dated by."""
    if not (pathlib.Path(source_dir) / ".git").exists():
        return UNDATED_SOURCE_EPOCH
    return int(subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], check=True,
                              capture_output=True, text=True).stdout)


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
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--source-dir", required=True, help="the tree, whose LICENSE and commit the exe states")
    parser.add_argument("--symbols", required=True, help="the symbols file the exe links to")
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

    pe = PeFile(pathlib.Path(options.exe).read_bytes())
    found_resources = pe.resources()
    manifest = found_resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    if 'requestedExecutionLevel level="asInvoker"' not in manifest:
        problems.append("the manifest does not ask to run as the invoker")
    if manifest.count("<supportedOS ") < 5:
        problems.append("the manifest does not name the supported Windows versions")

    license_text = (pathlib.Path(options.source_dir) / "LICENSE").read_text(encoding="utf-8")
    copyright_line = re.search(r"^Copyright .*$", license_text, re.M).group(0)
    problems += version_problems(found_resources.get((RT_VERSION, 1), b""), options.version, copyright_line,
                                 pathlib.Path(options.exe).name)

    problems += symbol_problems(pe, options.symbols)
    epoch = commit_time(options.source_dir)
    if pe.time_date_stamp != epoch:
        problems.append(f"the PE header is dated {pe.time_date_stamp}, not by the commit ({epoch})")
    if pe.checksum != pe_checksum(pe.data):
        problems.append(f"the PE header's CheckSum is {pe.checksum:#x}, the file's is {pe_checksum(pe.data):#x}")
    problems += mitigation_problems(pe, options.objdump, options.exe)

    return report(problems, f"{imported} imported functions from {', '.join(sorted(found))}; version "
                  f"{options.version}; {len(pe.sections)} sections, no symbols; dated {pe.time_date_stamp}; "
                  f"{len(pe.data)} bytes; DllCharacteristics {pe.dll_characteristics:#06x}")


if __name__ == "__main__":
    sys.exit(main())
