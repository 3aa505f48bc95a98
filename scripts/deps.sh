#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a task needs, only those that are missing, with at most one apt-get update:
#   scripts/deps.sh [GROUP|PACKAGE...]     (no argument: build)
# Groups: build (compile and test), clang (the sanitizer and fuzz builds), package (build and check the Debian
# package), format (the format check), screenshots (a virtual X server and its tools), cross-arm64 (the arm64
# cross build and qemu to run its tests; adds the arm64 architecture and bookworm-backports where missing), windows
# (the MinGW-w64 cross compilers, wine to run the tests, NSIS for the installer, and what unpacks Debian sources).
# Any other word is taken as a package name.
set -euo pipefail

group_packages() {
    case "$1" in
    build)
        echo build-essential cmake pkg-config git ccache lld \
            qt6-base-dev qt6-base-dev-tools libgl-dev \
            libhidapi-dev libudev-dev libsystemd-dev libsodium-dev \
            qt6-l10n-tools qt6-tools-dev qt6-translations-l10n \
            libfuse3-dev fuse3 \
            fonts-noto-cjk fonts-dejavu-core ;;
    # The version the presets name: another clang would build a different sanitizer runtime.
    clang) echo clang-14 libclang-rt-14-dev ;;
    package) echo desktop-file-utils appstream systemd lintian ;;
    format) echo clang-format-14 ;;
    screenshots) echo xvfb x11-utils xdotool imagemagick ;;
    cross-arm64)
        echo crossbuild-essential-arm64 qt6-base-dev:arm64 qt6-base-dev-tools libgl-dev:arm64 \
            libhidapi-dev:arm64 libudev-dev:arm64 libsystemd-dev:arm64 libsodium-dev:arm64 ;;
    windows) echo g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 wine wine64 nsis dpkg-dev ninja-build zip \
        autoconf automake libtool xvfb xauth ;;
    *) echo "$1" ;;
    esac
}

[ $# -gt 0 ] || set -- build
wanted=()
for word in "$@"; do
    # shellcheck disable=SC2207
    wanted+=($(group_packages "$word"))
done

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [[ " $* " == *" cross-arm64 "* ]]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
        missing+=(crossbuild-essential-arm64)
    fi
    # bookworm's qemu 7.2 refuses the clone flags QProcess uses; the tests need qemu 10 from backports.
    qemu="$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || true)"
    if [ -z "$qemu" ] || dpkg --compare-versions "$qemu" lt 1:10; then
        if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
            echo "deb http://deb.debian.org/debian bookworm-backports main" |
                $sudo tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
        fi
        missing+=(qemu-user-static/bookworm-backports)
    fi
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
