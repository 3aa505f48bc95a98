#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds with warnings and the address and undefined-behaviour sanitizers (clang 14,
# the asan preset, in build-asan/), and runs every test through CTest, as many at once as there are
# processors twice over. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/deps.sh build clang
cmake --preset asan
cmake --build --preset asan --parallel "$(nproc)"
# Most tests wait on sockets and timers rather than compute: twice as many at once as there are processors.
ctest --preset asan --parallel "$((2 * $(nproc)))" "$@"
