# SPDX-License-Identifier: MIT
# Readiness of the servers a script starts: the program, or a benchmark's own small server, each says READY=1 on
# its notify socket once it listens, and the script waits for that rather than for a log text. Sourced; needs
# `qz_wait_ready` (the built bench/qz-wait-ready) and `ready_dir` (a folder of the script's own) set.
#
#   ready_start NAME OUT -- COMMAND [ARG...]   starts COMMAND in the background, its output to OUT; sets ready_pid
#                                              (stop it with kill -TERM and wait, as the command itself)
#   ready_wait NAME [SECONDS]                  waits until NAME is ready (default 60 s); fails, showing OUT, when
#                                              it ended first or the time ran out

declare -A ready_fds=() ready_outs=()
ready_pid=""

ready_start() {
    local name="$1" out="$2" fifo="$ready_dir/ready-$1" fd
    shift 3
    rm -f "$fifo"
    mkfifo "$fifo"
    # Opened for reading and writing, so that neither end ever blocks on opening it.
    exec {fd}<>"$fifo"
    ready_fds[$name]=$fd
    ready_outs[$name]=$out
    "$qz_wait_ready" --ready "$fifo" -- "$@" >"$out" 2>&1 &
    ready_pid=$!
}

ready_wait() {
    local name="$1" seconds="${2:-60}" state="" fd="${ready_fds[$1]}"
    read -r -t "$seconds" -u "$fd" state || true
    exec {fd}<&-
    unset "ready_fds[$name]"
    if [ "$state" != READY=1 ]; then
        cat "${ready_outs[$name]}" >&2
        echo "$name did not start (${state:-no answer in $seconds s})" >&2
        return 1
    fi
}
