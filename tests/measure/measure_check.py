#!/usr/bin/env python3
"""--measure against numpy, on a table of synthetic calls made with sox.

Each case is a sound and its selections (a label track written here);
wavspec-plot measures them from its analysis, and numpy computes the same
quantities from the samples by the definitions README gives (measure.h):
the blocks whose centres lie in the span, the bins whose frequencies lie
in the band, P = (|X| / M)^2 with M the magnitude of a full-scale sine at a
bin centre. Besides agreeing with numpy, each case says what its call is
(a tone's peak at its frequency, a chirp's 90 % band over its sweep, a
click's peak time at the click), so that a definition gone wrong in both
places still fails.

usage: measure_check.py WAVSPEC_PLOT SOX WORKDIR
"""
import math
from fractions import Fraction
import os
import subprocess
import sys
import wave

try:
    import numpy as np
except ImportError:
    print("SKIPPED: numpy is missing (Debian: python3-numpy)", file=sys.stderr)
    sys.exit(77)

PLOT, SOX, WORK = sys.argv[1:4]
RATE, N, HOP = 16000, 1024, 128
DF = RATE / N


def blackman(n):
    i = np.arange(n)
    return 0.42 - 0.5 * np.cos(2 * np.pi * i / n) + 0.08 * np.cos(4 * np.pi * i / n)


WINDOW = blackman(N)
GAIN = WINDOW.sum() / N


def samples(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
    return np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0


def block(x, b):
    out = np.zeros(N)
    lo, hi = b * HOP, b * HOP + N
    a, e = max(lo, 0), min(hi, len(x))
    if e > a:
        out[a - lo:e - lo] = x[a:e]
    return out


def expected(x, t0, t1, f0, f1):
    """The measurements of measure.h, from the samples."""
    centre = lambda b: (b * HOP + N / 2) / RATE
    # Exactly, from the times as the label track writes them: a block whose
    # centre is an edge is in.
    at0, at1 = ((Fraction(f"{t:.6f}") * RATE - Fraction(N, 2)) / HOP for t in (t0, t1))
    first, last = math.ceil(at0), math.floor(at1)
    if first > last:
        first = last = math.floor((at0 + at1) / 2 + 0.5)  # the later of two as near
    k0, k1 = math.ceil(f0 / DF), math.floor(f1 / DF)
    if k0 > k1:
        k0 = k1 = math.floor((f0 + f1) / 2 / DF + 0.5)
    k1 = min(k1, N // 2 - 1)
    blocks = range(first, last + 1)
    power = np.array([(np.abs(np.fft.rfft(WINDOW * block(x, b)))[k0:k1 + 1] * 2 / N / GAIN) ** 2 for b in blocks])
    total = power.sum()
    # Relative to a full-scale sine lasting a second: the power times the
    # time a block stands for, over the window's noise bandwidth in bins.
    enbw = N * np.sum(WINDOW ** 2) / np.sum(WINDOW) ** 2
    energy = total * HOP / RATE / enbw
    r = {"Energy (dB)": 10 * math.log10(energy) if total > 0 else -math.inf}
    if total == 0:
        return r
    bi, ki = np.unravel_index(np.argmax(power), power.shape)
    r["Peak Time (s)"] = centre(blocks[bi])
    r["Peak Freq (Hz)"] = (k0 + ki) * DF
    r["Peak Level (dBFS)"] = 10 * math.log10(power[bi, ki])
    spectrum = power.sum(axis=0)
    cumulative = np.cumsum(spectrum)
    r["Freq 5% (Hz)"] = (k0 + int(np.argmax(cumulative >= 0.05 * total))) * DF
    r["Freq 95% (Hz)"] = (k0 + int(np.argmax(cumulative >= 0.95 * total))) * DF
    r["BW 90% (Hz)"] = r["Freq 95% (Hz)"] - r["Freq 5% (Hz)"]
    mean = 10 * np.log10(np.maximum(spectrum / len(blocks), 1e-40))
    mean = np.maximum(mean, -400)
    for drop, name in ((3, "BW -3 dB (Hz)"), (10, "BW -10 dB (Hz)")):
        top = int(np.argmax(mean))
        threshold = mean[top] - drop
        lo = hi = top
        while lo > 0 and mean[lo - 1] >= threshold:
            lo -= 1
        while hi < len(mean) - 1 and mean[hi + 1] >= threshold:
            hi += 1
        cross = lambda i, o: i + (o - i) * (mean[i] - threshold) / (mean[i] - mean[o])
        lower = cross(lo, lo - 1) if lo > 0 else lo
        upper = cross(hi, hi + 1) if hi < len(mean) - 1 else hi
        r[name] = (upper - lower) * DF
    return r


# Each case: sox's effects for one second or two of sound, its selections
# (t0, t1, f0, f1; f0 None for a span of time), and what the call is.
CASES = [
    {"name": "tone", "effects": ["synth", "1.5", "sine", "1000", "gain", "-6"],
     "labels": [(0.2, 0.8, 500, 1500), (0.3, 1.2, None, None), (0.5, 0.5, 900, 1100)],
     # A sine at -6 dBFS held for T seconds has 10 log10(T) - 6 dB of energy
     # (relative to a full-scale sine of a second), whatever N and the hop.
     "check": lambda row: abs(row["Peak Freq (Hz)"] - 1000) <= DF / 2 and abs(row["Peak Level (dBFS)"] + 6) < 1.5
                          and row["BW -3 dB (Hz)"] < 3 * DF
                          and abs(row["Energy (dB)"] - (10 * math.log10(max(row["Delta Time (s)"], HOP / RATE)) - 6))
                          < 0.2},
    {"name": "chirp", "effects": ["synth", "2", "sine", "1000:5000", "gain", "-3"],
     "labels": [(0.1, 1.9, 0, 8000), (0.5, 1.5, 2000, 4500)],
     "check": lambda row: row["Freq 5% (Hz)"] > 900 and row["Freq 95% (Hz)"] < 5100 and row["BW 90% (Hz)"] > 1000},
    {"name": "noise band", "effects": ["synth", "1.5", "whitenoise", "gain", "-10", "sinc", "2000-3000"],
     "labels": [(0.2, 1.2, 1000, 4000), (0.2, 1.2, None, None)],
     "check": lambda row: 1800 < row["Freq 5% (Hz)"] < 2300 and 2700 < row["Freq 95% (Hz)"] < 3200
                          and row["BW -10 dB (Hz)"] > 500},
    {"name": "click", "effects": ["synth", "0.004", "sine", "3000", "pad", "0.6", "0.6"],
     "labels": [(0.3, 0.9, 0, 8000)],
     "check": lambda row: abs(row["Peak Time (s)"] - 0.602) < 0.02 and row["BW -10 dB (Hz)"] > 200},
    # Edges on blocks' centres (0.304 s is block 34's, 0.344 s block 39's),
    # where the arithmetic of the times may fall either side.
    {"name": "edges at centres", "effects": ["synth", "1", "sine", "1000", "gain", "-6"],
     "labels": [(0.304, 0.344, 500, 1500), (0.648, 0.688, 500, 1500), (0.776, 0.816, 500, 1500)],
     "check": lambda row: abs(row["Peak Freq (Hz)"] - 1000) <= DF / 2},
    {"name": "silence", "effects": ["trim", "0", "1"],
     "labels": [(0.2, 0.6, 100, 2000)],
     "check": lambda row: row["Energy (dB)"] == -math.inf and row["Peak Freq (Hz)"] is None},
]

HEADER = ["Begin Time (s)", "End Time (s)", "Low Freq (Hz)", "High Freq (Hz)", "Delta Time (s)", "Delta Freq (Hz)",
          "Peak Freq (Hz)", "Peak Time (s)", "Freq 5% (Hz)", "Freq 95% (Hz)", "BW 90% (Hz)", "Energy (dB)",
          "Label", "Tier", "Peak Level (dBFS)", "BW -3 dB (Hz)", "BW -10 dB (Hz)"]
# What the table's decimals allow: 6 for seconds, 3 for Hz and dB.
TOLERANCE = {"s": 2e-6, "Hz": 2e-3, "dB": 2e-3}


def unit(column):
    return "s" if "(s)" in column else "Hz" if "Hz" in column else "dB"


failures = []
for case in CASES:
    slug = case["name"].replace(" ", "-")
    wav = os.path.join(WORK, slug + ".wav")
    # (-D: no dither, so that silence is silent.)
    subprocess.run([SOX, "-D", "-n", "-r", str(RATE), "-c", "1", "-b", "16", wav] + case["effects"], check=True)
    track = os.path.join(WORK, slug + ".txt")
    with open(track, "w", encoding="utf-8") as f:
        for i, (t0, t1, f0, f1) in enumerate(case["labels"]):
            f.write(f"{t0:.6f}\t{t1:.6f}\t{slug} {i + 1}\n")
            if f0 is not None:
                f.write(f"\\\t{f0:.6f}\t{f1:.6f}\n")
    table = os.path.join(WORK, slug + ".tsv")
    subprocess.run([PLOT, "--points", str(N), "--hop", str(HOP), "--labels", track, "--measure", table, wav], check=True)
    with open(table, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines[0].split("\t") != HEADER:
        failures.append(f"{case['name']}: the header is {lines[0]!r}")
    if lines[-1] != "" or len(lines) != len(case["labels"]) + 2:
        failures.append(f"{case['name']}: {len(lines) - 2} rows for {len(case['labels'])} labels")
        continue
    x = samples(wav)
    for i, (t0, t1, f0, f1) in enumerate(case["labels"]):
        cells = dict(zip(HEADER, lines[i + 1].split("\t")))
        what = f"{case['name']} {i + 1}"
        if cells["Label"] != f"{slug} {i + 1}" or cells["Tier"] != slug + ".txt":
            failures.append(f"{what}: label {cells['Label']!r}, tier {cells['Tier']!r}")
        band = (f0, f1) if f0 is not None else (0, RATE / 2)
        want = expected(x, t0, t1, *band)
        want.update({"Begin Time (s)": t0, "End Time (s)": t1, "Low Freq (Hz)": band[0], "High Freq (Hz)": band[1],
                     "Delta Time (s)": t1 - t0, "Delta Freq (Hz)": band[1] - band[0]})
        row = {}
        for column in HEADER:
            if column in ("Label", "Tier"):
                continue
            text = cells[column]
            got = None if text == "" else float(text)
            row[column] = got
            w = want.get(column)
            if w is None or got is None:
                if (w is None) != (got is None):
                    failures.append(f"{what}: {column} is {text!r}, numpy gives {w}")
                continue
            if math.isinf(w) or math.isinf(got):
                if w != got:
                    failures.append(f"{what}: {column} is {text}, numpy gives {w}")
                continue
            if abs(got - w) > TOLERANCE[unit(column)] * max(1.0, abs(w) / 1000):
                failures.append(f"{what}: {column} is {text}, numpy gives {w:.6f}")
        if not case["check"](row):
            failures.append(f"{what}: not what the call is: {row}")
    print(f"{case['name']}: {len(case['labels'])} selections measured")

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
