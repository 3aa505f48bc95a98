#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs and the tests for 64-bit ARM on this amd64 Debian 12 machine, packages them as an arm64
# .deb in build-arm64/, and runs the tests under qemu-user. Installs what is missing (the arm64 architecture,
# crossbuild-essential-arm64, the arm64 Qt, hidapi and libudev, qemu-user-static from bookworm-backports) and
# registers qemu with binfmt_misc, so that a test can start an arm64 child program. Needs root (or sudo).
# Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/deps.sh build cross-arm64
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
# qemu 10 ships its binfmt entry for systemd-binfmt; where that has not run (a container, a machine without
# systemd), the entry is registered by hand.
conf=/usr/lib/binfmt.d/qemu-aarch64.conf
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && [ -f "$conf" ]; then
    $sudo sh -c "cat $conf >/proc/sys/fs/binfmt_misc/register"
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
    echo "qemu-aarch64 is not registered with binfmt_misc: tests that start a program would fail" >&2
    exit 1
fi

cmake --preset arm64 >/dev/null
cmake --build --preset arm64 --parallel "$(nproc)"
(cd build-arm64 && rm -f ./*.deb && cpack -G DEB)
dpkg-deb -f build-arm64/*.deb Package Version Architecture Depends
ctest --preset arm64 --parallel "$(nproc)" "$@"
