#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gives every source, build and script file the project's licence tag:
#   scripts/spdx.sh [FILE...]            adds the tag where it is missing
#   scripts/spdx.sh --check [FILE...]    lists the files without it; status 1 if there are any
# Without files it takes every source file in the repository, committed or new (ignored ones left out).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tag="SPDX-License-Identifier: MIT"

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi

# The files that carry the tag, and the comment each kind writes it in.
comment_of() {
    case "$1" in
    *.cpp | *.h | *.c | *.h.in) echo "//" ;;
    */CMakeLists.txt | CMakeLists.txt | *.cmake | *.sh | .ci/run | packaging/debian/postinst | packaging/debian/postrm)
        echo "#" ;;
    *) return 1 ;;
    esac
}

cd "$root"
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files --cached --others --exclude-standard | while read -r f; do
        [ -f "$f" ] && comment_of "$f" >/dev/null && echo "$f"
    done)
fi

missing=0
for f in "${files[@]}"; do
    comment="$(comment_of "$f")" || continue
    # Near the top is where a reader looks for it; a mention further down does not count.
    head -n 3 "$f" | grep -q "$tag" && continue
    if [ $check -eq 1 ]; then
        echo "no licence tag: $f"
        missing=$((missing + 1))
        continue
    fi
    tmp="$(mktemp)"
    if head -n 1 "$f" | grep -q '^#!'; then
        { head -n 1 "$f"; echo "$comment $tag"; tail -n +2 "$f"; } >"$tmp"
    else
        { echo "$comment $tag"; cat "$f"; } >"$tmp"
    fi
    # Keeps the file's mode (scripts stay executable).
    cat "$tmp" >"$f"
    rm -f "$tmp"
    echo "tagged: $f"
done
if [ $check -eq 1 ] && [ $missing -gt 0 ]; then
    echo "$missing file(s) without the licence tag; scripts/spdx.sh adds it"
    exit 1
fi
exit 0
