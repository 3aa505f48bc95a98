#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds what the Windows build links against, from Debian 12's own sources, with the MinGW-w64 cross compiler:
# hidapi (its Windows backend), libsodium and Qt 6.4.2 (Core, Gui, Widgets, Network, Test and the platform plugins,
# shared), all installed into one folder:
#   scripts/build-qt-mingw.sh [PREFIX]      (default: ~/.cache/qzremote/qt6-mingw-6.4.2)
# Each part leaves a stamp when complete, so a second run does nothing. Qt takes 35 to 40 minutes on 2 cores.
# QZ_BUILD_JOBS (default 2) sets the parallel jobs; the sources and build trees go to PREFIX.work, removed after.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-${QZ_WINDOWS_PREFIX:-$HOME/.cache/qzremote/qt6-mingw-6.4.2}}"
jobs="${QZ_BUILD_JOBS:-2}"
work="$prefix.work"
stamp="$prefix/.complete"
toolchain="$here/cmake/x86_64-w64-mingw32.cmake"

if [ -f "$stamp" ]; then
    echo "Windows libraries already complete in $prefix"
    exit 0
fi

bash "$here/scripts/deps.sh" windows
mkdir -p "$prefix" "$work"

# apt-get source needs a deb-src entry for bookworm.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # apt refuses two entries for one archive with different keyrings: take the one the binary entry names.
    keyring="$(grep -rhs -m1 '^Signed-By:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' || true)"
    opts=""
    [ -n "$keyring" ] && opts="[signed-by=$keyring] "
    echo "deb-src ${opts}http://deb.debian.org/debian bookworm main" |
        $sudo tee /etc/apt/sources.list.d/qzremote-sources.list >/dev/null
    $sudo apt-get update
fi

fetch_source() { # package, folder name glob
    if ! compgen -G "$work/$2" >/dev/null; then
        (cd "$work" && apt-get source --download-only "$1" >/dev/null && dpkg-source -x --no-check ./"$1"_*.dsc >/dev/null)
    fi
    compgen -G "$work/$2" | head -n 1
}

cross_cc=x86_64-w64-mingw32-gcc-posix

if [ ! -f "$prefix/.hidapi" ]; then
    echo "== hidapi"
    src="$(fetch_source hidapi 'hidapi-0.*')"
    mkdir -p "$prefix/include/hidapi" "$prefix/lib/pkgconfig" "$prefix/bin"
    $cross_cc -O2 -shared -I"$src/hidapi" "$src/windows/hid.c" -o "$prefix/bin/libhidapi-0.dll" \
        -Wl,--out-implib,"$prefix/lib/libhidapi.dll.a" -lsetupapi -lcfgmgr32
    cp "$src/hidapi/hidapi.h" "$src"/windows/hidapi_winapi.h "$prefix/include/hidapi/" 2>/dev/null ||
        cp "$src/hidapi/hidapi.h" "$prefix/include/hidapi/"
    cat >"$prefix/lib/pkgconfig/hidapi.pc" <<PC
prefix=$prefix
Name: hidapi
Description: USB HID access, Windows backend
Version: 0.13.1
Cflags: -I\${prefix}/include/hidapi
Libs: -L\${prefix}/lib -lhidapi
PC
    touch "$prefix/.hidapi"
fi

if [ ! -f "$prefix/.sodium" ]; then
    echo "== libsodium"
    src="$(fetch_source libsodium 'libsodium-1.*')"
    rm -rf "$work/sodium-build" && mkdir -p "$work/sodium-build"
    # The Debian tarball is the repository's, without a generated configure.
    [ -x "$src/configure" ] || (cd "$src" && ./autogen.sh -s >/dev/null 2>&1 || autoreconf -fi >/dev/null)
    (cd "$work/sodium-build" &&
        "$src/configure" --host=x86_64-w64-mingw32 CC=$cross_cc --prefix="$prefix" --disable-static \
            --enable-shared --disable-dependency-tracking >/dev/null &&
        make -j"$jobs" >/dev/null && make install >/dev/null)
    touch "$prefix/.sodium"
fi

if [ ! -f "$prefix/.qt" ]; then
    echo "== Qt"
    src="$(fetch_source qt6-base 'qt6-base-6.*')"
    mkdir -p "$work/qt-build"
    # Debian's tarball lacks the wintab sources, hence no tablet events; no OpenGL, SQL, D-Bus or printing, which
    # the program does not use; Qt's own zlib, so that no further DLL is needed.
    cmake -S "$src" -B "$work/qt-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQZ_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
        -DQT_HOST_PATH=/usr -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_sql_sqlite=OFF >"$work/qt-configure.log"
    cmake --build "$work/qt-build" --parallel "$jobs"
    cmake --install "$work/qt-build" >/dev/null
    touch "$prefix/.qt"
fi

touch "$stamp"
rm -rf "$work"
echo "Windows libraries complete in $prefix"
