"""Randomized model check: many device images from fixed seeds, each run through
the built modcollect and compared, byte for byte, with a plain model of the
behaviour the README documents (standard output, the device trace, mods.d
afterwards, and whether the follow-on program ran); and each run again with
--report, by seed with --connect-timeout (the connection asked for with
CeRapiInitEx) and --no-follow-on beside it, whose report, trace and exit
status the model gives too (docs/report.md).

The model is written here from the documented rules alone; it shares no code
with the tool or with the scenario table, only the device's documented trace
format (tests/support/trace_lines.py).

    PYTHONPATH=tests/support python3 tests/model/model_check.py --tool build/posix/modcollect \
        --probe build/posix/tests/probe/modcollect_probe --count 500
    python3 ... --seed 1234 --keep          # replay one seed and keep its folder
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import trace_lines
from device_bytes import generated

MAX_PATH_UNITS = 259          # MAX_PATH less the terminating zero
LINUX_NAME_BYTES = 255
BUFFER = 4096
LIST_FLAGS = 0x81                          # FAF_ATTRIBUTES | FAF_NAME
OPEN_ARGS = (0x80000000, 0x1, 0x3, 0x80)   # GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
RESERVED_STEMS = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
DEVICE_NUMBERS = "123456789\u00b9\u00b2\u00b3"
FORBIDDEN = set(map(ord, '\\/:*?"<>|'))


# ---------------------------------------------------------------- text

def u(text):
    """The UTF-16 units of a Python string."""
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def console(units):
    """What the console shows: a unit below 256 as that byte, others as "?", a line break as CR LF."""
    out = bytearray()
    for unit in units:
        if unit == 0x0A:
            out += b"\r\n"
        elif unit < 256:
            out.append(unit)
        else:
            out += b"?"
    return bytes(out)


def message(text):
    return text.replace("\n", "\r\n").encode("ascii")


def report_text(units):
    """A name or path as the report writes it: UTF-8, but "%", a unit below
    0x20 and a surrogate outside a pair as "%" and four upper-case hex digits."""
    out = bytearray()
    i = 0
    while i < len(units):
        unit = units[i]
        pair = 0xD800 <= unit < 0xDC00 and i + 1 < len(units) and 0xDC00 <= units[i + 1] < 0xE000
        if pair:
            out += chr(((unit - 0xD800) << 10 | (units[i + 1] - 0xDC00)) + 0x10000).encode("utf-8")
            i += 2
            continue
        if unit < 0x20 or unit == 0x25 or 0xD800 <= unit < 0xE000:
            out += ("%%%04X" % unit).encode("ascii")
        else:
            out += chr(unit).encode("utf-8")
        i += 1
    return bytes(out)


def host_name(units):
    """The file name Linux gets, or None when UTF-8 cannot carry the units (a lone surrogate)."""
    try:
        return bytes(b for unit in units for b in unit.to_bytes(2, "little")).decode("utf-16-le")
    except UnicodeDecodeError:
        return None


def upper_ascii(unit):
    return unit - 32 if ord("a") <= unit <= ord("z") else unit


def is_module_directory(path):
    narrowed = []
    for unit in path:
        byte = unit & 0xFF
        if byte == 0:
            break
        narrowed.append(byte)
    return b"MODS.D" in bytes(narrowed).upper()


def is_storable(name):
    if not name or name[-1] in (ord("."), ord(" ")):
        return False
    if any(unit < 0x20 or unit in FORBIDDEN for unit in name):
        return False
    # A surrogate that is not half of a pair: no character, and no UTF-8.
    if host_name(name) is None:
        return False
    stem = name[:name.index(ord("."))] if ord(".") in name else name
    folded = "".join(chr(upper_ascii(unit)) if unit < 0x80 or chr(unit) in DEVICE_NUMBERS else "\uffff"
                     for unit in stem).rstrip(" ")
    if folded in RESERVED_STEMS:
        return False
    return not (len(folded) == 4 and folded[:3] in ("COM", "LPT") and folded[3] in DEVICE_NUMBERS)


# ---------------------------------------------------------------- the device

class Dir:
    def __init__(self, name):
        self.name = name
        self.entries = []
        self.fail_list = False
        self.attributes = 0
        self.unterminated = False   # the name fills all 260 units of its record, with no zero


class File:
    def __init__(self, name, data=None, size=None):
        self.name = name
        self.data = data          # bytes, or None for generated content
        self.size = size
        self.as_text = False
        self.fail = None          # "open", "read" or "count"
        self.after = 0
        self.excess = 1           # with "count": bytes reported beyond the request
        self.chunk = 0
        self.attributes = 0
        self.unterminated = False

    def content(self):
        if self.data is not None:
            return self.data
        return generated(self.size)


def entry_json(entry):
    out = {"name": entry.name}
    if entry.attributes:
        out["attributes"] = entry.attributes
    if entry.unterminated:
        out["unterminated"] = True
    if isinstance(entry, Dir):
        out["entries"] = [entry_json(e) for e in entry.entries]
        if entry.fail_list:
            out["fail"] = "list"
        return out
    if entry.data is None:
        out["size"] = entry.size
    elif entry.as_text:
        out["text"] = entry.data.decode("utf-8")
    else:
        out["hex"] = entry.data.hex()
    if entry.fail:
        out["fail"] = entry.fail
        if entry.fail in ("read", "count"):
            out["after"] = entry.after
        if entry.excess != 1:
            out["excess"] = entry.excess
    if entry.chunk:
        out["chunk"] = entry.chunk
    return out


# ---------------------------------------------------------------- generation

MODULE_FORMS = ["mods.d", "MODS.D", "Mods.D", "mODs.d", "oldmods.dat", "MODS.DIR", "x.mods.d.y",
                [0x014D] + u("ods.d"), u("mods") + [0x022E, ord("d")], u("mods.d") + [0x0100], u("\u00e9mods.d")]
NOT_MODULE_FORMS = ["mods_d", "mods", "mod.sd", "MODS.", "m\u00d6ds.d", [0x0100] + u("mods.d"),
                    u("mo") + [0x4100] + u("ds.d"), "mods\u00b7d", "MODS D"]
ODD_UNITS = [ord("%"), 0xE9, 0xFC, 0xFF, 0x3A9, 0x20AC, 0x4E2D, 0x0100, 0x0141, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
             0x01, 0x09, 0x0A, 0x1F, 0x7F, ord(" "), ord("."), ord("\\")]
ODD_NAMES = ["%s%n", "100%", "%25", "caf\u00e9.cfg", "\u03a9mega", "\U0001f600.mod", ".", "..", "...", " ", "a ",
             "a.", "CON", "con.cfg", "Nul.x", "com1", "LPT9.mod", "COM0", "lpt", "nul .cfg", "CONIN$", "conout$ .x",
             "COM\u00b9", "lpt\u00b3.x", " con", "CLOCK$", "a:b", "a*b", "a?b", 'a"b',
             "a<b", "a>b", "a|b", "a/b", "a\\b", "x\ny", "tab\t", "\u00e9" * 128, "\u20ac" * 86, "\u20ac" * 85,
             "\U0001f600" * 64, "\u00e9" * 127 + "a"]
WORDS = ["a", "b", "core", "ui", "maps", "voice", "Storage", "Program Files", "Windows", "data", "x", "MODS"]


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.paths = set()
        self.faults = 0
        self.file_names = []

    def units_of(self, form):
        return list(form) if isinstance(form, list) else u(form)

    def random_name(self, long=False):
        rng = self.rng
        roll = rng.random()
        if long or roll < 0.04:
            name = u(rng.choice(WORDS)) * 1
            while len(name) < rng.randint(150, 259):
                name += u(rng.choice(WORDS + ["mods.d", "\u00e9", "\u4e2d"]))
            return name[:rng.randint(120, 259)]
        if roll < 0.25:
            return u(rng.choice(ODD_NAMES))
        if roll < 0.45:
            name = u(rng.choice(WORDS))
            for _ in range(rng.randint(1, 3)):
                name.insert(rng.randint(0, len(name)), rng.choice(ODD_UNITS))
            return name
        return u(rng.choice(WORDS) + rng.choice(["", "1", "2", "_x"]) + rng.choice(["", ".cfg", ".mod", ".bin"]))

    def claim(self, parent_path, name, directory, longest=259):
        """Takes the path for a new entry unless the device would see two entries
        at it: the same full path, or a directory's path with its closing "\"."""
        if not name or len(name) > longest or 0 in name:
            return False
        keys = [tuple(parent_path + name)] + ([tuple(parent_path + name + [ord("\\")])] if directory else [])
        if any(key in self.paths for key in keys):
            return False
        self.paths.update(keys)
        return True

    def unique(self, parent_path, directory, name=None):
        if name is not None and self.claim(parent_path, name, directory):
            return name
        for _ in range(50):
            name = self.random_name()
            if self.claim(parent_path, name, directory):
                return name
        return None

    def new_file(self, parent_path, name=None):
        rng = self.rng
        name = self.unique(parent_path, False, name)
        if name is None:
            return None
        roll = rng.random()
        if roll < 0.3:
            f = File(name, size=rng.choice([0, 1, 4095, 4096, 4097, 8192, rng.randint(0, 20000)]))
        elif roll < 0.4:
            f = File(name, data="".join(rng.choice("ab\u00e9\u4e2d\n%") for _ in range(rng.randint(0, 40)))
                     .encode("utf-8"))
            f.as_text = True
        else:
            f = File(name, data=rng.randbytes(rng.choice([0, 1, 3, 100, 5000])))
        if rng.random() < 0.15:
            f.chunk = rng.choice([1, 7, 1000, 4095, 4096, 5000])
            if f.chunk < 100 and len(f.content()) > 3000:
                f.chunk = 1000
        fault = rng.random()
        if fault < 0.05:
            f.fail = "open"
            self.faults += 1
        elif fault < 0.17:
            # A read that fails, or one that reports more bytes than it was asked for.
            f.fail = "read" if fault < 0.13 else "count"
            reads = len(f.content()) // min(f.chunk or BUFFER, BUFFER) + 2
            f.after = rng.randint(0, reads)
            if f.fail == "count":
                f.excess = rng.choice([1, 2, BUFFER, 0xFFFFFFFF - BUFFER, rng.randint(1, 1 << 20)])
            self.faults += 1
        if rng.random() < 0.1:
            f.attributes = rng.choice([0x1, 0x2, 0x4, 0x20, 0x27])
        self.file_names.append(name)
        return f

    def new_dir(self, parent_path, name=None):
        name = self.unique(parent_path, True, name)
        if name is None:
            return None
        d = Dir(name)
        if self.rng.random() < 0.05:
            d.fail_list = True
            self.faults += 1
        if self.rng.random() < 0.05:
            d.attributes = self.rng.choice([0x1, 0x2, 0x4])
        return d

    def new_unterminated(self, parent_path):
        """An entry whose name fills all 260 units of its listing record, with no terminating zero."""
        rng = self.rng
        directory = rng.random() < 0.5
        name = []
        while len(name) < 260:
            name += self.random_name()
        name = name[:260]
        if not self.claim(parent_path, name, directory, longest=260):
            return None
        entry = Dir(name) if directory else File(name, data=b"never read")
        entry.unterminated = True
        return entry

    def fill(self, d, path, depth, budget):
        """A random subtree: module directories in every form, files, deeper levels."""
        rng = self.rng
        for _ in range(rng.randint(0, 7)):
            if budget[0] <= 0:
                return
            budget[0] -= 1
            roll = rng.random()
            if roll < 0.25 and depth < 9:
                form = rng.choice(MODULE_FORMS if rng.random() < 0.7 else NOT_MODULE_FORMS)
                child = self.new_dir(path, self.units_of(form))
            elif roll < 0.45 and depth < 9:
                child = self.new_dir(path)
            elif roll < 0.47:
                child = self.new_unterminated(path)
            else:
                # Names seen before, so copies of one name meet in mods.d.
                reuse = self.file_names and rng.random() < 0.3
                child = self.new_file(path, list(rng.choice(self.file_names)) if reuse else None)
            if child is None:
                continue
            d.entries.append(child)
            if isinstance(child, Dir) and not child.unterminated:
                self.fill(child, path + child.name + [ord("\\")], depth + 1, budget)

    def deep(self, root):
        """A chain to the path limit and past it, with files at its levels."""
        rng = self.rng
        d, path = root, [ord("\\")]
        marker_at = rng.randint(0, 30)
        for level in range(rng.randint(100, 140)):
            name = u("mods.d") if level == marker_at else [rng.choice(range(ord("a"), ord("z") + 1))] * rng.choice(
                [1, 1, 1, 2, 3])
            child = self.new_dir(path, name)
            if child is None:
                return
            if rng.random() < 0.3:
                f = self.new_file(path)
                if f is not None:
                    d.entries.append(f)
            d.entries.append(child)
            d, path = child, path + child.name + [ord("\\")]
        f = self.new_file(path)
        if f is not None:
            d.entries.append(f)

    def wide(self, root):
        rng = self.rng
        d = self.new_dir([ord("\\")], self.units_of(rng.choice(MODULE_FORMS)))
        root.entries.append(d)
        path = [ord("\\")] + d.name + [ord("\\")]
        for _ in range(rng.randint(100, 400)):
            child = self.new_file(path) if rng.random() < 0.9 else self.new_dir(path)
            if child is not None:
                d.entries.append(child)

    def long_paths(self, root):
        """Names that bring paths close to the limit from both sides."""
        rng = self.rng
        d, path = root, [ord("\\")]
        for form in (rng.choice(MODULE_FORMS), "x" * rng.randint(100, 200)):
            child = self.new_dir(path, self.units_of(form))
            if child is None:
                return
            d.entries.append(child)
            d, path = child, path + child.name + [ord("\\")]
        room = MAX_PATH_UNITS - len(path)
        for delta in sorted({-3, -2, -1, 0, 1, 2, rng.randint(-20, 5)}):
            n = room + delta
            if 1 <= n <= 259:
                maker = self.new_file if rng.random() < 0.6 else self.new_dir
                child = maker(path, u("n") * n if rng.random() < 0.5 else u("\u00e9") * n)
                if child is not None:
                    d.entries.append(child)
                    if isinstance(child, Dir):
                        f = self.new_file(path + child.name + [ord("\\")], u("z"))
                        if f is not None:
                            child.entries.append(f)
        rng.shuffle(d.entries)


class Case:
    """One generated run: the device, mods.d before, and the follow-on program."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.seed = seed
        gen = Generator(rng)
        self.root = Dir(None)
        self.connect = rng.choice([0] * 20 + [1, 0x7FFFFFFF, -1, -2147467259])
        if self.connect < 0:
            gen.faults += 1
        if rng.random() < 0.03:
            self.root.fail_list = True
            gen.faults += 1
        profile = rng.choice(["mixed", "mixed", "mixed", "deep", "wide", "long"])
        self.profile = profile
        if profile == "deep":
            gen.deep(self.root)
        elif profile == "wide":
            gen.wide(self.root)
        elif profile == "long":
            gen.long_paths(self.root)
        gen.fill(self.root, [ord("\\")], 0, [rng.randint(5, 80)])

        # mods.d before the run, as a name -> bytes or ("link", target) map.
        self.mods_dir = rng.random() > 0.05
        if not self.mods_dir:
            gen.faults += 1
        self.before = {}
        names = [host_name(n) for n in gen.file_names] + ["keep.txt", "other.mod"]
        for name in rng.sample(names, min(len(names), rng.randint(0, 6))):
            if not self.mods_dir or name is None or not name or len(name.encode("utf-8")) > LINUX_NAME_BYTES \
                    or not is_storable(u(name)):
                continue
            roll = rng.random()
            if roll < 0.6:
                self.before[name] = rng.randbytes(rng.randint(0, 5000))
            else:
                gen.faults += 1
                self.before[name] = ("link", rng.choice(["/dev/full", ".", "no-such-folder/x"]))

        self.follow_on = rng.choice(["probe"] * 14 + ["status"] * 2 + ["signal", "missing", "not-executable",
                                                                       "not-a-program"])
        if self.follow_on != "probe":
            gen.faults += 1
        self.faults = gen.faults
        # The further options of the run with --report: the connection asked
        # for with a time-out (the device connects at once), and the follow-on
        # program left out.
        self.timed = rng.random() < 0.5
        self.no_follow_on = rng.random() < 0.25

    def image(self):
        out = {"entries": [entry_json(e) for e in self.root.entries]}
        if self.connect:
            out["connect"] = self.connect
        if self.root.fail_list:
            out["fail"] = "list"
        return out


# ---------------------------------------------------------------- the model

class Model:
    """The documented run, step by step: what is printed, what the device is
    asked, and what mods.d holds afterwards."""

    def __init__(self, case, with_options=False):
        self.case = case
        self.timed = with_options and case.timed
        self.follow_on = not (with_options and case.no_follow_on)
        self.out = bytearray()
        self.trace = []
        self.handles = 0
        self.mods = dict(case.before) if case.mods_dir else None
        self.entries = []     # the report's lines, in walk order

    def note(self, outcome, path, name=(), written=0):
        self.entries.append(b"%s\t%d\t%s\t%s\r\n" % (outcome.encode("ascii"), written, report_text(list(name)),
                                                        report_text(path)))

    def report(self):
        if self.case.connect < 0:
            return b"not-connected\r\n"
        whole = all(line.startswith(b"copied\t") for line in self.entries)
        return (b"complete\r\n" if whole else b"incomplete\r\n") + b"".join(self.entries)

    def exit_status(self):
        """With --report: not connected, incomplete, not started, a follow-on
        program that failed, in that order (the report is always written here);
        with --no-follow-on the collection's alone."""
        if self.case.connect < 0:
            return 2
        if not all(line.startswith(b"copied\t") for line in self.entries):
            return 4
        if not self.follow_on:
            return 0
        if not self.started():
            return 5
        return 0 if self.case.follow_on == "probe" else 6

    def run(self):
        case = self.case
        self.out += message("Connecting to Windows CE...")
        if self.timed:
            # The attempt's end is traced at the next call, the walk's first
            # listing or the disconnect that follows a failed attempt.
            self.trace += [trace_lines.init_ex(0), trace_lines.attempt_ended(case.connect)]
        else:
            self.trace.append(trace_lines.init(case.connect))
        if case.connect < 0:
            if self.timed:
                self.trace.append(trace_lines.uninit(trace_lines.NOT_CONNECTED))
            self.out += message("Failed\n")
            return
        self.out += message("Success\n\n\n")
        self.walk([ord("\\")], case.root)
        self.trace.append(trace_lines.uninit())
        if not self.follow_on:
            return
        self.out += message("starting Trelvane,exe\n\n")
        if not self.started():
            self.out += message("CreateProcess failed. Could not start Trelvane\n\n\n")
        self.out += message("At end of Trelvane CreateProcess - waiting for Trelvane to end.\n\n")
        self.out += message("Finished with Trelvanne - now do the install\n\n\n")

    def started(self):
        return self.follow_on and self.case.connect >= 0 and self.case.follow_on in ("probe", "status", "signal")

    def walk(self, path, directory):
        pattern = path + [ord("*")]
        if len(pattern) > MAX_PATH_UNITS:
            self.out += message("*** Path too long: ") + console(path) + message("\n")
            self.note("path-too-long", path)
            return
        if directory.fail_list:
            self.trace.append(trace_lines.find_all_files(pattern, LIST_FLAGS, trace_lines.FAILED))
            self.out += message("*** CeFindAllFiles failed. ***\n")
            self.note("listing-failed", path)
            return
        self.trace.append(trace_lines.find_all_files(pattern, LIST_FLAGS, len(directory.entries)))
        for k, entry in enumerate(directory.entries):
            if isinstance(entry, Dir):
                if len(path) + len(entry.name) + 2 > MAX_PATH_UNITS:
                    self.out += message("*** Path too long: ") + console(path + entry.name) + message("\\\n")
                    self.note("path-too-long", path + entry.name + [ord("\\")])
                else:
                    self.walk(path + entry.name + [ord("\\")], entry)
                continue
            if not is_module_directory(path):
                continue
            self.out += console(path + entry.name) + message("\n")
            if not self.copy(path, entry):
                # What the walk of this module directory never reached.
                for rest in directory.entries[k + 1:]:
                    if isinstance(rest, Dir):
                        self.note("not-walked", path + rest.name + [ord("\\")])
                    else:
                        self.note("not-tried", path + rest.name, rest.name)
                break
        if directory.entries:
            self.trace.append(trace_lines.free_buffer())

    def host_opens(self, name):
        if self.mods is None:
            return False
        text = host_name(name)
        if text is None or len(text.encode("utf-8")) > LINUX_NAME_BYTES:
            return False
        # A link is replaced by the file, unless it leads to a folder, which
        # no file replaces.
        return self.mods.get(text) != ("link", ".")

    def copy(self, path, f):
        device_path = path + f.name
        if len(device_path) > MAX_PATH_UNITS:
            self.out += message("Unable to open Windows CE file")
            self.note("device-open-failed", device_path, f.name)
            return False
        if f.fail == "open":
            self.trace.append(trace_lines.create_file(device_path, *OPEN_ARGS, trace_lines.FAILED))
            self.out += message("Unable to open Windows CE file")
            self.note("device-open-failed", device_path, f.name)
            return False
        self.handles += 1
        handle = self.handles
        self.trace.append(trace_lines.create_file(device_path, *OPEN_ARGS, handle))
        host = u("mods.d\\") + f.name
        storable = is_storable(f.name)
        if not storable or len(host) > MAX_PATH_UNITS or not self.host_opens(f.name):
            self.out += message("Unable to open host/destination file ") + console(host)
            self.trace.append(trace_lines.close_handle(handle))
            self.note("host-open-failed" if storable else "refused", device_path, f.name)
            # A name the host must not take skips its own file alone.
            return not storable

        name = host_name(f.name)
        self.mods[name] = b""
        content = f.content()
        step = min(f.chunk or BUFFER, BUFFER)
        position, reads = 0, 0
        outcome = "copied"
        while True:
            if f.fail == "read" and reads >= f.after:
                self.trace.append(trace_lines.read_file(handle, BUFFER, trace_lines.FAILED))
                self.out += message("Error !!! Reading Windows CE file")
                del self.mods[name]
                outcome = "read-failed"
                break
            if f.fail == "count" and reads == f.after:
                # More than the buffer holds is no count to write by.
                self.trace.append(trace_lines.read_file(handle, BUFFER, min(BUFFER + f.excess, 0xFFFFFFFF)))
                self.out += message("Error !!! Reading Windows CE file")
                del self.mods[name]
                outcome = "read-failed"
                break
            got = min(step, len(content) - position)
            reads += 1
            self.trace.append(trace_lines.read_file(handle, BUFFER, got))
            self.mods[name] += content[position:position + got]
            position += got
            if got == 0:
                break
        self.note(outcome, device_path, f.name, position)
        self.trace.append(trace_lines.close_handle(handle))
        return True


# ---------------------------------------------------------------- running the tool

def read_mods(folder):
    if not os.path.isdir(folder):
        return None
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            found[name] = ("link", os.readlink(path))
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read()
        else:
            found[name] = ("not a file",)
    return found


def first_difference(expected, actual):
    i = next((k for k, (a, b) in enumerate(zip(expected, actual)) if a != b), min(len(expected), len(actual)))
    lo = max(0, i - 50)
    return (f"first difference at {i} (expected {len(expected)}, got {len(actual)}):\n"
            f"    expected ...{expected[lo:i + 50]!r}\n    actual   ...{actual[lo:i + 50]!r}")


def describe_mods(mods):
    if mods is None:
        return "absent"
    return {k: (v if isinstance(v, tuple) else f"{len(v)} bytes") for k, v in sorted(mods.items())}


def check(case, tool, probe, scratch, keep):
    """The case run as it is and with --report, in folders of their own."""
    problems, root = check_run(case, tool, probe, scratch, keep, with_report=False)
    more, _ = check_run(case, tool, probe, scratch, keep, with_report=True)
    return problems + [f"with --report: {problem}" for problem in more], root


def check_run(case, tool, probe, scratch, keep, with_report):
    root = tempfile.mkdtemp(prefix=f"seed-{case.seed}-" + ("report-" if with_report else ""), dir=scratch)
    work = os.path.join(root, "work")
    os.makedirs(work)
    image_file = os.path.join(root, "device.json")
    with open(image_file, "w", encoding="utf-8") as f:
        json.dump(case.image(), f)
    trace_file = os.path.join(root, "trace.txt")
    record = os.path.join(root, "record.txt")
    env = {k: v for k, v in os.environ.items() if not k.startswith("MODCOLLECT_")}
    env.update(MODCOLLECT_DEVICE=image_file, MODCOLLECT_DEVICE_TRACE=trace_file, MODCOLLECT_PROBE_RECORD=record)

    if case.mods_dir:
        mods = os.path.join(work, "mods.d")
        os.mkdir(mods)
        for name, content in case.before.items():
            if isinstance(content, tuple):
                os.symlink(content[1], os.path.join(mods, name))
            else:
                with open(os.path.join(mods, name), "wb") as f:
                    f.write(content)
    follow_on = os.path.join(work, "Trelvane.exe")
    if case.follow_on in ("probe", "status", "signal", "not-executable"):
        shutil.copy(probe, follow_on)
    if case.follow_on == "not-executable":
        os.chmod(follow_on, 0o644)
    elif case.follow_on == "not-a-program":
        with open(follow_on, "w") as f:
            f.write("no program\n")
        os.chmod(follow_on, 0o755)
    elif case.follow_on == "status":
        env["MODCOLLECT_PROBE_EXIT"] = str(case.seed % 200 + 1)
    elif case.follow_on == "signal":
        env["MODCOLLECT_PROBE_SIGNAL"] = "9" if case.seed % 2 else "15"

    model = Model(case, with_options=with_report)
    model.run()
    command = [tool]
    if with_report:
        # An earlier run's report in place, which this run must replace.
        report = os.path.join(root, "reports", "report.txt")
        os.makedirs(os.path.dirname(report))
        with open(report, "wb") as f:
            f.write(b"complete\r\n")
        command += ["--report", report]
        if case.timed:
            command += ["--connect-timeout", "60"]
        if case.no_follow_on:
            command += ["--no-follow-on"]
    # Output to files: through pipes, which the follow-on program inherits, the
    # run would seem to last until that program ended, waited for or not.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=120)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    problems = []
    want_exit = model.exit_status() if with_report else 0
    if result.returncode != want_exit:
        problems.append(f"exit status {result.returncode}, expected {want_exit}; stderr: {result.stderr[-2000:]!r}")
    if with_report:
        with open(report, "rb") as f:
            written = f.read()
        if written != model.report():
            problems.append("report: " + first_difference(model.report(), written))
        if os.listdir(os.path.dirname(report)) != ["report.txt"]:
            problems.append(f"beside the report: {sorted(os.listdir(os.path.dirname(report)))}")
        said = {"status": f"exit status {case.seed % 200 + 1}",
                "signal": f"exit status {128 + (9 if case.seed % 2 else 15)}"}.get(case.follow_on)
        if said and model.exit_status() == 6 and f"modcollect: Trelvane.exe ended with {said}\r\n".encode() \
                not in result.stderr:
            problems.append(f"stderr does not give the follow-on program's status: {result.stderr[-300:]!r}")
    if result.stdout != bytes(model.out):
        problems.append("stdout: " + first_difference(bytes(model.out), result.stdout))
    got = trace_lines.read_trace(trace_file)
    if got != model.trace:
        i = next((k for k, (a, b) in enumerate(zip(model.trace, got)) if a != b), min(len(model.trace), len(got)))
        problems.append(f"trace line {i + 1}: expected {model.trace[i:i + 1]}, got {got[i:i + 1]}")
    actual_mods = read_mods(os.path.join(work, "mods.d"))
    if actual_mods != model.mods:
        problems.append(f"mods.d: expected {describe_mods(model.mods)}, got {describe_mods(actual_mods)}")
    elif model.mods is not None:
        for name, content in model.mods.items():
            if actual_mods[name] != content:
                problems.append(f"mods.d/{name}: " + first_difference(content, actual_mods[name]))
    leftovers = sorted(set(os.listdir(work)) - {"mods.d", "Trelvane.exe"})
    if leftovers:
        problems.append(f"written outside mods.d: {leftovers}")
    if os.path.exists(record) != model.started():
        problems.append("the follow-on program "
                        + ("did not run, or was not waited for" if model.started() else "ran"))
    if not keep:
        shutil.rmtree(root, ignore_errors=True)
    return problems, root


def check_seed(job):
    seed, tool, probe, scratch, keep = job
    case = Case(seed)
    try:
        problems, root = check(case, tool, probe, scratch, keep)
    except Exception as error:  # a fault of the check is a failure too
        problems, root = [f"{type(error).__name__}: {error}"], scratch
    return seed, case.profile, case.faults, problems, root


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--first", type=int, default=1, help="the first seed")
    parser.add_argument("--count", type=int, default=500, help="how many seeds from the first")
    parser.add_argument("--seed", type=int, help="replay this one seed")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    parser.add_argument("--figures", help="a file that receives the figures of the run, as JSON")
    options = parser.parse_args()

    seeds = [options.seed] if options.seed is not None else range(options.first, options.first + options.count)
    tool, probe = os.path.abspath(options.tool), os.path.abspath(options.probe)
    scratch = tempfile.mkdtemp(prefix="modcollect-model-")
    started = time.monotonic()

    # Processes, not threads: the model is Python work, and a worker that copies
    # the probe in never forks meanwhile, so no start meets a file still open
    # for writing in another thread's child.
    jobs = [(seed, tool, probe, scratch, options.keep) for seed in seeds]
    with ProcessPoolExecutor(max_workers=options.jobs) as pool:
        outcomes = list(pool.map(check_seed, jobs, chunksize=4))
    failed = [outcome for outcome in outcomes if outcome[3]]
    for seed, profile, _, problems, root in failed[:20]:
        print(f"FAIL seed {seed} ({profile}):")
        for problem in problems:
            print("    " + problem)
        print(f"    replay: PYTHONPATH={os.path.dirname(trace_lines.__file__)} python3 {sys.argv[0]} --tool {options.tool} --probe {options.probe} "
              f"--seed {seed} --keep" + (f"   (kept in {root})" if options.keep else ""))
    faults = sum(outcome[2] for outcome in outcomes)
    elapsed = time.monotonic() - started
    print(f"model check: {len(outcomes)} images (seeds {seeds[0]}..{seeds[-1]}), {faults} faults placed, "
          f"{len(failed)} differ from the model, {elapsed:.1f} s")
    if options.figures:
        with open(options.figures, "w") as f:
            json.dump({"images": len(outcomes), "faults": faults, "failed": len(failed), "seconds": elapsed}, f)
    if not options.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print(f"run folders kept in {scratch}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
