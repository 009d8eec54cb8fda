"""Stress runs of the built modcollect against generated device images: a device
of 100,000 entries with one directory of 20,000, a tree 120 levels deep up to
the path limit, an image nested far deeper than any walk, images of 8 MiB in the
shapes that cost most to read, each within a small multiple of its size in
memory and within an address-space limit of ten times its size, a device
whose module names all share one 64-bit FNV-1a hash timed against one of
ordinary names, and a 256 MiB module file copied byte for byte while the
tool's peak memory is measured.

    PYTHONPATH=tests/support python3 tests/stress/stress.py --tool build/posix/modcollect --peak-rss build/posix/tests/modcollect_peak_rss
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

import trace_lines

MAX_PATH_UNITS = 259
PERIOD = bytes(range(251))


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


HEAD = crlf("Connecting to Windows CE...Success\n\n\n")
TAIL = crlf("starting Trelvane,exe\n\nCreateProcess failed. Could not start Trelvane\n\n\n"
            "At end of Trelvane CreateProcess - waiting for Trelvane to end.\n\n"
            "Finished with Trelvanne - now do the install\n\n\n")


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Tool:
    def __init__(self, exe, peak_rss):
        self.exe = exe
        self.peak_rss = peak_rss


class Run:
    """One run of the tool in a fresh working folder holding mods.d and no follow-on program."""

    def __init__(self, tool, scratch, name, image, trace=True, address_space=0):
        self.root = os.path.join(scratch, name)
        self.work = os.path.join(self.root, "work")
        self.mods = os.path.join(self.work, "mods.d")
        os.makedirs(self.mods)
        device = os.path.join(self.root, "device.json")
        with open(device, "w") as f:
            if isinstance(image, str):
                f.write(image)
            else:
                json.dump(image, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith("MODCOLLECT_")}
        env["MODCOLLECT_DEVICE"] = device
        self.trace_file = os.path.join(self.root, "trace.txt")
        if trace:
            env["MODCOLLECT_DEVICE_TRACE"] = self.trace_file
        started = time.monotonic()
        out = os.path.join(self.root, "stdout")
        err = os.path.join(self.root, "stderr")
        report = os.path.join(self.root, "peak-rss")
        command = [tool.peak_rss, report, tool.exe]
        if address_space:
            command = ["prlimit", f"--as={address_space}", "--"] + command
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            status = subprocess.run(command, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                    stdout=stdout, stderr=stderr).returncode
        self.seconds = time.monotonic() - started
        with open(report) as f:
            self.peak_rss_kib = int(f.read())
        with open(out, "rb") as f:
            self.stdout = f.read()
        with open(err, "rb") as f:
            self.stderr = f.read()
        expect(status == 0, f"{name}: exit status {status}: {self.stderr[-1000:]!r}")

    def trace_discipline(self):
        """Every handle closed, every listing given back; returns the number of calls."""
        opened = closed = listings = freed = 0
        lines = trace_lines.read_trace(self.trace_file)
        for line in lines:
            call = trace_lines.parse(line)
            expect(call.answer not in trace_lines.MISUSE, f"misuse of the device: {line!r}")
            if call.operation == trace_lines.CREATE_FILE and call.answer != trace_lines.FAILED:
                opened += 1
            elif call.operation == trace_lines.CLOSE_HANDLE:
                closed += 1
            elif call.operation == trace_lines.FIND_ALL_FILES and call.answer not in (0, trace_lines.FAILED):
                listings += 1
            elif call.operation == trace_lines.FREE_BUFFER:
                freed += 1
        expect(opened == closed, f"{opened} device files opened, {closed} closed")
        expect(listings == freed, f"{listings} listings held, {freed} given back")
        return len(lines)

    def check_stdout(self, walk):
        want = HEAD + crlf(walk) + TAIL
        if self.stdout != want:
            i = next((k for k, (a, b) in enumerate(zip(want, self.stdout)) if a != b), min(len(want), len(self.stdout)))
            raise Failure(f"stdout differs at byte {i}: expected ...{want[max(0, i - 60):i + 60]!r}, "
                          f"got ...{self.stdout[max(0, i - 60):i + 60]!r}")

    def check_mods(self, expected):
        names = sorted(os.listdir(self.mods))
        expect(names == sorted(expected), f"mods.d holds {len(names)} files, expected {len(expected)}")
        for name, content in expected.items():
            with open(os.path.join(self.mods, name), "rb") as f:
                expect(f.read() == content, f"mods.d/{name} differs")


def wide_device(tool, scratch):
    """100,000 entries: 800 plain directories of 99 files and one module directory of 20,000."""
    plain = [{"name": f"d{i:03}", "entries": [{"name": f"file{k:02}.dat", "text": "x"} for k in range(99)]}
             for i in range(800)]
    module = [{"name": f"m{i:05}.cfg", "text": str(i)} for i in range(20000)]
    image = {"entries": [{"name": "Data", "entries": plain},
                         {"name": "Storage", "entries": [{"name": "mods.d", "entries": module}]}]}
    entries = 2 + len(plain) + sum(len(d["entries"]) for d in plain) + 1 + len(module)
    run = Run(tool, scratch, "wide", image)
    run.check_stdout("".join(f"\\Storage\\mods.d\\m{i:05}.cfg\n" for i in range(20000)))
    run.check_mods({f"m{i:05}.cfg": str(i).encode() for i in range(20000)})
    calls = run.trace_discipline()
    print(f"stress: {entries} entries, 20000 in one directory, copied in {run.seconds:.1f} s "
          f"({calls} device calls, peak {run.peak_rss_kib // 1024} MiB)")


def deep_device(tool, scratch):
    """120 levels: mods.d, then 118 one-letter levels, then one whose listing
    pattern takes exactly 259 units beside one that would take 260."""
    names = ["mods.d"] + [chr(ord("a") + k % 26) for k in range(118)]
    path = "\\" + "".join(n + "\\" for n in names)
    last = "L" * (MAX_PATH_UNITS - len(path) - 2)         # path + last + "\" + "*" = 259
    too_long = "T" * (len(last) + 1)
    deepest = path + last + "\\"
    expect(len(deepest) + 1 == MAX_PATH_UNITS and len(names) + 1 == 120, "the deep tree is not at the limit")

    # Each level: its file, then the next level; the deepest holds a file whose
    # device path takes 259 units and one that would take 260.
    node = {"name": last, "entries": [{"name": "z", "text": "259"}, {"name": "zz", "text": "260"},
                                      {"name": "zzz", "text": "never"}]}
    levels = [node, {"name": too_long, "entries": [{"name": "unseen", "text": "u"}]}]
    for depth in range(len(names) - 1, -1, -1):
        levels = [{"name": f"f{depth:03}", "text": str(depth)}, {"name": names[depth], "entries": levels}]
    image = {"entries": levels[1:]}

    walk = []
    here = "\\"
    for depth, name in enumerate(names):
        here += name + "\\"
        if depth > 0:
            walk.append(f"{here[:-len(name) - 1]}f{depth:03}\n")
    walk.append(f"{deepest}z\n{deepest}zz\nUnable to open Windows CE file")
    walk.append(f"*** Path too long: {path}{too_long}\\\n")
    run = Run(tool, scratch, "deep", image)
    run.check_stdout("".join(walk))
    run.check_mods({**{f"f{d:03}": str(d).encode() for d in range(1, len(names))}, "z": b"259"})
    run.trace_discipline()
    print(f"stress: a tree of 120 levels, the deepest listing pattern {len(deepest) + 1} units, "
          f"walked in {run.seconds:.2f} s")


def nested_image(tool, scratch):
    """Far deeper than any walk: the device refuses the image, and nothing crashes."""
    depth = 100000
    image = '{"entries":[' + '{"name":"a","entries":[' * depth + "]}" * depth + "]}"
    run = Run(tool, scratch, "nested", image)
    expect(run.stdout == crlf("Connecting to Windows CE...Failed\n"), f"nested image: {run.stdout[:200]!r}")
    expect(b"nested more than" in run.stderr, f"nested image: {run.stderr[-300:]!r}")
    print(f"stress: an image nested {depth} deep is refused as malformed")


# What reading an image may cost at most, in peak memory above the tool's with
# an empty image, as a multiple of the image's size. The shapes below take at
# most about 8 (an entry costs some 170 bytes, and takes at least 21 of text);
# a tree of JSON values built first took 28 to 72.
IMAGE_BYTES = 8 << 20
MEMORY_PER_IMAGE_BYTE = 10


def _repeated(head, item, tail, size):
    """head, then item(0), item(1), ... comma-separated while the text stays within size, then tail."""
    parts, length = [], len(head) + len(tail)
    while True:
        part = item(len(parts))
        if length + len(part) + 1 > size:
            return head + ",".join(parts) + tail
        parts.append(part)
        length += len(part) + 1


def image_shapes(size):
    """(what, image text of about size bytes, the walk's output, or None for an image that is refused)."""
    half = (size - 16) // 2
    failed = "*** CeFindAllFiles failed. ***\n"
    files = lambda i: '{"name":"%x","size":0}' % i
    long_folders = '{"name":"%s","entries":[{"name":"%s","fail":"list","entries":[' % ("p" * 120, "q" * 120)
    chain = lambda i: '{"name":"d%x","entries":[' % i + '{"name":"e","entries":[' * 254 + '{"name":"f","size":0}' \
        + "]}" * 255
    return [
        ("arrays nested under an unknown key", '{"colour":' + "[" * half + "]" * half + "}", None),
        ("strings under an unknown key", _repeated('{"colour":[', lambda i: '""', "]}", size), None),
        ("entries without a name", _repeated('{"entries":[', lambda i: "{}", "]}", size), None),
        ("values that are no entries", _repeated('{"entries":[', lambda i: "1", "]}", size), None),
        ("files in one folder",
         _repeated('{"entries":[{"name":"d","fail":"list","entries":[', files, "]}]}", size), failed),
        ("files in a folder 242 units deep", _repeated('{"entries":[' + long_folders, files, "]}]}]}", size),
         failed),
        ("folders 256 deep", _repeated('{"fail":"list","entries":[', chain, "]}", size), failed),
        ("one file's text", '{"entries":[{"name":"a","text":"' + "x" * (size - 40) + '"}]}', ""),
    ]


def check_image_read(run, what, walk):
    if walk is None:
        expect(run.stdout == crlf("Connecting to Windows CE...Failed\n"), f"{what}: {run.stdout[:200]!r}")
        expect(b"malformed image" in run.stderr, f"{what}: {run.stderr[-300:]!r}")
    else:
        run.check_stdout(walk)


# Room that is reserved but never touched shows in no peak of memory, only in
# the address space: each shape is also read within a limit of ten times its
# size above what the tool needs for an empty image. The sanitized build
# reserves terabytes of shadow memory, so there the limit cannot be set.
EMPTY_IMAGE_ADDRESS_SPACE = 256 << 20


def image_memory(tool, scratch, check_memory):
    # The sanitized build, slow and not judged, reads smaller images.
    base = Run(tool, scratch, "image-empty", "{}", trace=False)
    for i, (what, text, walk) in enumerate(image_shapes(IMAGE_BYTES if check_memory else IMAGE_BYTES // 4)):
        run = Run(tool, scratch, f"image-{i}", text, trace=False)
        check_image_read(run, what, walk)
        cost = (run.peak_rss_kib - base.peak_rss_kib) * 1024 / len(text)
        print(f"stress: an image of {len(text) / 2**20:.1f} MiB, {what}: {'refused' if walk is None else 'read'}, "
              f"peak memory {run.peak_rss_kib / 1024:.1f} MiB, {cost:.1f} times its size above an empty image's")
        if check_memory:
            expect(cost <= MEMORY_PER_IMAGE_BYTE, f"{what}: reading the image took {cost:.1f} times its size")
            limit = EMPTY_IMAGE_ADDRESS_SPACE + MEMORY_PER_IMAGE_BYTE * len(text)
            limited = Run(tool, scratch, f"image-{i}-limited", text, trace=False, address_space=limit)
            check_image_read(limited, f"{what}, within {limit >> 20} MiB of address space", walk)
    if not check_memory:
        print("stress: (sanitized build: its allocator keeps freed memory, so the peaks are not judged)")


# 64-bit FNV-1a over UTF-16 units, as a hash-keyed index of paths would have it.
FNV_PRIME = 0x100000001B3
FNV_OFFSET = 0xCBF29CE484222325
FNV_MASK = (1 << 64) - 1
BLOCK_UNITS = 6


def fnv(units, state=FNV_OFFSET):
    for unit in units:
        state = ((state ^ unit) * FNV_PRIME) & FNV_MASK
    return state


def lll(basis):
    """The basis reduced by Lenstra, Lenstra and Lovász (delta 3/4), exactly, for a few small dimensions."""
    from fractions import Fraction
    b = [list(row) for row in basis]

    def dot(x, y):
        return sum(p * q for p, q in zip(x, y))

    def orthogonal():
        ortho, mu = [], [[Fraction(0)] * len(b) for _ in b]
        for i, row in enumerate(b):
            v = [Fraction(x) for x in row]
            for j in range(i):
                mu[i][j] = dot(row, ortho[j]) / dot(ortho[j], ortho[j])
                v = [p - mu[i][j] * q for p, q in zip(v, ortho[j])]
            ortho.append(v)
        return ortho, mu

    ortho, mu = orthogonal()
    k = 1
    while k < len(b):
        for j in range(k - 1, -1, -1):
            q = round(mu[k][j])
            if q:
                b[k] = [p - q * r for p, r in zip(b[k], b[j])]
                ortho, mu = orthogonal()
        if dot(ortho[k], ortho[k]) >= (Fraction(3, 4) - mu[k][k - 1] ** 2) * dot(ortho[k - 1], ortho[k - 1]):
            k += 1
        else:
            b[k], b[k - 1] = b[k - 1], b[k]
            ortho, mu = orthogonal()
            k = max(k - 1, 1)
    return b


def block_differences():
    """Small steps e_1..e_6 with sum(e_k * P^(6-k)) = 0 mod 2^64: each unit can set
    the low 16 bits of the state to any value, so two blocks whose values before
    each multiplication differ by these steps end in one state."""
    weights = [pow(FNV_PRIME, BLOCK_UNITS - 1 - k, 1 << 64) for k in range(BLOCK_UNITS)]
    basis = [[1 if j == k else 0 for j in range(BLOCK_UNITS - 1)] + [-weights[k]] for k in range(BLOCK_UNITS - 1)]
    basis.append([0] * (BLOCK_UNITS - 1) + [1 << 64])
    return min((row for row in lll(basis) if any(row)), key=lambda row: max(abs(x) for x in row))


def colliding_blocks(state, steps, rng):
    """Two blocks of units, neither holding a zero, that lead from state to one
    state; and that state."""
    while True:
        h, h2, first, second = state, state, [], []
        for step in steps:
            low, low2 = h & 0xFFFF, h2 & 0xFFFF
            apart = step + (low2 - low)
            lowest, highest = max(0, -apart), min(0xFFFF, 0xFFFF - apart)
            if lowest > highest:
                break
            chosen = rng.randint(lowest, highest)
            unit, unit2 = low ^ chosen, low2 ^ (chosen + apart)
            if unit == 0 or unit2 == 0:
                break
            first.append(unit)
            second.append(unit2)
            h, h2 = fnv([unit], h), fnv([unit2], h2)
        else:
            if h == h2 and first != second:
                return first, second, h


COLLIDING_PAIRS = 15  # 2^15 names
SLOWER_AT_MOST = 3


def colliding_names(directory, pairs, rng):
    """2^pairs names of pairs blocks each, one of each pair of colliding blocks:
    every directory+name gives one hash."""
    steps = block_differences()
    state = fnv([ord(c) for c in directory])
    blocks = []
    for _ in range(pairs):
        first, second, state = colliding_blocks(state, steps, rng)
        blocks.append((first, second))
    return [[unit for i, pair in enumerate(blocks) for unit in pair[choice >> i & 1]] for choice in range(1 << pairs)]


def names_of_one_hash(tool, scratch, check_time):
    """The device finds each file by its path; a device whose module paths all
    share one hash must not take longer than one of ordinary names. A star
    ends each name, so that the tool refuses it without touching the host and
    the time is the device's."""
    rng = random.Random(22)
    colliding = colliding_names("\\mods.d\\", COLLIDING_PAIRS, rng)
    hashes = {fnv([ord(c) for c in "\\mods.d\\"] + name) for name in colliding}
    expect(len(hashes) == 1 and len({tuple(n) for n in colliding}) == len(colliding), "the names do not collide")
    length = COLLIDING_PAIRS * BLOCK_UNITS
    ordinary = [[rng.randint(0x100, 0xD7FF) for _ in range(length)] for _ in colliding]
    seconds = {}
    for what, names in (("ordinary", ordinary), ("colliding", colliding)):
        image = {"entries": [{"name": "mods.d", "entries": [{"name": name + [ord("*")], "text": "x"}
                                                            for name in names]}]}
        runs = []
        for attempt in range(3):
            run = Run(tool, scratch, f"names-{what}-{attempt}", image, trace=False)
            refused = run.stdout.count(b"Unable to open host/destination file")
            expect(refused == len(names), f"{what} names: {refused} refused of {len(names)}")
            runs.append(run.seconds)
        seconds[what] = min(runs)
    ratio = seconds["colliding"] / seconds["ordinary"]
    print(f"stress: {len(colliding)} module files whose paths share one FNV-1a hash in {seconds['colliding']:.2f} s, "
          f"as many of ordinary names in {seconds['ordinary']:.2f} s ({ratio:.2f} times)")
    if check_time:
        expect(ratio <= SLOWER_AT_MOST, f"names of one hash take {ratio:.1f} times as long as ordinary ones")


def copy_of_size(tool, scratch, size):
    image = {"entries": [{"name": "mods.d", "entries": [{"name": "big.bin", "size": size}]}]}
    run = Run(tool, scratch, f"size-{size}", image, trace=False)
    run.check_stdout("\\mods.d\\big.bin\n")
    block = PERIOD * 4096
    path = os.path.join(run.mods, "big.bin")
    expect(os.path.getsize(path) == size, f"big.bin holds {os.path.getsize(path)} bytes, expected {size}")
    with open(path, "rb") as f:
        while True:
            data = f.read(len(block))
            if not data:
                break
            expect(data == block[:len(data)], f"big.bin differs near byte {f.tell() - len(data)}")
    os.remove(path)
    return run


def big_file(tool, scratch, check_memory):
    small = copy_of_size(tool, scratch, 1 << 20)
    big = copy_of_size(tool, scratch, 256 << 20)
    growth = (big.peak_rss_kib - small.peak_rss_kib) / 1024
    print(f"stress: 256 MiB copied byte for byte in {big.seconds:.1f} s; peak memory "
          f"{small.peak_rss_kib / 1024:.1f} MiB for 1 MiB, {big.peak_rss_kib / 1024:.1f} MiB for 256 MiB "
          f"({growth:+.1f} MiB)")
    if check_memory:
        expect(growth <= 4, f"peak memory grows with the file: {growth:+.1f} MiB")
    else:
        print("stress: (sanitized build: its allocator keeps freed memory, so the peak is not judged)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--peak-rss", required=True, help="the helper that measures the tool's peak memory")
    parser.add_argument("--sanitized", action="store_true", help="report the peak memory without judging it")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    tool = Tool(os.path.abspath(options.tool), os.path.abspath(options.peak_rss))
    scratch = tempfile.mkdtemp(prefix="modcollect-stress-")
    started = time.monotonic()
    try:
        wide_device(tool, scratch)
        deep_device(tool, scratch)
        nested_image(tool, scratch)
        image_memory(tool, scratch, not options.sanitized)
        names_of_one_hash(tool, scratch, not options.sanitized)
        big_file(tool, scratch, not options.sanitized)
    except Failure as failure:
        print(f"FAIL stress: {failure}")
        return 1
    finally:
        if options.keep:
            print(f"stress folders kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"stress: all held, {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
