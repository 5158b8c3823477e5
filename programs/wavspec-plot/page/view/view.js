"use strict";
// wavspec-plot's interactive page. It draws the spectrogram itself from the
// level codes embedded in the page (see html_view.h), with axes that follow
// zoom and pan, a readout under the pointer, the spectrum at a clicked
// instant and level controls. Nothing here makes a request: the data are in
// the page, the fonts are the system's.
(function () {
  // ---------------------------------------------------------------------------
  // The data

  const data = JSON.parse(document.getElementById("wavspec-data").textContent);
  const grid = data.data;
  const W = data.width, H = data.height;        // each plot, CSS pixels
  const seconds = data.time.unit === "s";       // else records
  const hertz = data.frequency.unit === "Hz";   // else bins
  const bw = grid.binWidth;
  const nyquist = grid.rows * bw;
  const columnTime = (grid.t1 - grid.t0) / grid.columns;  // what one data column spans
  const clockTime = seconds && data.time.end >= 60;        // m:ss labels
  const hoursTime = seconds && data.time.end >= 3600;      // h:mm:ss labels

  // The layout of the figure, CSS pixels: the plots one under the other with
  // the frequency axes on the left, the colour bar on the right and the time
  // axis under the last plot.
  const MARGIN = {left: 66, right: 98, top: 10, bottom: 46, name: 20, gap: 10};
  const SLICE = {top: 12, height: 150, bottom: 46};
  const FONT = '12px "DejaVu Sans", system-ui, sans-serif';
  const SMALL_FONT = '11px "DejaVu Sans", system-ui, sans-serif';
  const INK = "#1d1f23", MUTED = "#5c6370", ACCENT = "#1f6fd1";

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  // ---------------------------------------------------------------------------
  // Mapping between data and pixels. A view is {t0, t1, f0, f1, log}; a plot
  // of w x h pixels shows time t0 ... t1 from left to right and frequency
  // f0 ... f1 from bottom to top, linearly or on a log scale.

  function timeToX(view, t, w) { return (t - view.t0) / (view.t1 - view.t0) * w; }
  function xToTime(view, x, w) { return view.t0 + x / w * (view.t1 - view.t0); }
  // Where a frequency is along the axis, 0 at f0 and 1 at f1.
  function frequencyFraction(view, f) {
    if (!view.log) return (f - view.f0) / (view.f1 - view.f0);
    return f > 0 ? Math.log(f / view.f0) / Math.log(view.f1 / view.f0) : -Infinity;
  }
  function fractionToFrequency(view, u) {
    return view.log ? view.f0 * Math.pow(view.f1 / view.f0, u) : view.f0 + u * (view.f1 - view.f0);
  }
  function frequencyToY(view, f, h) { return (1 - frequencyFraction(view, f)) * h; }
  function yToFrequency(view, y, h) { return fractionToFrequency(view, 1 - y / h); }

  // The data column that holds time t (-1 or columns when outside), the
  // time at a column's centre, the bin nearest a frequency, and a code's dB.
  function columnAt(t) { return clamp(Math.floor((t - grid.t0) / columnTime), -1, grid.columns); }
  function columnCentre(c) { return grid.t0 + (c + 0.5) * columnTime; }
  function binAt(f) { return clamp(Math.round(f / bw), 0, grid.rows - 1); }
  function codeToDb(code) { return code === 0 ? -Infinity : grid.floorDb + code / grid.codesPerDb; }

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

  // The strongest peak of a column between f0 and f1 (a bin no quieter than
  // its neighbours; the strongest bin when the range holds none), placed to
  // a fraction of a bin by the parabola through the dB levels of it and its
  // neighbours: {bin, f, db}, or null when the range holds no level.
  function spectrumPeak(codes, column, f0, f1) {
    const rows = grid.rows, at = (k) => (k >= 0 && k < rows ? codes[k * grid.columns + column] : 0);
    const k0 = Math.max(0, Math.ceil(f0 / bw - 1e-9)), k1 = Math.min(rows - 1, Math.floor(f1 / bw + 1e-9));
    let best = -1, bestCode = 0, loudest = -1, loudestCode = 0;
    for (let k = k0; k <= k1; k++) {
      const code = at(k);
      if (code > loudestCode) loudest = k, loudestCode = code;
      if (code > bestCode && code >= at(k - 1) && code >= at(k + 1)) best = k, bestCode = code;
    }
    if (best < 0) best = loudest, bestCode = loudestCode;
    if (best < 0) return null;
    const b = codeToDb(bestCode);
    let offset = 0, db = b;
    if (best > 0 && best < rows - 1 && at(best - 1) > 0 && at(best + 1) > 0) {
      const a = codeToDb(at(best - 1)), c = codeToDb(at(best + 1));
      const bend = a - 2 * b + c;
      if (bend < 0) {
        offset = clamp(0.5 * (a - c) / bend, -0.5, 0.5);
        db = b - 0.25 * (a - c) * offset;
      }
    }
    return {bin: best + offset, f: (best + offset) * bw, db};
  }

  // ---------------------------------------------------------------------------
  // Ticks and labels: round values, 1, 2 or 5 times a power of ten

  function niceStep(step) {
    const power = Math.pow(10, Math.floor(Math.log10(step)));
    for (const m of [1, 2, 5]) if (m * power >= step * (1 - 1e-9)) return m * power;
    return 10 * power;
  }
  function decimalsFor(step) { return clamp(-Math.floor(Math.log10(step) + 1e-9), 0, 12); }
  // A number with the decimals given and a true minus sign.
  function formatNumber(v, decimals) {
    const text = v.toFixed(decimals);
    return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text.replace("-", "\u2212");
  }
  function trimZeros(text) { return text.includes(".") ? text.replace(/\.?0+$/, "") : text; }

  // Ticks at multiples of a round step, at least minSpacing pixels apart
  // along `pixels`; the labels divided by `divisor` (1000 for kHz).
  function linearTicks(lo, hi, pixels, minSpacing, divisor = 1) {
    const step = niceStep((hi - lo) * minSpacing / pixels);
    const decimals = decimalsFor(step / divisor);
    const ticks = [];
    for (let i = Math.ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i++)
      ticks.push({value: i * step, label: formatNumber(i * step / divisor, decimals)});
    return ticks;
  }

  // Hz with a k for thousands: 50, 100, 1k, 2.5k.
  function hertzLabel(f, decimals) {
    if (Math.abs(f) >= 1000) return trimZeros((f / 1000).toFixed(decimals + 3)) + "k";
    return trimZeros(formatNumber(f, decimals));
  }

  // Ticks of a log axis: 1, 2 and 5 times the powers of ten in range (only
  // the powers when those would crowd), unlabelled minor ticks between when
  // there is room; round linear steps when the range is too narrow for two.
  function logTicks(lo, hi, pixels, minSpacing) {
    const perDecade = pixels / Math.log10(hi / lo);
    const steps = perDecade * Math.log10(2) >= minSpacing ? [1, 2, 5] : [1];
    const every = Math.max(1, Math.ceil(minSpacing / perDecade));
    const ticks = [];
    for (let e = Math.floor(Math.log10(lo)); e <= Math.ceil(Math.log10(hi)); e++) {
      for (let m = 1; m <= 9; m++) {
        const f = m * Math.pow(10, e);
        if (f < lo * (1 - 1e-9) || f > hi * (1 + 1e-9)) continue;
        const major = steps.includes(m) && (m !== 1 || e % every === 0);
        if (major) ticks.push({value: f, label: hertzLabel(f, Math.max(0, -e))});
        else if (perDecade >= 90) ticks.push({value: f, label: "", minor: true});
      }
    }
    if (ticks.filter((t) => !t.minor).length >= 2) return ticks;
    const step = niceStep((hi - lo) * minSpacing / pixels);
    return linearTicks(lo, hi, pixels, minSpacing).map((t) => ({value: t.value, label: hertzLabel(t.value, decimalsFor(step))}));
  }

  // The frequency axis of a view along `pixels`: its ticks and its title.
  function frequencyTicks(view, pixels, minSpacing) {
    if (view.log) return {ticks: logTicks(view.f0, view.f1, pixels, minSpacing), title: "Frequency (Hz)"};
    if (!hertz) return {ticks: linearTicks(view.f0, view.f1, pixels, minSpacing), title: "Frequency (bin)"};
    const kilo = view.f1 >= 2000;
    return {ticks: linearTicks(view.f0, view.f1, pixels, minSpacing, kilo ? 1000 : 1),
            title: kilo ? "Frequency (kHz)" : "Frequency (Hz)"};
  }

  // Seconds as m:ss or h:mm:ss with the decimals given.
  function clockText(t, decimals, hours) {
    const sign = t < 0 ? "\u2212" : "";
    const scale = Math.pow(10, decimals);
    const total = Math.round(Math.abs(t) * scale) / scale;
    const whole = Math.floor(total + 1e-9);
    const fraction = decimals > 0 ? (total - whole).toFixed(decimals).slice(1) : "";
    const ss = String(whole % 60).padStart(2, "0") + fraction;
    if (hours) return sign + Math.floor(whole / 3600) + ":" + String(Math.floor(whole / 60) % 60).padStart(2, "0") + ":" + ss;
    return sign + Math.floor(whole / 60) + ":" + ss;
  }

  // The time axis: plain seconds below a minute of input, else m:ss (h:mm:ss
  // from an hour) at steps of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
  // hours; records count on a plain axis.
  function timeTicks(view, pixels, minSpacing) {
    const title = !seconds ? "Time (record)" : hoursTime ? "Time (h:mm:ss)" : clockTime ? "Time (m:ss)" : "Time (s)";
    if (!clockTime) return {ticks: linearTicks(view.t0, view.t1, pixels, minSpacing), title};
    const wanted = (view.t1 - view.t0) * minSpacing / pixels;
    let step = wanted <= 1 ? niceStep(wanted) : 0;
    const clockSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
    if (!step) step = clockSteps.find((s) => s >= wanted) || 3600 * niceStep(wanted / 3600);
    const decimals = step < 1 ? decimalsFor(step) : 0;
    const ticks = [];
    for (let i = Math.ceil(view.t0 / step - 1e-9); i * step <= view.t1 + step * 1e-9; i++)
      ticks.push({value: i * step, label: clockText(i * step, decimals, hoursTime)});
    return {ticks, title};
  }

  // The readout's texts.
  function timeText(t) {
    if (!seconds) return "record " + Math.floor(t);
    return clockTime ? clockText(t, 3, hoursTime) : formatNumber(t, 3) + " s";
  }
  function frequencyText(f) { return hertz ? formatNumber(f, 1) + " Hz" : "bin " + formatNumber(f, 1); }
  function levelText(db) { return db === -Infinity ? "no signal" : formatNumber(db, 1) + " " + data.levelUnit; }

  // ---------------------------------------------------------------------------
  // Colours: a code's colour under the level controls, as ImageData's bytes

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  const palettes = {};
  for (const name of Object.keys(data.colormaps)) palettes[name] = decodeBase64(data.colormaps[name]);

  // The palette entry of a level: the top of the scale is 255, top - range 0.
  function paletteIndex(db, top, range) {
    return db === -Infinity ? 0 : Math.round(clamp((db - top + range) / range, 0, 1) * 255);
  }
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  function packColour(p, i) {
    const r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
    return littleEndian ? (0xff000000 | b << 16 | g << 8 | r) >>> 0 : (r << 24 | g << 16 | b << 8 | 0xff) >>> 0;
  }
  // Every code's colour, for one pass over the merged codes.
  function colourTable(top, range, colormap) {
    const p = palettes[colormap], packed = new Uint32Array(256), table = new Uint32Array(65536);
    for (let i = 0; i < 256; i++) packed[i] = packColour(p, i);
    for (let code = 0; code < 65536; code++) table[code] = packed[paletteIndex(codeToDb(code), top, range)];
    return table;
  }
  function cssColour(colormap, i) {
    const p = palettes[colormap];
    return "rgb(" + p[3 * i] + "," + p[3 * i + 1] + "," + p[3 * i + 2] + ")";
  }

  // ---------------------------------------------------------------------------
  // The state: what is shown, where the pointer is, what is being dragged

  const home = {t0: data.time.start, t1: data.time.end, f0: data.frequency.start, f1: data.frequency.end,
                log: data.frequency.log};
  const limits = {t0: Math.min(data.time.start, grid.t0), t1: Math.max(data.time.end, grid.t1),
                  f0: data.frequency.log ? Math.min(data.frequency.start, bw) : 0, f1: nyquist};
  const state = {
    view: Object.assign({}, home),
    top: data.top,
    range: data.range,
    colormap: data.colormap in palettes ? data.colormap : Object.keys(palettes)[0],
    pointer: null,   // {channel, x, y}: CSS pixels in that channel's plot
    slice: null,     // {channel, column}: the spectrum shown below
    drag: null,      // {mode: "zoom" or "pan", channel, x0, y0, x, y, view}
    dpr: 1,
    wd: W, hd: H,    // each plot in device pixels
  };

  // Each channel: its codes (bin by bin from bin 0, each a row of columns), its
  // canvas and what it shows.
  const channels = data.channels.map((c) => ({name: c.name, tiles: c.tiles, codes: null,
                                              canvas: null, context: null, merged: null, image: null}));

  // ---------------------------------------------------------------------------
  // The tiles: each PNG decoded once into the channel's codes

  // A tile's pixels (RGBA) into the codes, its row j being bin rows - 1 - (y + j).
  function tileCodes(pixels, width, height, x, y, codes) {
    const rows = grid.rows, columns = grid.columns;
    for (let j = 0; j < height; j++) {
      const o = (rows - 1 - (y + j)) * columns + x;
      for (let i = 0, p = 4 * j * width; i < width; i++, p += 4) codes[o + i] = pixels[p] << 8 | pixels[p + 1];
    }
  }

  async function decodeChannel(channel) {
    const codes = new Uint16Array(grid.columns * grid.rows);
    for (const tile of channel.tiles) {
      const comma = tile.png.indexOf(",");
      const blob = new Blob([decodeBase64(tile.png.slice(comma + 1))], {type: "image/png"});
      const bitmap = await createImageBitmap(blob, {premultiplyAlpha: "none", colorSpaceConversion: "none"});
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext("2d", {willReadFrequently: true});
      context.drawImage(bitmap, 0, 0);
      const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      tileCodes(pixels, bitmap.width, bitmap.height, tile.x, tile.y, codes);
      bitmap.close();
    }
    channel.codes = codes;
  }

  // ---------------------------------------------------------------------------
  // The page's elements

  const $ = (id) => document.getElementById(id);
  const figure = $("figure"), readout = $("readout"), sliceTitle = $("slice-title"), peak = $("peak");
  const topInput = $("top"), rangeInput = $("range"), colormapSelect = $("colormap");
  const sliceCanvas = document.querySelector("#slice canvas.spectrum");
  const frame = document.createElement("canvas"), overlay = document.createElement("canvas");

  const panels = channels.length;
  const nameRow = panels > 1 ? MARGIN.name : 0;
  const figureWidth = MARGIN.left + W + MARGIN.right;
  const figureHeight = MARGIN.top + panels * (nameRow + H) + (panels - 1) * MARGIN.gap + MARGIN.bottom;
  // Where channel i's plot is in the figure: on a whole device pixel.
  function plotBox(i) {
    const snap = (v) => Math.round(v * state.dpr) / state.dpr;
    return {x: snap(MARGIN.left), y: snap(MARGIN.top + nameRow + i * (nameRow + H + MARGIN.gap)), w: W, h: H};
  }
  const sliceBox = {x: MARGIN.left, y: SLICE.top, w: W, h: SLICE.height};
  const sliceWidth = figureWidth, sliceHeight = SLICE.top + SLICE.height + SLICE.bottom;

  function buildPage() {
    $("title").textContent = data.title;
    $("title").hidden = data.title === "";
    const facts = [];
    if (!data.title.includes(data.file)) facts.push(data.file);
    if (seconds) {
      const length = clockTime ? clockText(data.time.end, 1, hoursTime) : formatNumber(data.time.end, 2) + " s";
      facts.push(length + " at " + data.rate + " Hz",
                 formatNumber(bw, 2) + " Hz per bin", "a spectrum every " + formatNumber(1000 * data.hop / data.rate, 2) + " ms");
    } else {
      facts.push(data.time.end + " records of N = " + data.points);
    }
    facts.push("levels in " + data.levelUnit);
    $("facts").textContent = facts.join("  \u00b7  ");
    $("top-unit").textContent = data.levelUnit;
    topInput.value = String(state.top);
    rangeInput.value = String(state.range);
    for (const name of Object.keys(palettes)) {
      const option = document.createElement("option");
      option.value = name;
      option.textContent = name;
      colormapSelect.appendChild(option);
    }
    colormapSelect.value = state.colormap;
    // Everything as wide as the figure (and its border).
    document.querySelector("main").style.width = figureWidth + 2 + "px";
    sliceCanvas.parentElement.style.width = figureWidth + 2 + "px";

    figure.style.width = figureWidth + "px";
    figure.style.height = figureHeight + "px";
    frame.className = "frame";
    figure.appendChild(frame);
    channels.forEach((channel, i) => {
      const box = plotBox(i);
      if (panels > 1) {
        const name = document.createElement("div");
        name.className = "channel-name";
        name.textContent = channel.name;
        name.style.left = box.x + "px";
        name.style.top = box.y - nameRow + "px";
        figure.appendChild(name);
      }
      const canvas = document.createElement("canvas");
      canvas.className = "plot";
      canvas.dataset.channel = String(i + 1);
      canvas.setAttribute("aria-label", channel.name + " spectrogram");
      Object.assign(canvas.style, {width: W + "px", height: H + "px"});
      figure.appendChild(canvas);
      channel.canvas = canvas;
      channel.context = canvas.getContext("2d");
      listenTo(canvas, i);
    });
    overlay.className = "overlay";
    figure.appendChild(overlay);
    publishView();
  }

  // Canvas sizes for the screen's pixel ratio (again when it changes).
  function sizeCanvases() {
    const dpr = window.devicePixelRatio || 1;
    state.dpr = dpr;
    state.wd = Math.max(1, Math.round(W * dpr));
    state.hd = Math.max(1, Math.round(H * dpr));
    channels.forEach((channel, i) => {
      const box = plotBox(i);
      channel.canvas.style.left = box.x + "px";
      channel.canvas.style.top = box.y + "px";
      channel.canvas.width = state.wd;
      channel.canvas.height = state.hd;
      channel.merged = new Uint16Array(state.wd * state.hd);
      channel.image = channel.context.createImageData(state.wd, state.hd);
    });
    for (const [canvas, w, h] of [[frame, figureWidth, figureHeight], [overlay, figureWidth, figureHeight],
                                  [sliceCanvas, sliceWidth, sliceHeight]]) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
      canvas.style.width = w + "px";
      canvas.style.height = h + "px";
    }
    drawn.view = drawn.colours = null;
    alignToPixels();
  }

  // The canvases on whole device pixels, so that the screen does not
  // resample them: each moved down and right (with its container) by the
  // fraction of a pixel that the text and borders before it leave.
  function alignToPixels() {
    for (const [element, canvas] of [[figure, frame], [sliceCanvas, sliceCanvas]]) {
      element.style.left = element.style.top = "0px";
      const r = canvas.getBoundingClientRect();
      const nudge = (v) => ((Math.ceil((v - 1e-6) * state.dpr) / state.dpr - v) || 0) + "px";
      element.style.left = nudge(r.left + window.scrollX);
      element.style.top = nudge(r.top + window.scrollY);
    }
  }

  // ---------------------------------------------------------------------------
  // Drawing: one function, run at most once a frame; it redoes only what the
  // state has changed since the last time

  const drawn = {view: null, colours: null, table: null};
  let frameRequested = false;
  function requestDraw() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(draw);
  }

  function draw() {
    frameRequested = false;
    const v = state.view;
    const viewKey = [v.t0, v.t1, v.f0, v.f1, v.log, state.wd, state.hd].join();
    const colourKey = [state.top, state.range, state.colormap].join();
    const newView = viewKey !== drawn.view, newColours = colourKey !== drawn.colours;
    if (newView) for (const channel of channels) mergeView(channel.codes, v, state.wd, state.hd, channel.merged);
    if (newColours) drawn.table = colourTable(state.top, state.range, state.colormap);
    if (newView || newColours) {
      for (const channel of channels) paintPlot(channel, drawn.table);
      drawFrame();
    }
    drawn.view = viewKey;
    drawn.colours = colourKey;
    drawOverlay();
    drawSlice();
  }

  function paintPlot(channel, table) {
    const pixels = new Uint32Array(channel.image.data.buffer);
    const merged = channel.merged;
    for (let i = 0; i < merged.length; i++) pixels[i] = table[merged[i]];
    channel.context.putImageData(channel.image, 0, 0);
  }

  // A context drawing in CSS pixels on a canvas of device pixels.
  function cssContext(canvas) {
    const context = canvas.getContext("2d");
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.setTransform(state.dpr, 0, 0, state.dpr, 0, 0);
    return context;
  }
  // A coordinate moved to the middle of a device pixel, for crisp 1 px lines.
  function crisp(v) { return (Math.floor(v * state.dpr) + 0.5) / state.dpr; }

  // The ticks of an axis spaced so that its labels do not touch.
  function spacedTicks(context, make, pixels, minSpacing, padding) {
    let axis = make(pixels, minSpacing);
    for (let i = 0; i < 4; i++) {
      const widest = Math.max(0, ...axis.ticks.map((t) => context.measureText(t.label).width));
      const major = axis.ticks.filter((t) => !t.minor).length;
      const spacing = major > 1 ? pixels / (major - 1) : pixels;
      if (widest + padding <= spacing * 0.9 || major <= 2) break;
      minSpacing = (widest + padding) * 1.25;
      axis = make(pixels, minSpacing);
    }
    return axis;
  }

  function drawFrame() {
    const context = cssContext(frame);
    const v = state.view;
    context.font = FONT;
    context.fillStyle = INK;
    context.strokeStyle = INK;
    context.lineWidth = 1 / state.dpr;
    const px = 1 / state.dpr;
    channels.forEach((channel, i) => {
      const box = plotBox(i);
      context.lineWidth = 1;
      context.strokeRect(box.x - 0.5, box.y - 0.5, box.w + 1, box.h + 1);
      // The frequency axis on the left.
      const axis = frequencyTicks(v, box.h, 26);
      context.textAlign = "right";
      context.textBaseline = "middle";
      context.lineWidth = px;
      context.beginPath();
      for (const tick of axis.ticks) {
        const y = crisp(box.y + frequencyToY(v, tick.value, box.h));
        if (y < box.y - 1 || y > box.y + box.h + 1) continue;
        context.moveTo(box.x - 1, y);
        context.lineTo(box.x - (tick.minor ? 4 : 7), y);
        if (tick.label) context.fillText(tick.label, box.x - 10, clamp(y, box.y + 4, box.y + box.h - 4));
      }
      context.stroke();
      context.save();
      context.translate(14, box.y + box.h / 2);
      context.rotate(-Math.PI / 2);
      context.textAlign = "center";
      context.fillText(axis.title, 0, 0);
      context.restore();
    });
    // The time axis under the last plot.
    const last = plotBox(panels - 1);
    const axisY = last.y + last.h + 1;
    context.font = FONT;
    const time = spacedTicks(context, (p, s) => timeTicks(v, p, s), last.w, 80, 18);
    context.textAlign = "center";
    context.textBaseline = "top";
    context.beginPath();
    for (const tick of time.ticks) {
      const x = crisp(last.x + timeToX(v, tick.value, last.w));
      if (x < last.x - 1 || x > last.x + last.w + 1) continue;
      context.moveTo(x, axisY);
      context.lineTo(x, axisY + 6);
      context.fillText(tick.label, x, axisY + 9);
    }
    context.stroke();
    context.fillText(time.title, last.x + last.w / 2, axisY + 27);
    drawColourBar(context);
  }

  // The colour bar beside the plots, with its scale in the level unit.
  function drawColourBar(context) {
    const first = plotBox(0), last = plotBox(panels - 1);
    const x = first.x + first.w + 16, y = first.y, w = 14, h = last.y + last.h - first.y;
    const dpr = state.dpr;
    const rows = Math.round(h * dpr);
    context.save();
    context.setTransform(1, 0, 0, 1, 0, 0);
    const xd = Math.round(x * dpr), yd = Math.round(y * dpr), wd = Math.round(w * dpr);
    for (let r = 0; r < rows; r++) {
      context.fillStyle = cssColour(state.colormap, Math.round((1 - (r + 0.5) / rows) * 255));
      context.fillRect(xd, yd + r, wd, 1);
    }
    context.restore();
    context.lineWidth = 1;
    context.strokeStyle = INK;
    context.strokeRect(x - 0.5, y - 0.5, w + 1, h + 1);
    const bottom = state.top - state.range;
    const ticks = linearTicks(bottom, state.top, h, 36);
    context.fillStyle = INK;
    context.textAlign = "left";
    context.textBaseline = "middle";
    context.lineWidth = 1 / dpr;
    context.beginPath();
    for (const tick of ticks) {
      const ty = crisp(y + (state.top - tick.value) / state.range * h);
      context.moveTo(x + w + 1, ty);
      context.lineTo(x + w + 6, ty);
      context.fillText(tick.label, x + w + 9, clamp(ty, y + 4, y + h - 4));
    }
    context.stroke();
    context.save();
    context.translate(figureWidth - 12, y + h / 2);
    context.rotate(-Math.PI / 2);
    context.textAlign = "center";
    context.fillText("Level (" + data.levelUnit + ")", 0, 0);
    context.restore();
  }

  // A tag with text on the axes, for the pointer's values.
  function axisTag(context, text, x, y, align) {
    context.font = SMALL_FONT;
    const w = context.measureText(text).width + 8, h = 16;
    const left = align === "right" ? x - w : align === "center" ? x - w / 2 : x;
    const top = y - h / 2;
    context.fillStyle = INK;
    context.fillRect(left, top, w, h);
    context.fillStyle = "#fff";
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.fillText(text, left + w / 2, top + h / 2 + 0.5);
  }

  // A line easy to see on any colour map: light over a dark edge.
  function contrastLine(context, x0, y0, x1, y1, colour, dashed) {
    context.beginPath();
    context.moveTo(x0, y0);
    context.lineTo(x1, y1);
    context.setLineDash(dashed ? [5, 4] : []);
    context.strokeStyle = "rgba(0,0,0,0.45)";
    context.lineWidth = 3 / state.dpr;
    context.stroke();
    context.strokeStyle = colour;
    context.lineWidth = 1 / state.dpr;
    context.stroke();
    context.setLineDash([]);
  }

  // What moves with the pointer: the crosshair and its values on the axes,
  // the box being dragged, and the instant of the spectrum below.
  function drawOverlay() {
    const context = cssContext(overlay);
    const v = state.view;
    const first = plotBox(0), last = plotBox(panels - 1);
    if (state.slice) {
      const x = crisp(first.x + timeToX(v, columnCentre(state.slice.column), W));
      if (x >= first.x && x <= first.x + W)
        for (let i = 0; i < panels; i++) {
          const box = plotBox(i);
          contrastLine(context, x, box.y, x, box.y + box.h, "#7fd4ff", true);
        }
    }
    const drag = state.drag;
    if (drag && drag.mode === "zoom" && drag.moved) {
      const box = plotBox(drag.channel);
      const x0 = Math.min(drag.x0, drag.x), y0 = Math.min(drag.y0, drag.y);
      const w = Math.abs(drag.x - drag.x0), h = Math.abs(drag.y - drag.y0);
      const full = zoomBox(drag);
      const rx = box.x + (full.time ? x0 : 0), ry = box.y + (full.frequency ? y0 : 0);
      const rw = full.time ? w : W, rh = full.frequency ? h : H;
      context.fillStyle = "rgba(255,255,255,0.14)";
      context.fillRect(rx, ry, rw, rh);
      context.lineWidth = 1;
      context.strokeStyle = "rgba(0,0,0,0.5)";
      context.strokeRect(rx - 0.5, ry - 0.5, rw + 1, rh + 1);
      context.strokeStyle = "#fff";
      context.strokeRect(rx + 0.5, ry + 0.5, rw - 1, rh - 1);
    }
    const p = state.pointer;
    if (p && !(drag && drag.mode === "pan")) {
      const box = plotBox(p.channel);
      const x = crisp(box.x + p.x), y = crisp(box.y + p.y);
      for (let i = 0; i < panels; i++) {
        const b = plotBox(i);
        contrastLine(context, x, b.y, x, b.y + b.h, "rgba(255,255,255,0.9)");
      }
      contrastLine(context, box.x, y, box.x + W, y, "rgba(255,255,255,0.9)");
      const t = xToTime(v, p.x, W), f = yToFrequency(v, p.y, H);
      axisTag(context, timeText(t).replace(/^record /, ""), x, last.y + last.h + 16, "center");
      axisTag(context, hertz ? hertzLabel(f, f < 100 ? 1 : 0) : formatNumber(f, 1), box.x - 2, y, "right");
    }
  }

  // The spectrum at the clicked instant: level against frequency over the
  // frequencies in view, with its strongest peak.
  function drawSlice() {
    const context = cssContext(sliceCanvas);
    const v = state.view, box = sliceBox;
    const bottom = state.top - state.range;
    const levelY = (db) => box.y + clamp((state.top - db) / state.range, 0, 1) * box.h;
    const frequencyX = (f) => box.x + frequencyFraction(v, f) * box.w;
    context.font = FONT;
    context.lineWidth = 1 / state.dpr;
    // Level grid and axis.
    const levels = linearTicks(bottom, state.top, box.h, 20);
    context.textAlign = "right";
    context.textBaseline = "middle";
    context.beginPath();
    for (const tick of levels) {
      const y = crisp(levelY(tick.value));
      context.moveTo(box.x - 6, y);
      context.lineTo(box.x + box.w, y);
    }
    context.strokeStyle = "#e3e5e9";
    context.stroke();
    context.fillStyle = INK;
    for (const tick of levels)
      context.fillText(tick.label, box.x - 9, clamp(crisp(levelY(tick.value)), box.y + 4, box.y + box.h - 4));
    // Frequency axis.
    const axis = spacedTicks(context, (p, s) => frequencyTicks(v, p, s), box.w, 60, 14);
    context.textAlign = "center";
    context.textBaseline = "top";
    context.beginPath();
    for (const tick of axis.ticks) {
      const x = crisp(frequencyX(tick.value));
      if (x < box.x - 1 || x > box.x + box.w + 1) continue;
      context.moveTo(x, box.y + box.h + 1);
      context.lineTo(x, box.y + box.h + (tick.minor ? 4 : 7));
      if (tick.label) context.fillText(tick.label, x, box.y + box.h + 9);
    }
    context.strokeStyle = INK;
    context.stroke();
    context.fillText(axis.title, box.x + box.w / 2, box.y + box.h + 27);
    context.save();
    context.translate(14, box.y + box.h / 2);
    context.rotate(-Math.PI / 2);
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.fillText("Level (" + data.levelUnit + ")", 0, 0);
    context.restore();
    context.lineWidth = 1;
    context.strokeRect(box.x - 0.5, box.y - 0.5, box.w + 1, box.h + 1);
    // The pointer's frequency, to find in the spectrum what it points at.
    if (state.pointer) {
      const x = crisp(frequencyX(yToFrequency(v, state.pointer.y, H)));
      context.beginPath();
      context.moveTo(x, box.y);
      context.lineTo(x, box.y + box.h);
      context.setLineDash([3, 3]);
      context.strokeStyle = MUTED;
      context.lineWidth = 1 / state.dpr;
      context.stroke();
      context.setLineDash([]);
    }

    if (!state.slice) {
      context.fillStyle = MUTED;
      context.textAlign = "center";
      context.textBaseline = "middle";
      context.fillText("Click the spectrogram for the spectrum at that instant.", box.x + box.w / 2, box.y + box.h / 2);
      return;
    }
    const {channel, column} = state.slice;
    const codes = channels[channel].codes;
    const levelOf = (k) => codeToDb(codes[k * grid.columns + column]);
    // The levels of the bins in view, and one beyond either end.
    const k0 = Math.max(v.log ? 1 : 0, Math.floor(v.f0 / bw) - 1), k1 = Math.min(grid.rows - 1, Math.ceil(v.f1 / bw) + 1);
    context.save();
    context.beginPath();
    context.rect(box.x, box.y, box.w, box.h);
    context.clip();
    context.beginPath();
    for (let k = k0; k <= k1; k++) {
      const x = frequencyX(k * bw), y = levelY(levelOf(k));
      if (k === k0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.lineTo(frequencyX(k1 * bw), box.y + box.h);
    context.lineTo(frequencyX(k0 * bw), box.y + box.h);
    context.closePath();
    context.fillStyle = "rgba(31,111,209,0.14)";
    context.fill();
    context.beginPath();
    for (let k = k0; k <= k1; k++) {
      const x = frequencyX(k * bw), y = levelY(levelOf(k));
      if (k === k0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.strokeStyle = ACCENT;
    context.lineWidth = 1.25;
    context.lineJoin = "round";
    context.stroke();
    if (box.w / ((v.f1 - v.f0) / bw) >= 8 && !v.log) {
      context.fillStyle = ACCENT;
      for (let k = k0; k <= k1; k++) {
        context.beginPath();
        context.arc(frequencyX(k * bw), levelY(levelOf(k)), 2, 0, 2 * Math.PI);
        context.fill();
      }
    }
    const found = currentPeak();
    if (found) {
      const x = frequencyX(found.f), y = levelY(found.db);
      context.beginPath();
      context.moveTo(x, y - 3);
      context.lineTo(x - 5, y - 11);
      context.lineTo(x + 5, y - 11);
      context.closePath();
      context.fillStyle = "#d1342f";
      context.fill();
      const label = peakText(found);
      context.font = SMALL_FONT;
      const w = context.measureText(label).width;
      context.textAlign = "left";
      context.textBaseline = "bottom";
      context.fillStyle = INK;
      context.fillText(label, clamp(x + 8, box.x + 4, box.x + box.w - w - 4), Math.max(box.y + 14, y - 6));
    }
    context.restore();
  }

  function peakText(found) {
    const where = hertz ? formatNumber(found.f, 1) + " Hz (bin " + formatNumber(found.bin, 2) + ")"
                        : "bin " + formatNumber(found.bin, 2);
    return where + ", " + levelText(found.db);
  }

  function currentPeak() {
    if (!state.slice) return null;
    return spectrumPeak(channels[state.slice.channel].codes, state.slice.column, state.view.f0, state.view.f1);
  }

  // ---------------------------------------------------------------------------
  // Changing the state: the view, the readout, the spectrum, the levels

  // The view (kept within the data and no narrower than a few columns and
  // bins), published on every plot's data-* attributes at once.
  function setView(next) {
    const v = Object.assign({}, state.view, next);
    const minTime = Math.min(4 * columnTime, limits.t1 - limits.t0);
    const minFrequency = Math.min(4 * bw, limits.f1 - limits.f0);
    [v.t0, v.t1] = fitRange(v.t0, v.t1, limits.t0, limits.t1, minTime);
    [v.f0, v.f1] = fitRange(v.f0, v.f1, limits.f0, limits.f1, minFrequency, v.log);
    state.view = v;
    publishView();
    updateReadout();
    updatePeak();
    requestDraw();
  }

  // A range moved into [lo, hi], at least `least` wide (about its middle),
  // on a log scale when asked.
  function fitRange(a, b, lo, hi, least, log) {
    if (b - a < least) {
      const middle = log ? Math.sqrt(a * b) : (a + b) / 2;
      const half = least / 2;
      a = middle - half;
      b = middle + half;
      if (log && a <= 0) a = lo, b = lo + least;
    }
    if (log) {
      const span = Math.log(b / a);
      if (span >= Math.log(hi / lo)) return [lo, hi];
      if (a < lo) return [lo, lo * Math.exp(span)];
      if (b > hi) return [hi / Math.exp(span), hi];
      return [a, b];
    }
    const span = b - a;
    if (span >= hi - lo) return [lo, hi];
    if (a < lo) return [lo, lo + span];
    if (b > hi) return [hi - span, hi];
    return [a, b];
  }

  function publishView() {
    const v = state.view;
    for (const channel of channels) {
      const d = channel.canvas.dataset;
      d.t0 = String(v.t0);
      d.t1 = String(v.t1);
      d.f0 = String(v.f0);
      d.f1 = String(v.f1);
      d.scale = v.log ? "log" : "linear";
    }
  }

  // Zooms time by `factor` about x (CSS pixels in the plot), frequency
  // about y; on a log axis in log space.
  function zoomTime(factor, x) {
    const v = state.view, t = xToTime(v, x, W);
    const span = clamp((v.t1 - v.t0) * factor, Math.min(4 * columnTime, limits.t1 - limits.t0), limits.t1 - limits.t0);
    const t0 = t - (t - v.t0) * span / (v.t1 - v.t0);
    setView({t0, t1: t0 + span});
  }
  function zoomFrequency(factor, y) {
    const v = state.view, u = 1 - y / H;
    const f = yToFrequency(v, y, H);
    if (v.log) {
      const least = Math.log((f + 2 * bw) / Math.max(f - 2 * bw, f / 2));
      const span = clamp(Math.log(v.f1 / v.f0) * factor, least, Math.log(limits.f1 / limits.f0));
      const f0 = f / Math.exp(u * span);
      setView({f0, f1: f0 * Math.exp(span)});
    } else {
      const span = clamp((v.f1 - v.f0) * factor, Math.min(4 * bw, limits.f1 - limits.f0), limits.f1 - limits.f0);
      const f0 = f - u * span;
      setView({f0, f1: f0 + span});
    }
  }

  // Shifts the view by a fraction of its width (time) and height
  // (frequency): content moves with a drag.
  function panBy(view, dx, dy) {
    const dt = dx * (view.t1 - view.t0);
    const next = {t0: view.t0 + dt, t1: view.t1 + dt};
    if (view.log) {
      const ratio = Math.pow(view.f1 / view.f0, dy);
      next.f0 = view.f0 * ratio;
      next.f1 = view.f1 * ratio;
      if (next.f0 < limits.f0) next.f1 = view.f1 * limits.f0 / view.f0, next.f0 = limits.f0;
      if (next.f1 > limits.f1) next.f0 = view.f0 * limits.f1 / view.f1, next.f1 = limits.f1;
    } else {
      const df = dy * (view.f1 - view.f0);
      next.f0 = view.f0 + df;
      next.f1 = view.f1 + df;
    }
    setView(next);
  }

  function resetView() { setView(Object.assign({}, home)); }

  // What a dragged box zooms: time when it is wide enough, frequency when
  // it is tall enough (a flat box zooms time alone).
  function zoomBox(drag) {
    return {time: Math.abs(drag.x - drag.x0) >= 5, frequency: Math.abs(drag.y - drag.y0) >= 5};
  }
  function zoomToBox(drag) {
    const v = state.view, which = zoomBox(drag), next = {};
    if (which.time) {
      next.t0 = xToTime(v, Math.min(drag.x0, drag.x), W);
      next.t1 = xToTime(v, Math.max(drag.x0, drag.x), W);
    }
    if (which.frequency) {
      next.f0 = yToFrequency(v, Math.max(drag.y0, drag.y), H);
      next.f1 = yToFrequency(v, Math.min(drag.y0, drag.y), H);
    }
    if (which.time || which.frequency) setView(next);
  }

  // The readout: the pointer's time, frequency and the level shown there.
  function updateReadout() {
    const p = state.pointer;
    if (!p) {
      readout.textContent = "Point at the spectrogram to read time, frequency and level.";
      readout.classList.add("idle");
      for (const key of ["t", "f", "level", "channel"]) delete readout.dataset[key];
      return;
    }
    const v = state.view;
    const t = xToTime(v, p.x, W), f = yToFrequency(v, p.y, H);
    const xd = clamp(Math.floor(p.x / W * state.wd), 0, state.wd - 1);
    const yd = clamp(Math.floor(p.y / H * state.hd), 0, state.hd - 1);
    const db = codeToDb(codeOfPixel(channels[p.channel].codes, v, xd, yd, state.wd, state.hd));
    const parts = [timeText(t), frequencyText(f), levelText(db)];
    if (panels > 1) parts.unshift(channels[p.channel].name);
    readout.textContent = parts.join("   ");
    readout.classList.remove("idle");
    Object.assign(readout.dataset, {t: String(t), f: String(f), level: String(db), channel: String(p.channel + 1)});
  }

  // The spectrum panel's texts and the peak's attributes.
  function updatePeak() {
    if (!state.slice) return;
    const {channel, column} = state.slice;
    const t = columnCentre(column);
    sliceTitle.textContent = "Spectrum at " + timeText(t) + (panels > 1 ? " (" + channels[channel].name + ")" : "");
    const found = currentPeak();
    if (!found) {
      peak.textContent = "No signal here in the frequencies shown";
      delete peak.dataset.f;
      delete peak.dataset.level;
      return;
    }
    peak.textContent = "Peak " + peakText(found);
    Object.assign(peak.dataset, {f: String(found.f), bin: String(found.bin), level: String(found.db)});
  }

  function showSpectrum(channel, x) {
    const column = clamp(columnAt(xToTime(state.view, x, W)), 0, grid.columns - 1);
    state.slice = {channel, column};
    updatePeak();
    requestDraw();
  }

  function setLevels() {
    const top = topInput.valueAsNumber, range = rangeInput.valueAsNumber;
    if (Number.isFinite(top) && Math.abs(top) <= 400) state.top = top;
    if (Number.isFinite(range) && range >= 1 && range <= 400) state.range = range;
    updatePeak();
    requestDraw();
  }

  // ---------------------------------------------------------------------------
  // Input: pointer, wheel and keys

  function pointIn(canvas, event) {
    const r = canvas.getBoundingClientRect();
    return {x: clamp(event.clientX - r.left, 0, W - 1e-6), y: clamp(event.clientY - r.top, 0, H - 1e-6)};
  }

  function listenTo(canvas, channel) {
    canvas.addEventListener("pointermove", (event) => {
      const at = pointIn(canvas, event);
      const drag = state.drag;
      if (drag) {
        if (Math.abs(event.clientX - drag.clientX) > 3 || Math.abs(event.clientY - drag.clientY) > 3) drag.moved = true;
        if (drag.mode === "pan") {
          panBy(drag.view, (drag.clientX - event.clientX) / W, (event.clientY - drag.clientY) / H);
          state.pointer = {channel, x: at.x, y: at.y};
        } else {
          drag.x = at.x;
          drag.y = at.y;
        }
      }
      if (!drag || drag.mode !== "pan") state.pointer = {channel: drag ? drag.channel : channel, x: at.x, y: at.y};
      updateReadout();
      requestDraw();
    });
    canvas.addEventListener("pointerleave", () => {
      if (state.drag) return;
      state.pointer = null;
      updateReadout();
      requestDraw();
    });
    canvas.addEventListener("pointerdown", (event) => {
      const pan = event.button === 1 || (event.button === 0 && (event.altKey || event.ctrlKey || event.metaKey));
      if (event.button !== 0 && !pan) return;
      event.preventDefault();
      canvas.setPointerCapture(event.pointerId);
      const at = pointIn(canvas, event);
      state.drag = {mode: pan ? "pan" : "zoom", channel, x0: at.x, y0: at.y, x: at.x, y: at.y,
                    clientX: event.clientX, clientY: event.clientY, view: Object.assign({}, state.view), moved: false};
      canvas.classList.toggle("panning", pan);
    });
    const finish = (event) => {
      const drag = state.drag;
      if (!drag) return;
      state.drag = null;
      canvas.classList.remove("panning");
      if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
      if (event.type === "pointerup" && drag.mode === "zoom") {
        if (drag.moved) zoomToBox(drag);
        else showSpectrum(drag.channel, drag.x0);
      }
      requestDraw();
    };
    canvas.addEventListener("pointerup", finish);
    canvas.addEventListener("pointercancel", finish);
    // No autoscroll on the middle button, no menu on Ctrl-click.
    canvas.addEventListener("mousedown", (event) => { if (event.button === 1) event.preventDefault(); });
    canvas.addEventListener("contextmenu", (event) => { if (event.ctrlKey) event.preventDefault(); });
    canvas.addEventListener("dblclick", (event) => {
      event.preventDefault();
      resetView();
    });
    canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      // With Shift held some browsers turn the wheel sideways.
      let delta = event.deltaY || event.deltaX;
      if (event.deltaMode === 1) delta *= 16;
      else if (event.deltaMode === 2) delta *= 400;
      const factor = Math.exp(clamp(delta, -600, 600) * 0.002);
      const at = pointIn(canvas, event);
      state.pointer = {channel, x: at.x, y: at.y};
      if (event.shiftKey) zoomFrequency(factor, at.y);
      else zoomTime(factor, at.x);
    }, {passive: false});
  }

  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const step = event.shiftKey ? 0.5 : 0.1;
    const moves = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step]};
    if (event.key in moves) {
      panBy(state.view, moves[event.key][0], moves[event.key][1]);
    } else if (event.key === "0") {
      resetView();
    } else if (event.key === "+" || event.key === "=") {
      zoomTime(1 / 1.5, W / 2);
    } else if (event.key === "-") {
      zoomTime(1.5, W / 2);
    } else if (event.key === "Escape" && state.drag) {
      state.drag = null;
      requestDraw();
    } else {
      return;
    }
    event.preventDefault();
  });

  topInput.addEventListener("input", setLevels);
  rangeInput.addEventListener("input", setLevels);
  // Leaving a field that does not hold a level puts back the one in use.
  for (const input of [topInput, rangeInput])
    input.addEventListener("change", () => {
      topInput.value = String(state.top);
      rangeInput.value = String(state.range);
    });
  colormapSelect.addEventListener("change", () => {
    if (colormapSelect.value in palettes) state.colormap = colormapSelect.value;
    requestDraw();
  });
  $("reset").addEventListener("click", resetView);
  window.addEventListener("resize", alignToPixels);

  function watchPixelRatio() {
    const query = matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
    query.addEventListener("change", () => {
      sizeCanvases();
      updateReadout();
      draw();
      watchPixelRatio();
    }, {once: true});
  }

  // ---------------------------------------------------------------------------
  // Start: decode, lay out, paint; scripts and tests find the functions here

  const ready = (async () => {
    buildPage();
    updateReadout();
    await Promise.all(channels.map(decodeChannel));
    sizeCanvases();
    draw();
    watchPixelRatio();
    window.wavspec.firstPaint = performance.now();
    figure.dataset.ready = "true";
  })();
  ready.catch((error) => {
    figure.textContent = "The spectrogram could not be drawn: " + error;
    console.error(error);
  });

  window.wavspec = {
    data, state, channels, ready,
    timeToX, xToTime, frequencyToY, yToFrequency, frequencyFraction, columnAt, columnCentre, binAt, codeToDb,
    columnsOfPixel, binsOfPixel, mergeView, codeOfPixel, spectrumPeak, paletteIndex,
    linearTicks, logTicks, timeTicks, frequencyTicks, clockText,
    setView, resetView, zoomTime, zoomFrequency, draw,
  };
})();
