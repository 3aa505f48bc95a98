#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keying timing as operators feel it: qzkey sends Morse code at 40 words per minute (dit 30 ms) over loopback to
# the program, and the board time-stamps every write on the monotonic clock qzkey's send log uses. Prints the
# error of each key edge against the ideal Morse timing, at the board and at qzkey's send, and the program's
# share (board minus send), in two set-ups, each next to a bare relay (morse_relay: a blocking receive and a
# write, nothing else) in the program's place, so that what any server pays here shows apart from the program:
#   1. the board emulated by hidemu behind the real hidapi and kernel write path (the write wakes hidemu's thread);
#   2. the board time-stamping inside the server process (keying_bench --morse; the relay stamps on receipt).
# Needs root and /dev/fuse (for hidemu, tests/support/hidemu) and libfuse3-dev.
#
#   bash bench/morse_bench.sh [TEXT]        # default: PARIS ten times, 280 edges, about 15 s a run, four runs
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BENCH_BUILD_DIR:-$root/build-bench}"
text="${1:-PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS}"

if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ]; then
    echo "morse_bench: not run: hidemu needs root and /dev/fuse" >&2
    exit 1
fi
# Earlier versions of this script left hidemu as a file where its build folder now goes.
if [ -f "$build/hidemu" ]; then rm -f "$build/hidemu"; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" \
    --target QzControlServer qzkey morse_edges morse_relay keying_bench hidemu qz-wait-ready >/dev/null
qzkey="$build/src/qzkey/qzkey"
hidemu="$build/hidemu/hidemu"
qz_wait_ready="$build/bench/qz-wait-ready"

work="$(mktemp -d)"
ready_dir="$work"
# shellcheck source=scripts/ready.sh
source "$root/scripts/ready.sh"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

port=$((40000 + RANDOM % 20000))
id=bench-id
cp "$build/src/app/QzControlServer" "$work/"
printf '[CurrentDevice]\nCurrentDevice=USB-IO Device VID=1352 PID=0120\n' >"$work/USB_IO.ini"
printf '[SERVER]\nPort=%s\nID=%s\n[TxTimeOut]\nTime(S)=5\n' "$port" "$id" >"$work/QzControlServer.ini"

# Starts the server given as arguments in the background (under hidemu when the first is "hidemu", its board log
# then board-NAME.log), sends the Morse text into it and stops it; qzkey's send log is send-NAME.log.
run_morse() {
    local name="$1"
    shift
    if [ "$1" = hidemu ]; then
        shift
        set -- "$hidemu" --log "$work/board-$name.log" --timeout 300 --device 1352:0120 --product "USB-IO" -- "$@"
    fi
    ready_start "$name" "$work/server.out" -- "$@"
    server_pid=$ready_pid
    ready_wait "$name" 60
    QZ_ID="$id" "$qzkey" --protocol 1 --port "$port" 127.0.0.1 morse "$text" --wpm 40 --send-log "$work/send-$name.log" >/dev/null
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=""
}

run_morse program hidemu "$work/QzControlServer" -platform offscreen --language ja
run_morse relay hidemu "$build/bench/morse_relay" "$port" "$id" 1352:0120
echo "1. Board emulated by hidemu (real hidapi and kernel write path):"
"$build/bench/morse_edges" "$work/send-program.log" "$work/board-program.log" \
    "$work/send-relay.log" "$work/board-relay.log"

QT_QPA_PLATFORM=offscreen "$build/bench/keying_bench" --morse "$qzkey" "$work/send-inprocess.log" \
    "$work/board-inprocess.log" "$text" 2>/dev/null
run_morse stamping "$build/bench/morse_relay" "$port" "$id" --stamp "$work/board-stamping.log"
echo
echo "2. Board time-stamping inside the server process (no emulator hop):"
"$build/bench/morse_edges" "$work/send-inprocess.log" "$work/board-inprocess.log" \
    "$work/send-stamping.log" "$work/board-stamping.log"
