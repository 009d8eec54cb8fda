"""The host's cost of one run, on the tree of measure 1 (10,000 directories,
20,000 files, 5,000 of them module files, 0 to 64 KiB) and on one of 10,000
module files alone (in 3,334 directories), on each file system given, the
tree and the working folders both on it:

- wall time beside `find DEVICE -type f -ipath '*mods.d*/*' -exec cp -t mods.d {} +`,
  which gives the same mods.d (checked);
- processor time (user and system, Trelvane.exe's `true` included) beside a
  previous build of the tool;
- system calls a module file, of the whole run (strace -f -c), beside find
  and cp's, with the calls that make up most of it.

Timed runs go in alternated rounds (the tool, find and cp, the previous build;
the order turned each round), so that a machine busy with other work meets
all three alike; the figures are medians.

    python3 bench/hostcost.py --tool build/bench-build/modcollect \\
        --previous-tool build/bench-previous/modcollect --measure build/bench-build/measure \\
        --on /dev/shm --on /var/tmp

Prints the table, and writes it to --results when given. Nothing is judged:
the figures are for reading against the targets of docs/benchmark.md.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402

# Calls shown one by one, the most frequent first: those a module file makes
# at least this often.
SHOWN_SHARE = 0.05

# Where the timed runs' standard output goes: a pipe read to its end, as an
# installer reads it, or nowhere.
OUTPUTS = {"pipe": subprocess.PIPE, "null": subprocess.DEVNULL}

# The trees of bench.py, and one whose every file is a module file: 10,000 of
# them in 3,334 directories, the host's share of a run at its largest.
TREES = dict(bench.TREES, **{"modules-10k": (3_334, 10_000, 10_000, 0)})
QUICK_TREES = dict(bench.QUICK_TREES, **{"modules-10k": (334, 1_000, 1_000, 0)})


def strace_counts(path):
    """Calls by name, and their total, from the summary that strace -c writes."""
    counts = {}
    total = None
    with open(path) as summary:
        for line in summary:
            words = line.split()
            if len(words) < 5 or not words[0][0].isdigit():
                continue
            # % time, seconds, usecs/call, calls, [errors,] name
            name = words[-1]
            calls = int(words[3])
            if name == "total":
                total = calls
            else:
                counts[name] = calls
    if total is None:
        raise RuntimeError(f"no total in {path}")
    return counts, total


def counted_calls(argv, cwd, env, scratch, name):
    out = os.path.join(scratch, f"{name}.strace")
    subprocess.run(["strace", "-f", "-c", "-o", out, "--", *argv], cwd=cwd, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return strace_counts(out)


def find_cp_argv(device):
    return ["find", device, "-type", "f", "-ipath", "*mods.d*/*", "-exec", "cp", "-t", "mods.d", "{}", "+"]


def same_mods(left, right):
    names = [name for name, _ in bench.folder_listing(left)]
    if bench.folder_listing(left) != bench.folder_listing(right):
        return False
    _, differ, unreadable = filecmp.cmpfiles(left, right, names, shallow=False)
    return not differ and not unreadable


class Contender:
    def __init__(self, name, work, run):
        self.name, self.work, self.run = name, work, run
        self.walls, self.cpus = [], []


def measure_on(place, tree_name, tools, runner_measure, follow_on, pairs, quick, keep, output):
    scratch = tempfile.mkdtemp(prefix="modcollect-hostcost-", dir=place)
    os.makedirs(os.path.join(scratch, "trees"), exist_ok=True)
    try:
        shape = (QUICK_TREES if quick else TREES)[tree_name]
        tree = bench.tree_for(scratch, tree_name, shape, keep)
        runner = bench.Runner(runner_measure, scratch)
        modules = len(tree.module_sizes)

        def tool_run(tool, work):
            def run():
                work.empty_mods()
                runner.timed([tool], work.path, bench.tool_environment(tree.root), stdout=output)
                return runner.last()
            return run

        contenders = []
        for name, tool in tools:
            work = bench.WorkFolder(os.path.join(scratch, f"work-{name}"), follow_on)
            contenders.append(Contender(name, work, tool_run(tool, work)))
        copy_work = bench.WorkFolder(os.path.join(scratch, "work-find-cp"), follow_on)

        def copy_run():
            copy_work.empty_mods()
            runner.timed(find_cp_argv(tree.root), copy_work.path, stdout=output)
            return runner.last()
        contenders.insert(1, Contender("find+cp", copy_work, copy_run))

        # One round unmeasured: a warm cache for all, and the same mods.d.
        for contender in contenders:
            contender.run()
        same = all(same_mods(c.work.mods, copy_work.mods) for c in contenders)

        bench.log(f"  {pairs} rounds of {', '.join(c.name for c in contenders)}")
        for round_number in range(pairs):
            turn = round_number % len(contenders)
            for contender in contenders[turn:] + contenders[:turn]:
                wall, _, user, system = contender.run()
                contender.walls.append(wall)
                contender.cpus.append(user + system)

        bench.log("  counting system calls")
        calls = {}
        for name, tool in tools:
            work = next(c.work for c in contenders if c.name == name)
            work.empty_mods()
            calls[name] = counted_calls([tool], work.path, bench.tool_environment(tree.root), scratch, name)
        copy_work.empty_mods()
        calls["find+cp"] = counted_calls(find_cp_argv(tree.root), copy_work.path, None, scratch, "find-cp")
        return tree, modules, contenders, calls, same, bench.file_system(scratch)
    finally:
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def report(place, tree_name, fs_type, tree, modules, contenders, calls, same, pairs, output):
    by_name = {c.name: c for c in contenders}
    wall = {name: statistics.median(c.walls) for name, c in by_name.items()}
    cpu = {name: statistics.median(c.cpus) for name, c in by_name.items()}
    lines = [f"### The {tree_name} tree on {fs_type} ({place}): {tree.directories:,} directories, {tree.files:,} files, "
             f"{modules:,} module files; medians of {pairs} alternated rounds, output to {output}"
             + ("" if same else " — mods.d DIFFERS between the runs"), "",
             "| | wall | cpu (user + system) | system calls a module file |", "|---|---|---|---|"]
    for name, contender in by_name.items():
        _, total = calls[name]
        lines.append(f"| {name} | {ms(wall[name])} | {ms(cpu[name])} | {total / modules:.1f} |")
    lines.append("")
    tool, previous = contenders[0].name, contenders[-1].name
    lines.append(f"- {tool} against find+cp, wall: {wall[tool] / wall['find+cp']:.2f} ×; "
                 f"{previous} against find+cp: {wall[previous] / wall['find+cp']:.2f} ×")
    lines.append(f"- {tool} against {previous}, cpu: {cpu[tool] / cpu[previous]:.2f} ×; "
                 f"wall: {wall[tool] / wall[previous]:.2f} ×")
    lines.append(f"- system calls a module file, {tool} against find+cp: "
                 f"{calls[tool][1] / modules:.1f} against {calls['find+cp'][1] / modules:.1f}")
    for name in (tool, "find+cp", previous):
        counts, _ = calls[name]
        shown = [(call, n) for call, n in sorted(counts.items(), key=lambda item: -item[1])
                 if n / modules >= SHOWN_SHARE]
        lines.append(f"- {name}, a module file: " + ", ".join(f"{call} {n / modules:.2f}" for call, n in shown))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the modcollect executable to measure (a release build)")
    parser.add_argument("--previous-tool", required=True, help="a previous build's modcollect, to compare with")
    parser.add_argument("--previous-name", default="previous", help="what to call the previous build")
    parser.add_argument("--measure", required=True, help="the measuring helper built from bench/measure.c")
    parser.add_argument("--on", action="append", default=[],
                        help="a folder on a file system to measure on (again for more; default: /dev/shm and "
                             "$TMPDIR or /var/tmp)")
    parser.add_argument("--tree", choices=sorted(TREES), action="append",
                        help="a tree to measure on (again for more): round-trips, that of measure 1; modules-10k, "
                             "10,000 module files and no other (default: both)")
    parser.add_argument("--output", choices=sorted(OUTPUTS), default="pipe",
                        help="where the runs' standard output goes: a pipe that this script reads, as a caller "
                             "that shows or logs it (default), or /dev/null")
    parser.add_argument("--pairs", type=int, default=10, help="alternated rounds (default 10)")
    parser.add_argument("--quick", action="store_true", help="the tree a tenth of the size")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    parser.add_argument("--results", help="file that also receives the table")
    options = parser.parse_args()
    if shutil.which("strace") is None:
        parser.error("strace is needed to count the system calls")
    follow_on = shutil.which("true")
    places = options.on or ["/dev/shm", os.environ.get("TMPDIR", "/var/tmp")]
    tools = [("modcollect", os.path.abspath(options.tool)),
             (options.previous_name, os.path.abspath(options.previous_tool))]
    started = time.monotonic()
    sections = []
    for tree_name in options.tree or ["round-trips", "modules-10k"]:
        for place in places:
            bench.log(f"measuring the {tree_name} tree on {place} ({bench.file_system(place)})")
            measured = measure_on(place, tree_name, tools, os.path.abspath(options.measure), follow_on,
                                  options.pairs, options.quick, options.keep, OUTPUTS[options.output])
            tree, modules, contenders, calls, same, fs_type = measured
            sections.append(report(place, tree_name, fs_type, tree, modules, contenders, calls, same, options.pairs,
                                   "a pipe" if options.output == "pipe" else "/dev/null"))
    repository = os.path.dirname(HERE)
    text = (f"Measured on {time.strftime('%Y-%m-%d')} on {bench.machine()}; modcollect {bench.revision(repository)}, "
            f"`bash bench/hostcost.sh`, {time.monotonic() - started:.0f} s in all.\n\n" + "\n\n".join(sections) + "\n")
    bench.publish(text, options.results, "Host cost")
    return 0


if __name__ == "__main__":
    sys.exit(main())
