#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Screenshots of both windows from the real program, for the README, in Japanese and in English: the main window
# with a log written by qzkey logging in and keying, and the USB-IO window with the simulated board chosen. Runs
# under a virtual X server (Xvfb), clicks the "ＵＳＢ" (USB) button with xdotool and saves docs/main-window.png,
# docs/usb-io-window.png, docs/main-window-en.png and docs/usb-io-window-en.png.
# Installs what is missing (xvfb, x11-utils, xdotool, imagemagick) with apt-get.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs}"

"$root/scripts/deps.sh" build screenshots
# The build of scripts/run.sh.
build="$root/build-dev"
(cd "$root" && cmake --preset dev >/dev/null)
(cd "$root" && cmake --build --preset dev --parallel "$(nproc)" --target QzControlServer qzkey qz-wait-ready >/dev/null)
qz_wait_ready="$build/bench/qz-wait-ready"

work="$(mktemp -d)"
ready_dir="$work"
# shellcheck source=scripts/ready.sh
source "$root/scripts/ready.sh"
xvfb_pid=""
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1400x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# One run of the program in `language`, its windows saved with `suffix` after their names.
shoot() {
    local language="$1" suffix="$2"
    local port=$((40000 + RANDOM % 20000))
    rm -f "$work"/*.ini "$work/server.out"
    printf '[Form]\nLeft=700\nTop=20\n[CurrentDevice]\nCurrentDevice=Simulated USB-IO Device VID=1352 PID=0120\n' \
        >"$work/USB_IO.ini"
    printf '[SERVER]\nLeft=20\nTop=20\nPort=%s\nID=JR1ZZZ-7\n[TxTimeOut]\nTime(S)=5\n' "$port" >"$work/QzControlServer.ini"
    ready_start "server-$language" "$work/server.out" -- \
        env -C "$work" ./QzControlServer --simulate-board --language "$language"
    server_pid=$ready_pid
    ready_wait "server-$language" 60

    # A log as an operator would see it: a wrong ID, then a client that logs in, keys and sends Morse code.
    local qzkey=("$build/src/qzkey/qzkey" --protocol 1 --port "$port" 127.0.0.1)
    QZ_ID=wrong-id "${qzkey[@]}" login || true
    QZ_ID=JR1ZZZ-7 "${qzkey[@]}" key --down 300
    QZ_ID=JR1ZZZ-7 "${qzkey[@]}" morse "CQ" --wpm 30
    QZ_ID=JR1ZZZ-7 "${qzkey[@]}" byte 0x80

    local main_window usb_window
    main_window="$(xdotool search --sync --name "QZ REMOTE SERVER")"
    sleep 1
    import -window "$main_window" "$out/main-window$suffix.png"

    # The "ＵＳＢ" (USB) button (62, 377, 150 × 52) opens the USB-IO window.
    xdotool mousemove --window "$main_window" 137 403 click 1
    usb_window="$(xdotool search --sync --onlyvisible --name "USB-IO")"
    sleep 1
    import -window "$usb_window" "$out/usb-io-window$suffix.png"

    kill -TERM "$server_pid" && wait "$server_pid" || true
    server_pid=""
    echo "Saved $out/main-window$suffix.png and $out/usb-io-window$suffix.png"
}

cp "$build/src/app/QzControlServer" "$work/"
shoot ja ""
shoot en "-en"
