// The spectrum panel's measurements: the readout under the pointer there,
// up to four spectra held and drawn over it (each its colour and line
// style, with a legend), and the difference of two of them in dB.
//
// K (or *Hold*) holds the spectrum shown (the clicked instant's); Shift+K
// holds that instant on every channel (Left and Right side by side). A
// fifth spectrum held lets go of the oldest. *Difference* draws one held
// spectrum minus another, bin by bin in dB, on the scale at the right.
//
// For scripts: #slice-readout, while the pointer is over the panel,
// carries data-f (the bin's frequency), data-bin (the bin nearest the
// pointer), data-level (the spectrum shown there, when there is one),
// data-level-1 … data-level-4 (each held spectrum's, by its number in the
// legend) and data-difference (dB, when one is drawn). #held lists the held
// spectra: li elements with data-number, data-channel, data-t (the column's
// centre) and data-column. #difference is the choice ("" or "2-1": held
// spectrum 2 minus 1).
(function (page) {
  "use strict";
  const {clamp, fractionToFrequency, formatNumber, timeText, frequencyText, linearTicks} = page.scale;
  const {levelText} = page.levels;

  const STYLES = [
    {colour: "#d1342f", dash: []},
    {colour: "#2a9d3c", dash: [6, 3]},
    {colour: "#8e44ad", dash: [2, 2]},
    {colour: "#e08a00", dash: [8, 3, 2, 3]},
  ];
  const MOST = STYLES.length;

  page.listenToSpectra = function (view) {
    const {state, channels, cells, grid, data, panels, form, unit} = view;
    const {sliceCanvas} = view.elements;
    const hertz = unit === "Hz";
    const bw = grid.binWidth;
    const columnDecimals = clamp(page.scale.decimalsFor(cells.columnTime), 0, 3);
    state.held = [];            // [{slot, channel, column, t, levels}], oldest first
    state.difference = null;    // [i, j]: held i minus held j (numbers from 1)
    let pointer = null;         // {x, y}: CSS pixels over the panel's canvas

    const $ = (id) => document.getElementById(id);
    const sliceReadout = $("slice-readout"), legend = $("held"), differenceSelect = $("difference");
    const holdButton = $("hold"), clearButton = $("clear-held");

    function hold(everyChannel) {
      if (!state.slice || !view.decoded()) return;
      const {column} = state.slice, t = view.sliceInstant();
      const which = everyChannel ? channels.map((_, i) => i) : [state.slice.channel];
      for (const channel of which) {
        if (state.held.some((h) => h.channel === channel && h.t === t)) continue;
        if (state.held.length === MOST) state.held.shift();
        const used = new Set(state.held.map((h) => h.slot));
        const slot = [0, 1, 2, 3].find((s) => !used.has(s));
        // The block's own levels when the spectrum shown is one block.
        state.held.push({slot, channel, column, t, block: state.slice.exact ? state.slice.exact.blockStart : null,
                         levels: Float64Array.from(view.sliceLevels(channel))});
      }
      changed();
    }
    function release(index) {
      state.held.splice(index, 1);
      changed();
    }
    function clearHeld() {
      state.held = [];
      changed();
    }

    function heldName(h) {
      return timeText(h.t, form, h.block === null ? columnDecimals : 3) + (panels > 1 ? " " + channels[h.channel].name : "");
    }

    // The legend and the difference's choices, after the held set changed.
    function changed() {
      legend.textContent = "";
      state.held.forEach((h, i) => {
        const li = document.createElement("li");
        Object.assign(li.dataset, {number: String(i + 1), channel: String(h.channel + 1), t: String(h.t),
                                   column: String(h.column)});
        if (h.block !== null) li.dataset.block = String(h.block);
        const style = STYLES[h.slot];
        const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
        svg.setAttribute("width", "26");
        svg.setAttribute("height", "8");
        const line = document.createElementNS("http://www.w3.org/2000/svg", "line");
        for (const [k, v] of [["x1", "1"], ["y1", "4"], ["x2", "25"], ["y2", "4"], ["stroke", style.colour],
                              ["stroke-width", "2"], ["stroke-dasharray", style.dash.join(" ") || "none"]])
          line.setAttribute(k, v);
        svg.appendChild(line);
        const text = document.createElement("span");
        text.textContent = (i + 1) + ": " + heldName(h);
        const remove = document.createElement("button");
        remove.type = "button";
        remove.textContent = "×";
        remove.title = remove.ariaLabel = "Let go of spectrum " + (i + 1);
        remove.addEventListener("click", () => release(i));
        li.append(svg, text, remove);
        legend.appendChild(li);
      });
      // The difference chosen stays with its two spectra as others go.
      const chosen = pair;
      differenceSelect.textContent = "";
      const none = document.createElement("option");
      none.value = "";
      none.textContent = "none";
      differenceSelect.appendChild(none);
      for (let i = 2; i <= state.held.length; i++)
        for (let j = 1; j < i; j++)
          for (const [a, b] of [[i, j], [j, i]]) {
            const option = document.createElement("option");
            option.value = a + "-" + b;
            option.textContent = a + " − " + b;
            differenceSelect.appendChild(option);
          }
      const numbers = chosen ? chosen.map((h) => state.held.indexOf(h) + 1) : [];
      differenceSelect.value = numbers.length && numbers.every((n) => n > 0) ? numbers.join("-") : "";
      differenceSelect.disabled = state.held.length < 2;
      clearButton.disabled = state.held.length === 0;
      chooseDifference();
    }
    let pair = null;            // the two held spectra of the difference
    function chooseDifference() {
      const m = /^(\d)-(\d)$/.exec(differenceSelect.value);
      state.difference = m ? [Number(m[1]), Number(m[2])] : null;
      pair = m ? state.difference.map((n) => state.held[n - 1]) : null;
      publishReadout();
      view.requestDraw();
    }

    // The bin under the pointer over the panel, or null off its plot.
    function pointerBin() {
      if (!pointer) return null;
      const box = view.layout.sliceBox;
      const u = (pointer.x - box.x) / box.w;
      if (u < 0 || u > 1 || pointer.y < box.y - 2 || pointer.y > box.y + box.h + 2) return null;
      return clamp(Math.round(fractionToFrequency(state.view, u) / bw), 0, grid.rows - 1);
    }
    function differenceAt(k) {
      const [i, j] = state.difference;
      return state.held[i - 1].levels[k] - state.held[j - 1].levels[k];
    }

    function publishReadout() {
      for (const key of Object.keys(sliceReadout.dataset)) delete sliceReadout.dataset[key];
      const k = pointerBin();
      if (k === null || !view.decoded()) {
        sliceReadout.textContent = "";
        return;
      }
      const f = k * bw;
      const parts = [hertz ? frequencyText(f, unit) + " (bin " + k + ")" : "bin " + k];
      Object.assign(sliceReadout.dataset, {f: String(f), bin: String(k)});
      if (state.slice) {
        const level = view.sliceLevels()[k];
        parts.push(levelText(level, data.levelUnit));
        sliceReadout.dataset.level = String(level);
      }
      state.held.forEach((h, i) => {
        parts.push((i + 1) + ": " + levelText(h.levels[k], data.levelUnit));
        sliceReadout.dataset["level-" + (i + 1)] = String(h.levels[k]);
      });
      if (state.difference) {
        const d = differenceAt(k);
        parts.push(state.difference.join(" − ") + ": " + (Number.isFinite(d) ? formatNumber(d, 1) + " dB" : "—"));
        sliceReadout.dataset.difference = String(d);
      }
      sliceReadout.textContent = parts.join("   ");
    }

    // The held spectra and the difference over the panel, and the pointer's
    // frequency there.
    function drawSlice(context, paint) {
      holdButton.disabled = !state.slice;
      const map = paint.sliceMap(), box = map.box, v = state.view;
      const k0 = Math.max(v.log ? 1 : 0, Math.floor(v.f0 / bw) - 1), k1 = Math.min(grid.rows - 1, Math.ceil(v.f1 / bw) + 1);
      context.save();
      context.beginPath();
      context.rect(box.x, box.y, box.w, box.h);
      context.clip();
      context.lineJoin = "round";
      for (const h of state.held) {
        const style = STYLES[h.slot];
        context.beginPath();
        for (let k = k0; k <= k1; k++) {
          const x = map.frequencyX(k * bw), y = map.levelY(h.levels[k]);
          if (k === k0) context.moveTo(x, y);
          else context.lineTo(x, y);
        }
        context.setLineDash(style.dash);
        context.strokeStyle = style.colour;
        context.lineWidth = 1.5;
        context.stroke();
      }
      context.setLineDash([]);
      drawLegend(context, paint, box);
      const k = pointerBin();
      if (k !== null) {
        const x = paint.crisp(map.frequencyX(k * bw));
        context.beginPath();
        context.moveTo(x, box.y);
        context.lineTo(x, box.y + box.h);
        context.strokeStyle = "rgba(29,31,35,0.55)";
        context.lineWidth = 1;
        context.stroke();
      }
      context.restore();
      if (state.difference) drawDifference(context, paint, map, k0, k1);
    }

    // The legend in the panel's top right corner (the list under the panel
    // lets them go).
    function drawLegend(context, paint, box) {
      if (!state.held.length) return;
      context.font = paint.SMALL_FONT;
      const names = state.held.map((h, i) => (i + 1) + ": " + heldName(h));
      const w = 34 + Math.max(...names.map((n) => context.measureText(n).width)), h = 14 * names.length + 6;
      const x = box.x + box.w - w - 6, y = box.y + 6;
      context.fillStyle = "rgba(255,255,255,0.85)";
      context.fillRect(x, y, w, h);
      context.textAlign = "left";
      context.textBaseline = "middle";
      state.held.forEach((held, i) => {
        const style = STYLES[held.slot], ly = y + 10 + 14 * i;
        context.beginPath();
        context.moveTo(x + 5, ly);
        context.lineTo(x + 27, ly);
        context.setLineDash(style.dash);
        context.strokeStyle = style.colour;
        context.lineWidth = 1.5;
        context.stroke();
        context.setLineDash([]);
        context.fillStyle = paint.INK;
        context.fillText(names[i], x + 31, ly);
      });
    }

    // One held spectrum minus another on its own scale at the right,
    // symmetric about 0 dB.
    function drawDifference(context, paint, map, k0, k1) {
      const box = map.box;
      let most = 0;
      for (let k = k0; k <= k1; k++) {
        const d = differenceAt(k);
        if (Number.isFinite(d)) most = Math.max(most, Math.abs(d));
      }
      const span = Math.max(6, Math.ceil(most / 6) * 6);
      const y = (d) => box.y + (0.5 - clamp(d, -span, span) / (2 * span)) * box.h;
      context.save();
      context.font = paint.SMALL_FONT;
      context.fillStyle = paint.INK;
      context.textAlign = "left";
      context.textBaseline = "middle";
      context.strokeStyle = paint.INK;
      context.lineWidth = 1 / state.dpr;
      context.beginPath();
      for (const tick of linearTicks(-span, span, box.h, 24)) {
        const ty = paint.crisp(y(tick.value));
        context.moveTo(box.x + box.w, ty);
        context.lineTo(box.x + box.w + 5, ty);
        context.fillText((tick.value > 0 ? "+" : "") + tick.label, box.x + box.w + 8, clamp(ty, box.y + 4, box.y + box.h - 4));
      }
      context.stroke();
      context.translate(box.x + box.w + 62, box.y + box.h / 2);
      context.rotate(-Math.PI / 2);
      context.textAlign = "center";
      context.fillText("Δ " + state.difference.join(" − ") + " (dB)", 0, 0);
      context.restore();
      context.save();
      context.beginPath();
      context.rect(box.x, box.y, box.w, box.h);
      context.clip();
      context.beginPath();
      context.moveTo(box.x, paint.crisp(y(0)));
      context.lineTo(box.x + box.w, paint.crisp(y(0)));
      context.setLineDash([1, 3]);
      context.strokeStyle = paint.MUTED;
      context.lineWidth = 1;
      context.stroke();
      context.setLineDash([]);
      context.beginPath();
      let started = false;
      for (let k = k0; k <= k1; k++) {
        const d = differenceAt(k);
        if (!Number.isFinite(d)) {
          started = false;
          continue;
        }
        const x = map.frequencyX(k * bw);
        if (started) context.lineTo(x, y(d));
        else context.moveTo(x, y(d)), started = true;
      }
      context.strokeStyle = "#111";
      context.lineWidth = 1.75;
      context.stroke();
      context.restore();
    }
    view.layers.slice.push(drawSlice);

    const followPointer = (event) => {
      const r = sliceCanvas.getBoundingClientRect();
      pointer = {x: event.clientX - r.left, y: event.clientY - r.top};
      publishReadout();
      view.requestDraw();
    };
    sliceCanvas.addEventListener("pointermove", followPointer);
    sliceCanvas.addEventListener("pointerleave", () => {
      pointer = null;
      publishReadout();
      view.requestDraw();
    });
    holdButton.addEventListener("click", () => hold(false));
    clearButton.addEventListener("click", clearHeld);
    differenceSelect.addEventListener("change", chooseDifference);

    document.addEventListener("keydown", (event) => {
      if (page.typingIn(event.target, true) || event.defaultPrevented) return;
      if (event.ctrlKey || event.metaKey || event.altKey || !view.decoded()) return;
      if (event.key === "k" || event.key === "K") hold(event.key === "K");
      else return;
      event.preventDefault();
    });

    changed();
    return {hold, release, clearHeld};
  };
})(wavspecPage);
