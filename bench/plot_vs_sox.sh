#!/usr/bin/env bash
# wavspec-plot beside sox's spectrogram on a 100 MB 16-bit mono WAV (48 kHz,
# about 17 minutes: a sweep over noise), both drawing a 2000 x 513 plot:
#   sox in.wav -n spectrogram -x 2000 -y 513 -o sox.png
#   wavspec-plot --width 2000 --height 513 in.wav png.png   (N = 1024, hop 256)
# The runs alternate, each on a fresh output (removed, synced and settled
# outside the timing), with the input in the page cache. Prints each
# program's median and spread and the ratio of the medians.
# Then the same on two cores and on one (both pinned with taskset), and
# the peak resident memory of wavspec-plot on that file and on 30 minutes
# of stereo.
#   bench/plot_vs_sox.sh WAVSPEC_PLOT WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-7}
. "$(dirname "$0")/picture_common.sh"
input=$(picture_input "$work")



compare() {  # label, then the command prefix (empty, or taskset -c N)
  local label=$1
  shift
  local -a ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/png.png" "$work/sox.png"; sync; sleep 0.5
    ours+=("$(time_one "$@" "$tool" --width 2000 --height 513 "$input" "$work/png.png")")
    rm -f "$work/png.png" "$work/sox.png"; sync; sleep 0.5
    theirs+=("$(time_one "$@" sox "$input" -n spectrogram -x 2000 -y 513 -o "$work/sox.png")")
  done
  read -r om omin omax <<<"$(stats "${ours[@]}")"
  read -r tm tmin tmax <<<"$(stats "${theirs[@]}")"
  printf '%-12s wavspec-plot %.3f s (%.3f ... %.3f)   sox %.3f s (%.3f ... %.3f)   ratio %.2f   (%d runs)\n' \
    "$label" "$om" "$omin" "$omax" "$tm" "$tmin" "$tmax" "$(awk -v a="$om" -v b="$tm" 'BEGIN {print a / b}')" "$runs"
}

compare "$(nproc) cores"
[ "$(allowed | wc -l)" -ge 2 ] && compare "two cores" taskset -c "$(allowed | head -n 2 | paste -sd,)"
compare "one core" taskset -c "$(allowed | head -n 1)"

peak() {  # the peak resident memory of a command, MiB
  /usr/bin/env time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.1f", $1 / 1024}'
}
stereo=$work/picture-30min-stereo.wav
[ -f "$stereo" ] || sox -n -r 48000 -c 2 -b 16 "$stereo" synth 1800 sine 300 pinknoise vol 0.3
if command -v /usr/bin/time >/dev/null; then
  printf 'peak memory  %s MiB on the 100 MB file, %s MiB on 30 minutes of stereo\n' \
    "$(peak "$tool" --width 2000 --height 513 "$input" "$work/png.png")" "$(peak "$tool" "$stereo" "$work/png.png")"
fi
