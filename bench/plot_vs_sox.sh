#!/usr/bin/env bash
# wavspec-plot beside sox's spectrogram on a 100 MB 16-bit mono WAV (48 kHz,
# about 17 minutes: a sweep over noise), both drawing a 2000 x 513 plot:
#   sox in.wav -n spectrogram -x 2000 -y 513 -o sox.png
#   wavspec-plot --width 2000 --height 513 in.wav png.png   (N = 1024, hop 256)
# The runs alternate, each on a fresh output (removed, synced and settled
# outside the timing), with the input in the page cache. Prints each
# program's median and spread and the ratio of the medians.
#   bench/picture_vs_sox.sh WAVSPEC_PNG WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-7}
command -v sox >/dev/null || { echo "needs sox (Debian: sox)"; exit 1; }
mkdir -p "$work"
input=$work/picture-100MB.wav
if [ ! -f "$input" ]; then
  echo "writing $input"
  sox -n -r 48000 -c 1 -b 16 "$input" synth 1041.6667 sine 100:20000 vol 0.4 synth 1041.6667 whitenoise amod 0.05
fi
cat "$input" >/dev/null

time_one() {  # prints the seconds one command takes
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
}

declare -a ours theirs
for ((i = 0; i < runs; i++)); do
  rm -f "$work/png.png" "$work/sox.png"; sync; sleep 0.5
  ours+=("$(time_one "$tool" --width 2000 --height 513 "$input" "$work/png.png")")
  rm -f "$work/png.png" "$work/sox.png"; sync; sleep 0.5
  theirs+=("$(time_one sox "$input" -n spectrogram -x 2000 -y 513 -o "$work/sox.png")")
done

stats() {  # median, min, max of the arguments
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR]}'
}
read -r om omin omax <<<"$(stats "${ours[@]}")"
read -r tm tmin tmax <<<"$(stats "${theirs[@]}")"
printf 'wavspec-plot  median %.3f s  (%.3f ... %.3f, %d runs)\n' "$om" "$omin" "$omax" "$runs"
printf 'sox          median %.3f s  (%.3f ... %.3f, %d runs)\n' "$tm" "$tmin" "$tmax" "$runs"
printf 'ratio        %.2f of sox'"'"'s time on %s usable cores\n' "$(awk -v a="$om" -v b="$tm" 'BEGIN {print a / b}')" "$(nproc)"
