#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program and its packages, from a fresh Debian 12 in one command:
#   scripts/package-windows.sh [--check]
# installs the MinGW-w64 cross tools, wine and NSIS where missing, builds Qt, hidapi and libsodium for Windows
# once (scripts/build-qt-mingw.sh, cached in QZ_WINDOWS_PREFIX), builds the programs with the windows preset and
# writes into build-windows/:
#   QzRemoteServer-VERSION-windows-x64.zip         the folder to unpack and run anywhere (settings stay beside it)
#   QzRemoteServer-VERSION-windows-x64-setup.exe   the installer (Program Files, Start menu, uninstaller)
# The DLLs and plugins the programs load are named in WINDOWS_RUNTIME below, the one list of them.
# --check then installs the installer silently under wine, checks the installed files, the Start-menu entry and
# the uninstaller's registry entry, uninstalls, and checks that all three are gone.
set -euo pipefail
check=false
[ "${1:-}" = "--check" ] && check=true

here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
prefix="${QZ_WINDOWS_PREFIX:-$HOME/.cache/qzremote/qt6-mingw-6.4.2}"
export QZ_WINDOWS_PREFIX="$prefix"
build=build-windows

bash scripts/deps.sh windows
bash scripts/build-qt-mingw.sh "$prefix"

cmake --preset windows >/dev/null
cmake --build --preset windows --parallel 2 --target QzControlServer qzkey

version="$(sed -n 's/^project(QzRemoteServer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="QzRemoteServer-$version-windows-x64"
stage="$build/stage/QzControlServer"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
mingw_runtime=/usr/x86_64-w64-mingw32/lib
# What the programs load at run time: source file, folder in the package ("." beside the programs).
WINDOWS_RUNTIME=(
    "$prefix/bin/Qt6Core.dll ."
    "$prefix/bin/Qt6Gui.dll ."
    "$prefix/bin/Qt6Widgets.dll ."
    "$prefix/bin/Qt6Network.dll ."
    "$prefix/bin/libhidapi-0.dll ."
    "$prefix/bin/libsodium-23.dll ."
    "$gcc_runtime/libstdc++-6.dll ."
    "$gcc_runtime/libgcc_s_seh-1.dll ."
    "$mingw_runtime/libwinpthread-1.dll ."
    "$prefix/plugins/platforms/qwindows.dll platforms"
    "$prefix/plugins/platforms/qoffscreen.dll platforms"
    "$prefix/plugins/styles/qwindowsvistastyle.dll styles"
    "$prefix/plugins/imageformats/qjpeg.dll imageformats"
    "$prefix/plugins/imageformats/qico.dll imageformats"
    "$prefix/plugins/imageformats/qgif.dll imageformats"
)
for entry in "${WINDOWS_RUNTIME[@]}"; do
    read -r file folder <<<"$entry"
    mkdir -p "$stage/$folder"
    cp "$file" "$stage/$folder/"
done

# A portable copy: the folder as it is.
rm -f "$build/$name.zip"
(cd "$build/stage" && zip -qr9 "../$name.zip" QzControlServer)

# The installer lists every file it installs, and its uninstaller removes exactly those.
files="$build/stage/files.nsh"
unfiles="$build/stage/unfiles.nsh"
: >"$files"
: >"$unfiles"
while IFS= read -r dir; do
    rel="${dir#"$stage"}"
    rel="${rel#/}"
    win="${rel//\//\\}"
    echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$files"
    while IFS= read -r file; do
        base="$(basename "$file")"
        echo "File \"$(realpath "$file")\"" >>"$files"
        echo "Delete \"\$INSTDIR${win:+\\$win}\\$base\"" >>"$unfiles"
    done < <(find "$dir" -maxdepth 1 -type f | sort)
done < <(find "$stage" -type d | sort)
# Sub-folders after their files, deepest first.
find "$stage" -mindepth 1 -type d | sort -r | while IFS= read -r dir; do
    rel="${dir#"$stage"/}"
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$unfiles"
done
echo "SetOutPath \"\$INSTDIR\"" >>"$files"
makensis -V2 -DVERSION="$version" -DOUTFILE="$here/$build/$name-setup.exe" -DFILES="$here/$files" \
    -DUNFILES="$here/$unfiles" packaging/windows/QzControlServer.nsi

echo "Windows packages:"
ls -l "$build/$name.zip" "$build/$name-setup.exe"

if $check; then
    export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/qzremote/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    drive="$WINEPREFIX/drive_c"
    installed="$drive/Program Files/QzControlServer"
    menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/QZ Remote Server"
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QzControlServer'
    fail() {
        echo "installer check: $1" >&2
        exit 1
    }
    # wine needs a display for the installer's (hidden) window.
    xvfb-run -a sh -c "wine '$build/$name-setup.exe' /S; wineserver -w"
    [ "$(cd "$installed" && find . -type f ! -name Uninstall.exe | sort)" = "$(cd "$stage" && find . -type f | sort)" ] ||
        fail "the installed files differ from the package's"
    [ -f "$menu/QZ Remote Server.lnk" ] || fail "no Start-menu entry"
    wine reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstaller entry in the registry"
    xvfb-run -a sh -c "wine 'C:\\Program Files\\QzControlServer\\Uninstall.exe' /S '_?=C:\\Program Files\\QzControlServer'; wineserver -w"
    [ ! -e "$installed" ] || fail "files left after uninstalling: $(find "$installed" | head -n 5)"
    [ ! -e "$menu" ] || fail "the Start-menu folder is left after uninstalling"
    ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller entry is left in the registry"
    echo "installer check: installs, registers its uninstaller, and uninstalls without a trace"
fi
