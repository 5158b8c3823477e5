import os
import subprocess

import numpy as np
import pytest
import soundfile as sf

PLOT = os.environ.get("WAVSPEC_PLOT", "build/bin/wavspec-plot")
WAVSPEC = os.environ.get("WAVSPEC", "build/bin/wavspec")


def run(*args, stdin=None, check=True):
    """wavspec-plot with these arguments; its completed process."""
    result = subprocess.run([PLOT, *map(str, args)], stdin=stdin, capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError(f"wavspec-plot {args} failed: {result.stderr.decode()}")
    return result


def load(path):
    with np.load(path, allow_pickle=False) as z:
        return {k: z[k] for k in z.files}


def sound(seconds=0.7, rate=16000, channels=1, seed=1):
    """Tones and noise, below full scale, different in each channel."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    cols = []
    for c in range(channels):
        tone = 0.5 * np.sin(2 * np.pi * (440 * (c + 1)) * t) + 0.2 * np.sin(2 * np.pi * 3000 * t * t)
        cols.append(tone + 0.05 * rng.standard_normal(len(t)))
    return np.clip(np.stack(cols, axis=1), -1, 1), rate


WINDOWS = {
    "blackman": lambda n, N: 0.42 - 0.5 * np.cos(2 * np.pi * n / N) + 0.08 * np.cos(4 * np.pi * n / N),
    "hann": lambda n, N: 0.5 - 0.5 * np.cos(2 * np.pi * n / N),
    "hamming": lambda n, N: 0.54 - 0.46 * np.cos(2 * np.pi * n / N),
    "rectangular": lambda n, N: np.ones_like(n, dtype=float),
}


def reference(samples, points, hop, window, start=0, end=None):
    """Magnitudes (channels, blocks, bins) from the published definition:
    (2/N) |sum w[n] x[n] e^(-2 pi i k n / N)|, blocks every hop from k hop,
    those whose span (the hop around the centre) reaches into the part,
    samples outside the input 0."""
    frames = samples.shape[0]
    end = frames if end is None else end
    first = (2 * start - points - hop) // (2 * hop) + 1
    last = -((-(2 * end - points + hop)) // (2 * hop)) - 1
    w = WINDOWS[window](np.arange(points), points)
    padded = np.zeros((frames + 4 * points + 4 * hop + abs(first) * hop, samples.shape[1]))
    offset = -first * hop + points if first < 0 else points
    padded[offset:offset + frames] = samples
    out = []
    for b in range(first, last + 1):
        s = b * hop + offset
        block = padded[s:s + points] * w[:, None]
        out.append(2 / points * np.abs(np.fft.rfft(block, axis=0))[: points // 2])
    mags = np.stack(out, axis=1).transpose(2, 1, 0)  # channels, blocks, bins
    times = ((np.arange(first, last + 1)) * hop + points / 2)
    return mags, times, w.sum() / points


@pytest.fixture
def tmp(tmp_path):
    return tmp_path
