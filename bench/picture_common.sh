# Sourced by the picture benchmarks (plot_vs_sox.sh, plot_ab.sh): their
# 100 MB input and the timing helpers they share.

# picture_input WORKDIR: the 100 MB 16-bit mono WAV (48 kHz, about 17
# minutes: a sweep over noise), written once, then read into the page
# cache; prints its path.
picture_input() {
  command -v sox >/dev/null || { echo "needs sox (Debian: sox)" >&2; exit 1; }
  mkdir -p "$1"
  local input=$1/picture-100MB.wav
  if [ ! -f "$input" ]; then
    echo "writing $input" >&2
    sox -n -r 48000 -c 1 -b 16 "$input" synth 1041.6667 sine 100:20000 vol 0.4 synth 1041.6667 whitenoise amod 0.05
  fi
  cat "$input" >/dev/null
  echo "$input"
}

time_one() {  # prints the seconds one command takes
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
}

stats() {  # median, min, max of the arguments
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR]}'
}

allowed() {  # the cores this shell may run on, one per line
  taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '{if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1}'
}
