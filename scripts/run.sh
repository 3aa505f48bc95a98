#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the server (the dev preset, in build-dev/) and runs it. Arguments go to the
# server, for example --simulate-board to try it without a USB-IO board.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/deps.sh build
cmake --preset dev >/dev/null
cmake --build --preset dev --parallel "$(nproc)" --target QzControlServer
exec build-dev/src/app/QzControlServer "$@"
