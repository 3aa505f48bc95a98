#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers, and runs each
# for a bounded time from seeds made of the test fixtures. A crash, a sanitizer report or a broken invariant
# fails the run and leaves the input in <build>/fuzz-findings/. Argument: seconds per target (default 60).
# The fuzz preset builds them in build-fuzz/; QZ_FUZZ_PRESET=asan takes them from the sanitizer build of the
# tests instead, which holds them too (CI does, so that one compile serves both).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${QZ_FUZZ_PRESET:-fuzz}"
build="$root/build-$preset"
seconds="${1:-60}"
cd "$root"

scripts/deps.sh build clang
cmake --preset "$preset" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzzers

data="$root/tests/data"
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_reportdescriptor,fuzz_udevfilter,fuzz_ini,fuzz_keying,fuzz_protocol2} "$build/fuzz-findings"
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
# Protocol 2: a hello (96 bytes), a proof with a made-up cookie and MAC (91), a key datagram (45), a minute on,
# a poll (37).
{
    printf '\x60\xff\x51\x5a\x02\x01'; head -c 16 /dev/zero; printf '\xff\xff'; head -c 73 /dev/zero
    printf '\x5b\xff\x51\x5a\x02\x03\x00\x00\x00\x01'; head -c 82 /dev/zero
    printf '\x2d\xff\x51\x5a\x02\x10\x00\x00\x00\x01'; head -c 7 /dev/zero
    printf '\x01\x00\x00\x03\xe8\x01\x00\x00\x03\xe8\x01\x00\xc8'; head -c 16 /dev/zero
    printf '\x7f\x25\xff\x51\x5a\x02\x11\x00\x00\x00\x01'; head -c 7 /dev/zero; printf '\x01'; head -c 20 /dev/zero
} >"$seeds/fuzz_protocol2/login-and-key.bin"

# Each target runs on a processor of its own, as many at once as there are processors; QZ_FUZZ_JOBS=all runs
# every target at once (CI does, beside the soak), QZ_FUZZ_JOBS=N that many.
jobs="${QZ_FUZZ_JOBS:-$(nproc)}"
[ "$jobs" = all ] && jobs=1000
fuzz_one() {
    local target="$1" corpus="$build/fuzz-corpus/$1" log="$build/fuzz-findings/$1.log"
    mkdir -p "$corpus"
    # The progress lines run to thousands; they are kept in a file and shown only with a finding.
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz-findings/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "== $target: FINDING (input in $build/fuzz-findings/)"
        return 1
    fi
    echo "== $target, ${seconds} s: $(tail -n 1 "$log")"
}

status=0
running=0
for target in fuzz_reportdescriptor fuzz_udevfilter fuzz_ini fuzz_keying fuzz_protocol2; do
    if [ $running -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
