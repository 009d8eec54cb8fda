#!/usr/bin/env bash
# Builds the release modcollect and the measuring helper in build/bench-build,
# then runs the benchmark: generated trees in a scratch folder, a table on
# standard output and in bench/RESULTS.md. Arguments go to bench/bench.py
# (--quick, --keep, --scratch DIR, --runs N, --results FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh cmake make g++ nlohmann-json3-dev python3

build=build/bench-build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODCOLLECT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target modcollect >/dev/null
cc -O2 -Wall -Wextra -o "$build/measure" bench/measure.c

exec python3 bench/bench.py --tool "$build/modcollect" --measure "$build/measure" "$@"
