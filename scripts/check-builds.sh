#!/usr/bin/env bash
# Every configuration of the presets builds without a warning. The presets
# compile with -Werror, and a configuration nobody builds is where a warning
# hides, so this builds the ones the rest of the test command does not, sources
# only, nothing run. The test command already builds GCC RelWithDebInfo (posix),
# GCC Debug with the sanitizers (asan), clang for the fuzz targets (fuzz) and MinGW Release
# (windows). Here:
#   - GCC Release, MinGW Debug and MinGW RelWithDebInfo: GCC's flow warnings
#     (-Wrestrict, -Wmaybe-uninitialized, -Wstringop-overflow, -Warray-bounds)
#     come from its optimizer and differ with the optimization level, so GCC is
#     built at each level;
#   - clang Release, every target: clang warns before it optimizes, and no
#     source tests NDEBUG, so one build type of clang stands for all three.
# The four build side by side under one make job server: about 20 s on 15 cores.
#
# MODCOLLECT_BUILD_ROOT (default build) is where the builds go, in configs/.
# Run by scripts/test.sh, which installs the rest of what they need (Wine, for
# the windows preset's tests to configure).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh cmake make g++ clang-14 libgtest-dev libgmock-dev nlohmann-json3-dev python3 \
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686

build_root=${MODCOLLECT_BUILD_ROOT:-build}
mkdir -p "$build_root/configs"
root=$(cd "$build_root/configs" && pwd)

# name, configure preset, build type
configs=(
    "gcc-release posix Release"
    "clang-release clang Release"
    "mingw-debug windows Debug"
    "mingw-relwithdebinfo windows RelWithDebInfo"
)

names=()
{
    for config in "${configs[@]}"; do
        read -r name preset type <<<"$config"
        names+=("$name")
        rm -f "$root/$name.ok"
        # "+" hands the job server to the make that cmake --build starts.
        printf '%s:\n\t+@cmake --preset %s -B "%s" -DCMAKE_BUILD_TYPE=%s >"%s" 2>&1 && cmake --build "%s" --clean-first >>"%s" 2>&1 && touch "%s"\n' \
            "$name" "$preset" "$root/$name" "$type" "$root/$name.log" "$root/$name" "$root/$name.log" "$root/$name.ok"
    done
    echo ".PHONY: all ${names[*]}"
    echo "all: ${names[*]}"
} >"$root/Makefile"

started=$SECONDS
# Each build's own log says what failed.
make -k -s -j "$(nproc)" -f "$root/Makefile" all >/dev/null 2>&1 || true

# A compiler's, linker's or resource compiler's "warning:", or CMake's own.
warned='warning:|cmake warning'
failed=0
for name in "${names[@]}"; do
    # -Werror makes a compiler warning an error; a linker's, resource
    # compiler's or CMake's warning would only be printed, so the log is read too.
    if [ ! -e "$root/$name.ok" ] || grep -qiE "$warned" "$root/$name.log"; then
        failed=1
        echo "FAIL $name: warnings or errors, from $root/$name.log:"
        grep -iE -B 2 -A 8 -m 5 "$warned|error:|cmake error" "$root/$name.log" || tail -n 40 "$root/$name.log"
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "built without a warning: ${names[*]} ($((SECONDS - started)) s)"
