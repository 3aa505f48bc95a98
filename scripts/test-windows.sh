#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows build's tests (build-windows, from the windows preset) under wine:
#   scripts/test-windows.sh [CTEST ARGUMENTS...]
# wine gets a prefix of its own, set up once to behave as Windows 10, and a virtual X display: the programs make
# hidden windows for the session's and the devices' messages, which wine cannot make without a display. The tests
# themselves draw with Qt's offscreen platform, as on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/qzremote/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No offers to install wine's .NET and browser components.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" != --in-display ]; then
    if [ ! -f "$WINEPREFIX/.qz-win10" ]; then
        mkdir -p "$WINEPREFIX"
        xvfb-run -a wineboot --init
        xvfb-run -a winecfg /v win10
        wineserver -w
        touch "$WINEPREFIX/.qz-win10"
    fi
    exec xvfb-run -a bash "$0" --in-display "$@"
fi
shift

# One wineserver, with wine's own services started once, for all the tests: started anew for each test they cost
# seconds a test. It ends with the run, also when the run is cut off, and is gone before the script ends, so that a
# run right after does not meet it on its way out.
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null || true' EXIT
wineserver -p
wineboot
# As on Linux, twice as many tests at once as there are processors: most of them wait on sockets and timers.
ctest --preset windows --parallel "$((2 * $(nproc)))" "$@"
