#!/usr/bin/env bash
# Two builds of wavspec-plot against each other on the picture benchmark's
# 100 MB file (see plot_vs_sox.sh, which writes it): runs alternate, old
# then new, each on a fresh output (removed, synced and settled outside the
# timing), with the input in the page cache; on every core, on two and on
# one (pinned with taskset). Prints each build's median and spread and the
# ratio new / old of the medians.
#   bench/plot_ab.sh OLD_PLOT NEW_PLOT WORKDIR [RUNS] [-- EXTRA OPTIONS]
set -euo pipefail
old=$1 new=$2 work=$3 runs=${4:-9}
shift $(($# < 4 ? $# : 4))
[ "${1:-}" = "--" ] && shift
extra=("$@")
. "$(dirname "$0")/picture_common.sh"
input=$(picture_input "$work")



compare() {
  local label=$1
  shift
  local -a a=() b=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/ab.png"; sync; sleep 0.3
    a+=("$(time_one "$@" "$old" --width 2000 --height 513 "${extra[@]}" "$input" "$work/ab.png")")
    rm -f "$work/ab.png"; sync; sleep 0.3
    b+=("$(time_one "$@" "$new" --width 2000 --height 513 "${extra[@]}" "$input" "$work/ab.png")")
  done
  read -r am amin amax <<<"$(stats "${a[@]}")"
  read -r bm bmin bmax <<<"$(stats "${b[@]}")"
  printf '%-10s old %.3f s (%.3f ... %.3f)   new %.3f s (%.3f ... %.3f)   new/old %.3f   (%d runs each)\n' \
    "$label" "$am" "$amin" "$amax" "$bm" "$bmin" "$bmax" "$(awk -v a="$am" -v b="$bm" 'BEGIN {print b / a}')" "$runs"
}

compare "$(allowed | wc -l) cores"
[ "$(allowed | wc -l)" -ge 2 ] && compare "two cores" taskset -c "$(allowed | head -n 2 | paste -sd,)"
compare "one core" taskset -c "$(allowed | head -n 1)"
