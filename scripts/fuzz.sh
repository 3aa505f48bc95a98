#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers, and runs each
# for a bounded time from seeds made of the test fixtures. A crash, a sanitizer report or a broken invariant
# fails the run and leaves the input in <build>/fuzz-findings/. Argument: seconds per target (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_BUILD_TESTS=OFF \
    -DQZ_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --parallel "$(nproc)" --target fuzzers

data="$root/tests/data"
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_reportdescriptor,fuzz_udevfilter,fuzz_ini,fuzz_keying} "$build/fuzz-findings"
cp "$data"/hid/*.bin "$seeds/fuzz_reportdescriptor/"
cp "$data"/hid/udev-monitor.txt "$seeds/fuzz_udevfilter/"
# The edit comes first: three lengths, then section, key and value.
for f in "$data"/util/*.ini; do
    { printf '\x04\x03\x02FormTop42'; cat "$f"; } >"$seeds/fuzz_ini/$(basename "$f")"
done
printf '\x06\x04\x05SERVERPort50004[SERVER]\nPort=1\n' >"$seeds/fuzz_ini/server.ini"
# A key beginning with a byte-order mark (the first of the two is dropped on decoding the input): refused.
printf '\x01\x07\x01S\xef\xbb\xbf\xef\xbb\xbfKv[S]\n' >"$seeds/fuzz_ini/bom-key.ini"
# Keying: login, key down and repeats, the time-out, key up; a session ended and one taken over while keyed.
printf '\x00\x20\x40\x01\x40\x01\x40\x01\x60\x40\x01\x40\x00' >"$seeds/fuzz_keying/timeout.bin"
printf '\x00\x20\x40\x01\x02xy\x40\x01\x20\x40\x00' >"$seeds/fuzz_keying/session-ended.bin"
printf '\x00\x20\x40\x81\x30\x50\x01\x40\x00\x81\x28\x48\x01' >"$seeds/fuzz_keying/session-moved.bin"

status=0
for target in fuzz_reportdescriptor fuzz_udevfilter fuzz_ini fuzz_keying; do
    corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    echo "== $target: ${seconds} s"
    # The progress lines run to thousands; they are kept in a file and shown only with a finding.
    log="$build/fuzz-findings/$target.log"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz-findings/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "== $target: FINDING (input in $build/fuzz-findings/)"
        status=1
    else
        tail -n 1 "$log"
    fi
done
exit $status
