#!/usr/bin/env bash
# Writes the seed corpus: each test fixture, and a few hand-made files, with
# a leading byte that picks N.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
mkdir -p "$out"
seed() {  # name, N selector byte, file bytes on stdin
  { printf "\\x$(printf %02x "$2")"; cat; } > "$out/$1"
}
for f in ../tests/fixtures/*.wav; do seed "$(basename "$f" .wav)" 5 < "$f"; done
header() {  # channels bits formatLength
  printf 'RIFF\x00\x00\x00\x00WAVEfmt '
  printf "\\x$(printf %02x "$3")\\x00\\x00\\x00\\x01\\x00\\x$(printf %02x "$1")\\x00"
  printf '\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00'
  printf "\\x$(printf %02x "$2")\\x00"
  head -c $(($3 - 16)) /dev/zero
}
{ header 1 16 18; printf 'LIST\x05\x00\x00\x00abcde\x00data\x40\x00\x00\x00'; head -c 64 /dev/urandom; } | seed list-odd 2
{ header 1 8 16; printf 'data\x20\x00\x00\x00'; head -c 48 /dev/urandom; printf 'id3 \x04\x00\x00\x00abcd'; } | seed eight-bit-trailer 1
{ header 1 16 16; printf 'data\xff\xff\xff\xff'; head -c 40 /dev/urandom; } | seed huge-data 3
