#!/usr/bin/env python3
"""The Python module against scipy.signal.stft: the same 16-bit mono file,
N = 1024, hop 256, Blackman; one core and all cores; peak memory.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_vs_scipy.py [--runs 5] [--file F]

Without --file it makes a 100 MB 16-bit mono WAV (48 kHz, a sweep over
noise) with sox in a temporary folder. Every measurement runs in a process
of its own, the kinds alternating run by run:

  wavspec   wavspec.spectrogram(path): reads the file itself, a piece at a time
  scipy     soundfile.read(path) as float64, then scipy.signal.stft and
            numpy.abs: the same magnitudes (to rounding, times 2 × gain)

"All cores" is threads=None for wavspec and scipy.fft.set_workers(cores)
for scipy (its FFT's own threads; the rest of stft runs on one). Time is the
wall clock of the call(s) in the child, after its imports; memory is the
child's peak resident set (getrusage) less what it held before the call and
less the magnitudes array that both return (blocks × bins float64).
Prints a Markdown table of medians and ratios.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

CHILD = r"""
import json, resource, sys, time, os
import numpy as np
kind, cores, path = sys.argv[1], sys.argv[2], sys.argv[3]
def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
if kind == "wavspec":
    import wavspec
    before = rss_mb()
    t = time.perf_counter()
    m = wavspec.spectrogram(path, points=1024, hop=256, threads=1 if cores == "1" else None).magnitudes[0]
    took = time.perf_counter() - t
    read = 0
else:
    import soundfile, scipy.signal, scipy.fft
    before = rss_mb()
    workers = 1 if cores == "1" else os.cpu_count()
    t = time.perf_counter()
    x, rate = soundfile.read(path, dtype="float64")
    read = time.perf_counter() - t
    with scipy.fft.set_workers(workers):
        _, _, z = scipy.signal.stft(x, window="blackman", nperseg=1024, noverlap=768, detrend=False)
    m = np.abs(z)
    took = time.perf_counter() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(dict(time=took, read=read, peak=peak, before=before, output=m.nbytes / 2**20, shape=list(m.shape))))
"""


def make_file(folder):
    path = Path(folder) / "bench-100MB.wav"
    seconds = 100 * 2**20 / 2 / 48000
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", str(path), "synth", f"{seconds:.3f}",
                    "sine", "100-20000", "synth", "pinknoise", "mix", "vol", "0.4"], check=True)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--file", type=Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = args.file or make_file(folder)
        size = path.stat().st_size
        kinds = [(k, c) for c in ("1", "all") for k in ("wavspec", "scipy")]
        results = {k: [] for k in kinds}
        for run in range(args.runs):
            for kind in kinds:
                out = subprocess.run([sys.executable, "-c", CHILD, kind[0], kind[1], str(path)], check=True,
                                     capture_output=True, text=True, env=os.environ).stdout
                results[kind].append(json.loads(out))
                print(f"run {run + 1} {kind}: {results[kind][-1]}", file=sys.stderr)
    med = {k: {f: statistics.median(r[f] for r in v) for f in ("time", "read", "peak", "before", "output")}
           for k, v in results.items()}
    print(f"{size / 2**20:.0f} MiB 16-bit mono WAV, N = 1024, hop 256, Blackman; {args.runs} runs of each, "
          f"alternated; medians; {os.cpu_count()} cores\n")
    print("| cores | wavspec | scipy (read + stft + abs) | time ratio | scipy's stft + abs alone | ratio to that "
          "| wavspec memory | scipy memory | memory ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for cores in ("1", "all"):
        w, s = med[("wavspec", cores)], med[("scipy", cores)]
        wm = w["peak"] - w["before"] - w["output"]
        sm = s["peak"] - s["before"] - s["output"]
        alone = statistics.median(r["time"] - r["read"] for r in results[("scipy", cores)])
        print(f"| {cores} | {w['time']:.3f} s | {s['time']:.3f} s | {w['time'] / s['time']:.3f} | {alone:.3f} s | "
              f"{w['time'] / alone:.3f} | {wm:.0f} MiB | {sm:.0f} MiB | {wm / sm:.4f} |")
    w = med[("wavspec", "1")]
    print(f"\n(Memory beside the magnitudes array of {w['output']:.0f} MiB that both return; the interpreter and "
          f"imports before the call, about {w['before']:.0f} MiB, left out too.)")


if __name__ == "__main__":
    main()
