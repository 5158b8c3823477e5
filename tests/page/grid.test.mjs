// grid.js under node, on a small grid of 8 columns of 1 s and 4 bins of
// 10 Hz: which columns and bins a pixel shows, the plot's codes (the
// loudest where several meet, and what the readout reads under a pixel),
// the spectrum's peak, and a tile's pixels into the codes.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { loadModules } from "./modules.mjs";

const page = loadModules("scale", "levels", "grid");
const grid = { columns: 8, rows: 4, t0: 0, t1: 8, binWidth: 10, floorDb: -256, codesPerDb: 16 };
const g = page.grid(grid);
const whole = { t0: 0, t1: 8, f0: 0, f1: 40, log: false };
const code = (db) => Math.round((db - grid.floorDb) * grid.codesPerDb);

// Codes, bin by bin from bin 0, each a row of 8 columns.
function codesOf(rows) {
  const codes = new Uint16Array(grid.columns * grid.rows);
  rows.forEach((row, k) => codes.set(row, k * grid.columns));
  return codes;
}

describe("a pixel shows", () => {
  const spans = (f, view, pixels) => Array.from({ length: pixels }, (_, i) => Array.from(f(view, i, pixels, [0, 0])));
  test("the columns whose centres it holds, else the one under its centre, none outside the data", () => {
    assert.deepEqual(spans(g.columnsOfPixel, whole, 4), [[0, 2], [2, 4], [4, 6], [6, 8]]);
    assert.deepEqual(spans(g.columnsOfPixel, whole, 16).slice(0, 4), [[0, 1], [0, 1], [1, 2], [1, 2]]);
    const panned = spans(g.columnsOfPixel, { ...whole, t0: -4, t1: 4 }, 8);
    assert.ok(panned.slice(0, 4).every(([first, end]) => end <= first), JSON.stringify(panned));
    assert.deepEqual(panned.slice(4), [[0, 1], [1, 2], [2, 3], [3, 4]]);
  });
  test("the bins whose centres it holds (row 0 at the top), else the nearest", () => {
    assert.deepEqual(spans(g.binsOfPixel, whole, 2), [[2, 4], [0, 2]]);
    assert.deepEqual(spans(g.binsOfPixel, { ...whole, f0: 12, f1: 18 }, 3), [[2, 3], [2, 3], [1, 2]]);
    assert.deepEqual(spans(g.binsOfPixel, { ...whole, f0: 5, f1: 40, log: true }, 3), [[2, 4], [1, 2], [1, 2]]);
  });
  test("as a time, the column that holds it (-1 and columns outside)", () => {
    assert.deepEqual([-0.1, 0, 2.5, 7.999, 8, 20].map(g.columnAt), [-1, 0, 2, 7, 8, 8]);
    assert.equal(g.columnCentre(2), 2.5);
  });
});

describe("the plot", () => {
  const codes = codesOf([
    [100, 200, 300, 400, 500, 600, 700, 800],
    [900, 10, 10, 10, 10, 10, 10, 2000],
    [10, 10, 3000, 10, 10, 10, 10, 10],
    [0, 0, 0, 0, 0, 0, 0, 0],
  ]);
  test("shows the loudest of the columns and bins that meet in a pixel", () => {
    const out = new Uint16Array(4 * 2);
    g.mergeView(codes, whole, 4, 2, out);
    assert.deepEqual(Array.from(out), [10, 3000, 10, 10, 900, 400, 600, 2000]);
  });
  test("and the readout reads under a pixel what the plot shows there", () => {
    const views = [whole, { ...whole, t0: 1.3, t1: 3.1, f0: 4, f1: 26 }, { ...whole, t0: -3, t1: 5 },
                   { ...whole, f0: 5, f1: 40, log: true }, { ...whole, t0: 2, t1: 6, f0: 0, f1: 40 }];
    for (const view of views)
      for (const [wd, hd] of [[3, 5], [16, 9], [8, 4]]) {
        const out = new Uint16Array(wd * hd);
        g.mergeView(codes, view, wd, hd, out);
        for (let y = 0; y < hd; y++)
          for (let x = 0; x < wd; x++)
            assert.equal(out[y * wd + x], g.codeOfPixel(codes, view, x, y, wd, hd), `${JSON.stringify(view)} ${wd}x${hd} (${x}, ${y})`);
      }
  });
});

describe("the spectrum's peak", () => {
  const column = (dbs) => codesOf(dbs.map((db) => [db === null ? 0 : code(db), 0, 0, 0, 0, 0, 0, 0]));
  test("lies on the parabola through the dB levels of the peak bin and its neighbours", () => {
    const peak = g.spectrumPeak(column([-40, -20, -10, -15]), 0, 0, 40);
    // a = -20, b = -10, c = -15: offset 0.5 (a - c) / (a - 2b + c) = 1/6.
    assert.ok(Math.abs(peak.bin - (2 + 1 / 6)) < 1e-9 && Math.abs(peak.f - 10 * peak.bin) < 1e-9, JSON.stringify(peak));
    assert.ok(Math.abs(peak.db - (-10 + 0.25 * 5 / 6)) < 1e-9, JSON.stringify(peak));
  });
  test("is a bin no quieter than its neighbours within the frequencies asked", () => {
    const codes = column([-10, -30, -20, -25]);
    assert.equal(g.spectrumPeak(codes, 0, 0, 40).bin, 0);                 // at the edge: not placed between bins
    assert.ok(Math.abs(g.spectrumPeak(codes, 0, 10, 40).bin - 2) < 0.5);  // bin 0 out of range
  });
  test("is the loudest bin when the range holds no peak, and none without a level", () => {
    assert.equal(g.spectrumPeak(column([-50, -40, -30, -20]), 0, 0, 20).bin, 2 + 0);
    assert.equal(g.spectrumPeak(column([null, null, null, null]), 0, 0, 40), null);
  });
});

test("a tile's pixel (i, j) at column x, row y is the code red * 256 + green of bin rows - 1 - (y + j)", () => {
  const codes = new Uint16Array(grid.columns * grid.rows);
  const rgba = new Uint8Array([1, 2, 0, 255, 3, 4, 0, 255,
                               255, 255, 0, 255, 0, 9, 0, 255]);
  g.tileCodes(rgba, 2, 2, 5, 1, codes);
  const at = (k, c) => codes[k * grid.columns + c];
  assert.deepEqual([at(2, 5), at(2, 6), at(1, 5), at(1, 6)], [258, 772, 65535, 9]);
  assert.equal(codes.reduce((n, v) => n + (v ? 1 : 0), 0), 4);
});
