"""The level in dBFS of one bin in blocks of a 16-bit PCM WAV file, computed
with numpy from the samples (the same windows and levels as the analysis
promises: a periodic Blackman window over N, a full-scale sine at a bin
centre at 0 dBFS, samples before the start and past the end taken as 0),
the loudest of blocks [first, end), block b starting at sample b * hop.

usage: python3 block_levels.py FILE N HOP FIRST END BIN [BIN...]
prints one level per bin, in dB ("-inf" for none)."""
import sys
import wave

import numpy as np


def main():
    path, points, hop, first, end = sys.argv[1], *map(int, sys.argv[2:6])
    bins = [int(b) for b in sys.argv[6:]]
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2
        channels = w.getnchannels()
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels)[:, 0]
    x = samples.astype(np.float64) / 32768.0
    i = np.arange(points)
    window = 0.42 - 0.5 * np.cos(2 * np.pi * i / points) + 0.08 * np.cos(4 * np.pi * i / points)
    loudest = np.zeros(len(bins))
    for b in range(first, end):
        s = b * hop
        block = np.zeros(points)
        lo, hi = max(s, 0), min(s + points, len(x))
        if hi > lo:
            block[lo - s:hi - s] = x[lo:hi]
        spectrum = np.abs(np.fft.rfft(block * window))
        loudest = np.maximum(loudest, spectrum[bins])
    with np.errstate(divide="ignore"):
        print(" ".join(repr(float(v)) for v in 20 * np.log10(2 * loudest / window.sum())))


main()
