#!/usr/bin/env bash
# The page's sound is encoded in a child process: a run stopped by a signal
# while the child encodes takes the child with it (none is left running on
# its own), and the run's temporary file goes too.
# sound_child.sh WAVSPEC_PLOT SOX
set -u
plot=$1 sox=$2
command -v "$sox" >/dev/null 2>&1 || { echo "SKIPPED: sox is missing" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ten minutes of stereo noise: several seconds of encoding.
"$sox" -n -r 48000 -c 2 -b 16 "$work/long.wav" synth 600 whitenoise vol 0.3 || exit 1
"$plot" "$work/long.wav" "$work/long.html" 2>"$work/errors" &
parent=$!
child=
for _ in $(seq 1 400); do
  child=$(pgrep -P "$parent" | head -n 1)
  [ -n "$child" ] && break
  sleep 0.025
done
if [ -z "$child" ]; then echo "no encoding child seen" >&2; kill "$parent"; exit 1; fi
kill -TERM "$parent"
wait "$parent"
status=$?
[ "$status" -eq 143 ] || { echo "the run ended $status, not by SIGTERM" >&2; exit 1; }
for _ in $(seq 1 40); do
  kill -0 "$child" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$child" 2>/dev/null && [ "$(ps -o stat= -p "$child" | cut -c1)" != Z ]; then
  echo "the encoding child $child goes on after its run ended" >&2
  kill -9 "$child"
  exit 1
fi
left=$(ls -A "$work" | grep -v -x -e long.wav -e errors)
[ -z "$left" ] || { echo "left behind: $left" >&2; exit 1; }
echo "the child went with its run"
