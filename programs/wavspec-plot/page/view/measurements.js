// The selection's measurements (measure.js), on each channel, in a table
// under the spectrum, computed again whenever the selection changes.
//
// For scripts: #measurements is shown while something is selected; each
// channel is a row tr[data-channel] carrying data-begin, data-end,
// data-duration (s), data-low, data-high, data-bandwidth, data-peak-freq,
// data-freq5, data-freq95, data-bw90, data-bw3, data-bw10 (Hz),
// data-peak-time (s), data-peak-level and data-energy (dB), and
// data-columns and data-bins (the cells taken); a value the selection has
// none of (silence) is absent. #measurements-note says what the numbers
// are computed from.
(function (page) {
  "use strict";
  const {clamp, formatNumber, timeText} = page.scale;
  const {measureSelection} = page.measure;

  page.listenToMeasurements = function (view) {
    const {state, channels, cells, grid, data, panels, form, unit} = view;
    const $ = (id) => document.getElementById(id);
    const section = $("measurements"), body = $("measurements-body"), note = $("measurements-note");
    const hertz = unit === "Hz";
    const timeDecimals = clamp(page.scale.decimalsFor(cells.columnTime), 0, 3) + 1;
    const band = [data.frequency.start, data.frequency.end];

    // The blocks of a column (the grid's, as the view in sight has it).
    const perColumn = () => (view.spectraCount() > 0 ? view.spectraCount() / grid.columns : 1);

    const COLUMNS = [
      ["begin", "Begin", "t"], ["end", "End", "t"], ["duration", "Duration", "dt"],
      ["low", "Low", "f"], ["high", "High", "f"], ["bandwidth", "Band", "f"],
      ["peakFreq", "Peak freq", "f"], ["peakTime", "Peak time", "t"], ["peakLevel", "Peak level", "db"],
      ["energy", "Energy", "db"], ["freq5", "Freq 5 %", "f"], ["freq95", "Freq 95 %", "f"], ["bw90", "BW 90 %", "f"],
      ["bw3", "BW −3 dB", "f"], ["bw10", "BW −10 dB", "f"],
    ];
    const attribute = (key) => key.replace(/[A-Z0-9]+/g, (m) => "-" + m.toLowerCase()).replace(/^-/, "");

    function text(value, kind) {
      if (value === null || value === undefined || Number.isNaN(value)) return "—";
      if (value === -Infinity) return "no signal";
      if (kind === "t") return timeText(value, form, timeDecimals).replace(/^record /, "");
      if (kind === "dt") return formatNumber(value, timeDecimals) + (form === "record" ? "" : " s");
      if (kind === "db") return formatNumber(value, 1) + " dB";
      return hertz ? formatNumber(value, 1) + " Hz" : formatNumber(value, 2);
    }

    // The table's head, once.
    const head = $("measurements-head");
    const headRow = document.createElement("tr");
    for (const name of [panels > 1 ? "Channel" : "", ...COLUMNS.map((c) => c[1])]) {
      const th = document.createElement("th");
      th.textContent = name;
      headRow.appendChild(th);
    }
    head.appendChild(headRow);

    let measured = "", grids = 0;
    function update() {
      const s = state.selection;
      const key = s ? [s.t0, s.t1, s.f0, s.f1, grids].join() : "";
      if (key === measured || !view.decoded()) return;
      measured = key;
      body.textContent = "";
      section.hidden = !s;
      if (!s) return;
      let cellsTaken = null;
      channels.forEach((channel, i) => {
        const m = measureSelection(channel.codes, grid, s, band, data.noiseBandwidth || 1);
        const tr = document.createElement("tr");
        tr.dataset.channel = String(i + 1);
        const name = document.createElement("th");
        name.textContent = panels > 1 ? channel.name : "";
        tr.appendChild(name);
        for (const [field, , kind] of COLUMNS) {
          const td = document.createElement("td");
          td.textContent = m ? text(m[field], kind) : "—";
          if (m && m[field] !== null) tr.dataset[field] = String(m[field]);
          td.className = attribute(field);
          tr.appendChild(td);
        }
        if (m) tr.dataset.columns = String(m.columns), tr.dataset.bins = String(m.bins), cellsTaken = m;
        body.appendChild(tr);
      });
      const parts = [];
      if (!cellsTaken) parts.push("The selection is outside the data.");
      else {
        parts.push("From the page's levels (1/16 dB steps), in power: " + cellsTaken.columns + " column" +
                   (cellsTaken.columns === 1 ? "" : "s") + " × " + cellsTaken.bins + " bin" + (cellsTaken.bins === 1 ? "" : "s") + ".");
        const spectra = view.spectraCount();
        if (spectra > grid.columns)
          parts.push("The " + (data.server ? "view" : "page") + " holds " + grid.columns + " columns for " +
                     Math.round(spectra) + " blocks: from " +
                     (perColumn() >= 1.5 ? Math.round(perColumn()) + "-block" : "1- or 2-block") + " columns, each " +
                     (data.merge === "mean" ? "their mean power" : "the loudest of its blocks") +
                     ", so times are a column's and " +
                     (data.merge === "mean" ? "the energy counts each column for the time it stands for."
                                            : "the energy counts the loudest for its column's time: at most the true energy."));
        else parts.push("Each column is one block of the analysis.");
        // A server's grid holds the view in sight alone.
        if (s.t0 < grid.t0 - 1e-9 || s.t1 > grid.t1 + 1e-9)
          parts.push("Only the part in view is measured (" + text(Math.max(s.t0, grid.t0), "t") + " to " +
                     text(Math.min(s.t1, grid.t1), "t") + ").");
      }
      note.textContent = parts.join(" ");
    }

    // At most once a frame, however fast a drag changes the selection.
    let asked = false;
    const ask = () => {
      if (asked) return;
      asked = true;
      requestAnimationFrame(() => {
        asked = false;
        update();
      });
    };
    new MutationObserver(ask).observe(view.elements.figure, {childList: true, subtree: true, attributes: true,
                                                                attributeFilter: ["data-t0", "data-t1", "data-f0", "data-f1"]});
    // Measured again from a new grid (a server's view).
    view.onGridReplaced(() => {
      grids++;
      ask();
    });
    return {update};
  };
})(wavspecPage);
