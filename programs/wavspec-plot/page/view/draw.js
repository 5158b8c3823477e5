// The page's drawing: the plots from each channel's codes, the frame with
// its axes and the colour bar, what moves with the pointer, and the
// spectrum at the clicked instant. One function draws, at most once a
// frame, and redoes only what the state has changed since the last time.
(function (page) {
  "use strict";
  const {clamp, timeToX, xToTime, frequencyToY, yToFrequency, frequencyFraction, formatNumber, linearTicks, hertzLabel,
         timeText} = page.scale;
  const {colourTable, cssColour} = page.levels;

  const FONT = '12px "DejaVu Sans", system-ui, sans-serif';
  const SMALL_FONT = '11px "DejaVu Sans", system-ui, sans-serif';
  const INK = "#1d1f23", MUTED = "#5c6370", ACCENT = "#1f6fd1";

  // The painter of a view (view.js).
  page.painter = function (view) {
    const {data, grid, cells, size, form, palettes, state, channels, panels, layout} = view;
    const {frame, overlay, sliceCanvas} = view.elements;
    const {plotBox, sliceBox} = layout;
    const {currentPeak, peakText, zoomBox} = view;
    const hertz = view.unit === "Hz";
    const bw = grid.binWidth;

    const drawn = {view: null, colours: null, table: null};
    // What other modules draw over the plots and on the spectrum, after
    // these: each f(context in CSS pixels, helpers).
    const layers = view.layers = {overlay: [], slice: []};
    let frameRequested = false;
    function requestDraw() {
      if (frameRequested) return;
      frameRequested = true;
      requestAnimationFrame(draw);
    }

    function draw() {
      frameRequested = false;
      if (!view.decoded()) return;  // the first draw comes once they are
      const v = state.view;
      const viewKey = [v.t0, v.t1, v.f0, v.f1, v.log, state.wd, state.hd].join();
      const colourKey = [state.top, state.range, state.colormap].join();
      const newView = viewKey !== drawn.view, newColours = colourKey !== drawn.colours;
      if (newView) for (const channel of channels) cells.mergeView(channel.codes, v, state.wd, state.hd, channel.merged);
      if (newColours) drawn.table = colourTable(palettes[state.colormap], state.top, state.range, grid);
      if (newView || newColours) {
        for (const channel of channels) paintPlot(channel, drawn.table);
        drawFrame();
      }
      drawn.view = viewKey;
      drawn.colours = colourKey;
      drawOverlay();
      drawSlice();
      for (const [name, canvas] of [["overlay", overlay], ["slice", sliceCanvas]]) {
        const context = canvas.getContext("2d");
        context.setTransform(state.dpr, 0, 0, state.dpr, 0, 0);
        for (const layer of layers[name]) layer(context, helpers);
      }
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
        const axis = view.frequencyTicks(v, box.h, 26);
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
        // A panel shorter than the title has its unit alone ("kHz"): the
        // titles of short stereo panels would run into each other.
        const unitOnly = /\(([^)]+)\)$/.exec(axis.title);
        const fits = context.measureText(axis.title).width <= box.h + 10;
        context.fillText(fits || !unitOnly ? axis.title : unitOnly[1], 0, 0);
        context.restore();
      });
      // The time axis under the last plot.
      const last = plotBox(panels - 1);
      const axisY = last.y + last.h + 1;
      context.font = FONT;
      const time = spacedTicks(context, (p, s) => view.timeTicks(v, p, s), last.w, 80, 18);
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
        context.fillStyle = cssColour(palettes[state.colormap], Math.round((1 - (r + 0.5) / rows) * 255));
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
      context.translate(layout.figureWidth - 12, y + h / 2);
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
      const v = state.view, W = size.W, H = size.H;
      const first = plotBox(0), last = plotBox(panels - 1);
      if (state.slice) {
        const x = crisp(first.x + timeToX(v, view.sliceInstant(), W));
        if (x >= first.x && x <= first.x + W)
          for (let i = 0; i < panels; i++) {
            const box = plotBox(i);
            contrastLine(context, x, box.y, x, box.y + box.h, "#7fd4ff", true);
          }
      }
      // The playhead, across every channel and down to the time axis.
      if (state.playhead) {
        const x = crisp(first.x + timeToX(v, state.playhead.t, W));
        if (x >= first.x && x <= first.x + W)
          contrastLine(context, x, first.y, x, last.y + last.h + 6, state.playhead.playing ? "#5cff8a" : "#b8f5c9");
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
        axisTag(context, timeText(t, form).replace(/^record /, ""), x, last.y + last.h + 16, "center");
        axisTag(context, hertz ? hertzLabel(f, f < 100 ? 1 : 0) : formatNumber(f, 1), box.x - 2, y, "right");
      }
    }

    // The spectrum at the clicked instant: level against frequency over the
    // frequencies in view, with its strongest peak.
    function drawSlice() {
      const context = cssContext(sliceCanvas);
      const v = state.view, box = sliceBox, H = size.H;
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
      const axis = spacedTicks(context, (p, s) => view.frequencyTicks(v, p, s), box.w, 60, 14);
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

      if (!state.slice && !(state.held && state.held.length)) {
        context.fillStyle = MUTED;
        context.textAlign = "center";
        context.textBaseline = "middle";
        context.fillText("Click the spectrogram for the spectrum at that instant.", box.x + box.w / 2, box.y + box.h / 2);
        return;
      }
      if (!state.slice) return;
      const sliceLevels = view.sliceLevels(), levelOf = (k) => sliceLevels[k];
      // The levels of the bins in view, and one beyond either end.
      const k0 = Math.max(v.log ? 1 : 0, Math.floor(v.f0 / bw) - 1), k1 = Math.min(grid.rows - 1, Math.ceil(v.f1 / bw) + 1);
      context.save();
      context.beginPath();
      context.rect(box.x, box.y, box.w, box.h);
      context.clip();
      // The spectrum's line, as a new path.
      const trace = () => {
        context.beginPath();
        for (let k = k0; k <= k1; k++) {
          const x = frequencyX(k * bw), y = levelY(levelOf(k));
          if (k === k0) context.moveTo(x, y);
          else context.lineTo(x, y);
        }
      };
      trace();
      context.lineTo(frequencyX(k1 * bw), box.y + box.h);
      context.lineTo(frequencyX(k0 * bw), box.y + box.h);
      context.closePath();
      context.fillStyle = "rgba(31,111,209,0.14)";
      context.fill();
      trace();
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

    // The spectrum panel's mapping: its box, frequency to x and level to y.
    function sliceMap() {
      const v = state.view, box = sliceBox;
      return {box, frequencyX: (f) => box.x + frequencyFraction(v, f) * box.w,
              levelY: (db) => box.y + clamp((state.top - db) / state.range, 0, 1) * box.h};
    }
    const helpers = {crisp, contrastLine, axisTag, sliceMap, FONT, SMALL_FONT, INK, MUTED};

    // Everything drawn again at the next draw (the canvases were resized).
    function forget() { drawn.view = drawn.colours = null; }

    return {draw, requestDraw, forget};
  };
})(wavspecPage);
