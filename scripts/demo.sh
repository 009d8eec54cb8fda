#!/usr/bin/env bash
# Builds modcollect and runs it against the bundled sample device in a fresh
# working folder that holds mods.d and a sample follow-on program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh cmake make g++ nlohmann-json3-dev

cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DMODCOLLECT_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target modcollect trelvane_example >/dev/null

work=build/demo-run
rm -rf "$work"
mkdir -p "$work/mods.d"
cp build/demo/examples/trelvane_example "$work/Trelvane.exe"

echo "== modcollect, in $work, against examples/sample-device"
(cd "$work" && MODCOLLECT_DEVICE="$PWD/../../examples/sample-device" ../demo/modcollect)
echo "== collected into $work/mods.d"
ls -l "$work/mods.d"
