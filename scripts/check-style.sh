#!/usr/bin/env bash
# Static checks: every C and C++ file follows .clang-format, every header
# compiles alone, and clang-tidy (.clang-tidy) finds nothing in the tool's own
# code. The POSIX build and the MinGW-w64 cross build are each checked, so the
# Windows halves are checked as the Windows build compiles them.
set -euo pipefail
cd "$(dirname "$0")/.."

# The cross build is configured with its tests, which look for Wine, NSIS and
# the signing tools.
bash scripts/install-prerequisites.sh clang-format clang-tidy cmake make g++ nlohmann-json3-dev python3 git \
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine xvfb nsis osslsigncode openssl

echo "== clang-format"
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --style=file --dry-run --Werror

# The tool's own sources of one half: the other half's never compile there.
own_sources() {
    git ls-files 'run/*.cpp' 'collect/*.cpp' 'device/*.cpp' 'host/*.cpp' | grep -v -e "/$1/"
}

echo "== every header alone, POSIX build"
cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMODCOLLECT_TESTS=OFF \
    -DMODCOLLECT_WARNINGS_AS_ERRORS=ON -DMODCOLLECT_HEADER_CHECK=ON >/dev/null
cmake --build build/tidy --target modcollect_header_check -j8 >/dev/null

echo "== every header alone, Windows build"
# The toolchain is taken at the first configure only, and stays in the cache.
toolchain=()
[ -f build/tidy-windows/CMakeCache.txt ] || toolchain=(--toolchain cmake/mingw-w64-i686.cmake)
# With the tests, so that the stand-in rapi.dll, which holds the emulated
# device's Windows half, is in the compile commands too.
cmake -S . -B build/tidy-windows "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DMODCOLLECT_TESTS=ON -DMODCOLLECT_WARNINGS_AS_ERRORS=ON -DMODCOLLECT_HEADER_CHECK=ON >/dev/null
cmake --build build/tidy-windows --target modcollect_header_check -j8 >/dev/null

echo "== clang-tidy, POSIX build"
own_sources windows | xargs -P 8 -n 1 clang-tidy -p build/tidy --quiet

echo "== clang-tidy, Windows build"
# The compile commands name the cross compiler, whose target clang is told;
# clang's MinGW driver finds the cross headers of C but not the C++ library's
# under Debian's folder name for the win32 threading model, so those come
# from the cross compiler's own search list.
cross_compiler=$(python3 -c '
import json, shlex, sys
unit = next(u for u in json.load(sys.stdin) if u["file"].endswith("/host/windows/main.cpp"))
print(unit["arguments"][0] if "arguments" in unit else shlex.split(unit["command"])[0])' \
    <build/tidy-windows/compile_commands.json)
cross_args=(--extra-arg=--target=i686-w64-mingw32)
while read -r folder; do
    cross_args+=("--extra-arg=-isystem$folder")
done < <(echo | "$cross_compiler" -x c++ -E -v - 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list./{s/^ \(.*\/c++.*\)$/\1/p}')
own_sources posix | xargs -P 8 -n 1 clang-tidy -p build/tidy-windows --quiet "${cross_args[@]}"
echo "style checks passed"
