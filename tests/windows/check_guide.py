"""Checks the Windows guide, README.txt, and the text beside it that says
how the program works inside, HOW-IT-WORKS.txt, as their readers get them -
a Windows user and an installer author, who open them in Notepad - and
against what they must tell them:

- Notepad texts: ASCII, CR LF, no line over 80 columns, no Markdown left
  and no @VALUE@ unfilled;
- the guide leads with what to do and is read in five minutes: its prose
  (the indented examples aside) holds at most READING_WORDS words, and its
  sections come in the order an author works - put the files in place, run
  it (the options, the NSIS include, a batch file, an MSI), read the verdict
  and the status, list what did not arrive, choose a time-out;
- what the guide must tell an installer author (the options, the include
  and why it needs no cmd, the batch file and cmd's pitfalls, the MSI's
  rollback, every exit status and when the report may be read, what an
  interruption leaves and how cmd shows its status, every word of the
  report, Trelvane.exe is theirs and starts after failures, mods.d keeps an
  earlier run's files, elevation, the console's encoding), and what the text
  beside it must tell (every message the program prints, read from run/ and
  collect/; the package's checksums, signing and symbols);
- nothing said to a reader of the design, which neither reader saw;
- every one of the differences (docs/differences.md) that applies to
  Windows, by its title, in both texts (a line each in the guide, in full
  beside it), and nothing of the Linux build;
- quotation marks that pair up within a paragraph, a lone one written only
  as (") - in a list of characters, say - so that no quotation is misread;
- the differences as they were when the texts' wording of them was last
  brought in line: the fingerprint of each is recorded in
  packaging/windows/differences.sums, and a difference that has changed
  since fails the check until the texts say it too and the record is
  written again with --record;
- README's short list of the differences: every difference under its number
  and title, and nothing else, so that a newcomer's list leaves none out.

    python3 tests/windows/check_guide.py --inside build/windows/HOW-IT-WORKS.txt build/windows/README.txt
    python3 tests/windows/check_guide.py --record

README, the differences, the record and the sources default to this tree's.
"""

import argparse
import hashlib
import pathlib
import re
import sys

from check_exe import report

ROOT = pathlib.Path(__file__).resolve().parents[2]
WIDTH = 80
# What the guide must tell an installer author, as phrases looked for across
# its line breaks.
NEEDS = ["ActiveSync", "Windows Mobile Device Center", "RAPI.dll", "mods.d", "Trelvane.exe", "SysWOW64",
         "HOW-IT-WORKS.txt", "Empty mods.d before the run", "ERROR_ELEVATION_REQUIRED", "asInvoker",
         # The options, and a run without them.
         "--report FILE", "--report=FILE", "--connect-timeout SECONDS", "--no-follow-on", "--help", "--version",
         "is a usage error", "exit status is always 0",
         # Trelvane.exe is the author's, started after failures too, or by the installer itself.
         "Trelvane.exe is your program", "whether every module arrived or not", "your installer starts it itself",
         # The include: how it is called, what it gives, why it needs no cmd.
         "modcollect.nsh", "${ModcollectRun}", "Unicode true", "nsExec::ExecToLog", "no cmd.exe between",
         "details view as it is printed", "the report is the record", "example-installer.nsi",
         "NSIS keeps 1 and 2 for itself",
         # The batch file and cmd's pitfalls.
         "example-install.bat", 'pushd "%~dp0"', '"%~dp0modcollect.exe"', 'set "status=%ERRORLEVEL%"',
         "cmd /d /c", "AutoRun", "C:\\A%OS%B",
         # An MSI: what a custom action that fails does, and the way out.
         "rolls it back only after Trelvane.exe has run", "the files in mods.d and the report stay behind",
         "wixl", "bootstrapper",
         # The statuses, when the report may be read, an interruption.
         "Read FILE only when the status says it was written", "0xC000013A", "-1073741510",
         "if %ERRORLEVEL% NEQ 0", "if errorlevel 1", "Trelvane.exe runs on, unawaited",
         *[f"{status} {meaning}" for status, meaning in
           ((0, "every module arrived"), (1, "a usage error"), (2, "no connection was made"),
            (3, "the report could not be written"), (4, "not every module arrived"),
            (5, "Trelvane.exe did not start"), (6, "Trelvane.exe ended with an exit status other than 0"))],
         # The report: its form, every word it can hold, how to list what did not arrive.
         "UTF-8 without a byte order mark", "written whole or not at all", "${ModcollectNextFailed}",
         "Get-Content -Encoding UTF8", "complete", "incomplete", "not-connected", "copied", "refused",
         "device-open-failed", "host-open-failed", "read-failed", "write-failed", "not-tried", "listing-failed",
         "path-too-long", "not-walked",
         # The time-out.
         '"Connecting to Windows CE..." waits until a device answers', "no time limit of its own", "silent install",
         # The rest an author must know.
         "the one met last wins", "bytes of Latin-1 as they are", "the report carries the exact names",
         "LICENSE.txt", "MIT License", "THIRD-PARTY-NOTICES.txt", "MinGW-w64 runtime", "GCC's support libraries"]
# What the text beside it must tell: the package, as the guide sends its
# reader there for it.
INSIDE_NEEDS = [".zip.sha256", "SHA-256", "sha256sum", "certutil -hashfile", "-symbols.zip", "modcollect.debug",
                "-exe.sha256", "signtool", "osslsigncode", "timestamp", "32-bit program"]
# The guide's sections, in the order an author works.
SECTIONS = ["Put the files in place", "Run it", "Read the verdict and the status", "The report, and what did not arrive",
            "Choose a time-out"]
# Five minutes' reading for an author who knows installers, its examples
# (the lines indented by four) looked at rather than read.
READING_WORDS = 1700
# Words of a reader of the design, which the guide's reader never saw.
DESIGN = [r"\bdesign(?:ed)?\b", r"\bspecification\b"]
# The Linux build, which a Windows reader has no use for.
LINUX = [r"\bPOSIX\b", r"\bLinux\b", r"\bUnix\b", r"\bsignals?\b", r"(?-i:\bSIG[A-Z]{2,}\b)", r"\bnohup\b",
         r"\bevery build\b", r"\bboth builds\b", r"\b(?:Windows|POSIX|Linux|native|cross) build\b",
         r"\bbackground job\b", r"\bMODCOLLECT_DEVICE\b", r"\bemulated\b", r"\bWine\b", r"\bFIFO\b",
         r"\bterminal\b"]
# A difference marked so, right after its title, is not the guide's.
NOT_WINDOWS = re.compile(r"\s*\(the (?:POSIX|Linux) build\)")
AROUND = "(the text around the list)"


def words(text):
    return " ".join(text.split())


def notepad_problems(data, name):
    """What keeps a text from reading well in Notepad on every Windows."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as error:
        return [f"{name} is not ASCII (Notepad on XP would misread it): {error}"], None
    problems = []
    if re.search(r"(?<!\r)\n|\r(?!\n)", text) or not text.endswith("\r\n"):
        problems.append(f"{name} has a line not ended by CR LF")
    for number, line in enumerate(re.split(r"\r?\n|\r", text), 1):
        if len(line) > WIDTH:
            problems.append(f"{name} line {number} is {len(line)} columns wide, over {WIDTH}: {line[:60]!r}...")
    return problems, text


def differences_section(path):
    """The list of differences and the text around it, in the file at path."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    section = re.search(r"^##? What modcollect guarantees.*?$(.*?)(?=^##? |\Z)", text, re.M | re.S)
    assert section, f"{path} has no section \"What modcollect guarantees\""
    return section.group(1)


def differences(page):
    """The differences: {key: (fingerprint, applies to Windows)}, each
    numbered one keyed by its title, and the section's other text as one."""
    section = differences_section(page)
    items, around, current = [], [], None
    for line in section.splitlines():
        if re.match(r"\d+\. ", line):
            current = [line]
            items.append(current)
        elif line.startswith(" ") and current is not None:
            current.append(line)
        elif line.strip():
            current = None
            around.append(line)
    found = {}
    for item in items:
        body = words("\n".join(item))
        title = re.match(r"\d+\. \*\*(.+?)\*\*", body)
        assert title, f"a difference has no bold title: {body[:60]!r}"
        found[title.group(1)] = (fingerprint(body), not NOT_WINDOWS.match(body[title.end():]))
    found[AROUND] = (fingerprint(words("\n".join(around))), True)
    return found


def numbered_titles(section):
    """[(number, title)] of a list of differences, a title's closing full stop
    aside."""
    return [(int(number), title.rstrip(". ")) for number, title in re.findall(r"^(\d+)\. \*\*(.+?)\*\*", section, re.M)]


def short_list_problems(readme, page):
    """Where README's short list does not name the differences as the page
    numbers them."""
    short, full = numbered_titles(differences_section(readme)), numbered_titles(differences_section(page))
    return ([f"README's short list lacks {number}. {title!r} of {page}" for number, title in full if (number, title) not in short]
            + [f"README's short list has {number}. {title!r}, which {page} has not" for number, title in short if (number, title) not in full])


def fingerprint(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def recorded(sums):
    found = {}
    for line in pathlib.Path(sums).read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            value, key = line.split("  ", 1)
            found[key] = value
    return found


def record(sums, current):
    lines = ["# The differences (docs/differences.md) as they were when the Windows guide's wording of them",
             "# (packaging/windows/README.txt.in) was last brought in line with them.",
             "# Written by: python3 tests/windows/check_guide.py --record (see docs/windows.md)."]
    lines += [f"{value}  {key}" for key, (value, _) in current.items()]
    pathlib.Path(sums).write_text("\n".join(lines) + "\n", encoding="utf-8")


def stale(sums, current):
    """The differences that changed since the guide was brought in line."""
    before = recorded(sums)
    hint = "bring the guide in line, then run check_guide.py --record"
    problems = []
    for key, (value, _) in current.items():
        if key not in before:
            problems.append(f"there is a new difference {key!r}: {hint}")
        elif before[key] != value:
            problems.append(f"the difference {key!r} has changed since the guide was written: {hint}")
    for key in before.keys() - current.keys():
        problems.append(f"the difference {key!r} is no longer there: {hint}")
    return problems


def messages(sources):
    """Every fixed text the run prints, from the calls that print them."""
    found = set()
    for path in sorted(pathlib.Path(sources).glob("run/*.cpp")) + sorted(pathlib.Path(sources).glob("collect/*.cpp")):
        source = path.read_text()
        # A printing call's text, and a row of the outcome table (collect/report.cpp): its outcome, its
        # word in the report, then its message.
        literals = re.findall(r'Print(?:Wide|Narrow)\(\s*(?:TEXT\()?"((?:[^"\\]|\\.)*)"', source)
        literals += re.findall(r'\{\s*[A-Z_]+,\s*"[a-z-]+",\s*TEXT\("((?:[^"\\]|\\.)*)"\)', source)
        for literal in literals:
            text = words(literal.encode("ascii").decode("unicode_escape"))
            if re.search(r"[A-Za-z]", text):
                found.add(text)
    return sorted(found)


def text_problems(data, name):
    """What keeps either text from reading right in Notepad, and what it
    must not say; the text, or None where it is not ASCII."""
    problems, text = notepad_problems(data, name)
    if text is None:
        return problems, None
    flat = words(text)
    for pattern in LINUX:
        for match in sorted(set(re.findall(pattern, flat, re.I))):
            problems.append(f"{name} speaks of the Linux build: {match!r}")
    for pattern in DESIGN:
        for match in sorted(set(re.findall(pattern, flat, re.I))):
            problems.append(f"{name} speaks to a reader of the design: {match!r}")
    for paragraph in re.split(r"\r\n\s*\r\n", text):
        if paragraph.replace('(")', "").count('"') % 2:
            problems.append(f"{name}: a quotation mark stands alone, so a quotation can be misread: "
                            f"{words(paragraph)[:70]!r}")
    left = re.findall(r"(?<!\*)\*\*(?!\*)\S|`|\]\(|@[A-Z_]+@", text)
    if left:
        problems.append(f"{name} holds markup or an unfilled value: {sorted(set(left))}")
    return problems, text


def reading_problems(guide):
    """Where the guide does not lead with what to do, or takes longer than
    five minutes."""
    problems = []
    titles = re.findall(r"^\d+\. (.+)\r\n-+\r$", guide, re.M)
    if titles[:len(SECTIONS)] != SECTIONS:
        problems.append(f"the guide's sections are {titles}, not first {SECTIONS}")
    prose = sum(len(line.split()) for line in guide.splitlines() if not line.startswith("    "))
    if prose > READING_WORDS:
        problems.append(f"the guide's prose takes {prose} words, over the {READING_WORDS} read in five minutes")
    return problems


def guide_problems(data, inside_data, current, program_messages):
    problems, guide = text_problems(data, "the guide")
    found, inside = text_problems(inside_data, "HOW-IT-WORKS.txt")
    problems += found
    if guide is None or inside is None:
        return problems
    flat, inside_flat = words(guide), words(inside)
    problems += reading_problems(guide)
    for need in NEEDS:
        if words(need) not in flat:
            problems.append(f"the guide does not say {need!r}")
    for need in INSIDE_NEEDS + program_messages:
        if words(need) not in inside_flat:
            problems.append(f"HOW-IT-WORKS.txt does not say {need!r}")
    for key, (_, for_windows) in current.items():
        if key == AROUND:
            continue
        for name, text in (("the guide", flat), ("HOW-IT-WORKS.txt", inside_flat)):
            if for_windows and words(key) not in text:
                problems.append(f"{name} lacks the difference {key!r}")
            if not for_windows and words(key) in text:
                problems.append(f"{name} names the difference {key!r}, which is not Windows'")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", default=ROOT / "README.md", help="README, whose short list names each difference")
    parser.add_argument("--differences", default=ROOT / "docs/differences.md",
                        help="the page that holds each difference in full")
    parser.add_argument("--sums", default=ROOT / "packaging/windows/differences.sums",
                        help="the recorded fingerprints of the differences")
    parser.add_argument("--sources", default=ROOT, help="the tree whose run/ and collect/ print the messages")
    parser.add_argument("--record", action="store_true", help="record the differences as they are now")
    parser.add_argument("--inside", help="the built HOW-IT-WORKS.txt")
    parser.add_argument("guide", nargs="?", help="the built README.txt")
    options = parser.parse_args()

    current = differences(options.differences)
    if options.record:
        record(options.sums, current)
        print(f"recorded {len(current)} fingerprints in {options.sums}")
        return 0
    if not options.guide or not options.inside:
        parser.error("checking needs the built guide and HOW-IT-WORKS.txt")
    program_messages = messages(options.sources)
    problems = stale(options.sums, current) + short_list_problems(options.readme, options.differences)
    if not program_messages:
        problems.append(f"no messages found in {options.sources}'s run/ and collect/")
    problems += guide_problems(pathlib.Path(options.guide).read_bytes(), pathlib.Path(options.inside).read_bytes(),
                               current, program_messages)
    for_windows = sum(applies for key, (_, applies) in current.items() if key != AROUND)
    return report(problems, f"the guide checked against {for_windows} of the differences and "
                  f"{len(program_messages)} messages")


if __name__ == "__main__":
    sys.exit(main())
