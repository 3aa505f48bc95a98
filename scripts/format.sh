#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Formats the C and C++ sources with Debian's clang-format 14 and the repository's .clang-format:
#   scripts/format.sh [FILE...]            rewrites the files in place
#   scripts/format.sh --check [FILE...]    changes nothing; status 1 and the differences if any file is off
# Without files it takes every C and C++ source in the repository, committed or new (ignored ones left out).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Another version formats some constructs differently, so the check would flip with the machine.
clang_format=clang-format-14

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi

cd "$root"
"$root/scripts/deps.sh" clang-format-14
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' |
        while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ $check -eq 1 ]; then
    "$clang_format" --dry-run -Werror "${files[@]}"
    echo "format: ${#files[@]} files as .clang-format wants them"
else
    "$clang_format" -i "${files[@]}"
fi
