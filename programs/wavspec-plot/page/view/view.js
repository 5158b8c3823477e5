// The page's state and its elements: what is shown, where the pointer is,
// what is being dragged; the figure's layout, the tiles decoded into each
// channel's codes, and every change of the state (the view, the readout,
// the spectrum, the levels), each published on the page at once. draw.js
// paints what it holds, interaction.js changes it.
(function (page) {
  "use strict";
  const {clamp, xToTime, yToFrequency, fitRange, formatNumber, clockText, timeForm, timeText, frequencyText} = page.scale;
  const {codeToDb, levelText, decodeBase64, decodePalettes} = page.levels;

  // The layout of the figure, CSS pixels: the plots one under the other with
  // the frequency axes on the left, the colour bar on the right and the time
  // axis under the last plot. The plots take the width that the axes and the
  // colour bar leave in the window (no narrower than MIN_WIDTH), and share
  // the height that the rest of the page leaves, so that one screen shows
  // every channel, the time axis and the spectrum (each plot no taller than
  // the page asked and no lower than MIN_HEIGHT).
  const MARGIN = {left: 66, right: 98, top: 10, bottom: 46, name: 20, gap: 10};
  const SLICE = {top: 12, bottom: 46, least: 90, most: 150};
  const MIN_WIDTH = 400, MIN_HEIGHT = 60;

  // The view of a page's data (html_view.h).
  page.view = function (data) {
    const grid = data.data;
    const cells = page.grid(grid);
    let W = data.width, H = data.height;                // each plot, CSS pixels (layOut)
    const size = {get W() { return W; }, get H() { return H; }};
    const form = timeForm(data.time.unit, data.time.end);  // how times read
    const unit = data.frequency.unit;                   // "Hz" or "bin"
    const hertz = unit === "Hz";
    const bw = grid.binWidth;
    const nyquist = grid.rows * bw;
    let columnTime = cells.columnTime;
    // The spectra that meet in one data column (1 when each has its own),
    // and the decimals of seconds that a column's width holds.
    let hop = data.hop;                                 // the view's, when a server computes each
    let step = form === "record" ? hop / data.points : hop / (data.rate || 1);
    let spectraCount = data.spectra;
    let perColumn = spectraCount > 0 ? spectraCount / grid.columns : columnTime / step;
    const gridListeners = [];   // called when the grid was replaced
    const viewListeners = [];   // called when the view was set
    // The readout's time to the resolution held: to the millisecond in a
    // page, down to microseconds where a server's view holds a block a
    // sample.
    const decimalsOf = (t) => clamp(page.scale.decimalsFor(t), 0, data.server ? 6 : 3);
    let timeDecimals = decimalsOf(columnTime);
    // The narrowest view: a few columns, or what a server's data source
    // (wavspec-view) says it computes.
    const leastSpan = () => data.leastSpan || 4 * columnTime;
    const palettes = decodePalettes(data.colormaps);
    const trim = (text) => (text.includes(".") ? text.replace(/\.?0+$/, "") : text);

    // -------------------------------------------------------------------------
    // The state

    const home = {t0: data.time.start, t1: data.time.end, f0: data.frequency.start, f1: data.frequency.end,
                  log: data.frequency.log, warp: data.frequency.warp || "linear",
                  melFormula: data.frequency.melFormula || "slaney"};
    const limits = {t0: Math.min(data.time.start, grid.t0), t1: Math.max(data.time.end, grid.t1),
                    f0: data.frequency.log ? Math.min(data.frequency.start, bw) : 0, f1: nyquist};
    const state = {
      view: Object.assign({}, home),
      top: data.top,
      range: data.range,
      colormap: data.colormap in palettes ? data.colormap : Object.keys(palettes)[0],
      pointer: null,   // {channel, x, y}: CSS pixels in that channel's plot
      slice: null,     // {channel, column, t, exact}: the spectrum shown below;
                       // exact, when a server gave it, the one block at t
                       // ({t, blockStart, levels: each channel's dB by bin})
      drag: null,      // {mode: "zoom" or "pan", channel, x0, y0, x, y, view}
      dpr: 1,
      wd: W, hd: H,    // each plot in device pixels
    };

    // Each channel: its codes (bin by bin from bin 0, each a row of columns),
    // its canvas and what it shows.
    const channels = data.channels.map((c) => ({name: c.name, tiles: c.tiles, codes: null,
                                                canvas: null, context: null, merged: null, image: null}));

    // Each PNG tile decoded once into the channel's codes.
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
        cells.tileCodes(pixels, bitmap.width, bitmap.height, tile.x, tile.y, codes);
        bitmap.close();
      }
      channel.codes = codes;
    }

    // -------------------------------------------------------------------------
    // The page's elements

    const $ = (id) => document.getElementById(id);
    const figure = $("figure"), readout = $("readout"), sliceTitle = $("slice-title"), peak = $("peak");
    const topInput = $("top"), rangeInput = $("range"), colormapSelect = $("colormap");
    const sliceCanvas = document.querySelector("#slice canvas.spectrum");
    const frame = document.createElement("canvas"), overlay = document.createElement("canvas");

    const panels = channels.length;
    const nameRow = panels > 1 ? MARGIN.name : 0;
    const layout = {figureWidth: 0, figureHeight: 0, sliceWidth: 0, sliceHeight: 0, plotBox,
                    sliceBox: {x: MARGIN.left, y: SLICE.top, w: W, h: SLICE.most}};
    // Where channel i's plot is in the figure: on a whole device pixel.
    function plotBox(i) {
      const snap = (v) => Math.round(v * state.dpr) / state.dpr;
      return {x: snap(MARGIN.left), y: snap(MARGIN.top + nameRow + i * (nameRow + H + MARGIN.gap)), w: W, h: H};
    }
    // The spectrum's phrase for a column of merged spectra ("" when each
    // column is one spectrum).
    function mergedText() {
      if (perColumn < 1.5) return "";
      const n = Math.round(perColumn);
      return (data.merge === "mean" ? "the mean of " : "the loudest of ") +
             (Math.abs(perColumn - n) < 0.05 ? "" : "about ") + n + " spectra";
    }

    // The facts line: the file and what the view in sight was computed with.
    function publishFacts() {
      const facts = [];
      if (!data.title.includes(data.file)) facts.push(data.file);
      if (form !== "record") {
        const length = form === "s" ? formatNumber(data.time.end, 2) + " s" : clockText(data.time.end, 1, form === "h:mm:ss");
        facts.push(length + " at " + data.rate + " Hz",
                   formatNumber(bw, 2) + " Hz per bin", "a spectrum every " + msText(1000 * hop / data.rate));
        if (mergedText())
          facts.push("a column every " + (columnTime >= 0.1 ? trim(formatNumber(columnTime, 3)) + " s"
                                                              : trim(formatNumber(1000 * columnTime, 2)) + " ms") +
                     ", " + mergedText());
      } else {
        facts.push(data.time.end + " records of N = " + data.points);
        if (mergedText()) facts.push("a column every " + trim(formatNumber(columnTime, 2)) + " records, " + mergedText());
      }
      facts.push("levels in " + data.levelUnit);
      if (!data.sound) facts.push("no sound: " + data.noSound);
      $("facts").textContent = facts.join("  \u00b7  ");
      $("facts").dataset.hop = String(hop);
    }
    // Milliseconds to 2 decimals, or 3 below 0.1 ms (a hop of a few samples).
    const msText = (ms) => formatNumber(ms, ms < 0.1 ? 3 : 2) + " ms";

    function buildPage() {
      $("title").textContent = data.title;
      $("title").hidden = data.title === "";
      publishFacts();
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
      frame.className = "frame";
      figure.appendChild(frame);
      channels.forEach((channel, i) => {
        if (panels > 1) {
          const name = document.createElement("div");
          name.className = "channel-name";
          name.textContent = channel.name;
          figure.appendChild(name);
          channel.label = name;
        }
        const canvas = document.createElement("canvas");
        canvas.className = "plot";
        canvas.dataset.channel = String(i + 1);
        canvas.setAttribute("aria-label", channel.name + " spectrogram");
        figure.appendChild(canvas);
        channel.canvas = canvas;
        channel.context = canvas.getContext("2d");
      });
      overlay.className = "overlay";
      figure.appendChild(overlay);
      layOut();
      publishView();
    }

    // The plots' size for the window: as wide as the page's column leaves
    // room for, the panels sharing the height the rest of the page leaves.
    function layOut() {
      const main = figure.parentElement;
      const border = figure.offsetWidth - figure.clientWidth;
      W = Math.max(MIN_WIDTH, Math.floor(main.clientWidth - border - MARGIN.left - MARGIN.right));
      const sliceBox = layout.sliceBox;
      sliceBox.w = W;
      sliceBox.h = clamp(Math.round(window.innerHeight * 0.16), SLICE.least, SLICE.most);
      layout.figureWidth = layout.sliceWidth = MARGIN.left + W + MARGIN.right;
      layout.sliceHeight = SLICE.top + sliceBox.h + SLICE.bottom;
      sliceCanvas.style.width = layout.sliceWidth + "px";
      sliceCanvas.style.height = layout.sliceHeight + "px";
      figure.style.width = layout.figureWidth + "px";
      // The height: what the spectrum's panel leaves under the window's
      // bottom edge, shared between the panels.
      const apply = () => {
        layout.figureHeight = MARGIN.top + panels * (nameRow + H) + (panels - 1) * MARGIN.gap + MARGIN.bottom;
        figure.style.height = layout.figureHeight + "px";
      };
      H = data.height;
      apply();
      const bottom = document.getElementById("slice").getBoundingClientRect().bottom + window.scrollY;
      const spare = window.innerHeight - 10 - bottom;
      H = clamp(Math.floor(H + spare / panels), Math.min(MIN_HEIGHT, data.height), data.height);
      apply();
      channels.forEach((channel, i) => {
        const box = plotBox(i);
        Object.assign(channel.canvas.style, {width: W + "px", height: H + "px"});
        if (channel.label) {
          channel.label.style.left = box.x + "px";
          channel.label.style.top = box.y - nameRow + "px";
        }
      });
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
      const {figureWidth, figureHeight, sliceWidth, sliceHeight} = layout;
      for (const [canvas, w, h] of [[frame, figureWidth, figureHeight], [overlay, figureWidth, figureHeight],
                                    [sliceCanvas, sliceWidth, sliceHeight]]) {
        canvas.width = Math.round(w * dpr);
        canvas.height = Math.round(h * dpr);
        canvas.style.width = w + "px";
        canvas.style.height = h + "px";
      }
      painter.forget();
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

    // -------------------------------------------------------------------------
    // Changing the state: the view, the readout, the spectrum, the levels

    // The view (kept within the data and no narrower than a few columns and
    // bins), published on every plot's data-* attributes at once.
    function setView(next) {
      const v = Object.assign({}, state.view, next);
      const minTime = Math.min(leastSpan(), limits.t1 - limits.t0);
      const minFrequency = Math.min(4 * bw, limits.f1 - limits.f0);
      [v.t0, v.t1] = fitRange(v.t0, v.t1, limits.t0, limits.t1, minTime);
      [v.f0, v.f1] = fitRange(v.f0, v.f1, limits.f0, limits.f1, minFrequency, v.log);
      state.view = v;
      publishView();
      for (const listener of viewListeners) listener();
      updateReadout();
      updatePeak();
      painter.requestDraw();
    }

    function publishView() {
      const v = state.view;
      for (const channel of channels) {
        const d = channel.canvas.dataset;
        d.t0 = String(v.t0);
        d.t1 = String(v.t1);
        d.f0 = String(v.f0);
        d.f1 = String(v.f1);
        d.scale = v.log ? "log" : v.warp !== "linear" ? v.warp : "linear";
      }
    }

    // Zooms time by `factor` about x (CSS pixels in the plot), frequency
    // about y; on a log axis in log space.
    function zoomTime(factor, x) {
      const v = state.view, t = xToTime(v, x, W);
      const span = clamp((v.t1 - v.t0) * factor, Math.min(leastSpan(), limits.t1 - limits.t0), limits.t1 - limits.t0);
      const t0 = t - (t - v.t0) * span / (v.t1 - v.t0);
      setView({t0, t1: t0 + span});
    }
    function zoomFrequency(factor, y) {
      const v = state.view, u = 1 - y / H;
      const f = yToFrequency(v, y, H);
      const warp = page.scale.warpOf(v);
      if (warp) {
        // Evenly in the warp's own units, the frequency under y kept there.
        const [to, from] = warp;
        const least = to(f + 2 * bw) - to(Math.max(f - 2 * bw, 0));
        const span = clamp((to(v.f1) - to(v.f0)) * factor, least, to(limits.f1) - to(limits.f0));
        const w0 = clamp(to(f) - u * span, to(limits.f0), to(limits.f1) - span);
        setView({f0: from(w0), f1: from(w0 + span)});
      } else if (v.log) {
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
      const warp = page.scale.warpOf(view);
      if (warp) {
        // By a fraction of the height in the warp's units, stopped at the limits.
        const [to, from] = warp;
        const span = to(view.f1) - to(view.f0);
        const w0 = clamp(to(view.f0) + dy * span, to(limits.f0), to(limits.f1) - span);
        next.f0 = from(w0);
        next.f1 = from(w0 + span);
      } else if (view.log) {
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
      if (!p || !decoded()) {
        readout.textContent = "Point at the spectrogram to read time, frequency and level.";
        readout.classList.add("idle");
        for (const key of ["t", "f", "bin", "level", "channel"]) delete readout.dataset[key];
        return;
      }
      const v = state.view;
      const t = xToTime(v, p.x, W);
      const xd = clamp(Math.floor(p.x / W * state.wd), 0, state.wd - 1);
      const yd = clamp(Math.floor(p.y / H * state.hd), 0, state.hd - 1);
      // The bin read: the loudest that the pixel shows, as the plot does.
      const cell = cells.cellOfPixel(channels[p.channel].codes, v, xd, yd, state.wd, state.hd);
      const db = codeToDb(cell.code, grid), f = cell.bin * bw;
      const where = hertz ? frequencyText(f, unit) + " (bin " + cell.bin + ")" : "bin " + cell.bin;
      const parts = [timeText(t, form, timeDecimals), where, levelText(db, data.levelUnit)];
      if (panels > 1) parts.unshift(channels[p.channel].name);
      readout.textContent = parts.join("   ");
      readout.classList.remove("idle");
      Object.assign(readout.dataset, {t: String(t), f: String(f), bin: String(cell.bin), level: String(db),
                                      channel: String(p.channel + 1)});
    }

    // The spectrum shown, channel's (the slice's by default): the block's
    // own levels when a server gave them, else its column's; and the
    // instant it stands for.
    function sliceLevels(channel = state.slice.channel) {
      const exact = state.slice.exact;
      return exact ? exact.levels[channel] : page.measure.spectrumOf(channels[channel].codes, grid, state.slice.column);
    }
    function sliceInstant() {
      const exact = state.slice.exact;
      return exact ? (exact.blockStart + data.points / 2) / data.rate : cells.columnCentre(state.slice.column);
    }

    // The strongest peak of the spectrum shown, in the frequencies in view,
    // and its text.
    function currentPeak() {
      if (!state.slice) return null;
      const {f0, f1} = state.view;
      if (state.slice.exact) return cells.levelsPeak(sliceLevels(), f0, f1);
      return cells.spectrumPeak(channels[state.slice.channel].codes, state.slice.column, f0, f1);
    }
    function peakText(found) {
      const where = hertz ? formatNumber(found.f, 1) + " Hz (bin " + formatNumber(found.bin, 2) + ")"
                          : "bin " + formatNumber(found.bin, 2);
      return where + ", " + levelText(found.db, data.levelUnit);
    }

    // The spectrum panel's texts and the peak's attributes.
    function updatePeak() {
      if (!state.slice) return;
      const {channel, exact} = state.slice;
      const t = sliceInstant();
      const merged = exact ? "one block of " + data.points + " samples" : mergedText();
      sliceTitle.textContent = "Spectrum at " + timeText(t, form, exact ? 3 : timeDecimals) +
                               (panels > 1 ? " (" + channels[channel].name + ")" : "") + (merged ? ", " + merged : "");
      sliceTitle.dataset.t = String(t);
      if (exact) sliceTitle.dataset.block = String(exact.blockStart);
      else delete sliceTitle.dataset.block;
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

    // The spectrum at x (CSS pixels in the plot), or at instant t when
    // given. A server's data source (view.spectrumSource) is asked for the
    // block there; while it is on its way the column's spectrum shows,
    // except while following the playhead (`following`), where the block
    // shown last stays until the next one comes.
    function showSpectrum(channel, x, t = xToTime(state.view, x, W), following = false) {
      if (!decoded()) return;
      const column = clamp(cells.columnAt(t), 0, grid.columns - 1);
      const before = state.slice;
      state.slice = {channel, column, t, following,
                     exact: following && before && before.exact ? before.exact : null};
      if (view.spectrumSource && t >= 0 && t < data.time.end) view.spectrumSource(t, following);
      updatePeak();
      painter.requestDraw();
    }
    // The block at t from a server ({t, blockStart, levels}), shown when it
    // is the one the slice asks for (or any, while it follows the playhead).
    function showExactSpectrum(exact) {
      const slice = state.slice;
      if (!slice || !(slice.t === exact.t || slice.following)) return false;
      slice.exact = exact;
      updatePeak();
      painter.requestDraw();
      return true;
    }

    function setLevels() {
      const top = topInput.valueAsNumber, range = rangeInput.valueAsNumber;
      if (Number.isFinite(top) && Math.abs(top) <= 400) state.top = top;
      if (Number.isFinite(range) && range >= 1 && range <= 400) state.range = range;
      updatePeak();
      painter.requestDraw();
    }

    // New data in place of the grid's (a server's data source): the same
    // bins over other columns and times, {columns, t0, t1, spectra, hop},
    // and each channel's codes; the spectrum shown stays at its instant.
    function replaceGrid(next, codes) {
      const instant = state.slice ? sliceInstant() : null;
      Object.assign(grid, {columns: next.columns, t0: next.t0, t1: next.t1});
      Object.assign(cells, page.grid(grid));
      columnTime = cells.columnTime;
      if (next.hop > 0) {
        hop = next.hop;
        step = form === "record" ? hop / data.points : hop / (data.rate || 1);
      }
      spectraCount = next.spectra;
      perColumn = spectraCount > 0 ? spectraCount / grid.columns : columnTime / step;
      timeDecimals = decimalsOf(columnTime);
      publishFacts();
      channels.forEach((channel, i) => { channel.codes = codes[i]; });
      if (instant !== null) state.slice.column = clamp(cells.columnAt(instant), 0, grid.columns - 1);
      painter.forget();
      updateReadout();
      updatePeak();
      for (const listener of gridListeners) listener();
      painter.requestDraw();
    }

    // Whether every channel's levels are decoded: input before then is let be.
    function decoded() { return channels.every((c) => c.codes !== null && c.merged !== null); }

    const view = {
      data, grid, cells, size, form, unit, palettes, state, channels, panels, layout, decoded,
      elements: {figure, frame, overlay, sliceCanvas, topInput, rangeInput, colormapSelect, reset: $("reset")},
      decode: () => Promise.all(channels.map(decodeChannel)),
      buildPage, layOut, sizeCanvases, alignToPixels, setView, zoomTime, zoomFrequency, panBy, resetView, zoomBox, zoomToBox,
      updateReadout, currentPeak, peakText, showSpectrum, showExactSpectrum, sliceLevels, sliceInstant, setLevels,
      replaceGrid,
      spectrumSource: null,   // (t, following): a server's block at t asked for
      spectraCount: () => spectraCount,        // the spectra the grid's columns hold
      onGridReplaced: (listener) => gridListeners.push(listener),
      onViewChanged: (listener) => viewListeners.push(listener),   // before the readout and the draw
      // The axes of this input, as drawn.
      timeTicks: (v, pixels, minSpacing) => page.scale.timeTicks(v, pixels, minSpacing, form),
      frequencyTicks: (v, pixels, minSpacing) => page.scale.frequencyTicks(v, pixels, minSpacing, unit),
    };
    const painter = page.painter(view);
    view.draw = painter.draw;
    view.requestDraw = painter.requestDraw;
    return view;
  };
})(wavspecPage);
