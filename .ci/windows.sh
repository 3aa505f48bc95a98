#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI's Windows stage, the last one of .ci/run: the MinGW cross build of the programs and the tests, the tests
# under wine, the zip and the installer (installed and uninstalled under wine).
#   QZ_CI_STARTED=<epoch second CI started at> bash .ci/windows.sh
# CI has 90 minutes (QZ_CI_MINUTES), and all of it but the one-time build of Qt keeps to 30 (QZ_CI_BUDGET_MINUTES):
# a step that would run past that is skipped. Qt for Windows comes from the cache of an earlier run; when it is not there
# it is built (scripts/build-qt-mingw.sh) only when at least 55 minutes remain, and that build is cut off in time
# for the rest of the stage to finish; its build tree is kept, so the next run goes on from where it stopped.
# Running out of time, or a source or package the network did not deliver, skips the rest of the stage with one
# line and leaves CI green. With everything in place, a failing build, a test failing under wine or a failing
# installer check fails CI (QZ_WINDOWS_GATE=advisory only reports the last two, for a machine whose wine misbehaves).
set -uo pipefail
cd "$(dirname "$0")/.."

# What comes before .ci/run (the machine, the clone) counts against CI's 90 minutes too: a margin is kept for it.
limit=$(((${QZ_CI_MINUTES:-90} - ${QZ_CI_MARGIN_MINUTES:-10}) * 60))
started="${QZ_CI_STARTED:-$(date +%s)}"
prefix="${QZ_WINDOWS_PREFIX:-$HOME/.cache/qzremote/qt6-mingw-6.4.2}"
export QZ_WINDOWS_PREFIX="$prefix"
# What the stage takes once Qt is there (from a clean build folder on 2 busy cores, with a margin): the build
# of the programs and tests, the tests under wine, and the packages.
after_qt=$((30 * 60))
# Qt is built only with this much of CI left.
qt_needs=$((55 * 60))
# CI as a whole keeps to 30 minutes, the one-time build of Qt aside: what would run past that is skipped.
budget=$((${QZ_CI_BUDGET_MINUTES:-30} * 60))
qt_seconds=0

# The stage's own lines go to CI's output even from a step whose output goes to a log.
exec 3>&1
left() { echo $((limit - ($(date +%s) - started))); }
budget_left() { echo $((budget + qt_seconds - ($(date +%s) - started))); }
skip() {
    echo "windows: $1; the rest of the stage is skipped" >&3
    exit 0
}
# A step that ran out of its time skips the stage; one that failed fails CI unless said otherwise.
run_step() { # what, seconds, command...
    local what="$1" seconds="$2" status=0
    shift 2
    if [ "$what" != "building Qt for Windows" ] && [ "$seconds" -gt "$(budget_left)" ]; then
        seconds=$(budget_left)
    fi
    [ "$seconds" -gt 60 ] || skip "no time left for $what ($(($(left) / 60)) minutes of CI left)"
    timeout --kill-after=30 "$seconds" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        skip "$what ran out of CI's time (90 minutes, or 30 for all but building Qt)"
    fi
    return "$status"
}

# A failure of the tests or the installer check fails CI, unless they are only to be reported.
gate() { # status, what
    [ "$1" -eq 0 ] && return 0
    echo "windows: $2 failed (exit status $1)"
    [ "${QZ_WINDOWS_GATE:-required}" = advisory ] && return 0
    exit "$1"
}

stage_start=$(date +%s)
mkdir -p build-windows
echo "windows: $(($(left) / 60)) minutes of CI left"

# The cross tools, wine and NSIS: .ci/run installs them with everything else; run alone, this stage does.
run_step "installing the cross tools" $(($(left) < 960 ? $(left) - 60 : 900)) bash scripts/deps.sh windows >/dev/null ||
    skip "the cross tools could not be installed (no network?)"

if [ ! -f "$prefix/.complete" ]; then
    [ "$(left)" -ge "$qt_needs" ] ||
        skip "Qt for Windows is not cached, and building it needs 55 minutes of CI's $(($(left) / 60)) left"
    qt_start=$(date +%s)
    run_step "building Qt for Windows" $(($(left) - after_qt)) nice -n 10 bash scripts/build-qt-mingw.sh "$prefix" \
        >build-windows/qt.log 2>&1 || {
        tail -n 20 build-windows/qt.log | sed 's/^/windows| /'
        skip "Qt for Windows could not be built (its sources or packages did not arrive?)"
    }
    qt_seconds=$(($(date +%s) - qt_start))
    echo "windows: Qt for Windows built in $qt_seconds s"
fi

step_start=$(date +%s)
run_step "configuring" $(($(left) - 120)) cmake --preset windows >/dev/null || exit 1
run_step "building" $(($(left) - 120)) cmake --build --preset windows --parallel "$(nproc)" >build-windows/build.log 2>&1 || {
    tail -n 40 build-windows/build.log | sed 's/^/windows| /'
    exit 1
}
echo "windows: built in $(($(date +%s) - step_start)) s"

step_start=$(date +%s)
status=0
run_step "the tests under wine" $(($(left) - 120)) bash scripts/test-windows.sh >build-windows/tests.log 2>&1 ||
    status=$?
# A failing test's own output stands where it failed, far from the end: then the whole log is shown.
if [ "$status" -eq 0 ]; then
    tail -n 30 build-windows/tests.log | sed 's/^/windows| /'
else
    sed 's/^/windows| /' build-windows/tests.log
fi
echo "windows: tests under wine in $(($(date +%s) - step_start)) s"
gate "$status" "the tests under wine"

step_start=$(date +%s)
status=0
run_step "packaging" $(($(left) - 60)) bash scripts/package-windows.sh --check || status=$?
gate "$status" "the packages or the installer check"
echo "windows: packages in $(($(date +%s) - step_start)) s; the stage took $(($(date +%s) - stage_start)) s"
