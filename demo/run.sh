#!/usr/bin/env bash
# The demo: pack the sample tree (and a tiny DOS program to start afterwards)
# into one .EXE, inspect it, unpack it on the host and compare, then run it
# on DOS under DOSBox when the DOSBox rig is there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bin=$build/ombrefold
work=$(mktemp -d /tmp/ombrefold-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT

nasm -f bin "$top/demo/hello.asm" -o "$work/hello.com"

echo "== pack"
"$bin" pack "$work/DEMO.EXE" "$top/demo/sample" "$work/hello.com" --run-after "HELLO.COM from the demo"
ls -l "$work/DEMO.EXE"

echo "== inspect"
"$bin" inspect "$work/DEMO.EXE"

echo "== unpack and compare"
"$bin" unpack "$work/DEMO.EXE" -d "$work/unpacked"
hashes() { find "$@" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort; }
if diff <(hashes "$top/demo/sample" "$work/hello.com") <(hashes "$work/unpacked") >/dev/null; then
    echo "all $(ls "$work/unpacked" | wc -l) files restored byte for byte"
else
    echo "unpacked files differ from the sample" >&2
    exit 1
fi

echo "== run under DOSBox"
dos_out=$(python3 "$top/tests/dosbox/dosbox_run.py" "$work/DEMO.EXE")
printf '%s\n' "$dos_out" | tr -d '\r'
extracted=$(printf '%s\n' "$dos_out" | sed -n 's/^extracted into //p')
ls -l "$extracted"
rm -rf "$(dirname "$extracted")"
printf '%s\n' "$dos_out" | grep -q '^exit code 0$' || { echo "the .EXE failed under DOSBox" >&2; exit 1; }
