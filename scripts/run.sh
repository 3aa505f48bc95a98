#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the server and runs it. Arguments go to the server,
# for example --simulate-board to try it without a USB-IO board.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_RUN_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target QzControlServer
exec "$build/src/app/QzControlServer" "$@"
