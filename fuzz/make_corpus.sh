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

# wavspec-plot's target (fuzz_plot): short files of several formats, each
# behind a byte that picks the form and options; a float WAV with NaN,
# infinity and a huge value; a FLAC that claims ten times its samples; two
# record files. Needs sox.
plot=corpus-plot
mkdir -p "$plot"
pseed() {  # name, option byte, file
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$plot/$1"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 8000 -c 1 -b 16 "$tmp/t.wav" synth 0.1 sine 440
sox -n -r 16000 -c 2 -b 24 "$tmp/s.wav" synth 0.05 sine 440
sox -n -r 8000 -c 1 -e floating-point -b 32 "$tmp/f.wav" synth 0.1 sine 440
sox -n -r 8000 -c 1 -e u-law "$tmp/u.wav" synth 0.2 sine 440
for b in 4 22 70; do
  pseed "tone16-$b.wav" $b "$tmp/t.wav"; pseed "stereo24-$b.wav" $b "$tmp/s.wav"
  pseed "float-$b.wav" $b "$tmp/f.wav"; pseed "ulaw-$b.wav" $b "$tmp/u.wav"
done
# The same files through a pipe (option bits 6-7 set).
pseed pipe-tone16-4.wav 196 "$tmp/t.wav"; pseed pipe-stereo24-4.wav 196 "$tmp/s.wav"
pseed pipe-float-4.wav 196 "$tmp/f.wav"
# A G.721 WAV whose data chunk claims 2 GiB, through a pipe: libsndfile
# makes up frames after its end.
{ printf 'RIFF\x24\x00\x00\x80WAVEfmt \x14\x00\x00\x00\x40\x00\x01\x00\x40\x1f\x00\x00\xa0\x0f\x00\x00'
  printf '\x40\x00\x04\x00\x02\x00\x00\x00fact\x04\x00\x00\x00\x80\x3e\x00\x00data\xf0\xff\xff\x7f'
  head -c 400 /dev/urandom; } > "$tmp/g.wav"
pseed pipe-g721-long.wav 196 "$tmp/g.wav"
# The same claim in an MS ADPCM WAV, whose decoder makes up a block a read.
sox -n -r 8000 -c 1 -e ms-adpcm "$tmp/m.wav" synth 0.1 sine 440
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); i = d.find(b"data"); d[i + 4:i + 8] = b"\xf0\xff\xff\x7f"; open(sys.argv[1], "wb").write(d)' "$tmp/m.wav"
pseed pipe-msadpcm-long.wav 196 "$tmp/m.wav"
for ext in flac aiff ogg; do sox -n -r 8000 -c 1 "$tmp/x.$ext" synth 0.1 sine 440 && pseed "seed-$ext" 6 "$tmp/x.$ext"; done
python3 - "$tmp/x.flac" "$plot" <<'PY'
import math, struct, sys
samples = [0.5 * math.sin(2 * math.pi * 440 * i / 8000) for i in range(800)]
samples[100], samples[300], samples[500] = float("nan"), float("inf"), 1e38
data = b"".join(struct.pack("<f", x) for x in samples)
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 3, 1, 8000, 32000, 4, 32)
open(sys.argv[2] + "/nan-float", "wb").write(b"\x04" + header + b"data" + struct.pack("<I", len(data)) + data)
flac = bytearray(open(sys.argv[1], "rb").read())
field = int.from_bytes(flac[18:26], "big")
field = (field & ~((1 << 36) - 1)) | ((field & ((1 << 36) - 1)) * 10)
flac[18:26] = field.to_bytes(8, "big")
open(sys.argv[2] + "/lying-flac", "wb").write(b"\x06" + bytes(flac))
PY
../build/bin/wavspec ../tests/fixtures/sox-tone-8bit.wav "$tmp/r.spectrum" 16 > /dev/null
{ printf '\x07'; head -c 4096 "$tmp/r.spectrum"; } > "$plot/records-16"
{ printf '\x17'; head -c 2048 "$tmp/r.spectrum"; } > "$plot/records-16-log"
