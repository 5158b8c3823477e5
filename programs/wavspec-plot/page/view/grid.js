// The page's data grid (html_view.h's `data`: columns of time, rows of
// bins) and a channel's level codes in it, bin by bin from bin 0, each a
// row of columns: which columns and bins a pixel shows, the codes a plot
// shows, the spectrum's peak, and a tile's pixels into the codes. Nothing
// here touches the page: node runs it as it is (tests/page).
(function (page) {
  "use strict";
  const {clamp, xToTime, yToFrequency} = page.scale;
  const {codeToDb} = page.levels;

  page.grid = function (grid) {
    const bw = grid.binWidth;
    const columnTime = (grid.t1 - grid.t0) / grid.columns;  // what one data column spans

    // The data column that holds time t (-1 or columns when outside), the
    // time at a column's centre, the bin nearest a frequency.
    function columnAt(t) { return clamp(Math.floor((t - grid.t0) / columnTime), -1, grid.columns); }
    function columnCentre(c) { return grid.t0 + (c + 0.5) * columnTime; }
    function binAt(f) { return clamp(Math.round(f / bw), 0, grid.rows - 1); }

    // The data columns [first, end) that pixel column x of a plot `pixels`
    // wide shows: those whose centres fall inside it, else the one under its
    // centre (wider than a pixel); none outside the data.
    function columnsOfPixel(view, x, pixels, out) {
      const a = (xToTime(view, x, pixels) - grid.t0) / columnTime;
      const b = (xToTime(view, x + 1, pixels) - grid.t0) / columnTime;
      let first = Math.ceil(a - 0.5 - 1e-9), end = Math.ceil(b - 0.5 - 1e-9);
      if (end <= first) first = Math.floor((a + b) / 2), end = first + 1;
      out[0] = Math.max(0, first);
      out[1] = Math.min(grid.columns, end);
      return out;
    }

    // The bins [first, end) that pixel row y (0 at the top) of a plot
    // `pixels` high shows: those whose centres fall inside it, else the
    // nearest one.
    function binsOfPixel(view, y, pixels, out) {
      const top = yToFrequency(view, y, pixels), bottom = yToFrequency(view, y + 1, pixels);
      let first = Math.max(0, Math.ceil(bottom / bw - 1e-9));
      let end = Math.min(grid.rows, Math.ceil(top / bw - 1e-9));
      if (first >= end) first = binAt(yToFrequency(view, y + 0.5, pixels)), end = first + 1;
      out[0] = first;
      out[1] = end;
      return out;
    }

    // A channel's codes as the plot of wd x hd device pixels shows them, into
    // out (row by row): where several columns or bins meet in one pixel, the
    // loudest; 0 where there are no data.
    function mergeView(codes, view, wd, hd, out) {
      const columns = grid.columns;
      const columnFirst = new Int32Array(wd), columnEnd = new Int32Array(wd);
      const span = [0, 0];
      let lo = columns, hi = 0;  // the columns that any pixel shows
      for (let x = 0; x < wd; x++) {
        columnsOfPixel(view, x, wd, span);
        columnFirst[x] = span[0];
        columnEnd[x] = span[1];
        if (span[0] < span[1]) lo = Math.min(lo, span[0]), hi = Math.max(hi, span[1]);
      }
      const loudest = new Uint16Array(columns);
      let lastFirst = -1, lastEnd = -1;
      for (let y = 0; y < hd; y++) {
        const [first, end] = binsOfPixel(view, y, hd, span);
        const row = y * wd;
        if (first === lastFirst && end === lastEnd) {  // a bin taller than a pixel
          out.copyWithin(row, row - wd, row);
          continue;
        }
        lastFirst = first;
        lastEnd = end;
        // The loudest of the row's bins in each column, then of the columns in
        // each pixel.
        let source = codes.subarray(first * columns, (first + 1) * columns);
        if (end - first > 1) {
          loudest.set(source);
          for (let k = first + 1; k < end; k++) {
            const o = k * columns;
            for (let c = lo; c < hi; c++) if (codes[o + c] > loudest[c]) loudest[c] = codes[o + c];
          }
          source = loudest;
        }
        for (let x = 0; x < wd; x++) {
          const c0 = columnFirst[x], c1 = columnEnd[x];
          let v = c0 < c1 ? source[c0] : 0;
          for (let c = c0 + 1; c < c1; c++) if (source[c] > v) v = source[c];
          out[row + x] = v;
        }
      }
    }

    // The code that device pixel (xd, yd) of a wd x hd plot shows, as
    // mergeView finds it.
    function codeOfPixel(codes, view, xd, yd, wd, hd) {
      const [c0, c1] = columnsOfPixel(view, xd, wd, [0, 0]);
      const [k0, k1] = binsOfPixel(view, yd, hd, [0, 0]);
      let v = 0;
      for (let k = k0; k < k1; k++)
        for (let c = c0; c < c1; c++) v = Math.max(v, codes[k * grid.columns + c]);
      return v;
    }

    // The cell that device pixel (xd, yd) reads: the loudest of the bins and
    // columns it shows, {code, bin, column} (the bin under the pixel's centre
    // when none holds a level).
    function cellOfPixel(codes, view, xd, yd, wd, hd) {
      const [c0, c1] = columnsOfPixel(view, xd, wd, [0, 0]);
      const [k0, k1] = binsOfPixel(view, yd, hd, [0, 0]);
      const cell = {code: 0, bin: binAt(yToFrequency(view, yd + 0.5, hd)), column: clamp(c0, 0, grid.columns - 1)};
      for (let k = k0; k < k1; k++)
        for (let c = c0; c < c1; c++) {
          const code = codes[k * grid.columns + c];
          if (code > cell.code) cell.code = code, cell.bin = k, cell.column = c;
        }
      return cell;
    }

    // The strongest peak of a column between f0 and f1 (a bin no quieter than
    // its neighbours; the strongest bin when the range holds none), placed to
    // a fraction of a bin by the parabola through the dB levels of it and its
    // neighbours: {bin, f, db}, or null when the range holds no level.
    function spectrumPeak(codes, column, f0, f1) {
      const rows = grid.rows;
      return peakOf((k) => codeToDb(k >= 0 && k < rows ? codes[k * grid.columns + column] : 0, grid), f0, f1);
    }
    // The same of a spectrum's levels (dB by bin, -Infinity for none).
    function levelsPeak(levels, f0, f1) {
      return peakOf((k) => (k >= 0 && k < grid.rows ? levels[k] : -Infinity), f0, f1);
    }
    // levelAt(k): bin k's dB, -Infinity for no signal and off the bins.
    function peakOf(levelAt, f0, f1) {
      const rows = grid.rows;
      const k0 = Math.max(0, Math.ceil(f0 / bw - 1e-9)), k1 = Math.min(rows - 1, Math.floor(f1 / bw + 1e-9));
      let best = -1, b = -Infinity, loudest = -1, loudestDb = -Infinity;
      for (let k = k0; k <= k1; k++) {
        const db = levelAt(k);
        if (db > loudestDb) loudest = k, loudestDb = db;
        if (db > b && db >= levelAt(k - 1) && db >= levelAt(k + 1)) best = k, b = db;
      }
      if (best < 0) best = loudest, b = loudestDb;
      if (best < 0) return null;
      let offset = 0, db = b;
      if (best > 0 && best < rows - 1 && levelAt(best - 1) > -Infinity && levelAt(best + 1) > -Infinity) {
        const a = levelAt(best - 1), c = levelAt(best + 1);
        const bend = a - 2 * b + c;
        if (bend < 0) {
          offset = clamp(0.5 * (a - c) / bend, -0.5, 0.5);
          db = b - 0.25 * (a - c) * offset;
        }
      }
      return {bin: best + offset, f: (best + offset) * bw, db};
    }

    // A tile's pixels (RGBA, the code red * 256 + green) at data column x,
    // row y into the codes, its row j being bin rows - 1 - (y + j).
    function tileCodes(pixels, width, height, x, y, codes) {
      const rows = grid.rows, columns = grid.columns;
      for (let j = 0; j < height; j++) {
        const o = (rows - 1 - (y + j)) * columns + x;
        for (let i = 0, p = 4 * j * width; i < width; i++, p += 4) codes[o + i] = pixels[p] << 8 | pixels[p + 1];
      }
    }

    return {columnTime, columnAt, columnCentre, binAt, columnsOfPixel, binsOfPixel, mergeView, codeOfPixel,
            cellOfPixel, spectrumPeak, levelsPeak, tileCodes};
  };
})(wavspecPage);
