#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Morse keying through internet jitter: qzkey sends "PARIS" ten times at 40 words per minute (280 edges) through
# jitter_relay, which delays each datagram by a seeded random time (uniform 0 to J ms, or a heavy tail), into
#   protocol 1: morse_relay --stamp, the least a protocol-1 server does (a key byte is stamped as it arrives);
#   protocol 2: protocol2_stamp, the protocol-2 session logic whose writer stamps each edge at its due time.
# Prints one table row per protocol and J: the error of each edge at the board against the ideal Morse timing,
# the playout delay taken off (p50, p99, max in microseconds), the edges sent, those unmatched (the board never
# showed them in order: datagrams that overtook one another), and protocol 2's late edges (arrived after their
# due time, written at once).
#
#   bash bench/jitter_bench.sh [--tail] [TEXT]      # about a minute
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BENCH_BUILD_DIR:-$root/build-bench}"
tail_option=""
if [ "${1:-}" = "--tail" ]; then
    tail_option="--tail"
    shift
fi
text="${1:-PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS}"
playout_ms=60

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 2 --target qzkey morse_edges morse_relay jitter_relay protocol2_stamp qz-wait-ready >/dev/null
qzkey="$build/src/qzkey/qzkey"
qz_wait_ready="$build/bench/qz-wait-ready"

work="$(mktemp -d)"
ready_dir="$work"
# shellcheck source=scripts/ready.sh
source "$root/scripts/ready.sh"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

id=bench-id
printf '| protocol | J (ms) | p50 (us) | p99 (us) | max (us) | edges | unmatched | late |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for jitter in 0 20 40; do
    for protocol in 1 2; do
        server_port=$((40000 + RANDOM % 10000))
        relay_port=$((50000 + RANDOM % 10000))
        name="p$protocol-j$jitter"
        if [ "$protocol" = 1 ]; then
            ready_start server "$work/server-$name.out" -- \
                "$build/bench/morse_relay" "$server_port" "$id" --stamp "$work/board-$name.log"
            delay_us=0
            extra=()
        else
            ready_start server "$work/server-$name.out" -- \
                "$build/bench/protocol2_stamp" "$server_port" "$id" "$work/board-$name.log"
            delay_us=$((playout_ms * 1000))
            extra=(--playout "$playout_ms")
        fi
        server_pid=$ready_pid
        pids=("$server_pid")
        ready_start relay "$work/relay-$name.out" -- \
            "$build/bench/jitter_relay" "$relay_port" "$server_port" "$jitter" $tail_option --seed 7
        relay_pid=$ready_pid
        pids+=("$relay_pid")
        ready_wait server 30
        ready_wait relay 30
        QZ_ID="$id" "$qzkey" --protocol "$protocol" "${extra[@]}" --timeout 5000 --port "$relay_port" 127.0.0.1 \
            morse "$text" --wpm 40 --send-log "$work/send-$name.log" >/dev/null 2>"$work/qzkey-$name.err" || {
            cat "$work/qzkey-$name.err" >&2
            exit 1
        }
        kill -TERM "$server_pid" "$relay_pid"
        wait "$server_pid" || true
        wait "$relay_pid" || true
        pids=()
        late="-"
        if [ "$protocol" = 2 ]; then
            late="$(grep -o 'late edges: [0-9]*' "$work/server-$name.out" | tail -1 | grep -o '[0-9]*$' || echo '?')"
        fi
        read -r _ p50 p99 max sent unmatched _ < <("$build/bench/morse_edges" --row "$name" --delay-us "$delay_us" \
            "$work/send-$name.log" "$work/board-$name.log")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$protocol" "$jitter" "$p50" "$p99" "$max" "$sent" \
            "$unmatched" "$late"
    done
done
