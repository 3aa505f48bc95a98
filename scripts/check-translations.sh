#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when an operator text has no English in translations/qzremote_en.ts, or the file keeps a text the program
# no longer has. lupdate brings a copy of the file up to date with the sources: a new text comes in unfinished, a
# text gone from the sources stays as vanished (obsolete). Usage: check-translations.sh [lupdate]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="${1:-$(command -v lupdate6 || command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}"
ts="$root/translations/qzremote_en.ts"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/qzremote_en.ts"
# The libraries that show operator texts, as the build's lupdate reads them.
"$lupdate" -silent -locations none -extensions cpp,h \
    "$root/src/app" "$root/src/usbio" "$root/src/util" "$root/src/logview" \
    "$root/src/controls" "$root/src/protocol2" -ts "$work/qzremote_en.ts"

# Each message's source text, then the kind of its translation when that is not a finished one.
problems="$(awk '
    /<source>/ { source = $0; sub(/.*<source>/, "", source); sub(/<\/source>.*/, "", source) }
    /<translation type="unfinished"/ { print "no English:   " source }
    /<translation type="(vanished|obsolete)"/ { print "not in code:  " source }
    /<translation>\s*<\/translation>/ { print "empty:        " source }
' "$work/qzremote_en.ts")"
if [ -n "$problems" ]; then
    echo "translations/qzremote_en.ts is not complete (run: cmake --build <build> --target update_translations," >&2
    echo "then write the English in translations/qzremote_en.ts):" >&2
    echo "$problems" >&2
    exit 1
fi
count="$(grep -c '<message' "$work/qzremote_en.ts" || true)"
echo "translations/qzremote_en.ts: all $count texts have their English"
