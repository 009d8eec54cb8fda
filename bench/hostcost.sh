#!/usr/bin/env bash
# Builds the release modcollect of this tree and of a previous revision, and
# the measuring helper, then measures the host's cost of a run on each file
# system (bench/hostcost.py): wall time beside find and cp, processor time
# beside the previous build, system calls a module file.
#
#     bash bench/hostcost.sh [--previous REV] [ARGUMENT...]
#
# REV defaults to 030ef3f, the build whose figures the table of
# docs/benchmark.md gives. The other arguments go to bench/hostcost.py
# (--on DIR, --tree NAME, --output pipe|null, --pairs N, --quick, --keep,
# --results FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

previous=030ef3f
if [ "${1:-}" = --previous ]; then
    previous=$2
    shift 2
fi

bash scripts/install-prerequisites.sh cmake make g++ nlohmann-json3-dev python3 strace

build=build/bench-build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODCOLLECT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target modcollect >/dev/null
cc -O2 -Wall -Wextra -o "$build/measure" bench/measure.c

# The previous revision from the repository's own history, built apart.
old=build/bench-previous/$(git rev-parse --short "$previous")
if [ ! -x "$old/build/modcollect" ]; then
    rm -rf "$old"
    mkdir -p "$old/src"
    git archive "$previous" | tar -x -C "$old/src"
    cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DMODCOLLECT_TESTS=OFF >/dev/null
    cmake --build "$old/build" -j "$(nproc)" --target modcollect >/dev/null
fi

exec python3 bench/hostcost.py --tool "$build/modcollect" --previous-tool "$old/build/modcollect" \
    --previous-name "$(git rev-parse --short "$previous")" --measure "$build/measure" "$@"
