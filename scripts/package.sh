#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package (the package preset: optimised, installing under /usr) into build-package/. With
# --check it then proves the package: unpacks it into a scratch root, runs the unpacked programs' --version and
# --help, validates the desktop entry, the AppStream metainfo and the systemd user unit with their own validators,
# and runs lintian. QZ_PACKAGE_PRESET names another preset that builds the same programs (CI packages its
# release build, which holds the benchmarks too, so that the programs are compiled once).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${QZ_PACKAGE_PRESET:-package}"
build="$root/build-$preset"
cd "$root"

scripts/deps.sh build package
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
(cd "$build" && rm -f ./*.deb && cpack -G DEB)
deb="$(ls "$build"/*.deb)"
echo "Package: $deb"
[ "${1:-}" = "--check" ] || exit 0

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
dpkg-deb -x "$deb" "$staging"
dpkg-deb -f "$deb" Depends

# The unpacked programs run on the system's own libraries, and need no display for their help and version.
for program in QzControlServer qzkey; do
    env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$staging/usr/bin/$program" --version
    env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$staging/usr/bin/$program" --help >"$staging/help.txt"
    grep -q -- "--version" "$staging/help.txt"
done

app_id=org.qzremote.QzControlServer
test -f "$staging/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
test -f "$staging/usr/lib/udev/rules.d/70-qz-usb-io.rules"
test -f "$staging/usr/share/man/man1/qzkey.1.gz"
test -f "$staging/usr/share/man/man1/QzControlServer.1.gz"
# The README's pictures and links resolve inside the installed documentation folder.
doc="$staging/usr/share/doc/qzremoteserver"
grep -o '](docs/[^)]*)' "$doc/README.md" | sed 's/^](//; s/)$//' | while read -r link; do
    test -f "$doc/$link" || { echo "README links $link, which is not installed"; exit 1; }
done
# The change log's newest entry is the version packaged.
version="$(dpkg-deb -f "$deb" Version)"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^qzremoteserver ($version) " ||
    { echo "packaging/debian/changelog has no entry for $version"; exit 1; }
desktop-file-validate "$staging/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$staging/usr/share/metainfo/$app_id.metainfo.xml"

# The unit names the installed program; point it at the unpacked one so the check needs no installation.
# systemd-analyze only warns about a bad line, so any word from it about the unit is a failure.
unit="$staging/qzcontrolserver.service"
sed "s#=/usr/bin/#=$staging/usr/bin/#" "$staging/usr/lib/systemd/user/qzcontrolserver.service" >"$unit"
if command -v systemd-analyze >/dev/null; then
    if ! report="$(systemd-analyze verify --man=no "$unit" 2>&1)" || grep -q "qzcontrolserver" <<<"$report"; then
        echo "$report"
        exit 1
    fi
    echo "systemd-analyze verify: $unit passes"
else
    echo "systemd-analyze not available: unit not checked"
fi
# Debian's own checks: no error and no warning (overrides, each with its reason, live in the package).
lintian --fail-on error,warning "$deb"
echo "lintian: no errors or warnings"
echo "Package checks passed"
