#!/usr/bin/env bash
# Builds the release modcollect and, where the cross compiler and Wine are
# there, the Windows build with the stand-in rapi.dll, then times a run over
# 1,000 module directories into a mods.d that refuses creates, beside one
# into a writable mods.d (bench/refused.py). Arguments go to bench/refused.py
# (--directories N, --scratch DIR, --results FILE); under a minute, most of
# it the build and Wine's start.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh cmake make g++ nlohmann-json3-dev python3 e2fsprogs util-linux

build=build/bench-build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODCOLLECT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target modcollect >/dev/null

windows=()
if command -v i686-w64-mingw32-g++-win32 >/dev/null && command -v wine >/dev/null; then
    cross=build/bench-windows
    # The stand-in rapi.dll is a test target.
    cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release \
        -DMODCOLLECT_TESTS=ON >/dev/null
    cmake --build "$cross" -j "$(nproc)" --target modcollect rapi trelvane_example >/dev/null
    windows=(--exe "$cross/modcollect.exe" --rapi "$cross/device/rapi.dll"
        --follow-on "$cross/examples/trelvane_example.exe")
else
    echo "no MinGW-w64 cross compiler or no Wine: the Linux build alone" >&2
fi

exec python3 bench/refused.py --tool "$build/modcollect" "${windows[@]}" "$@"
