"""Runs modcollect end to end in fresh working folders and checks what it did.

One table of scenarios (scenarios.py) and one expectation each; a Tool says how
to run one build of modcollect, so the same table serves every build.
"""

import dataclasses
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from device_bytes import generated  # noqa: F401 (the scenario tables take it from here)
from images import LIST_FLAGS, OPEN_ARGS, REQUEST, trace_lines


# ---------------------------------------------------------------- expectations

def crlf(text):
    """The bytes modcollect writes for a text: one byte per character, CR LF per line break."""
    return text.replace("\n", "\r\n").encode("latin-1")


CONNECTING = "Connecting to Windows CE..."
FAILED_CONNECTION = crlf(CONNECTING + "Failed\n")
STARTING = "starting Trelvane,exe\n\n"
NOT_STARTED = "CreateProcess failed. Could not start Trelvane\n\n\n"
WAITING = "At end of Trelvane CreateProcess - waiting for Trelvane to end.\n\n"
FINISHED = "Finished with Trelvanne - now do the install\n\n\n"


def connected_run(walk="", started=True):
    """The whole output of a run that connected: the walk's text between the fixed messages."""
    return crlf(CONNECTING + "Success\n\n\n" + walk + STARTING + ("" if started else NOT_STARTED)
                + WAITING + FINISHED)


# ---------------------------------------------------------------- the report

def report_text(text):
    """A name or path as the report writes it: UTF-8, with "%", each unit below
    0x20 and each surrogate that is not half of a pair as "%" and four
    upper-case hex digits. text is a str (lone surrogates allowed) or a list
    of UTF-16 units."""
    if not isinstance(text, list):
        data = text.encode("utf-16-le", "surrogatepass")
        text = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    out = bytearray()
    i = 0
    while i < len(text):
        unit = text[i]
        if 0xD800 <= unit <= 0xDBFF and i + 1 < len(text) and 0xDC00 <= text[i + 1] <= 0xDFFF:
            out += chr(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)).encode("utf-8")
            i += 2
            continue
        if unit < 0x20 or unit == ord("%") or 0xD800 <= unit <= 0xDFFF:
            out += b"%%%04X" % unit
        else:
            out += chr(unit).encode("utf-8")
        i += 1
    return bytes(out)


def as_units(text):
    if isinstance(text, list):
        return text
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def path_of(*parts):
    """A device path of str parts and UTF-16 unit lists, as units."""
    return [unit for part in parts for unit in as_units(part)]


FILE_OUTCOMES = ("copied", "refused", "device-open-failed", "host-open-failed", "read-failed", "write-failed",
                 "not-tried")
DIRECTORY_OUTCOMES = ("listing-failed", "path-too-long", "not-walked")


def file_entry(outcome, directory, name, written=0):
    """The report's line of a module file: directory + name on the device,
    name its host file's."""
    assert outcome in FILE_OUTCOMES, outcome
    return b"%s\t%d\t%s\t%s\r\n" % (outcome.encode(), written, report_text(as_units(name)),
                                       report_text(path_of(directory, name)))


def directory_entry(outcome, *path):
    """The report's line of a directory not walked: its path, ending in "\\"."""
    assert outcome in DIRECTORY_OUTCOMES, outcome
    units = path_of(*path)
    assert units[-1] == ord("\\"), units
    return b"%s\t0\t\t%s\r\n" % (outcome.encode(), report_text(units))


def copied(directory, name, content):
    """A module file copied whole: content is its bytes, or their count."""
    return file_entry("copied", directory, name, content if isinstance(content, int) else len(content))


NOT_CONNECTED = "not-connected"


def report(*entries):
    """The report of a run that connected, its verdict from its entries."""
    verdict = b"complete" if all(line.startswith(b"copied\t") for line in entries) else b"incomplete"
    return b"".join([verdict + b"\r\n", *entries])


def report_of(expected):
    return b"not-connected\r\n" if expected == NOT_CONNECTED else expected


class LaidOut:
    """A device the scenario lays out itself: layout(root, work) makes it and
    returns its path."""

    def __init__(self, layout):
        self.layout = layout


class Link:
    """A symbolic link placed in mods.d before the run."""

    def __init__(self, target):
        self.target = target


class HardLink:
    """A second name, placed in mods.d before the run, of a file written there
    before it (named relative to mods.d)."""

    def __init__(self, target):
        self.target = target


class Fifo:
    """A FIFO placed in mods.d before the run, that nothing reads; also how one is found afterwards."""


class PerBuild:
    """An expectation that truly depends on the host's file system, given per build."""

    def __init__(self, why, **by_build):
        self.why = why
        self.by_build = by_build

    def pick(self, build):
        return self.by_build[build]


class StartsWith:
    """Output of which only the beginning is the scenario's point, such as the
    usage text, whose words the tool's own tests hold."""

    def __init__(self, beginning):
        self.beginning = beginning


def pick(value, build, alias=None):
    """The expectation for a build; one given as a function takes the host's
    short name of the scenario's alias_of."""
    value = value.pick(build) if isinstance(value, PerBuild) else value
    return value(alias) if callable(value) else value


NO_DEVICE = object()   # MODCOLLECT_DEVICE unset
ABSENT = object()      # mods.d does not exist after the run


@dataclasses.dataclass
class Scenario:
    name: str
    stdout: object                      # bytes, or PerBuild of bytes
    # An image dict (or a function of the host's short name of alias_of that
    # gives one, or PerBuild), NO_DEVICE, a folder path str, or LaidOut: a
    # device that the scenario lays out once mods.d is made.
    device: object = dataclasses.field(default_factory=dict)
    mods: object = dataclasses.field(default_factory=dict)    # name -> bytes or dict (a folder) afterwards, ABSENT, or PerBuild
    before: dict = dataclasses.field(default_factory=dict)    # name -> bytes, Link or Fifo in mods.d before
    make_mods_dir: bool = True
    follow_on: str = "probe"            # probe, none, path-only, not-a-program, not-executable
    probe_env: dict = dataclasses.field(default_factory=dict)
    args: object = dataclasses.field(default_factory=list)   # list, or PerBuild of lists
    trace: object = None                # exact list of lines, if given
    started: object = None              # whether the follow-on ran; default: from stdout
    builds: tuple = ("posix", "wine")   # the builds the scenario applies to
    stderr_has: object = ""             # str, or PerBuild of str
    system_rapi: str = "stand-in"       # Windows: the system folder's rapi.dll: stand-in, none, incomplete, late-load
    rapi_in_work: bool = False          # Windows: a rapi.dll planted in the working folder
    interrupt: str = ""                 # a signal sent once the trace holds interrupt_when
    interrupt_when: str = ""
    interrupted_in: str = ""            # the call the run was in when it ended: the last trace line's
    exit: object = 0                    # the exit status (negative: ended by that signal), or PerBuild
    file_size_limit: int = 0            # bytes: the largest file the run may write (ulimit -f), 0 for none
    alias_of: str = ""                  # a file of before whose short name device, stdout and mods take
    dependency_in: str = ""             # Windows: where the incomplete rapi.dll's dependency lies: "", path, work
    dependency_runs: bool = False       # Windows: whether that dependency is loaded (it leaves a marker)
    loader: str = "current"             # Windows: kernel32 with SetDefaultDllDirectories (current), or without (old)
    exe_in_work: bool = False           # the tool lies beside mods.d and Trelvane.exe, as an installer puts it
    # The most seconds the run may take: one that is meant to give up by
    # itself must end by then, a generous margin after its time-out.
    ends_within: float = 300
    # Done while the tool runs, once the trace holds the text: (text, action(root, work)).
    meanwhile: object = None
    # POSIX: the folder (relative to the scenario's root) that is mounted over
    # the working folder's mods.d, in a mount namespace of the run alone.
    bind_mods_to: str = ""
    # POSIX: files mounted over names in mods.d, name -> the file (relative
    # to the scenario's root), in the same mount namespace.
    mounted_in_mods: dict = dataclasses.field(default_factory=dict)
    # A further check once the run has ended: check(root, work) gives the
    # problems it found.
    also: object = None
    # POSIX: the signals (names without SIG) that the tool's parent leaves
    # ignored when it starts the tool.
    ignored_by_parent: tuple = ()
    # POSIX: the signals (names without SIG) that the tool's parent leaves
    # blocked, each sent to it already and pending, when it starts the tool.
    blocked_by_parent: tuple = ()
    # The report that a run of the scenario with --report leaves (report() of
    # its entries, NOT_CONNECTED, PerBuild, or a function of alias_of's short
    # name); a connected run must give it; a failed connection's is
    # NOT_CONNECTED.
    report: object = None
    # Where the report goes: "" (a file of a folder that exists), "no-folder"
    # (in a folder that does not exist) or "a-folder" (a folder takes FILE's
    # name), the last two no report that can be written.
    report_place: str = ""
    # The exit status of the run with --report, where not the one that the
    # report, the place and the follow-on program give; and what its standard
    # error must hold, where the status alone does not say.
    report_exit: object = None
    report_stderr: object = ""
    # Whether the scenario also runs with --report beside it: not where its
    # own arguments are the point.
    report_twin: bool = True


# ---------------------------------------------------------------- tools

# The signals that end a run from outside, which the tool meets with its
# clean-up; SIGINT first.
ENDING_SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
                  "SIGPROF", "SIGXCPU")


def give_programs_default_signals():
    """A signal the test runner ignores (a background job ignores SIGINT, nohup
    SIGHUP) would stay ignored in the tool, which keeps it so on purpose; the
    tool is tested as a terminal starts it. Call from the main thread."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for ending in ENDING_SIGNALS[1:]:
        signal.signal(getattr(signal, ending), signal.SIG_DFL)


def ignored_for_follow_on(ignored_by_parent):
    """The ignored signals that the probe records for a follow-on program of a
    tool whose parent ignored these (names without SIG) beside what this
    process ignores: all of them but the two that the tool sets back, SIGPIPE
    and SIGXFSZ, by name in the order of their numbers, or "none"."""
    numbers = {number for number in signal.valid_signals() if signal.getsignal(number) == signal.SIG_IGN}
    numbers |= {getattr(signal, "SIG" + name) for name in ignored_by_parent}
    numbers -= {signal.SIGPIPE, signal.SIGXFSZ}
    # The probe names the classic signals and numbers the real-time ones.
    names = [signal.Signals(n).name[len("SIG"):] if n < 32 else str(int(n)) for n in sorted(numbers)]
    return ",".join(names) or "none"


def ignoring(command, signals):
    """The command as a parent that ignores the signals (names without SIG)
    starts it: an ignored signal stays ignored across an exec. Bash, since
    dash keeps no SIGCHLD ignored for the programs it starts."""
    if not signals:
        return command
    return ["bash", "-c", f'trap "" {" ".join(signals)}; exec "$@"', "bash"] + command


def blocking(command, signals):
    """The command as a parent that blocks the signals (names without SIG) and
    has each sent to it starts it: the mask and the pending signals stay
    across an exec."""
    if not signals:
        return command
    start = ("import os, signal, sys\n"
             "chosen = [getattr(signal, 'SIG' + name) for name in sys.argv[1].split(',')]\n"
             "signal.pthread_sigmask(signal.SIG_BLOCK, chosen)\n"
             "for number in chosen:\n"
             "    os.kill(os.getpid(), number)\n"
             "os.execvp(sys.argv[2], sys.argv[2:])\n")
    return [sys.executable, "-c", start, ",".join(signals)] + command


def limited(command, file_size_limit, ignore_file_size_signal=False):
    """The command under a limit on the size of each file it writes (prlimit
    sets it and starts the command in its place). A write across the limit
    raises SIGXFSZ, which ends a program that takes no care; modcollect takes
    it, but Wine's loader does not, so for the Windows program under it the
    signal can be ignored here, and the write simply fails."""
    if not file_size_limit:
        return command
    command = ["prlimit", f"--fsize={file_size_limit}:{file_size_limit}", "--"] + command
    return ignoring(command, ["XFSZ"] if ignore_file_size_signal else [])


def run_command(command, workdir, env, timeout, when=None):
    """Runs the command; with when (a file, a text and an action), calls
    action(process) as soon as the file holds the text, and waits for the end.

    The output goes to files, not pipes. The follow-on program inherits the
    tool's standard output and error, and the end of a pipe comes only once
    every holder has closed it: read through pipes, the run would seem to end
    only when the follow-on program does, whether the tool waited for it or
    not. What is waited for here is the tool's own process, so that the
    record a follow-on program leaves as its last act exists at that moment
    only if the tool waited for it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + timeout
        try:
            if when is not None:
                watched, awaited, action = when
                while not (os.path.exists(watched) and awaited.encode() in open(watched, "rb").read()):
                    expect(process.poll() is None, f"ended before {os.path.basename(watched)} held {awaited!r}")
                    expect(time.monotonic() < deadline, f"{os.path.basename(watched)} never held {awaited!r}")
                    time.sleep(0.005)
                action(process)
            process.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())


class PosixTool:
    """The native build, run directly."""

    build = "posix"

    def __init__(self, exe, probe):
        self.exe = os.path.abspath(exe)
        self.probe = os.path.abspath(probe)

    def host_path(self, path):
        return os.path.realpath(path)

    def environment(self, scenario):
        return dict(os.environ)

    def add_search_folder(self, env, folder):
        env["PATH"] = folder + os.pathsep + env.get("PATH", "")

    def program(self, scenario):
        return self.exe

    def short_name(self, work, env, path):
        """POSIX keeps no short names: the one a Windows volume gives a first
        long name of its kind stands in, and is a file name like any other."""
        stem, _, extension = os.path.basename(path).partition(".")
        return f"{stem[:6].upper()}~1.{extension[:3].upper()}"

    def run(self, program, workdir, env, args, timeout, when=None, file_size_limit=0, bind_mods_to=None,
            ignored_by_parent=(), blocked_by_parent=(), mounts=()):
        command = blocking(ignoring(limited([program] + args, file_size_limit), ignored_by_parent),
                           blocked_by_parent)
        mounts = ([(bind_mods_to, "mods.d")] if bind_mods_to else []) + list(mounts)
        if mounts:
            # A mount namespace of the run's own, so the mounts end with it.
            # Each pair is what is mounted and where, up to "--".
            private = [] if os.geteuid() == 0 else ["--map-root-user"]
            script = 'while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 99; shift 2; done; shift; exec "$@"'
            pairs = [part for pair in mounts for part in pair]
            command = ["unshare", "--mount", "--propagation", "private", *private, "--", "sh", "-c", script, "sh",
                       *pairs, "--"] + command
        return run_command(command, workdir, env, timeout, when)

    def close(self):
        pass


def wine_environment(prefix):
    """The environment of a Wine run in the prefix: 32-bit, quiet, and without
    the .NET and HTML engines, whose installers would ask on a first start."""
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def start_wine_services(prefix):
    """Starts the prefix's server, to stay for the runs that follow, and the
    services that the first program would start. Both outlive that program;
    started by a run, they would hold on to its output pipes, and it would
    never see the end of its output."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=wine_environment(prefix), check=True, timeout=60, **quiet)
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=wine_environment(prefix), check=True, timeout=300,
                   **quiet)


class WineTool:
    """modcollect.exe under Wine, in prefixes of its own: one with the stand-in
    rapi.dll in its system folder, one without, one with a rapi.dll that
    lacks most of the seven operations and imports a library that the system
    does not hold, and one whose rapi.dll loads that library by bare name
    when asked to connect. The old loader's exe is the tool built as it runs
    where kernel32 lacks SetDefaultDllDirectories."""

    build = "wine"
    DEPENDENCY_MARKER = "rapi_dependency.loaded"

    def __init__(self, exe, probe, rapi, incomplete_rapi, rapi_dependency, late_load_rapi, old_loader_exe, root):
        self.exe = os.path.abspath(exe)
        self.old_loader_exe = os.path.abspath(old_loader_exe)
        self.probe = os.path.abspath(probe)
        self.rapi = os.path.abspath(rapi)
        self.rapi_dependency = os.path.abspath(rapi_dependency)
        root = os.path.abspath(root)
        libraries = {"stand-in": self.rapi, "none": None, "incomplete": os.path.abspath(incomplete_rapi),
                     "late-load": os.path.abspath(late_load_rapi)}
        self.prefixes = {kind: os.path.join(root, f"prefix-{kind}") for kind in libraries}
        started = time.monotonic()
        boots = []
        for prefix in self.prefixes.values():
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(prefix)
            boots.append(subprocess.Popen(["wineboot", "-i"], env=wine_environment(prefix),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        for boot in boots:
            _, errors = boot.communicate(timeout=600)
            expect(boot.returncode == 0, f"wineboot failed: {errors[-500:]!r}")
        for kind, prefix in self.prefixes.items():
            # Wait until the prefix is written out, then keep its wineserver for the run.
            subprocess.run(["wineserver", "-w"], env=wine_environment(prefix), check=True, timeout=600)
            system = os.path.join(prefix, "drive_c", "windows", "system32")
            expect(os.path.isdir(system), f"no system folder in {prefix}")
            if libraries[kind]:
                shutil.copy(libraries[kind], os.path.join(system, "rapi.dll"))
            else:
                expect(not os.path.exists(os.path.join(system, "rapi.dll")), "Wine brings a rapi.dll of its own")
            start_wine_services(prefix)
        print(f"wine prefixes ready in {time.monotonic() - started:.1f} s")

    def host_path(self, path):
        return "Z:" + os.path.realpath(path).replace("/", "\\")

    def environment(self, scenario):
        return wine_environment(self.prefixes[scenario.system_rapi])

    def add_search_folder(self, env, folder):
        env["WINEPATH"] = folder

    def program(self, scenario):
        return {"current": self.exe, "old": self.old_loader_exe}[scenario.loader]

    def short_name(self, work, env, path):
        """The short name Wine gives the file at path (relative to work), as
        `dir /x` shows it; Wine's aliases are hashes, so it is asked, not
        guessed. None when it shows no alias."""
        name = os.path.basename(path)
        listing = subprocess.run(["wine", "cmd.exe", "/c", "dir", "/x", path.replace("/", "\\")], cwd=work,
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout
        for line in listing.decode("latin-1").splitlines():
            words = line.split()
            if len(words) >= 2 and words[-1] == name and "~" in words[-2]:
                return words[-2]
        return None

    def run(self, program, workdir, env, args, timeout, when=None, file_size_limit=0, bind_mods_to=None,
            ignored_by_parent=(), blocked_by_parent=(), mounts=()):
        assert not bind_mods_to and not ignored_by_parent and not blocked_by_parent and not mounts, "mounts and ignored signals are POSIX scenarios'"
        # Wine turns SIGINT into the console's Ctrl+C, as a terminal's Ctrl+C reaches a Wine program.
        return run_command(limited(["wine", program] + args, file_size_limit, ignore_file_size_signal=True),
                           workdir, env, timeout, when)

    def close(self):
        for prefix in self.prefixes.values():
            subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), timeout=60)


# ---------------------------------------------------------------- checks

class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def describe_bytes(expected, actual):
    for i, (a, b) in enumerate(zip(expected, actual)):
        if a != b:
            break
    else:
        i = min(len(expected), len(actual))
    lo = max(0, i - 60)
    return (f"first difference at byte {i} (expected {len(expected)} bytes, got {len(actual)})\n"
            f"      expected ...{expected[lo:i + 60]!r}\n"
            f"      actual   ...{actual[lo:i + 60]!r}")


def connection_lines(lines):
    """How many lines of the trace the connection takes, and whether it was
    made. A connection asked for with CeRapiInit is its one line. One asked
    for with CeRapiInitEx is that line, then, where the attempt's event was
    set, the line of its end; one that failed or was stopped is followed by
    the disconnect alone: "CeRapiUninit -> not connected" after a failed
    attempt, "-> stopped" after one whose event was never set. An attempt
    that connected just as the tool gave up is followed by the plain
    disconnect alone."""
    calls = [trace_lines.parse(line) for line in lines[:3]]
    expect(calls and calls[0].operation in (trace_lines.INIT, trace_lines.INIT_EX),
           f"trace does not start with CeRapiInit or CeRapiInitEx: {lines[:1]}")
    made = calls[0].answer < 0x80000000
    if calls[0].operation == trace_lines.INIT or not made:
        if not made:
            expect(len(lines) == 1, f"calls after a failed connection: {lines[1:]}")
        return 1, made
    expect(len(calls) > 1, "an attempt that was never ended or stopped")
    if calls[1].operation != trace_lines.ATTEMPT_ENDED:
        expect(lines[1:] == [trace_lines.uninit(trace_lines.STOPPED)],
               f"an attempt not ended, but not stopped alone: {lines[1:]}")
        return 2, False
    if calls[1].answer >= 0x80000000:
        expect(lines[2:] == [trace_lines.uninit(trace_lines.NOT_CONNECTED)],
               f"a failed attempt not followed by its disconnect alone: {lines[2:]}")
        return 3, False
    return 2, True


def check_trace_discipline(lines):
    """What every run must show: the connection asked for as above, each handle
    closed once, each listing given back, the fixed call arguments, nothing on
    a handle or listing that is not held."""
    first, connected = connection_lines(lines)
    if not connected:
        return
    expect(lines[-1] == trace_lines.uninit(), f"the trace does not end with CeRapiUninit: {lines[-1]!r}")
    calls = [trace_lines.parse(line) for line in lines]
    open_handles, held_listings = set(), 0
    for line, call in zip(lines[first:-1], calls[first:-1]):
        expect(call.answer not in trace_lines.MISUSE, f"misuse of the device: {line!r}")
        if call.operation == trace_lines.FIND_ALL_FILES:
            expect(not open_handles, f"listing while a file is open: {line!r}")
            expect(call.arguments == (LIST_FLAGS,), f"listing flags: {line!r}")
            if call.answer not in (trace_lines.FAILED, 0):
                held_listings += 1
        elif call.operation == trace_lines.FREE_BUFFER:
            held_listings -= 1
        elif call.operation == trace_lines.CREATE_FILE:
            expect(not open_handles, f"a second device file opened: {line!r}")
            expect(call.arguments == OPEN_ARGS, f"open arguments: {line!r}")
            if call.answer != trace_lines.FAILED:
                open_handles.add(call.answer)
        elif call.operation == trace_lines.READ_FILE:
            expect(call.arguments[0] in open_handles and call.arguments[1] == REQUEST, f"read: {line!r}")
        elif call.operation == trace_lines.CLOSE_HANDLE:
            expect(call.arguments[0] in open_handles, f"close of a handle not open: {line!r}")
            open_handles.discard(call.arguments[0])
        else:
            raise Failure(f"unexpected call in the trace: {line!r}")
    expect(not open_handles, f"device files left open: {sorted(open_handles)}")
    expect(held_listings == 0, f"{held_listings} listing(s) not given back")


def read_mods(folder):
    if not os.path.isdir(folder):
        return ABSENT
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        kind = os.lstat(path).st_mode
        if stat.S_ISLNK(kind):
            found[name] = Link(os.readlink(path))
        elif stat.S_ISFIFO(kind):
            found[name] = Fifo()
        elif stat.S_ISDIR(kind):
            found[name] = read_mods(path)
        else:
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def settled_mods(folder, expected, after_a_wine_ending):
    """mods.d once the run is over. Windows closes an ended process's handles
    before its end can be waited for; Wine's server closes them a moment
    after, so there a file the ending removed can still be seen for that
    moment, or vanish while it is read: after an ending under Wine, mods.d is
    read again for a few seconds until it holds what is expected."""
    deadline = time.monotonic() + (5 if after_a_wine_ending else 0)
    while True:
        try:
            found = read_mods(folder)
        except FileNotFoundError:
            found = None
        if found is not None:
            try:
                check_mods(expected, found)
                return found
            except Failure:
                pass
        if time.monotonic() >= deadline:
            return read_mods(folder)
        time.sleep(0.1)


def check_mods(expected, actual):
    if expected is ABSENT or actual is ABSENT:
        expect(expected is actual, f"mods.d: expected {'absent' if expected is ABSENT else 'present'}")
        return
    expect(sorted(expected) == sorted(actual), f"mods.d holds {sorted(actual)}, expected {sorted(expected)}")
    for name, want in expected.items():
        got = actual[name]
        if isinstance(want, Link):
            expect(isinstance(got, Link) and got.target == want.target, f"mods.d/{name} is not the link")
        elif isinstance(want, Fifo):
            expect(isinstance(got, Fifo), f"mods.d/{name} is not the FIFO")
        elif isinstance(want, dict):
            expect(isinstance(got, dict), f"mods.d/{name} is not a folder")
            check_mods(want, got)
        else:
            expect(not isinstance(got, Link), f"mods.d/{name} is a link")
            expect(got == want, f"mods.d/{name}: " + describe_bytes(want, got))


def parse_record(data):
    head, _, trace = data.partition(b"trace:\n")
    fields = {}
    for line in head.decode("utf-8", "surrogateescape").splitlines():
        key, _, value = line.partition("=")
        fields[key] = value
    return fields, trace


# ---------------------------------------------------------------- one scenario

def prepare(scenario, tool, root):
    work = os.path.join(root, "work")
    os.makedirs(work)
    env = tool.environment(scenario)
    for key in [k for k in env if k.startswith("MODCOLLECT_")]:
        del env[key]
    trace = os.path.join(root, "trace.txt")
    record = os.path.join(root, "record.txt")
    env["MODCOLLECT_DEVICE_TRACE"] = tool.host_path(trace)
    env["MODCOLLECT_PROBE_RECORD"] = tool.host_path(record)
    env["MODCOLLECT_PROBE_ENV"] = "token-" + scenario.name
    env.update(scenario.probe_env)

    mods = os.path.join(work, "mods.d")
    if scenario.make_mods_dir:
        os.mkdir(mods)
        for name, content in scenario.before.items():
            path = os.path.join(mods, name)
            if isinstance(content, Link):
                os.symlink(content.target, path)
            elif isinstance(content, HardLink):
                os.link(os.path.join(mods, content.target), path)
            elif isinstance(content, Fifo):
                os.mkfifo(path)
            else:
                with open(path, "wb") as f:
                    f.write(content)
    alias = tool.short_name(work, env, os.path.join("mods.d", scenario.alias_of)) if scenario.alias_of else None

    if scenario.device is NO_DEVICE or isinstance(scenario.device, LaidOut):
        pass
    elif isinstance(scenario.device, str):
        env["MODCOLLECT_DEVICE"] = tool.host_path(scenario.device)
    else:
        image = os.path.join(root, "device.json")
        with open(image, "w", encoding="utf-8") as f:
            json.dump(pick(scenario.device, tool.build, alias or "no-short-name"), f)
        env["MODCOLLECT_DEVICE"] = tool.host_path(image)

    if isinstance(scenario.device, LaidOut):
        env["MODCOLLECT_DEVICE"] = tool.host_path(scenario.device.layout(root, work))

    follow_on = os.path.join(work, "Trelvane.exe")
    if scenario.follow_on == "probe":
        shutil.copy(tool.probe, follow_on)
    elif scenario.follow_on == "not-executable":
        shutil.copy(tool.probe, follow_on)
        os.chmod(follow_on, 0o644)
    elif scenario.follow_on == "not-a-program":
        with open(follow_on, "w") as f:
            f.write("this is not a program\n")
        os.chmod(follow_on, 0o755)
    elif scenario.follow_on == "path-only":
        bin_dir = os.path.join(root, "bin")
        os.mkdir(bin_dir)
        shutil.copy(tool.probe, os.path.join(bin_dir, "Trelvane.exe"))
        tool.add_search_folder(env, tool.host_path(bin_dir))
    if scenario.rapi_in_work:
        shutil.copy(tool.rapi, os.path.join(work, "rapi.dll"))
    if scenario.dependency_in == "work":
        shutil.copy(tool.rapi_dependency, work)
    elif scenario.dependency_in == "path":
        lib_dir = os.path.join(root, "lib")
        os.mkdir(lib_dir)
        shutil.copy(tool.rapi_dependency, lib_dir)
        tool.add_search_folder(env, tool.host_path(lib_dir))
    program = tool.program(scenario)
    if scenario.exe_in_work:
        program = shutil.copy(program, os.path.join(work, "modcollect.exe" if tool.build == "wine" else "modcollect"))
    return work, env, trace, record, alias, program


REPORT_NAME = "Bericht \u00fcber den Lauf.txt"   # blanks and a letter beyond ASCII
EARLIER_REPORT = b"complete\r\ncopied\t1\tstale.cfg\t\\mods.d\\stale.cfg\r\n"


def report_file(scenario, root):
    """Where the run with --report writes its report, laid out as the
    scenario's report_place asks, with an earlier run's report in place."""
    if scenario.report_place == "no-folder":
        return os.path.join(root, "no-such-folder", REPORT_NAME)
    path = os.path.join(root, "reports", REPORT_NAME)
    os.makedirs(path if scenario.report_place == "a-folder" else os.path.dirname(path))
    if not scenario.report_place:
        with open(path, "wb") as f:
            f.write(EARLIER_REPORT)
    return path


def expected_report_exit(scenario, expected, started):
    """The exit status of a run with --report: the first that applies."""
    if scenario.report_exit is not None:
        return scenario.report_exit
    if expected == NOT_CONNECTED:
        return 2
    if scenario.report_place:
        return 3
    if not expected.startswith(b"complete\r\n"):
        return 4
    if not started:
        return 5
    if scenario.probe_env.get("MODCOLLECT_PROBE_EXIT", "0") != "0" or "MODCOLLECT_PROBE_SIGNAL" in scenario.probe_env:
        return 6
    return 0


def check_report(scenario, tool, result, path, alias, started):
    """What the run with --report left: the report whole, no temporary file
    beside it, and the exit status and standard error that go with it."""
    if scenario.interrupt:
        # An interrupted run writes none, and the earlier one is gone.
        expect(not os.path.exists(path), "an interrupted run left a report")
        return
    expected = pick(scenario.report, tool.build, alias)
    if expected is None and pick(scenario.stdout, tool.build, alias) == FAILED_CONNECTION:
        expected = NOT_CONNECTED
    expect(expected is not None, "the scenario says no report")
    folder = os.path.dirname(path)
    if scenario.report_place:
        expect(not os.path.isfile(path), "a report was written where none can be")
        expect(b"modcollect: the report " in result.stderr and b" was not written: " in result.stderr,
               f"stderr does not say that the report was not written: {result.stderr[-300:]!r}")
    else:
        expect(os.path.isfile(path), "no report")
        with open(path, "rb") as f:
            written = f.read()
        want = report_of(expected)
        expect(written == want, "report: " + describe_bytes(want, written))
        expect(sorted(os.listdir(folder)) == [REPORT_NAME], f"beside the report: {sorted(os.listdir(folder))}")
    want_exit = expected_report_exit(scenario, expected, started)
    expect(result.returncode == want_exit, f"exit status with --report {result.returncode}, expected {want_exit}; "
                                           f"stderr: {result.stderr[-300:]!r}")
    stderr_has = pick(scenario.report_stderr, tool.build)
    if not stderr_has and want_exit == 6 and "MODCOLLECT_PROBE_EXIT" in scenario.probe_env:
        stderr_has = "modcollect: Trelvane.exe ended with exit status " + scenario.probe_env["MODCOLLECT_PROBE_EXIT"]
    if stderr_has:
        expect(stderr_has.encode() in result.stderr, f"stderr lacks {stderr_has!r}: {result.stderr[-300:]!r}")


def run_scenario(scenario, tool, prepared, with_report=False):
    work, env, trace_file, record_file, alias, program = prepared
    expect(alias or not scenario.alias_of, f"the host shows no short name of {scenario.alias_of}")
    root = os.path.dirname(work)
    when = None
    if scenario.interrupt:
        sent = getattr(signal, scenario.interrupt)
        when = (trace_file, scenario.interrupt_when, lambda process: process.send_signal(sent))
    elif scenario.meanwhile:
        awaited, action = scenario.meanwhile
        when = (trace_file, awaited, lambda process: action(root, work))
    # What was mounted over mods.d for the run is where its files went.
    mods = os.path.join(root, scenario.bind_mods_to) if scenario.bind_mods_to else os.path.join(work, "mods.d")
    args = list(pick(scenario.args, tool.build))
    if with_report:
        report_path = report_file(scenario, root)
        # First, so that the scenario's own arguments follow it.
        args = ["--report", tool.host_path(report_path)] + args
        env = dict(env, MODCOLLECT_PROBE_REPORT=tool.host_path(report_path))
    started_at = time.monotonic()
    result = tool.run(program, work, env, args, timeout=min(300, scenario.ends_within + 10), when=when,
                      file_size_limit=scenario.file_size_limit,
                      bind_mods_to=mods if scenario.bind_mods_to else None,
                      ignored_by_parent=scenario.ignored_by_parent, blocked_by_parent=scenario.blocked_by_parent,
                      mounts=[(os.path.join(root, source), os.path.join("mods.d", name))
                              for name, source in scenario.mounted_in_mods.items()])
    took = time.monotonic() - started_at
    expect(took <= scenario.ends_within, f"the run took {took:.1f} s, more than the {scenario.ends_within} s it may")

    want_exit = pick(scenario.exit, tool.build)
    # A run with --report has a status of its own (check_report).
    expect((with_report and not scenario.interrupt)
           or result.returncode in (want_exit if isinstance(want_exit, tuple) else (want_exit,)),
           f"exit status {result.returncode}")
    want = pick(scenario.stdout, tool.build, alias)
    if isinstance(want, StartsWith):
        expect(result.stdout.startswith(want.beginning) and result.stdout.endswith(b"\r\n"),
               "stdout: " + describe_bytes(want.beginning, result.stdout))
        want = result.stdout
    else:
        expect(result.stdout == want, "stdout: " + describe_bytes(want, result.stdout))
    stderr_has = pick(scenario.stderr_has, tool.build)
    if stderr_has:
        expect(stderr_has.encode() in result.stderr, f"stderr lacks {stderr_has!r}: {result.stderr[-300:]!r}")

    if scenario.trace == []:
        # The device was never reached: no library, so no trace either.
        expect(not os.path.exists(trace_file), "the device was reached")
        trace_bytes = b""
        lines = []
    else:
        with open(trace_file, "rb") as f:
            trace_bytes = f.read()
        lines = trace_lines.lines_of(trace_bytes)
        if scenario.interrupt:
            # Ended where it was interrupted, never reaching the end of the walk.
            # A request of the connection answers 0 where the attempt has begun.
            last = trace_lines.parse(lines[-1]) if lines else None
            expect(last and last.operation == scenario.interrupted_in
                   and (last.answer != 0 or last.operation == trace_lines.INIT_EX),
                   f"the run was not interrupted in {scenario.interrupted_in}: it ends with {lines[-1:]}")
        else:
            check_trace_discipline(lines)
    if scenario.trace:
        expect(lines == scenario.trace,
               "trace:\n      expected " + "\n               ".join(scenario.trace)
               + "\n      actual   " + "\n               ".join(lines))

    if tool.build == "wine":
        loaded = os.path.exists(os.path.join(work, WineTool.DEPENDENCY_MARKER))
        expect(loaded == scenario.dependency_runs,
               "the dependency of rapi.dll " + ("was loaded" if loaded else "was not loaded"))

    expected_mods = pick(scenario.mods, tool.build, alias)
    check_mods(expected_mods, settled_mods(mods, expected_mods, tool.build == "wine" and scenario.interrupt))
    if scenario.also:
        problems = scenario.also(root, work)
        expect(not problems, "; ".join(problems or []))

    started = scenario.started
    if started is None:
        started = want.endswith(crlf(FINISHED)) and crlf(NOT_STARTED) not in want
    if with_report:
        check_report(scenario, tool, result, report_path, alias, started)
    if not started:
        expect(not os.path.exists(record_file), "the follow-on program ran")
        return
    # The record is renamed into place as the probe's last act: it exists only
    # if the tool waited for the probe to end.
    expect(os.path.exists(record_file), "the follow-on program did not run, or was not waited for")
    with open(record_file, "rb") as f:
        fields, seen_trace = parse_record(f.read())
    expect(fields.get("argc") == "1" and fields.get("argv[0]") == "Trelvane.exe",
           f"follow-on arguments: {fields}")
    expect(fields.get("cwd") == tool.host_path(work), f"follow-on directory {fields.get('cwd')!r}")
    expect(fields.get("env") == env["MODCOLLECT_PROBE_ENV"], f"follow-on environment {fields.get('env')!r}")
    if tool.build == "posix":
        # Windows has neither: the start there passes no handle to inherit.
        expect(fields.get("fds") == "0,1,2", f"follow-on inherited descriptors {fields.get('fds')}")
        for name in ("sigpipe", "sigxfsz"):
            expect(fields.get(name) == "default", f"{name} is not at its default in the follow-on program")
        # The tool's own interruption handling stays with the tool; what the
        # parent ignored stays ignored, and what it blocked stays blocked.
        interrupts = []
        for ending in ENDING_SIGNALS:
            name = ending[len("SIG"):]
            if name in scenario.ignored_by_parent:
                interrupts.append(f"{name} ignored")
            if name in scenario.blocked_by_parent:
                interrupts.append(f"{name} blocked")
        expect(fields.get("interrupts") == (",".join(interrupts) or "default"),
               f"the follow-on program's interrupting signals: {fields.get('interrupts')}")
        ignored = ignored_for_follow_on(scenario.ignored_by_parent)
        expect(fields.get("ignored") == ignored,
               f"the follow-on program's ignored signals: {fields.get('ignored')}, not {ignored}")
    # The connection is closed before the hand-over, and the follow-on program
    # sees mods.d complete.
    expect(seen_trace == trace_bytes, "the follow-on program saw a trace other than the final one")
    if with_report and not scenario.report_place:
        # Written whole before the follow-on program starts, which can read it.
        expect(fields.get("report") == report_of(pick(scenario.report, tool.build, alias)).hex(),
               f"the follow-on program found the report as {fields.get('report')!r}")
    if expected_mods is not ABSENT:
        expect(fields.get("mods.d") == ",".join(sorted(expected_mods, key=lambda n: n.encode("utf-8", "surrogateescape"))),
               f"the follow-on program saw mods.d as {fields.get('mods.d')!r}")


# ---------------------------------------------------------------- the command

def run_all(scenarios, tool, jobs=None, keep=False):
    scratch = tempfile.mkdtemp(prefix=f"modcollect-scenarios-{tool.build}-")
    chosen = [s for s in scenarios if tool.build in s.builds]
    names = [s.name for s in chosen]
    assert len(names) == len(set(names)), "scenario names must be unique"
    started = time.monotonic()

    # Every folder is laid out before the first run: a program file that is
    # still being copied while another thread forks would be held open for
    # writing in that child, and starting it then fails ("text file busy").
    # Each scenario runs twice: as it is, and with --report beside it.
    runs = [(s, with_report) for s in chosen for with_report in ((False, True) if s.report_twin else (False,))]
    prepared = {(s.name, with_report): prepare(s, tool, tempfile.mkdtemp(prefix=s.name[:40] + "-", dir=scratch))
                for s, with_report in runs}

    def one(run):
        scenario, with_report = run
        name = scenario.name + (" --report" if with_report else "")
        try:
            run_scenario(scenario, tool, prepared[(scenario.name, with_report)], with_report)
            return name, None
        except Failure as failure:
            return name, str(failure)
        except Exception as error:  # a harness fault is a failure too, never a skip
            return name, f"{type(error).__name__}: {error}"

    try:
        with ThreadPoolExecutor(max_workers=jobs or os.cpu_count()) as pool:
            outcomes = list(pool.map(one, runs))
    finally:
        tool.close()
    failed = 0
    for name, problem in outcomes:
        if problem is None:
            print(f"ok    {tool.build}: {name}")
        else:
            failed += 1
            print(f"FAIL  {tool.build}: {name}\n      {problem}")
    if not keep:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print(f"scenario folders kept in {scratch}")
    print(f"{tool.build} scenarios took {time.monotonic() - started:.1f} s")
    print(f"{len(outcomes) - failed} passed, {failed} failed")
    return failed == 0
