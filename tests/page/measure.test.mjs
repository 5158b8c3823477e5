// measure.js under node, on a small grid of 4 columns of 1 s and 8 bins of
// 10 Hz: the cells a selection takes, its measurements in power, the
// bandwidths' edges, the values between markers and the harmonics' bins.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { loadModules } from "./modules.mjs";

const page = loadModules("scale", "levels", "measure");
const m = page.measure;
const grid = { columns: 4, rows: 8, t0: 0, t1: 4, binWidth: 10, floorDb: -256, codesPerDb: 16 };
const code = (db) => (db === -Infinity ? 0 : Math.round((db - grid.floorDb) * grid.codesPerDb));
const band = [0, 80];

// Codes from levels in dB, bin by bin from bin 0, each a row of 4 columns.
function codesOf(rows) {
  const codes = new Uint16Array(grid.columns * grid.rows);
  rows.forEach((row, k) => codes.set(row.map(code), k * grid.columns));
  return codes;
}
const close = (actual, expected, what, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, not ${expected}`);

describe("the cells a selection takes", () => {
  const cases = [
    { name: "the columns whose centres and the bins whose frequencies it holds", s: { t0: 0.5, t1: 2.5, f0: 10, f1: 35 },
      cells: [0, 2, 1, 3] },
    { name: "narrower than a column and a bin: the nearest to its middle", s: { t0: 1.1, t1: 1.2, f0: 21, f1: 24 },
      cells: [1, 1, 2, 2] },
    { name: "a span: every bin of the band drawn", s: { t0: 2.6, t1: 4 }, cells: [3, 3, 0, 7] },
    { name: "past the data's end, what is held", s: { t0: 3, t1: 9, f0: 50, f1: 500 }, cells: [3, 3, 5, 7] },
  ];
  for (const c of cases)
    test(c.name, () => {
      const got = m.selectionCells(grid, c.s, band);
      assert.deepEqual([got.c0, got.c1, got.k0, got.k1], c.cells);
    });
  test("none outside the data", () => {
    assert.equal(m.selectionCells(grid, { t0: 5, t1: 6 }, band), null);
    assert.equal(m.measureSelection(codesOf([]), grid, { t0: -3, t1: -1 }, band), null);
  });
});

describe("a selection's measurements", () => {
  const silent = -Infinity;
  // Bin 2 loudest in column 1 (0 dB), again in column 2 (a tie, later);
  // bin 3 at -6 dB in every column, the rest silent.
  const codes = codesOf([
    [silent, silent, silent, silent],
    [silent, silent, silent, silent],
    [-10, 0, 0, -10],
    [-6, -6, -6, -6],
    [silent, silent, silent, silent],
  ]);
  const p = (db) => Math.pow(10, db / 10);
  test("in power, the peak the first of equals, the spread at the first bin to reach 5 % and 95 %", () => {
    const r = m.measureSelection(codes, grid, { t0: 0, t1: 4, f0: 0, f1: 50 }, band);
    const total = 2 * p(-10) + 2 + 4 * p(-6);
    // Each column stands for 1 s; no noise bandwidth given counts as 1 bin.
    close(r.energy, 10 * Math.log10(total), "energy");
    assert.deepEqual([r.peakTime, r.peakFreq, r.peakLevel], [1.5, 20, 0]);
    // Bin 2 holds 2.2 of the 3.2, so 5 % is reached there, 95 % at bin 3.
    assert.deepEqual([r.freq5, r.freq95, r.bw90], [20, 30, 10]);
    assert.deepEqual([r.columns, r.bins, r.begin, r.end, r.low, r.high], [4, 6, 0, 4, 0, 50]);
  });
  test("the energy counts each column for the time it stands for, over the window's noise bandwidth", () => {
    const one = m.measureSelection(codes, grid, { t0: 0, t1: 4 }, band, 1);
    // The same levels with each column 8 s long (columns of merged blocks,
    // their mean), and over the Blackman window's 1.727 bins.
    const long = m.measureSelection(codes, { ...grid, t1: 32 }, { t0: 0, t1: 32 }, band, 1);
    close(long.energy - one.energy, 10 * Math.log10(8), "8 s a column");
    const blackman = m.measureSelection(codes, grid, { t0: 0, t1: 4 }, band, 1.7268);
    close(blackman.energy - one.energy, -10 * Math.log10(1.7268), "over the noise bandwidth");
  });
  test("silence has no peak, spread or bandwidths", () => {
    const r = m.measureSelection(codes, grid, { t0: 0, t1: 4, f0: 40, f1: 70 }, band);
    assert.equal(r.energy, -Infinity);
    assert.deepEqual([r.peakFreq, r.peakTime, r.peakLevel, r.freq5, r.freq95, r.bw3, r.bw10],
                     [null, null, null, null, null, null, null]);
  });
});

describe("the bandwidths of a mean spectrum", () => {
  const ofDb = (levels) => Float64Array.from(levels, (db) => Math.pow(10, db / 10));
  const cases = [
    // Edges on the lines in dB: 3/10 of the way from bin 2 to 1, half-way to 3.
    { name: "-3 dB between bins", levels: [-20, -10, 0, -6, -12], drop: 3, bins: 0.5 + 0.3 },
    // A bin exactly at the threshold is inside the run.
    { name: "-10 dB through a bin at the threshold", levels: [-20, -10, 0, -6, -12], drop: 10, bins: 1 + 4 / 6 + 1 },
    { name: "a run that reaches the band's edge stops there", levels: [0, -1, -30], drop: 3, bins: 1 + 2 / 29 },
    { name: "one loud bin among silence", levels: [-Infinity, 0, -Infinity], drop: 10, bins: 2 * 10 / 400 },
    { name: "the lowest of equal largest bins", levels: [0, -20, 0], drop: 3, bins: 3 / 20 },
  ];
  for (const c of cases) test(c.name, () => close(m.bandwidthBins(ofDb(c.levels), c.drop), c.bins, c.name, 1e-9));
});

describe("between two markers", () => {
  const cases = [
    { a: { t: 1, f: 440, level: -6 }, b: { t: 1.25, f: 880, level: -12 },
      d: { dt: 0.25, inverse: 4, df: 440, ratio: 2, semitones: 12, cents: 1200, dLevel: -6 } },
    { a: { t: 2, f: 300, level: -3 }, b: { t: 1.5, f: 200, level: -3 },
      d: { dt: -0.5, inverse: 2, df: -100, ratio: 2 / 3, semitones: 12 * Math.log2(2 / 3), cents: 1200 * Math.log2(2 / 3), dLevel: 0 } },
    // At one instant, from 0 Hz, from no signal: those values have no meaning.
    { a: { t: 1, f: 0, level: -Infinity }, b: { t: 1, f: 50, level: -20 },
      d: { dt: 0, inverse: NaN, df: 50, ratio: NaN, semitones: NaN, cents: NaN, dLevel: NaN } },
  ];
  for (const c of cases)
    test(`${c.a.f} Hz to ${c.b.f} Hz`, () => {
      const d = m.markerDeltas(c.a, c.b);
      for (const [key, value] of Object.entries(c.d)) {
        if (Number.isNaN(value)) assert.ok(Number.isNaN(d[key]), `${key}: ${d[key]}`);
        else close(d[key], value, key, 1e-9);
      }
    });
});

describe("the harmonics of a fundamental", () => {
  const levels = Float64Array.from({ length: 8 }, (_, k) => -k);
  test("up to the top given, each at the bin nearest it with that bin's level", () => {
    const list = m.harmonics(levels, grid, 15, 60);
    assert.deepEqual(list.map((h) => [h.k, h.f, h.bin, h.db]), [[1, 15, 2, 2 * -1], [2, 30, 3, -3], [3, 45, 5, -5], [4, 60, 6, -6]]);
  });
  test("none past the last bin, none of no fundamental", () => {
    assert.equal(m.harmonics(levels, grid, 30, 1000).length, 2);  // 30, 60; 90 is past bin 7
    assert.deepEqual(m.harmonics(levels, grid, 0, 60), []);
    assert.deepEqual(m.harmonics(levels, grid, NaN, 60), []);
  });
});
