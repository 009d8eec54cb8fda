"""Measures modcollect against a device folder: the calls it makes over the
link against the least its design allows, its time over a slow link, its host
cost beside find and cp, how time and memory grow with the tree, and what the
flush of each module file costs beside the link's time for it.

    python3 bench/bench.py --tool build/bench-build/modcollect --measure build/bench-build/measure

Prints a table of figures, targets and whether each holds, and writes it to
--results. A missed target is reported, never an error: the exit status is 0
whenever every measurement ran.
"""

import argparse
import datetime
import filecmp
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import trace_lines  # noqa: E402
import trees  # noqa: E402

LATENCY_US = 200
LINK_SLACK = 0.05
HOST_COST_LIMIT = 1.5
# Two medians of timed runs are compared; growth within this much of linear
# is noise, and n log n from 10k to 100k entries would be 25 % above it.
SCALE_NOISE = 0.10
MEMORY_LIMIT_KIB = 64 * 1024

# name: directories (the root among them), files and module files of each
# copy, and copies (0: the tree itself, not in a copy's folder). The scale
# trees hold one copy and ten of the same kind, so they differ in size alone.
TREES = {
    "round-trips": (10_000, 20_000, 5_000, 0),
    "host-cost": (3_333, 6_667, 640, 10),
    "scale-10k": (3_333, 6_667, 640, 1),
}
QUICK_TREES = {
    "round-trips": (1_000, 2_000, 500, 0),
    "host-cost": (333, 667, 64, 10),
    "scale-10k": (333, 667, 64, 1),
}
SEED = 20240611

# Every operation crosses the link but the release of a listing.
LOCAL_OPERATIONS = {trace_lines.FREE_BUFFER}


def log(text):
    print(text, file=sys.stderr, flush=True)


def tool_environment(device, trace=None, latency_us=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MODCOLLECT_")}
    env["MODCOLLECT_DEVICE"] = device
    if trace:
        env["MODCOLLECT_DEVICE_TRACE"] = trace
    if latency_us:
        env["MODCOLLECT_DEVICE_LATENCY_US"] = str(latency_us)
    return env


class WorkFolder:
    """An installer's working folder: an empty mods.d and a follow-on program that ends at once."""

    def __init__(self, path, follow_on):
        self.path = path
        self.mods = os.path.join(path, "mods.d")
        os.makedirs(path, exist_ok=True)
        shutil.copy2(follow_on, os.path.join(path, "Trelvane.exe"))

    def empty_mods(self):
        shutil.rmtree(self.mods, ignore_errors=True)
        os.mkdir(self.mods)
        # The write-back of earlier runs would otherwise fall into this one.
        os.sync()


class Runner:
    """Runs programs through the measuring helper (bench/measure.c)."""

    def __init__(self, measure, scratch):
        self.measure = measure
        self.report = os.path.join(scratch, "measure.report")

    def timed(self, argv, cwd, env=None, stdout=subprocess.DEVNULL):
        """Wall seconds and peak resident KiB of one run (its waited-for children included)."""
        done = subprocess.run([self.measure, self.report, *argv], cwd=cwd, env=env, stdout=stdout,
                              stderr=subprocess.PIPE)
        error = done.stderr.decode(errors="replace").strip()
        if done.returncode != 0 or error:
            raise RuntimeError(f"{argv[0]} ended with {done.returncode}: {error}")
        return self.last()[:2]

    def last(self):
        """Wall seconds, peak resident KiB, user and system seconds of the run just measured."""
        with open(self.report) as report:
            seconds, peak, user, system = report.read().split()
        return float(seconds), int(peak), float(user), float(system)


def run_tool(runner, tool, work, device, **device_options):
    work.empty_mods()
    return runner.timed([tool], work.path, tool_environment(device, **device_options))


def run_find_cp(runner, work, device):
    work.empty_mods()
    argv = ["find", device, "-type", "f", "-ipath", "*mods.d*/*", "-exec", "cp", "-t", "mods.d", "{}", "+"]
    return runner.timed(argv, work.path)


def folder_listing(path):
    return sorted((name, os.path.getsize(os.path.join(path, name))) for name in os.listdir(path))


def least_calls(tree):
    """What the design needs at the least: the connection, one listing per directory,
    and per module file an open, the reads until one brings 0 bytes, and a close."""
    return 2 + tree.directories + sum(trees.module_file_calls(size) for size in tree.module_sizes)


def count_calls(trace_path):
    kinds = Counter()
    refused = []
    for line in trace_lines.read_trace(trace_path, errors="replace"):
        call = trace_lines.parse(line)
        kinds[call.operation] += 1
        if call.answer in (trace_lines.FAILED,) + trace_lines.MISUSE:
            refused.append(line)
    return kinds, refused


class Row:
    def __init__(self, measure, figure, target, holds, note=""):
        self.measure, self.figure, self.target, self.holds, self.note = measure, figure, target, holds, note


def seconds_text(value):
    return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.2f} s"


# What the tool prints only when something went wrong.
TROUBLE = [b"Unable to open", b"Error !!!", b"*** ", b"Failed", b"CreateProcess failed"]


def measure_round_trips(runner, tool, work, tree, scratch):
    trace = os.path.join(scratch, "round-trips.trace")
    output = os.path.join(scratch, "round-trips.out")
    work.empty_mods()
    with open(output, "wb") as out:
        runner.timed([tool], work.path, tool_environment(tree.root, trace=trace), stdout=out)
    with open(output, "rb") as out:
        printed = out.read()
    troubled = [word.decode() for word in TROUBLE if word in printed]
    kinds, refused = count_calls(trace)
    counted = sum(n for kind, n in kinds.items() if kind not in LOCAL_OPERATIONS)
    least = least_calls(tree)
    reads = sum((size + trees.DEVICE_BLOCK - 1) // trees.DEVICE_BLOCK + 1 for size in tree.module_sizes)
    by_kind = (
        f"listings {kinds[trace_lines.FIND_ALL_FILES]} of {tree.directories}, opens {kinds[trace_lines.CREATE_FILE]} "
        f"and closes {kinds[trace_lines.CLOSE_HANDLE]} of {len(tree.module_sizes)}, "
        f"reads {kinds[trace_lines.READ_FILE]} of {reads}"
    )
    collected = folder_listing(work.mods)
    complete = len(collected) == len(tree.module_sizes) and sum(s for _, s in collected) == tree.module_bytes
    note = (by_kind + ("" if complete else "; mods.d INCOMPLETE") + (f"; {len(refused)} refused calls" if refused else "")
            + (f"; printed {', '.join(troubled)}" if troubled else ""))
    holds = counted == least and complete and not refused and not troubled
    return Row(
        "1. Calls over the link",
        f"{counted:,} counted, {least:,} least ({tree.directories:,} directories, {tree.files:,} files, "
        f"{len(tree.module_sizes):,} module files)",
        "equal",
        holds,
        note,
    ), counted


def measure_link_time(runner, tool, work, tree, calls, runs):
    walls = [run_tool(runner, tool, work, tree.root, latency_us=LATENCY_US)[0] for _ in range(runs)]
    alone = statistics.median(run_tool(runner, tool, work, tree.root)[0] for _ in range(runs))
    wall = statistics.median(walls)
    link = calls * LATENCY_US / 1e6
    excess = wall / link - 1
    return Row(
        f"2. Wall time at {LATENCY_US} µs a call",
        f"{seconds_text(wall)} against {calls:,} × {LATENCY_US} µs = {seconds_text(link)} ({excess:+.1%}), "
        f"median of {runs}",
        f"within {LINK_SLACK:.0%}",
        abs(excess) <= LINK_SLACK,
        f"the same run without latency: {seconds_text(alone)}",
    )


def measure_host_cost(runner, tool, works, tree, runs):
    tool_work, copy_work = works
    # One round unmeasured, so that both start from a warm cache; it also
    # shows both give the same mods.d.
    run_tool(runner, tool, tool_work, tree.root)
    run_find_cp(runner, copy_work, tree.root)
    left, right = folder_listing(tool_work.mods), folder_listing(copy_work.mods)
    _, differ, unreadable = filecmp.cmpfiles(tool_work.mods, copy_work.mods, [n for n, _ in left], shallow=False)
    same = left == right and not differ and not unreadable
    tool_times, copy_times = [], []
    for _ in range(runs):
        tool_times.append(run_tool(runner, tool, tool_work, tree.root)[0])
        copy_times.append(run_find_cp(runner, copy_work, tree.root)[0])
    tool_time, copy_time = statistics.median(tool_times), statistics.median(copy_times)
    ratio = tool_time / copy_time
    row = Row(
        "3. Host cost beside find and cp",
        f"{seconds_text(tool_time)} against {seconds_text(copy_time)} = {ratio:.2f} × "
        f"({tree.entries:,} entries, {tree.module_bytes / 2**20:.0f} MiB in {len(tree.module_sizes):,} module files), "
        f"medians of {runs}",
        f"at most {HOST_COST_LIMIT} ×",
        ratio <= HOST_COST_LIMIT and same,
        "" if same else "mods.d DIFFERS between modcollect and find/cp",
    )
    return row


def write_module_files(folder, sizes, flush):
    """Writes one file per size as the tool writes a module, flushed before the close or not; seconds a file."""
    block = b"m" * trees.DEVICE_BLOCK
    started = time.monotonic()
    for number, size in enumerate(sizes):
        fd = os.open(os.path.join(folder, f"{number}.mod"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        for offset in range(0, size, trees.DEVICE_BLOCK):
            os.write(fd, block[:min(trees.DEVICE_BLOCK, size - offset)])
        if flush:
            os.fdatasync(fd)
        os.close(fd)
    return (time.monotonic() - started) / len(sizes)


def measure_flush(scratch, tree, calls, runs):
    """What the flush before each close costs a module file, beside the time the link takes for one."""
    folder = os.path.join(scratch, "flush")
    os.makedirs(folder, exist_ok=True)
    write_module_files(folder, tree.module_sizes, flush=False)  # the files exist, as over an earlier run
    plain = statistics.median(write_module_files(folder, tree.module_sizes, flush=False) for _ in range(runs))
    flushed = statistics.median(write_module_files(folder, tree.module_sizes, flush=True) for _ in range(runs))
    shutil.rmtree(folder, ignore_errors=True)
    cost = flushed - plain
    # Every call but the listings, the connection and its close is one of a module file.
    link = (calls - tree.directories - 2) * LATENCY_US / 1e6 / len(tree.module_sizes)
    return Row(
        "5. Flush per module file",
        f"{cost * 1000:.2f} ms a file against the link's {link * 1000:.2f} ms a file at {LATENCY_US} µs a call "
        f"({cost / link:.0%}), medians of {runs}",
        "below the link's time a file",
        cost < link,
        f"writing the {len(tree.module_sizes):,} module files alone: {plain * 1000:.2f} ms a file, "
        f"flushed {flushed * 1000:.2f} ms",
    )


def measure_scale(runner, tool, work, small, large, runs):
    small_runs, large_runs = [], []
    # Side by side, so both sizes meet the same conditions; the short runs
    # twice as often, for the same confidence.
    run_tool(runner, tool, work, small.root)
    for _ in range(runs):
        small_runs += [run_tool(runner, tool, work, small.root) for _ in range(2)]
        large_runs.append(run_tool(runner, tool, work, large.root))
    small_time = statistics.median(seconds for seconds, _ in small_runs)
    large_time = statistics.median(seconds for seconds, _ in large_runs)
    small_peak = max(peak for _, peak in small_runs)
    large_peak = max(peak for _, peak in large_runs)
    growth = large.entries / small.entries
    time_growth = large_time / small_time
    peak_growth = large_peak / small_peak
    return [
        Row(
            "4. Scale: time",
            f"{seconds_text(small_time)} → {seconds_text(large_time)} = {time_growth:.2f} × for "
            f"{small.entries:,} → {large.entries:,} entries = {growth:.2f} ×, medians of {2 * runs} and {runs}",
            f"at most linear (+{SCALE_NOISE:.0%} for timing noise)",
            time_growth <= growth * (1 + SCALE_NOISE),
        ),
        Row(
            "4. Scale: peak memory",
            f"{small_peak / 1024:.1f} MiB → {large_peak / 1024:.1f} MiB = {peak_growth:.2f} × (the runs' highest)",
            f"at most linear, under {MEMORY_LIMIT_KIB // 1024} MiB",
            peak_growth <= growth and large_peak < MEMORY_LIMIT_KIB,
        ),
    ]


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = "unknown"
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemTotal:"):
                memory = f"{int(line.split()[1]) / 2**20:.1f} GiB"
                break
    return f"{len(os.sched_getaffinity(0))} CPUs ({model}), {memory} memory, {platform.system()} {platform.release()}"


def file_system(path):
    try:
        found = subprocess.run(["df", "--output=fstype", path], capture_output=True, text=True, check=True)
        return found.stdout.split()[-1]
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def publish(text, results, heading):
    """Prints the figures and, where results names a file, writes them there under heading."""
    print(text)
    if results:
        with open(results, "w") as written:
            written.write(f"# {heading}\n\n" + text)
        log(f"written to {results}")


def revision(repository):
    try:
        head = subprocess.run(["git", "-C", repository, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", repository, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return head + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown revision"


def table(rows):
    lines = ["| measure | figure | target | holds |", "|---|---|---|---|"]
    for row in rows:
        figure = row.figure + (f" — {row.note}" if row.note else "")
        lines.append(f"| {row.measure} | {figure} | {row.target} | {'yes' if row.holds else 'NO'} |")
    return "\n".join(lines)


def tree_for(scratch, name, shape, keep):
    """The tree of that shape, reused from an earlier --keep run when it matches."""
    root = os.path.join(scratch, "trees", name)
    stamp = os.path.join(scratch, "trees", name + ".json")
    wanted = {"shape": list(shape), "seed": SEED}
    if keep and os.path.exists(stamp):
        with open(stamp) as saved:
            recorded = json.load(saved)
        if recorded["made"] == wanted:
            tree = trees.Tree(root=root, directories=recorded["directories"], files=recorded["files"],
                              module_sizes=recorded["module_sizes"])
            log(f"reusing the {name} tree")
            return tree
    shutil.rmtree(root, ignore_errors=True)
    directories, files, module_files, copies = shape
    log(f"generating the {name} tree: {max(copies, 1)} × ({directories:,} directories, {files:,} files, "
        f"{module_files:,} module files)")
    tree = trees.generate(root, directories, files, module_files, SEED, copies)
    with open(stamp, "w") as saved:
        json.dump({"made": wanted, "directories": tree.directories, "files": tree.files,
                   "module_sizes": tree.module_sizes}, saved)
    return tree


def main():
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the modcollect executable (a release build)")
    parser.add_argument("--measure", required=True, help="the measuring helper built from bench/measure.c")
    parser.add_argument("--scratch", help="folder for the trees and working folders "
                                          "(default: a fresh one in $TMPDIR, removed afterwards)")
    parser.add_argument("--results", default=os.path.join(repository, "bench", "RESULTS.md"),
                        help="file that receives the table (default: bench/RESULTS.md)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per median (default 5)")
    parser.add_argument("--link-runs", type=int, default=5, help="timed runs at the link latency (default 5)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and reuse its trees next time")
    parser.add_argument("--quick", action="store_true", help="trees a tenth of the size, to try the benchmark out; "
                                                             "the results file is left alone")
    options = parser.parse_args()
    tool = os.path.abspath(options.tool)
    measure = os.path.abspath(options.measure)
    follow_on = shutil.which("true")
    if follow_on is None:
        parser.error("no `true` program to stand in for Trelvane.exe")

    scratch = os.path.abspath(options.scratch) if options.scratch else tempfile.mkdtemp(prefix="modcollect-bench-")
    os.makedirs(os.path.join(scratch, "trees"), exist_ok=True)
    keep = options.keep or bool(options.scratch)
    started = time.monotonic()
    trees_on = file_system(scratch)
    try:
        shapes = QUICK_TREES if options.quick else TREES
        made = {name: tree_for(scratch, name, shape, keep) for name, shape in shapes.items()}
        runner = Runner(measure, scratch)
        tool_work = WorkFolder(os.path.join(scratch, "work-modcollect"), follow_on)
        copy_work = WorkFolder(os.path.join(scratch, "work-find-cp"), follow_on)

        log("1. counting the calls over the link")
        row, calls = measure_round_trips(runner, tool, tool_work, made["round-trips"], scratch)
        rows = [row]
        log(f"2. timing {options.link_runs} runs at {LATENCY_US} µs a call and as many without")
        rows.append(measure_link_time(runner, tool, tool_work, made["round-trips"], calls, options.link_runs))
        log(f"3. timing modcollect and find/cp, {options.runs} runs each")
        rows.append(measure_host_cost(runner, tool, (tool_work, copy_work), made["host-cost"], options.runs))
        log("4. timing the tree a tenth of the size beside the whole one")
        rows.extend(measure_scale(runner, tool, tool_work, made["scale-10k"], made["host-cost"], options.runs))
        log("5. timing the module files written with and without a flush before each close")
        rows.append(measure_flush(scratch, made["round-trips"], calls, options.runs))
    finally:
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)

    today = datetime.date.today().isoformat()
    text = (
        f"Measured on {today} on {machine()}; trees on {trees_on}; "
        f"modcollect {revision(repository)}, `bash bench/run.sh`, {time.monotonic() - started:.0f} s in all.\n\n"
        + table(rows)
        + "\n"
    )
    publish(text, None if options.quick else options.results, "Benchmark results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
