#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows build's tests (build-windows, from the windows preset) under wine:
#   scripts/test-windows.sh [CTEST ARGUMENTS...]
# wine gets a prefix of its own, set up once to behave as Windows 10, and a virtual X display: the programs make
# hidden windows for the session's and the devices' messages, which wine cannot make without a display.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/qzremote/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No offers to install wine's .NET and browser components.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.qz-win10" ]; then
    mkdir -p "$WINEPREFIX"
    xvfb-run -a wineboot --init
    xvfb-run -a winecfg /v win10
    wineserver -w
    touch "$WINEPREFIX/.qz-win10"
fi
status=0
# One test at a time: the end-to-end test, run beside the window tests in one wine, once waited past its time-out.
xvfb-run -a ctest --preset windows "$@" || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
