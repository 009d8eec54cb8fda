#!/usr/bin/env bash
# Builds bench/writeback.cpp and runs it on each file system at hand: tmpfs
# (/dev/shm), the disk that holds $TMPDIR or /var/tmp, and, as root, an ext4
# image mounted through a loop device in a mount namespace of its own (so the
# mount ends with the run), once with its image on that disk and once in
# memory. The image's file system holds nothing else, so its syncfs writes
# back the module files alone; the disk's is shared with whatever else runs.
#
#     bash bench/writeback.sh [FILES [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh g++ e2fsprogs util-linux

build=build/bench-build
mkdir -p "$build"
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/writeback" bench/writeback.cpp
program=$(realpath "$build/writeback")
disk=${TMPDIR:-/var/tmp}


measure() {  # label, folder; the arguments after them go to the program
    local label=$1 folder=$2
    shift 2
    echo
    echo "### $label ($(df --output=fstype "$folder" | tail -1))"
    echo
    "$program" "$folder" "$@"
}

scratch=$(mktemp -d "$disk/modcollect-writeback-XXXXXX")
memory=$(mktemp -d /dev/shm/modcollect-writeback-XXXXXX)
trap 'rm -rf "$scratch" "$memory"' EXIT

echo "Measured on $(date +%F) on $(nproc) CPUs, Linux $(uname -r); \`bash bench/writeback.sh $*\`"
mkdir "$memory/files" "$scratch/files"
measure "tmpfs" "$memory/files" "$@"
measure "the disk of $disk" "$scratch/files" "$@"

if [ "$(id -u)" -eq 0 ]; then
    for where in "$scratch" "$memory"; do
        truncate -s 2G "$where/ext4.img"
        mkfs.ext4 -q -F "$where/ext4.img"
        mkdir "$where/mnt"
        label="an ext4 image on a loop device, its image on $(df --output=fstype "$where" | tail -1)"
        # The mount and the loop device end with the namespace.
        unshare --mount --propagation private -- sh -c '
            mount -o loop "$1" "$2" && mkdir "$2/files" || exit 1
            shift 2
            "$@"' sh "$where/ext4.img" "$where/mnt" bash -c "$(declare -f measure); program=$program; measure \"\$@\"" \
            sh "$label" "$where/mnt/files" "$@"
        rm -f "$where/ext4.img"
    done
else
    echo
    echo "(not root: no loop-mounted ext4 image)"
fi
