#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Fails loudly:
# nothing is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh cmake make g++ libgtest-dev libgmock-dev nlohmann-json3-dev python3

cmake --preset posix
cmake --build --preset posix
ctest --preset posix
