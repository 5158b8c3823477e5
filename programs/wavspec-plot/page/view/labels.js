// The labels on the page: the label files read (page data "labels",
// label_data.h) as rows of tiers above the plots, one row a tier in its
// tier's colour, and their boxes over the plots; the label under the
// pointer named next to the readout. Labels are edited in place: Enter
// turns the selection (select.js) into a label of the chosen tier (click a
// tier's row to choose it) and opens its text; a label is dragged to move
// it, its edges to resize it, double-clicked to rename it, clicked and
// Delete to delete it. The set is downloaded as a label track, a selection
// table or a TextGrid (labelfiles.js) through a blob: URL.
//
// For scripts: #tiers holds a .tier row each (data-tier "file:tier"), each
// label a .label with data-t0, data-t1 (and data-f0, data-f1 for a box) and
// data-text; #label-readout names the labels under the pointer;
// wavspecTest.labels {files, write(file, format)}.
(function (page) {
  "use strict";
  const {clamp, xToTime, yToFrequency, timeToX, frequencyToY} = page.scale;

  // The tiers' colours, as the picture's (picture/label_marks.cpp).
  const COLOURS = ["#33d9ff", "#ffcc26", "#73ff66", "#ff73d9", "#ff8c40", "#b399ff", "#f2f2f2", "#4dffcc"];
  const ROW = 22;        // a tier's row, CSS pixels
  const EDGE = 5;        // how near a label's edge a press resizes it
  const MOST_SHOWN = 3000;  // labels of a tier drawn at once (those in view)

  page.listenToLabels = function (view) {
    const {size, state, channels, panels, data} = view;
    const {figure} = view.elements;
    const {plotBox} = view.layout;
    const nyquist = data.data.rows * data.data.binWidth;

    // The files as the page edits them: each label gains `edited` (moved,
    // resized or renamed since it was read) and `deleted`; each tier
    // `dirty` (changed at all).
    const files = (data.labels || []).map((f) => Object.assign({}, f, {
      tiers: f.tiers.map((t) => Object.assign({}, t, {dirty: false,
        labels: t.labels.map((l) => Object.assign({}, l, {edited: false, deleted: false}))}))}));
    const tiers = [];
    files.forEach((f, fi) => f.tiers.forEach((t, ti) => tiers.push({file: f, tier: t, key: fi + ":" + ti,
                                                                    colour: COLOURS[tiers.length % COLOURS.length]})));
    let chosenTier = tiers.length ? tiers[0] : null;
    let chosenLabel = null;   // {entry, label}

    // The rows, over the figure, and the boxes on the plots.
    const rows = document.createElement("div");
    rows.id = "tiers";
    figure.parentNode.insertBefore(rows, figure);
    const readout = document.createElement("div");
    readout.id = "label-readout";
    document.getElementById("readout").after(readout);
    const boxes = document.createElement("div");
    boxes.id = "label-boxes";
    figure.appendChild(boxes);
    const bar = document.createElement("div");
    bar.className = "label-bar";
    rows.before(bar);

    // The download controls: which file, in which format.
    function buildBar() {
      bar.textContent = "";
      const which = document.createElement("select");
      which.id = "label-file";
      files.forEach((f, i) => {
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = f.name + " (" + f.format + ")";
        which.appendChild(o);
      });
      const as = document.createElement("select");
      as.id = "label-format";
      for (const [value, text] of [["", "as read"], ["audacity", "Audacity label track"], ["raven", "Raven selection table"],
                                   ["textgrid", "Praat TextGrid"]]) {
        const o = document.createElement("option");
        o.value = value;
        o.textContent = text;
        as.appendChild(o);
      }
      const button = document.createElement("button");
      button.type = "button";
      button.id = "label-download";
      button.textContent = "Download labels";
      button.addEventListener("click", () => download(files[Number(which.value)], as.value));
      const label = document.createElement("span");
      label.textContent = "Labels: ";
      const help = document.createElement("span");
      help.className = "label-help";
      help.textContent = "Enter makes the selection a label of the chosen tier (click a row to choose it) \u00b7 " +
                         "drag a label to move it, its edges to resize it \u00b7 double-click renames \u00b7 " +
                         "click and Delete deletes";
      bar.append(label, which, as, button, help);
      bar.hidden = files.length === 0;
    }

    // A file of the set, in a format, saved through a link to a blob: URL.
    function download(file, format) {
      if (!file) return;
      const written = page.labelFiles.write(file, format || file.format, nyquist);
      const url = URL.createObjectURL(new Blob([written.bytes], {type: written.type}));
      const a = document.createElement("a");
      a.href = url;
      const base = file.name.replace(/\.[^.]*$/, "");
      a.download = (format && format !== file.format) || !/\.[^.]+$/.test(file.name) ? base + written.extension : file.name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    }

    // A new file for labels made on a page that read none.
    function ensureTier() {
      if (chosenTier) return chosenTier;
      const file = {name: "labels.txt", format: "audacity", newline: "\n", columns: [], xmin: "", xmax: "",
                    shortFormat: false, encoding: "utf-8", tiers: [{name: "labels", points: false, xmin: "", xmax: "",
                                                                   labels: [], dirty: true}]};
      files.push(file);
      tiers.push({file, tier: file.tiers[0], key: (files.length - 1) + ":0", colour: COLOURS[tiers.length % COLOURS.length]});
      chosenTier = tiers[tiers.length - 1];
      buildBar();
      layOutRows();
      // The plots made room for the row.
      view.sizeCanvases();
      view.draw();
      return chosenTier;
    }

    const isBand = (l) => l.f0 !== null && l.f0 !== undefined;
    const shownLabels = (entry) => entry.tier.labels.filter((l) => !l.deleted && l.shown !== false);

    // Overlapping labels of a tier in lanes of its row: each label in the
    // first lane where the one before has ended (the last lane takes the
    // rest). A tier's lanes are counted when the page opens (up to
    // MOST_LANES), so that edits do not move the plots.
    const MOST_LANES = 3;
    function assignLanes(entry) {
      const ends = [];
      const sorted = shownLabels(entry).slice().sort((a, b) => a.t0 - b.t0 || a.t1 - b.t1);
      const most = entry.lanes || MOST_LANES;
      for (const l of sorted) {
        let lane = ends.findIndex((end) => end <= l.t0 && !(end === l.t0 && l.t0 === l.t1));
        if (lane < 0) lane = ends.length < most ? ends.length : most - 1;
        ends[lane] = Math.max(ends[lane] ?? -Infinity, l.t1);
        l.lane = lane;
      }
      if (!entry.lanes) entry.lanes = Math.max(1, ends.length);
    }

    function layOutRows() {
      const first = plotBox(0);
      rows.style.marginLeft = first.x + figure.clientLeft + "px";
      rows.style.width = size.W + "px";
      rows.hidden = tiers.length === 0;
      while (rows.children.length < tiers.length) {
        const row = document.createElement("div");
        row.className = "tier";
        const name = document.createElement("span");
        name.className = "tier-name";
        row.appendChild(name);
        rows.appendChild(row);
      }
      tiers.forEach((entry, i) => {
        const row = rows.children[i];
        assignLanes(entry);
        row.dataset.tier = entry.key;
        row.style.height = ROW * entry.lanes + "px";
        row.style.setProperty("--tier", entry.colour);
        row.classList.toggle("chosen", entry === chosenTier);
        row.firstChild.textContent = entry.tier.name;
        row.firstChild.title = entry.file.name + ": " + entry.tier.name;
      });
      view.layOut();
      place();
    }

    // Every label in view, where the view puts it.
    function place() {
      const v = state.view, W = size.W, H = size.H;
      tiers.forEach((entry, i) => {
        const row = rows.children[i];
        for (const old of Array.from(row.querySelectorAll(".label"))) old.remove();
        let count = 0;
        for (const l of shownLabels(entry)) {
          if (l.t1 < v.t0 || l.t0 > v.t1 || count >= MOST_SHOWN) continue;
          count++;
          const x0 = timeToX(v, l.t0, W), x1 = timeToX(v, l.t1, W);
          const el = document.createElement("div");
          el.className = "label" + (l.t1 === l.t0 ? " point" : "") + (chosenLabel && chosenLabel.label === l ? " chosen" : "");
          el.dataset.t0 = String(l.t0);
          el.dataset.t1 = String(l.t1);
          if (isBand(l)) el.dataset.f0 = String(l.f0), el.dataset.f1 = String(l.f1);
          el.dataset.text = l.text;
          const left = clamp(x0, -2, W + 2), right = clamp(x1, -2, W + 2);
          Object.assign(el.style, {left: left + "px", width: Math.max(right - left, 2) + "px",
                                   top: 2 + ROW * (l.lane || 0) + "px", height: ROW - 4 + "px"});
          const text = document.createElement("span");
          text.textContent = l.text;
          el.appendChild(text);
          el.title = l.text;
          el.labelOf = {entry, label: l};
          row.appendChild(el);
        }
      });
      // The boxes (labels with a band) on every plot.
      boxes.textContent = "";
      let count = 0;
      for (const entry of tiers)
        for (const l of shownLabels(entry)) {
          if (!isBand(l) || l.t1 < v.t0 || l.t0 > v.t1 || l.f1 < v.f0 || l.f0 > v.f1 || count++ >= MOST_SHOWN) continue;
          const x0 = clamp(timeToX(v, l.t0, W), 0, W), x1 = clamp(timeToX(v, l.t1, W), 0, W);
          const y0 = clamp(frequencyToY(v, l.f1, H), 0, H), y1 = clamp(frequencyToY(v, l.f0, H), 0, H);
          for (let c = 0; c < panels; c++) {
            if (l.channel && channels.length > 1 && c !== l.channel - 1) continue;
            const box = plotBox(c);
            const el = document.createElement("div");
            el.className = "label-box";
            Object.assign(el.style, {left: box.x + x0 + "px", top: box.y + y0 + "px", width: Math.max(x1 - x0, 1) + "px",
                                     height: Math.max(y1 - y0, 1) + "px", borderColor: entry.colour});
            boxes.appendChild(el);
          }
        }
    }

    // The labels under the pointer, named.
    function updateLabelReadout() {
      const p = state.pointer;
      if (!p) {
        readout.textContent = "";
        return;
      }
      const v = state.view;
      const t = xToTime(v, p.x, size.W), f = yToFrequency(v, p.y, size.H);
      const slack = 3 * (v.t1 - v.t0) / size.W;
      const names = [];
      for (const entry of tiers)
        for (const l of shownLabels(entry)) {
          if (t < l.t0 - (l.t0 === l.t1 ? slack : 0) || t > l.t1 + (l.t0 === l.t1 ? slack : 0)) continue;
          if (isBand(l) && (f < l.f0 || f > l.f1)) continue;
          names.push(entry.tier.name + ": " + (l.text || "(no text)"));
          if (names.length > 4) break;
        }
      readout.textContent = names.join("  \u00b7  ");
    }

    function changed(entry, label) {
      label.edited = true;
      entry.tier.dirty = true;
      assignLanes(entry);
      place();
    }

    // The text of a label typed in place, in its row; done is told whether
    // it was kept.
    function editText(entry, label, done) {
      place();
      const row = rows.children[tiers.indexOf(entry)];
      const el = Array.from(row.querySelectorAll(".label")).find((e) => e.labelOf.label === label);
      const input = document.createElement("input");
      input.type = "text";
      input.className = "label-text";
      input.value = label.text;
      input.style.left = (el ? el.style.left : "0px");
      input.style.top = 1 + ROW * (label.lane || 0) + "px";
      row.appendChild(input);
      input.focus();
      input.select();
      let finished = false;
      const finish = (keep) => {
        if (finished) return;
        finished = true;
        if (keep && input.value !== label.text) {
          label.text = input.value;
          changed(entry, label);
        }
        input.remove();
        if (done) done(keep);
        place();
      };
      input.addEventListener("keydown", (event) => {
        if (event.key === "Enter") finish(true);
        else if (event.key === "Escape") finish(false);
        else return;
        event.preventDefault();
        event.stopPropagation();
      });
      input.addEventListener("blur", () => finish(true));
    }

    // The selection as a new label of the chosen tier.
    function labelSelection() {
      const s = state.selection;
      if (!s) return false;
      const entry = ensureTier();
      const point = entry.tier.points;
      const label = {t0: s.t0, t1: point ? s.t0 : s.t1, f0: "f0" in s ? s.f0 : null, f1: "f1" in s ? s.f1 : null,
                     text: "", t0Text: "", t1Text: "", f0Text: "", f1Text: "", channel: 0, shown: true,
                     edited: true, deleted: false};
      const wasDirty = entry.tier.dirty;
      entry.tier.labels.push(label);
      entry.tier.dirty = true;
      assignLanes(entry);
      // A label dropped with Esc leaves the file as it was (not edited).
      editText(entry, label, (keep) => {
        if (!keep) {
          entry.tier.labels.splice(entry.tier.labels.indexOf(label), 1);
          entry.tier.dirty = wasDirty;
          if (chosenLabel && chosenLabel.label === label) chosenLabel = null;
        }
        place();
      });
      return true;
    }

    // Moving and resizing in the rows.
    let drag = null;  // {entry, label, mode: "move" | "start" | "end", x0, t0, t1, moved}
    rows.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || event.target.closest("input")) return;
      const el = event.target.closest(".label");
      const row = event.target.closest(".tier");
      if (!row) return;
      chosenTier = tiers.find((e) => e.key === row.dataset.tier) || chosenTier;
      if (!el) {
        chosenLabel = null;
        layOutRows();
        return;
      }
      event.preventDefault();
      const {entry, label} = el.labelOf;
      chosenLabel = {entry, label};
      const r = el.getBoundingClientRect();
      const x = event.clientX - r.left;
      const mode = label.t0 === label.t1 ? "move" : x < EDGE ? "start" : x > r.width - EDGE ? "end" : "move";
      drag = {entry, label, mode, x0: event.clientX, t0: label.t0, t1: label.t1, moved: false};
      rows.setPointerCapture(event.pointerId);
      // Marked without drawing the rows anew: a click and a double-click
      // need the element pressed to stay.
      for (const e of rows.querySelectorAll(".tier")) e.classList.toggle("chosen", e === row);
      for (const e of rows.querySelectorAll(".label")) e.classList.toggle("chosen", e.labelOf.label === label);
    });
    rows.addEventListener("pointermove", (event) => {
      if (!drag) return;
      const v = state.view;
      const dt = (event.clientX - drag.x0) * (v.t1 - v.t0) / size.W;
      if (!drag.moved && Math.abs(event.clientX - drag.x0) < 3) return;
      drag.moved = true;
      const l = drag.label;
      if (drag.mode === "move") {
        const d = Math.max(dt, -drag.t0);
        l.t0 = drag.t0 + d, l.t1 = drag.t1 + d;
      } else if (drag.mode === "start") {
        l.t0 = clamp(drag.t0 + dt, 0, l.t1);
      } else {
        l.t1 = Math.max(drag.t1 + dt, l.t0);
      }
      changed(drag.entry, l);
    });
    const finish = (event) => {
      if (!drag) return;
      if (rows.hasPointerCapture(event.pointerId)) rows.releasePointerCapture(event.pointerId);
      drag = null;
    };
    rows.addEventListener("pointerup", finish);
    rows.addEventListener("pointercancel", finish);
    // (The press before a double-click chose the label, and drew the rows
    // anew: the label chosen is the one to rename.)
    rows.addEventListener("dblclick", (event) => {
      if (!chosenLabel || event.target.closest("input")) return;
      event.preventDefault();
      editText(chosenLabel.entry, chosenLabel.label);
    });

    const typing = (el) => el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
    document.addEventListener("keydown", (event) => {
      if (typing(event.target) || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
      if (event.key === "Enter") {
        if (!labelSelection()) return;
      } else if ((event.key === "Delete" || event.key === "Backspace") && chosenLabel) {
        chosenLabel.label.deleted = true;
        chosenLabel.entry.tier.dirty = true;
        chosenLabel = null;
        place();
      } else {
        return;
      }
      event.preventDefault();
    });

    figure.addEventListener("pointermove", updateLabelReadout);
    figure.addEventListener("pointerleave", () => { readout.textContent = ""; });
    // The view's range is on every plot's data-*: the labels move with it.
    new MutationObserver(place).observe(channels[0].canvas, {attributes: true, attributeFilter: ["data-t0", "data-t1", "data-f0", "data-f1", "style"]});
    window.addEventListener("resize", layOutRows);

    buildBar();
    layOutRows();
    return {files, write: (file, format) => page.labelFiles.write(files[file], format || files[file].format, nyquist),
            place, layOut: layOutRows};
  };
})(wavspecPage);
