// Two markers and the harmonic cursor on the plots.
//
// Markers. M (or Ctrl-click, ⌘-click) sets marker A where the pointer is,
// N (or Alt-click) marker B, on any channel; Shift+M clears both. A marker
// holds what the readout reads there: the pointer's time, the bin read (the
// loudest the pixel shows) and its level. It stays at its time and
// frequency as the view zooms and pans. For scripts, #marker-a and
// #marker-b are there while set, with data-t, data-f, data-bin, data-level
// and data-channel (1, 2 …); #markers carries, once both are set, data-dt
// (B − A, s), data-inverse (1/|Δt|, Hz), data-df (Hz), data-ratio (fB/fA),
// data-semitones, data-cents and data-dlevel (dB) (measure.js).
//
// The harmonic cursor. H shows it: a fundamental f0 under the pointer and
// its multiples up to the top of the view, on every channel; Shift+H sets
// f0 at marker A (else B); `,` and `.` lower and raise f0 by a cent, `<`
// and `>` by a quarter of a semitone (either fixes it where it is). #harmonic
// carries data-f0 and data-mode ("pointer" or "fixed"); its list holds the
// level at each harmonic in the spectrum below (the clicked instant, else
// the pointer's): li elements with data-k, data-f, data-bin (the bin
// nearest k f0) and data-level.
(function (page) {
  "use strict";
  const {clamp, xToTime, timeToX, frequencyToY, yToFrequency, formatNumber, timeText, frequencyText} = page.scale;
  const {codeToDb, levelText} = page.levels;
  const {markerDeltas, spectrumOf, harmonics} = page.measure;

  const CENT = Math.pow(2, 1 / 1200), QUARTER = Math.pow(2, 25 / 1200);
  const COLOURS = {a: "#ff6b6b", b: "#6bd5ff"};
  const HARMONIC = "#ffd34d";

  page.listenToMarks = function (view) {
    const {state, channels, cells, grid, size, data, panels, form, unit} = view;
    const {figure} = view.elements;
    const {plotBox} = view.layout;
    const hertz = unit === "Hz";
    const bw = grid.binWidth;
    const timeDecimals = clamp(page.scale.decimalsFor(cells.columnTime), 0, 3) + 1;
    state.markers = {a: null, b: null};
    state.harmonic = {mode: "off", f0: NaN};

    const $ = (id) => document.getElementById(id);
    const readout = $("markers"), harmonicBox = $("harmonic"), harmonicTitle = $("harmonic-title");
    const harmonicList = $("harmonic-levels");
    const elements = {a: null, b: null};

    const fText = (f) => (hertz ? formatNumber(f, f < 100 ? 2 : 1) + " Hz" : "bin " + formatNumber(f, 2));
    const signed = (v, decimals) => (v > 0 ? "+" : "") + formatNumber(v, decimals);

    // What the readout reads at (x, y), CSS pixels of a channel's plot.
    function cellAt(channel, x, y) {
      const v = state.view, {W, H} = size;
      const xd = clamp(Math.floor(x / W * state.wd), 0, state.wd - 1);
      const yd = clamp(Math.floor(y / H * state.hd), 0, state.hd - 1);
      const cell = cells.cellOfPixel(channels[channel].codes, v, xd, yd, state.wd, state.hd);
      return {channel, t: xToTime(v, x, W), f: cell.bin * bw, bin: cell.bin, level: codeToDb(cell.code, grid)};
    }

    function setMarker(name, channel, x, y) {
      if (!view.decoded()) return;
      state.markers[name] = cellAt(channel, x, y);
      publish();
      view.requestDraw();
    }
    // A new grid (a server's view): each marker's level read again at its
    // time and bin, when the grid holds its time.
    view.onGridReplaced(() => {
      for (const m of [state.markers.a, state.markers.b]) {
        if (!m) continue;
        const column = cells.columnAt(m.t);
        if (column >= 0 && column < grid.columns) m.level = codeToDb(channels[m.channel].codes[m.bin * grid.columns + column], grid);
      }
      publish();
    });
    function clearMarkers() {
      state.markers.a = state.markers.b = null;
      publish();
      view.requestDraw();
    }

    function markerText(name, m) {
      return name.toUpperCase() + " " + (panels > 1 ? channels[m.channel].name + " " : "") +
             timeText(m.t, form, timeDecimals) + ", " + (hertz ? frequencyText(m.f, unit) + " (bin " + m.bin + ")" : "bin " + m.bin) +
             ", " + levelText(m.level, data.levelUnit);
    }

    // The readout and the markers' elements.
    function publish() {
      const {a, b} = state.markers;
      for (const name of ["a", "b"]) {
        const m = state.markers[name];
        if (!m) {
          if (elements[name]) elements[name].remove();
          elements[name] = null;
          continue;
        }
        if (!elements[name]) {
          const element = document.createElement("div");
          element.id = "marker-" + name;
          element.className = "marker";
          element.textContent = name.toUpperCase();
          element.style.setProperty("--colour", COLOURS[name]);
          figure.appendChild(element);
          elements[name] = element;
        }
        Object.assign(elements[name].dataset, {t: String(m.t), f: String(m.f), bin: String(m.bin), level: String(m.level),
                                               channel: String(m.channel + 1)});
      }
      place();
      for (const key of ["dt", "inverse", "df", "ratio", "semitones", "cents", "dlevel"]) delete readout.dataset[key];
      // The line keeps its one row's height, set or not, so that setting a
      // marker never moves the plots (the page's help names the keys).
      if (!a && !b) {
        readout.textContent = "";
        readout.title = "";
        return;
      }
      const parts = [];
      if (a) parts.push(markerText("a", a));
      if (b) parts.push(markerText("b", b));
      if (a && b) {
        const d = markerDeltas(a, b);
        let between = "Δt " + signed(d.dt, timeDecimals) + (form === "record" ? " records" : " s");
        if (form !== "record" && Number.isFinite(d.inverse)) between += " (1/Δt " + formatNumber(d.inverse, 2) + " Hz)";
        between += "   Δf " + signed(d.df, 1) + (hertz ? " Hz" : " bins");
        if (Number.isFinite(d.ratio))
          between += "   ratio " + formatNumber(d.ratio, 4) + " (" + signed(d.semitones, 2) + " semitones, " +
                     signed(d.cents, 1) + " cents)";
        if (Number.isFinite(d.dLevel)) between += "   Δlevel " + signed(d.dLevel, 1) + " dB";
        parts.push(between);
        Object.assign(readout.dataset, {dt: String(d.dt), inverse: String(d.inverse), df: String(d.df),
                                        ratio: String(d.ratio), semitones: String(d.semitones), cents: String(d.cents),
                                        dlevel: String(d.dLevel)});
      }
      readout.textContent = parts.join("  ·  ");
      // Cut short where the window is narrow; the whole line on hover.
      readout.title = readout.textContent;
    }

    // Each marker's element where the view puts it (hidden out of view).
    function place() {
      const v = state.view;
      for (const name of ["a", "b"]) {
        const m = state.markers[name], element = elements[name];
        if (!m || !element) continue;
        const box = plotBox(m.channel);
        const x = timeToX(v, m.t, size.W), y = frequencyToY(v, m.f, size.H);
        element.hidden = !(x >= 0 && x <= size.W && y >= 0 && y <= size.H);
        element.style.left = box.x + x + "px";
        element.style.top = box.y + y + "px";
      }
    }

    // The fundamental in use (NaN when none).
    function fundamental() {
      const h = state.harmonic;
      if (h.mode === "fixed") return h.f0;
      if (h.mode === "pointer" && state.pointer) return Math.max(0, yToFrequency(state.view, state.pointer.y, size.H));
      return NaN;
    }
    // The spectrum whose levels the harmonics list: the clicked instant's,
    // else the pointer's.
    function source() {
      if (state.slice) return {channel: state.slice.channel, column: state.slice.column, t: view.sliceInstant(),
                               exact: state.slice.exact};
      if (state.pointer) {
        const column = cells.columnAt(xToTime(state.view, state.pointer.x, size.W));
        if (column >= 0 && column < grid.columns) return {channel: state.pointer.channel, column};
      }
      return null;
    }
    function harmonicsNow() {
      const f0 = fundamental(), from = source();
      const levels = !from || !view.decoded() ? null
                     : from.exact ? from.exact.levels[from.channel] : spectrumOf(channels[from.channel].codes, grid, from.column);
      return {f0, from, list: Number.isFinite(f0) && f0 > 0 ? harmonics(levels, grid, f0, state.view.f1) : []};
    }

    let listed = "";
    function publishHarmonics() {
      const h = state.harmonic;
      const {f0, from, list} = harmonicsNow();
      const key = [h.mode, f0, from && from.channel, from && from.column, from && from.exact && from.exact.blockStart,
                   state.view.f1].join();
      if (key === listed) return;
      listed = key;
      harmonicBox.hidden = h.mode === "off";
      harmonicList.textContent = "";
      if (h.mode === "off") {
        delete harmonicBox.dataset.f0;
        delete harmonicBox.dataset.mode;
        return;
      }
      harmonicBox.dataset.mode = h.mode;
      if (!Number.isFinite(f0)) {
        delete harmonicBox.dataset.f0;
        harmonicTitle.textContent = "Harmonics: point at a plot for the fundamental.";
        return;
      }
      harmonicBox.dataset.f0 = String(f0);
      harmonicTitle.textContent = "Harmonics of " + fText(f0) + (h.mode === "fixed" ? " (fixed)" : "") +
        (from ? " at " + timeText(from.t !== undefined ? from.t : cells.columnCentre(from.column), form,
                                  from.exact ? 3 : timeDecimals - 1) +
                (panels > 1 ? " (" + channels[from.channel].name + ")" : "") : "") + ":";
      for (const item of list) {
        const li = document.createElement("li");
        li.textContent = item.k + "×: " + fText(item.f) + (Number.isNaN(item.db) ? "" : ", " + levelText(item.db, data.levelUnit));
        Object.assign(li.dataset, {k: String(item.k), f: String(item.f), bin: String(item.bin), level: String(item.db)});
        harmonicList.appendChild(li);
      }
    }

    // On the plots: the markers' instants across every channel and their
    // points, and the harmonics across every plot.
    function drawOverlay(context, paint) {
      place();
      publishHarmonics();
      const v = state.view, {W, H} = size;
      const first = plotBox(0), last = plotBox(panels - 1);
      for (const name of ["a", "b"]) {
        const m = state.markers[name];
        if (!m) continue;
        const x = paint.crisp(first.x + timeToX(v, m.t, W));
        if (x >= first.x && x <= first.x + W) paint.contrastLine(context, x, first.y, x, last.y + last.h, COLOURS[name], true);
        const box = plotBox(m.channel), y = paint.crisp(box.y + frequencyToY(v, m.f, H));
        if (y >= box.y && y <= box.y + H && x >= first.x && x <= first.x + W)
          paint.contrastLine(context, Math.max(box.x, x - 12), y, Math.min(box.x + W, x + 12), y, COLOURS[name]);
      }
      const {list} = harmonicsNow();
      if (!list.length) return;
      context.font = '10px "DejaVu Sans", system-ui, sans-serif';
      context.textAlign = "right";
      context.textBaseline = "bottom";
      for (let i = 0; i < panels; i++) {
        const box = plotBox(i);
        for (const item of list) {
          const y = paint.crisp(box.y + frequencyToY(v, item.f, H));
          if (y < box.y || y > box.y + H) continue;
          paint.contrastLine(context, box.x, y, box.x + W, y, HARMONIC, item.k > 1);
          if (H / list.length >= 12 || item.k === 1) {
            context.fillStyle = HARMONIC;
            context.fillText(String(item.k), box.x + W - 3, y - 1);
          }
        }
      }
    }

    // On the spectrum below: the harmonics' frequencies and levels.
    function drawSlice(context, paint) {
      const {list} = harmonicsNow();
      if (!list.length) return;
      const map = paint.sliceMap();
      context.save();
      context.beginPath();
      context.rect(map.box.x, map.box.y, map.box.w, map.box.h);
      context.clip();
      context.setLineDash([2, 3]);
      context.strokeStyle = "#b8860b";
      context.lineWidth = 1;
      context.fillStyle = "#b8860b";
      for (const item of list) {
        const x = paint.crisp(map.frequencyX(item.f));
        context.beginPath();
        context.moveTo(x, map.box.y);
        context.lineTo(x, map.box.y + map.box.h);
        context.stroke();
        if (Number.isFinite(item.db)) {
          context.beginPath();
          context.arc(map.frequencyX(item.bin * bw), map.levelY(item.db), 3, 0, 2 * Math.PI);
          context.fill();
        }
      }
      context.restore();
    }
    view.layers.overlay.push(drawOverlay);
    view.layers.slice.push(drawSlice);

    function setHarmonic(mode, f0) {
      state.harmonic = {mode, f0: mode === "fixed" ? clamp(f0, 1e-3, grid.rows * bw) : NaN};
      view.requestDraw();
    }
    function adjust(factor) {
      const f0 = fundamental();
      if (!Number.isFinite(f0) || !(f0 > 0)) return;
      setHarmonic("fixed", f0 * factor);
    }

    document.addEventListener("keydown", (event) => {
      if (page.typingIn(event.target, true) || event.defaultPrevented) return;
      if (event.ctrlKey || event.metaKey || event.altKey || !view.decoded()) return;
      const p = state.pointer, key = event.key;
      if ((key === "m" || key === "n") && p) setMarker(key === "m" ? "a" : "b", p.channel, p.x, p.y);
      else if (key === "M") clearMarkers();
      else if (key === "h") setHarmonic(state.harmonic.mode === "off" ? "pointer" : "off");
      else if (key === "H") {
        const m = state.markers.a || state.markers.b;
        if (m) setHarmonic("fixed", m.f);
        else if (p) setHarmonic("fixed", yToFrequency(state.view, p.y, size.H));
      } else if (state.harmonic.mode !== "off" && (key === "," || key === "."))
        adjust(key === "." ? CENT : 1 / CENT);
      else if (state.harmonic.mode !== "off" && (key === "<" || key === ">"))
        adjust(key === ">" ? QUARTER : 1 / QUARTER);
      else return;
      event.preventDefault();
    });

    view.setMarker = setMarker;
    publish();
    return {setMarker, clearMarkers, setHarmonic};
  };
})(wavspecPage);
