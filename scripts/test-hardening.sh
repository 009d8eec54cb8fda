#!/usr/bin/env bash
# The hardening gate. Installs what is missing, then:
#   1. builds the asan preset (AddressSanitizer, UndefinedBehaviorSanitizer,
#      LeakSanitizer; the first report ends the test) and runs every ctest test
#      in it: unit tests, the scenario table with its fault matrix, the fuzz
#      corpora replayed, the randomized model check and the stress runs;
#   2. builds the libFuzzer targets with clang 14 and runs each from a fixed
#      seed for a fixed number of runs, so the gate passes or fails by the code
#      alone, then replays the inputs of past findings;
#   3. prints the figures.
#
#   bash scripts/test-hardening.sh                   # the gate, as CI runs it
#   bash scripts/test-hardening.sh --fuzz-for 3600   # randomized fuzzing only, an hour per target
#
# MODCOLLECT_BUILD_ROOT (default build) is where the asan and fuzz builds go.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

fuzz_for=""
if [ $# -gt 0 ]; then
    if [ "$1" != "--fuzz-for" ] || [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
        echo "usage: $0 [--fuzz-for SECONDS]" >&2
        exit 2
    fi
    fuzz_for=$2
fi

bash scripts/install-prerequisites.sh cmake make g++ libgtest-dev libgmock-dev nlohmann-json3-dev python3 \
    clang-14 libclang-rt-14-dev

build_root=${MODCOLLECT_BUILD_ROOT:-build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)
asan_dir=$build_root/asan
fuzz_dir=$build_root/fuzz
jobs=$(nproc)
started=$SECONDS

targets=(module_filter image walk)
# Runs from seed 1: about a minute in all, the three side by side.
declare -A runs=([module_filter]=1600000 [image]=500000 [walk]=8000)
declare -A max_len=([module_filter]=1024 [image]=8192 [walk]=2048)

if [ -z "$fuzz_for" ]; then
    echo "== the asan build: every test under the sanitizers"
    cmake --preset asan -B "$asan_dir" >/dev/null
    cmake --build "$asan_dir" -j "$jobs"
    # As the asan test preset sets them; given here because the build folder may be another.
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$asan_dir" -j "$jobs" --output-on-failure --no-tests=error
fi

echo "== the fuzz targets (clang 14, libFuzzer)"
cmake --preset fuzz -B "$fuzz_dir" >/dev/null
cmake --build "$fuzz_dir" -j "$jobs" --target "${targets[@]/#/modcollect_fuzz_}"

# Each target: its corpus grows in a folder of the build, beside the seed
# corpus of the tree (which is only read); what it finds lands in findings/.
findings=$fuzz_dir/findings
mkdir -p "$findings"
fuzz_one() {
    local target=$1 log=$fuzz_dir/fuzz-$1.log
    local exe=$fuzz_dir/tests/fuzz/modcollect_fuzz_$target
    local grown=$fuzz_dir/corpus/$target
    local how=(-seed=1 "-runs=${runs[$target]}")
    if [ -n "$fuzz_for" ]; then
        how=("-max_total_time=$fuzz_for")
    else
        rm -rf "$grown"
    fi
    mkdir -p "$grown"
    "$exe" "${how[@]}" "-max_len=${max_len[$target]}" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
        "-artifact_prefix=$findings/$target-" "$grown" "$source_dir/tests/fuzz/corpus/$target" >"$log" 2>&1
}
fuzz_started=$SECONDS
pids=()
for target in "${targets[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "FAIL fuzz ${targets[$i]}: the end of $fuzz_dir/fuzz-${targets[$i]}.log:"
        tail -n 40 "$fuzz_dir/fuzz-${targets[$i]}.log"
    fi
done
fuzz_seconds=$((SECONDS - fuzz_started))
[ "$failed" -eq 0 ] || exit 1

# Past findings, each input once.
regressions=0
for target in "${targets[@]}"; do
    [ -d "$source_dir/tests/fuzz/regressions/$target" ] || continue
    mapfile -t inputs < <(find "$source_dir/tests/fuzz/regressions/$target" -type f | sort)
    [ ${#inputs[@]} -gt 0 ] || continue
    "$fuzz_dir/tests/fuzz/modcollect_fuzz_$target" "${inputs[@]}" >"$fuzz_dir/regressions-$target.log" 2>&1 || {
        echo "FAIL regression of $target:"
        tail -n 40 "$fuzz_dir/regressions-$target.log"
        exit 1
    }
    regressions=$((regressions + ${#inputs[@]}))
done

echo "== figures"
total_runs=0
for target in "${targets[@]}"; do
    done_line=$(grep -E '^Done [0-9]+ runs' "$fuzz_dir/fuzz-$target.log" | tail -n 1)
    count=$(echo "$done_line" | awk '{print $2}')
    total_runs=$((total_runs + ${count:-0}))
    printf '  fuzz %-14s %s\n' "$target:" "${done_line:-no final line}"
done
printf '  fuzzing time:            %d s wall, %d inputs run, %d past findings replayed\n' \
    "$fuzz_seconds" "$total_runs" "$regressions"
if [ -z "$fuzz_for" ]; then
    PYTHONPATH="$source_dir/tests/support:$source_dir/tests/scenarios" \
        python3 - "$asan_dir/hardening-figures/model.json" <<'EOF'
import json, sys
from scenarios import SCENARIOS
from fault_matrix import FAULT_MATRIX
model = json.load(open(sys.argv[1]))
scenarios = sum("posix" in s.builds for s in SCENARIOS)
rows = sum("posix" in s.builds for s in FAULT_MATRIX)
print(f"  scenarios run:           {scenarios} (asan build), {rows} of them rows of the fault matrix")
print(f"  fault points tried:      {rows + model['faults']} ({rows} fault-matrix rows, "
      f"{model['faults']} faults placed in random images)")
print(f"  random images checked:   {model['images']} against the model (asan build)")
EOF
fi
findings_fixed=$(grep -cvE '^(#|$)' tests/fuzz/findings.txt || true)
printf '  findings fixed:          %s (tests/fuzz/findings.txt)\n' "$findings_fixed"
printf '  hardening took           %d s\n' "$((SECONDS - started))"
