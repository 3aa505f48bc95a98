#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Morse keying through internet jitter: qzkey sends "PARIS" ten times at 40 words per minute (280 edges) through
# jitter_relay, which delays each datagram by a seeded random time (uniform 0 to J ms, or a heavy tail), into the
# program itself (keying_bench --morse: TProgram with its keying thread, and a board below the HID layer that
# time-stamps each write), protocol 1 and protocol 2 at J = 0, 20 and 40 ms. Beside each program row, unless
# --program-only, the same run into a stand-in that does the least a server of that protocol must, so that the
# machine's share of a tail shows apart from the program's:
#   protocol 1: morse_relay --stamp (a key byte is stamped as it arrives);
#   protocol 2: protocol2_stamp (the protocol-2 library's session logic, its writer stamping each edge when due).
# Prints one table row per server, protocol and J: the error of each edge at the board against the ideal Morse
# timing, the playout delay taken off (p50, p99, max in microseconds), the edges sent, those unmatched (the board
# never showed them in order: datagrams that overtook one another), and protocol 2's late edges (arrived after
# their due time, written at once), as the server's last status told qzkey.
#
# With --realtime, qzkey, the relay and the stand-ins run at SCHED_FIFO (root, or the right to it), as the
# program's keying thread and edge writer do where allowed: the machine's other work then cannot hold a datagram
# back on its way, and what remains of a tail is the servers' own.
#
#   bash bench/jitter_bench.sh [--tail] [--program-only] [--realtime] [TEXT]   # about four minutes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BENCH_BUILD_DIR:-$root/build-bench}"
tail_option=""
stand_ins=1
rt=()
client_rt=()
while [ $# -gt 0 ]; do
    case "$1" in
    --tail) tail_option="--tail" ;;
    --program-only) stand_ins=0 ;;
    --realtime)
        rt=(chrt -f 1)
        client_rt=(--client-realtime)
        ;;
    *) break ;;
    esac
    shift
done
text="${1:-PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS}"
playout_ms=60

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 2 \
    --target keying_bench qzkey morse_edges morse_relay jitter_relay protocol2_stamp qz-wait-ready >/dev/null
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

# A port nobody listens on, as far as one can tell before taking it.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        if ! ss -Hlun "sport = :$port" 2>/dev/null | grep -q .; then
            echo "$port"
            return
        fi
    done
    echo "$port"
}

# The late edges qzkey was told of (it says nothing when there were none).
late_edges() {
    grep -o 'qzkey: [0-9]* key edges came later' "$1" | tail -1 | grep -o '[0-9]\+' || echo 0
}

stop_all() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

id=bench-id
printf '| server | protocol | J (ms) | p50 (us) | p99 (us) | max (us) | edges | unmatched | late |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for jitter in 0 20 40; do
    for protocol in 1 2; do
        servers=(program)
        if [ "$stand_ins" = 1 ]; then servers+=(stand-in); fi
        for server in "${servers[@]}"; do
            server_port="$(free_port)"
            relay_port="$(free_port)"
            name="$server-p$protocol-j$jitter"
            playout=()
            delay_us=0
            if [ "$protocol" = 2 ]; then
                playout=(--playout "$playout_ms")
                delay_us=$((playout_ms * 1000))
            fi
            ready_start relay "$work/relay-$name.out" -- \
                "${rt[@]}" "$build/bench/jitter_relay" "$relay_port" "$server_port" "$jitter" $tail_option --seed 7
            pids=("$ready_pid")
            ready_wait relay 30
            if [ "$server" = program ]; then
                QT_QPA_PLATFORM=offscreen "$build/bench/keying_bench" --morse "$qzkey" "$work/send-$name.log" \
                    "$work/board-$name.log" "$text" --protocol "$protocol" "${playout[@]}" \
                    --server-port "$server_port" --client-port "$relay_port" "${client_rt[@]}" >/dev/null \
                    2>"$work/qzkey-$name.err" || {
                    cat "$work/qzkey-$name.err" >&2
                    exit 1
                }
            else
                if [ "$protocol" = 1 ]; then
                    ready_start server "$work/server-$name.out" -- \
                        "${rt[@]}" "$build/bench/morse_relay" "$server_port" "$id" --stamp "$work/board-$name.log"
                else
                    ready_start server "$work/server-$name.out" -- \
                        "${rt[@]}" "$build/bench/protocol2_stamp" "$server_port" "$id" "$work/board-$name.log"
                fi
                pids+=("$ready_pid")
                ready_wait server 30
                QZ_ID="$id" "${rt[@]}" "$qzkey" --protocol "$protocol" "${playout[@]}" --timeout 5000 --port "$relay_port" \
                    127.0.0.1 morse "$text" --wpm 40 --send-log "$work/send-$name.log" >/dev/null \
                    2>"$work/qzkey-$name.err" || {
                    cat "$work/qzkey-$name.err" >&2
                    exit 1
                }
            fi
            # The stand-ins save their boards' writes as they end.
            stop_all
            late="-"
            if [ "$protocol" = 2 ]; then
                late="$(late_edges "$work/qzkey-$name.err")"
            fi
            read -r _ p50 p99 max sent unmatched _ < <("$build/bench/morse_edges" --row "$name" \
                --delay-us "$delay_us" "$work/send-$name.log" "$work/board-$name.log")
            printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$server" "$protocol" "$jitter" "$p50" "$p99" \
                "$max" "$sent" "$unmatched" "$late"
        done
    done
done
