#!/usr/bin/env bash
# Keying timing as operators feel it: qzkey sends Morse code at 40 words per minute (dit 30 ms) over loopback to
# the program, whose board is emulated by hidemu with the real hidapi and kernel write path; hidemu time-stamps
# every report the board takes. Prints the error of each key edge against the ideal Morse timing, at the board
# and at qzkey's send, and the program's share. Needs root and /dev/fuse (for hidemu) and libfuse3-dev.
#
#   bash bench/morse_bench.sh [TEXT]        # default: PARIS ten times, 280 edges, about 15 s
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BENCH_BUILD_DIR:-$root/build-bench}"
hidemu_src="${QZ_HIDEMU_SOURCE:-$root/../shared/tools/hidemu/hidemu.c}"
text="${1:-PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target QzControlServer qzkey morse_edges >/dev/null
if [ ! -x "$build/hidemu" ] || [ "$hidemu_src" -nt "$build/hidemu" ]; then
    gcc -O2 -o "$build/hidemu" "$hidemu_src" $(pkg-config --cflags --libs fuse3) -lpthread
fi

work="$(mktemp -d)"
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
cp "$build/src/app/QzControlServer" "$work/"
printf '[CurrentDevice]\nCurrentDevice=USB-IO Device VID=1352 PID=0120\n' >"$work/USB_IO.ini"
printf '[SERVER]\nPort=%s\nID=bench-id\n[TxTimeOut]\nTime(S)=5\n' "$port" >"$work/QzControlServer.ini"

"$build/hidemu" --log "$work/board.log" --timeout 300 --device 1352:0120 --product "USB-IO" \
    -- "$work/QzControlServer" -platform offscreen >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
    grep -q "起動しました" "$work/server.out" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "起動しました" "$work/server.out"; then
    cat "$work/server.out" >&2
    echo "the server did not start" >&2
    exit 1
fi

QZ_ID=bench-id "$build/src/qzkey/qzkey" --port "$port" 127.0.0.1 morse "$text" --wpm 40 --send-log "$work/send.log"
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
"$build/bench/morse_edges" "$work/send.log" "$work/board.log"
