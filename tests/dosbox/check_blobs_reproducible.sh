#!/bin/sh
# Rebuilds the seven stub blobs into a scratch directory and compares them
# byte for byte with the committed ones in stubs/blobs/.
# usage: check_blobs_reproducible.sh STUBS_DIR SCRATCH_DIR
set -eu
stubs=$1
out=$2
rm -rf "$out"
make -s -C "$stubs" OUT="$out" >/dev/null
status=0
for blob in "$stubs"/blobs/stub_*.bin; do
  name=$(basename "$blob")
  if ! cmp -s "$blob" "$out/$name"; then
    echo "$name: committed blob differs from a fresh build (run make stubs and commit)"
    status=1
  fi
done
[ "$(ls "$out" | wc -l)" = "$(ls "$stubs"/blobs/stub_*.bin | wc -l)" ] || {
  echo "a fresh build gives a different set of blobs"; status=1; }
exit $status
