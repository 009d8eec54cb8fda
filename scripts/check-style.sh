#!/usr/bin/env bash
# Static checks: every C and C++ file follows .clang-format, and clang-tidy
# (.clang-tidy) finds nothing in the tool's own code.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh clang-format clang-tidy cmake make g++ nlohmann-json3-dev

echo "== clang-format"
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --style=file --dry-run --Werror

echo "== clang-tidy"
cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMODCOLLECT_TESTS=OFF >/dev/null
# The Windows halves compile only in the cross build.
git ls-files 'run/*.cpp' 'collect/*.cpp' 'device/*.cpp' 'host/*.cpp' | grep -v -e '/windows/' |
    xargs -P "$(nproc)" -n 1 clang-tidy -p build/tidy --quiet
echo "style checks passed"
