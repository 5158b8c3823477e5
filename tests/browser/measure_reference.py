"""The analysis recomputed with numpy, for the page's measurement tests.

    measure_reference.py FILE.wav POINTS HOP < QUERIES.json > ANSWERS.json

Blocks start at k * HOP samples for every whole k (zeros before the file's
start and after its end), each weighted with the Blackman window; block k
stands for the time around its centre (k * HOP + POINTS / 2) / rate, bin j
for j * rate / POINTS. P = (2 |X| / (0.42 POINTS))^2 on samples scaled to
[-1, 1): a full-scale sine at a bin centre is 1 (0 dBFS).

QUERIES is a list; each one of
  {"cell": [t, bin], "channel": c}   the level (dB) of the block that holds
                                     time t (the hop around its centre), bin
  {"select": [t0, t1, f0, f1], "channel": c}   the measurements of the
      blocks whose centres lie in [t0, t1] and the bins in [f0, f1], by the
      page's definitions (programs/wavspec-plot/page/view/measure.js)
"""
import json
import math
import sys

import numpy as np
import soundfile


def main():
    path, points, hop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    samples, rate = soundfile.read(path, dtype="float64", always_2d=True)
    n = np.arange(points)
    window = 0.42 - 0.5 * np.cos(2 * np.pi * n / points) + 0.08 * np.cos(4 * np.pi * n / points)
    bw = rate / points

    def block(k, channel):
        start = k * hop
        x = np.zeros(points)
        lo, hi = max(start, 0), min(start + points, len(samples))
        if hi > lo:
            x[lo - start:hi - start] = samples[lo:hi, channel]
        spectrum = np.fft.rfft(x * window)[: points // 2]
        return (2 * np.abs(spectrum) / (0.42 * points)) ** 2

    def db(p):
        return 10 * math.log10(p) if p > 0 else None

    def centre(k):
        return (k * hop + points / 2) / rate

    answers = []
    for query in json.load(sys.stdin):
        channel = query.get("channel", 0)
        if "cell" in query:
            t, j = query["cell"]
            k = math.floor((t * rate - points / 2 + hop / 2) / hop)
            answers.append({"level": db(block(k, channel)[j]), "block": k})
            continue
        t0, t1, f0, f1 = query["select"]
        at0, at1 = (t0 * rate - points / 2) / hop, (t1 * rate - points / 2) / hop
        first, last = math.ceil(at0 - 1e-9), math.floor(at1 + 1e-9)
        if first > last:
            first = last = round((at0 + at1) / 2)
        k0, k1 = math.ceil(f0 / bw - 1e-9), math.floor(f1 / bw + 1e-9)
        if k0 > k1:
            k0 = k1 = round((f0 + f1) / 2 / bw)
        k1 = min(k1, points // 2 - 1)
        cells = np.array([block(k, channel)[k0:k1 + 1] for k in range(first, last + 1)])
        total = cells.sum()
        b, j = np.unravel_index(np.argmax(cells), cells.shape)
        spectrum = cells.sum(axis=0)
        cumulative = np.cumsum(spectrum)
        freq5 = (k0 + int(np.argmax(cumulative >= 0.05 * total))) * bw
        freq95 = (k0 + int(np.argmax(cumulative >= 0.95 * total))) * bw
        mean = spectrum / len(cells)

        def bandwidth(drop):
            levels = np.maximum(10 * np.log10(np.maximum(mean, 1e-300)), -400)
            top = int(np.argmax(mean))
            threshold = levels[top] - drop
            lo = hi = top
            while lo > 0 and levels[lo - 1] >= threshold:
                lo -= 1
            while hi < len(mean) - 1 and levels[hi + 1] >= threshold:
                hi += 1

            def crossing(inside, outside):
                a, c = levels[inside], levels[outside]
                return inside + (outside - inside) * (a - threshold) / (a - c)

            upper = crossing(hi, hi + 1) if hi < len(mean) - 1 else hi
            lower = crossing(lo, lo - 1) if lo > 0 else lo
            return (upper - lower) * bw

        # Relative to a full-scale sine lasting a second (README, Measurements).
        enbw = points * np.sum(window ** 2) / np.sum(window) ** 2
        answers.append({"blocks": len(cells), "bins": k1 - k0 + 1, "energy": db(total * hop / rate / enbw),
                        "peakTime": centre(first + int(b)), "peakFreq": (k0 + int(j)) * bw,
                        "peakLevel": db(cells[b, j]), "freq5": freq5, "freq95": freq95, "bw90": freq95 - freq5,
                        "bw3": bandwidth(3), "bw10": bandwidth(10)})
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
