#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the build
# configurations checked for warnings, the native build, then modcollect.exe
# cross-built for Windows and run under Wine, and its package built twice.
# Fails loudly: nothing is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

# Wine runs the 32-bit exe, so Debian must offer i386 packages.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    # wine32 is then missing too, so the package lists are fetched afresh below.
    if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
fi
bash scripts/install-prerequisites.sh cmake make g++ libgtest-dev libgmock-dev nlohmann-json3-dev python3 \
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32 git nsis xvfb osslsigncode openssl

# No file that a test or a fault of the tool writes may grow without end and
# fill the disk: 1 GiB a file is four times the stress run's largest module.
# The soft limit alone, so that a test of files past 4 GiB can raise it for
# itself (sparse, they take no room); the tool never raises it.
ulimit -S -f $(( 1 << 20 ))

echo "== style"
bash scripts/check-style.sh

echo "== every configuration builds without a warning"
bash scripts/check-builds.sh

echo "== native build"
cmake --preset posix
cmake --build --preset posix
ctest --preset posix

echo "== modcollect.exe under Wine"
cmake --preset windows
cmake --build --preset windows
ctest --preset windows

echo "== the Windows package: two builds of one commit, byte for byte"
bash scripts/check-reproducible.sh

echo "== hardening: sanitizers, fuzzing, model check, stress"
bash scripts/test-hardening.sh

echo "== all tests passed in $(( $(date +%s) - started )) s"
