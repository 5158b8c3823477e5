// The page's measurements, from the levels it holds (grid.js's codes), in
// the linear power domain and never from the drawn pixels: a selection's
// measurements, the values between two markers, the levels at a
// fundamental's harmonics, a column's spectrum. Nothing here touches the
// page: node runs it as it is (tests/page).
//
// The cells. Data column c's centre is at t0 + (c + 1/2) (t1 - t0) /
// columns; bin k's frequency is k binWidth. A selection [t0, t1] x [f0, f1]
// takes the columns whose centres lie in [t0, t1] and the bins whose
// frequencies lie in [f0, f1]; where none does (a selection narrower than a
// column or a bin), the one nearest to the middle. A span of time alone
// takes the whole band drawn (the page's first frequency axis). These are
// the analysis's own blocks and bins when each column holds one spectrum;
// when a column holds n of them (the page keeps at most about 4.9 million
// levels) it stands for its n blocks: their mean power ("mean" merge), or
// the loudest of them ("max" merge), and the page says so beside the
// numbers.
//
// P(c, k) = 10^(L / 10), the power of a cell of level L dB (a code is
// floorDb + code / codesPerDb dB, 1/16 dB steps; code 0 no power at all);
// 0 dB is a full-scale sine at a bin centre.
//   Energy (dB)        10 log10(n * sum over the cells of P): the sum over
//                      the blocks, n = the blocks per column (1 when each
//                      column is one block)
//   Peak               the cell of the largest P (the first in time, then in
//                      frequency, among equals): Peak Time its column's
//                      centre, Peak Freq its bin's frequency, Peak Level
//                      10 log10(P)
//   S(k)               the band's spectrum summed over the columns; E its sum
//   Freq 5%, Freq 95%  the frequency of the first bin k at which
//                      S(k_lo) + ... + S(k) reaches 5 % (95 %) of E;
//                      BW 90% = Freq 95% - Freq 5%
//   BW -3 dB, -10 dB   of the mean spectrum S(k) / columns, in dB: from its
//                      largest bin (the lowest among equals) outwards to the
//                      last bins on either side still at or above the largest
//                      minus 3 (10) dB, each edge moved on to where the
//                      straight line in dB between that bin and the next one
//                      out crosses the threshold (the band's edge bin where
//                      the run reaches it); the width is the upper edge's
//                      frequency minus the lower's
// A selection with no power at all has an energy of -Infinity and no peak,
// spread or bandwidths (null).
(function (page) {
  "use strict";
  const {clamp} = page.scale;
  const {codeToDb} = page.levels;

  const power = (db) => (db === -Infinity ? 0 : Math.pow(10, db / 10));
  const decibels = (p) => (p > 0 ? 10 * Math.log10(p) : -Infinity);
  // Every code's power, once per grid: a selection may take millions of cells.
  const powers = new WeakMap();
  function powerTable(grid) {
    let table = powers.get(grid);
    if (!table) {
      table = new Float64Array(65536);
      for (let code = 1; code < 65536; code++) table[code] = power(codeToDb(code, grid));
      powers.set(grid, table);
    }
    return table;
  }

  // The columns [c0, c1] and bins [k0, k1] (inclusive) that a selection
  // {t0, t1[, f0, f1]} takes in a grid, `band` [lo, hi] standing for the
  // frequencies of a span; null when it lies outside the data.
  function selectionCells(grid, s, band) {
    const columnTime = (grid.t1 - grid.t0) / grid.columns, bw = grid.binWidth;
    const lo = "f0" in s ? s.f0 : band[0], hi = "f0" in s ? s.f1 : band[1];
    if (s.t1 < grid.t0 || s.t0 > grid.t1 || hi < 0 || lo > grid.rows * bw) return null;
    const at0 = (s.t0 - grid.t0) / columnTime - 0.5, at1 = (s.t1 - grid.t0) / columnTime - 0.5;
    let first = Math.ceil(at0 - 1e-9), last = Math.floor(at1 + 1e-9);
    if (first > last) first = last = Math.round((at0 + at1) / 2);
    let k0 = Math.ceil(lo / bw - 1e-9), k1 = Math.floor(hi / bw + 1e-9);
    if (k0 > k1) k0 = k1 = Math.round((lo + hi) / 2 / bw);
    return {c0: clamp(first, 0, grid.columns - 1), c1: clamp(last, 0, grid.columns - 1),
            k0: clamp(k0, 0, grid.rows - 1), k1: clamp(k1, 0, grid.rows - 1), lo, hi};
  }

  // The width (in bins) of the run around the largest of `mean` (powers)
  // at or above the largest minus `drop` dB, its edges placed on the line
  // in dB to the next bin out.
  function bandwidthBins(mean, drop) {
    const n = mean.length;
    let top = 0;
    for (let k = 1; k < n; k++) if (mean[k] > mean[top]) top = k;
    const db = (k) => Math.max(decibels(mean[k]), -400);
    const threshold = db(top) - drop;
    const crossing = (inside, outside) => {
      const a = db(inside), b = db(outside);
      return inside + (outside - inside) * (a - threshold) / (a - b);
    };
    let lo = top, hi = top;
    while (lo > 0 && db(lo - 1) >= threshold) lo--;
    while (hi < n - 1 && db(hi + 1) >= threshold) hi++;
    return (hi < n - 1 ? crossing(hi, hi + 1) : hi) - (lo > 0 ? crossing(lo, lo - 1) : lo);
  }

  // A selection's measurements in a channel's codes; `noiseBandwidth` the
  // window's, in bins. The energy is the power times the time each column
  // stands for, over the noise bandwidth: relative to a full-scale sine
  // lasting one second, whatever the hop, the merge and N. Null outside
  // the data.
  function measureSelection(codes, grid, s, band, noiseBandwidth = 1) {
    const cells = selectionCells(grid, s, band);
    if (!cells) return null;
    const {c0, c1, k0, k1} = cells;
    const columnTime = (grid.t1 - grid.t0) / grid.columns, bw = grid.binWidth;
    const bins = k1 - k0 + 1, columns = c1 - c0 + 1;
    const spectrum = new Float64Array(bins);
    let peak = -1, peakColumn = c0, peakBin = k0;
    const table = powerTable(grid);
    for (let c = c0; c <= c1; c++)
      for (let k = k0; k <= k1; k++) {
        const p = table[codes[k * grid.columns + c]];
        spectrum[k - k0] += p;
        if (p > peak) peak = p, peakColumn = c, peakBin = k;
      }
    let total = 0;
    for (const p of spectrum) total += p;
    const result = {begin: s.t0, end: s.t1, duration: s.t1 - s.t0, low: cells.lo, high: cells.hi,
                    bandwidth: cells.hi - cells.lo, columns, bins, firstColumn: c0, firstBin: k0,
                    energy: decibels(total * columnTime / noiseBandwidth),
                    peakTime: null, peakFreq: null, peakLevel: null, freq5: null, freq95: null, bw90: null,
                    bw3: null, bw10: null};
    if (!(total > 0)) return result;
    result.peakTime = grid.t0 + (peakColumn + 0.5) * columnTime;
    result.peakFreq = peakBin * bw;
    result.peakLevel = decibels(peak);
    let sum = 0;
    for (let i = 0; i < bins; i++) {
      sum += spectrum[i];
      if (result.freq5 === null && sum >= 0.05 * total) result.freq5 = (k0 + i) * bw;
      if (sum >= 0.95 * total) {
        result.freq95 = (k0 + i) * bw;
        break;
      }
    }
    if (result.freq95 === null) result.freq95 = k1 * bw;  // rounding short of 95 %
    result.bw90 = result.freq95 - result.freq5;
    const mean = spectrum.map((p) => p / columns);
    result.bw3 = bandwidthBins(mean, 3) * bw;
    result.bw10 = bandwidthBins(mean, 10) * bw;
    return result;
  }

  // Between markers a and b ({t, f, level}), b minus a: Δt, 1/|Δt| (Hz), Δf,
  // the ratio fb / fa, in semitones (12 log2) and cents (1200 log2), Δlevel
  // (NaN where a value has no meaning: 1/0, a ratio to 0 Hz, levels of no
  // signal).
  function markerDeltas(a, b) {
    const dt = b.t - a.t, df = b.f - a.f;
    const ratio = a.f > 0 && b.f > 0 ? b.f / a.f : NaN;
    const dLevel = Number.isFinite(a.level) && Number.isFinite(b.level) ? b.level - a.level : NaN;
    return {dt, inverse: dt !== 0 ? 1 / Math.abs(dt) : NaN, df, ratio, semitones: 12 * Math.log2(ratio),
            cents: 1200 * Math.log2(ratio), dLevel};
  }

  // A column's levels (dB), bin by bin.
  function spectrumOf(codes, grid, column) {
    const levels = new Float64Array(grid.rows);
    for (let k = 0; k < grid.rows; k++) levels[k] = codeToDb(codes[k * grid.columns + column], grid);
    return levels;
  }

  // The harmonics of f0 up to fTop (at most `most`): {k, f, bin, db}, the
  // level that of the bin nearest k f0 in `levels` (a column's spectrum).
  function harmonics(levels, grid, f0, fTop, most = 64) {
    const out = [];
    if (!(f0 > 0)) return out;
    for (let k = 1; k * f0 <= fTop * (1 + 1e-12) && out.length < most; k++) {
      const f = k * f0, bin = Math.round(f / grid.binWidth);
      if (bin >= grid.rows) break;
      out.push({k, f, bin, db: levels ? levels[bin] : NaN});
    }
    return out;
  }

  page.measure = {power, decibels, selectionCells, bandwidthBins, measureSelection, markerDeltas, spectrumOf, harmonics};
})(wavspecPage);
