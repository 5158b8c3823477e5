// The label files' writers: a set of labels (label_data.h's model, as the
// page's data holds it and labels.js edits it) written back as an Audacity
// label track, a Raven selection table or a Praat TextGrid. A file read and
// not edited (no tier of it `dirty`) is written in its own format as the
// bytes it was read as (its `original`). An edited one is written anew: a
// label that was not moved keeps its numbers as the file wrote them, a
// selection table keeps every column and row it had (a waveform view's row
// follows its spectrogram row), a TextGrid its text format, its encoding and
// its tiers' spans (README, "Labels", says what is normalised). Each writer
// returns the file's bytes (a Uint8Array) and its type.
(function (page) {
  "use strict";

  // A moved label's numbers: seconds and Hz to six decimals, as the label
  // tracks and selection tables write them; a TextGrid's as the shortest
  // text that reads back the same.
  const fixed = (v) => v.toFixed(6);
  const shortest = (v) => String(v);
  const timeText = (l, which, format) => (l.edited || !l[which + "Text"] ? format(l[which]) : l[which + "Text"]);

  const utf8 = (text) => new TextEncoder().encode(text);
  function encode(text, encoding) {
    if (encoding === "utf-8") return utf8(text);
    if (encoding === "utf-8-bom") return utf8("\ufeff" + text);
    const big = encoding === "utf-16be";
    const bytes = new Uint8Array(2 * (text.length + 1));
    const put = (i, unit) => {
      bytes[2 * i] = big ? unit >> 8 : unit & 255;
      bytes[2 * i + 1] = big ? unit & 255 : unit >> 8;
    };
    put(0, 0xfeff);
    for (let i = 0; i < text.length; i++) put(i + 1, text.charCodeAt(i));
    return bytes;
  }

  // The largest (smallest) of a list of numbers and `start`: a loop, as a
  // set may hold more labels than a call may have arguments.
  const most = (start, values) => values.reduce((a, v) => (v > a ? v : a), start);
  const least = (start, values) => values.reduce((a, v) => (v < a ? v : a), start);

  // The labels of a tier the writers write: a file's rows in their order,
  // new ones after them, deleted ones left out.
  const kept = (tier) => tier.labels.filter((l) => !l.deleted);

  // Every label of a set (each tier's, in order), for the formats of one tier.
  const allLabels = (file) => file.tiers.flatMap((t) => kept(t).filter((l) => l.shown !== false));

  function audacity(file) {
    const nl = file.format === "audacity" ? file.newline : "\n";
    const labels = file.format === "audacity" ? kept(file.tiers[0] || {labels: []}) : allLabels(file);
    let out = "";
    for (const l of labels) {
      out += timeText(l, "t0", fixed) + "\t" + timeText(l, "t1", fixed) + "\t" + l.text.replace(/[\r\n]+/g, " ") + nl;
      if (l.f0 !== null && l.f0 !== undefined)
        out += "\\\t" + timeText(l, "f0", fixed) + "\t" + timeText(l, "f1", fixed) + nl;
    }
    const bom = file.format === "audacity" && file.encoding === "utf-8-bom";
    return {bytes: encode(out, bom ? "utf-8-bom" : "utf-8"), type: "text/plain", extension: ".txt"};
  }

  const RAVEN_COLUMNS = ["Selection", "View", "Channel", "Begin Time (s)", "End Time (s)", "Low Freq (Hz)",
                         "High Freq (Hz)", "Annotation"];

  function raven(file, nyquist) {
    const own = file.format === "raven";
    const nl = own ? file.newline : "\n";
    let columns = own ? file.columns.slice() : RAVEN_COLUMNS.slice();
    const at = (name) => columns.indexOf(name);
    const labels = own ? kept(file.tiers[0]) : allLabels(file);
    // Text where the table has no column for it: an Annotation column added.
    if (at("Annotation") < 0 && labels.some((l) => l.text !== "" && (l.edited || !own))) columns.push("Annotation");
    const bands = at("Low Freq (Hz)") >= 0;
    const selection = at("Selection");
    let next = 1;
    for (const l of labels) if (l.cells && selection >= 0) next = Math.max(next, (parseInt(l.cells[selection], 10) || 0) + 1);
    // A waveform view's row moves with its spectrogram row.
    const twinOf = new Map();
    if (own && selection >= 0)
      for (const l of labels) if (l.shown !== false && l.cells) twinOf.set(l.cells[selection], l);
    const lines = [columns.join("\t")];
    for (const l of labels) {
      let cells = l.cells && own ? l.cells.slice() : null;
      const source = l.shown === false && cells && twinOf.has(cells[selection]) ? twinOf.get(cells[selection]) : l;
      if (l.shown === false && source.deleted) continue;
      if (!cells) {
        cells = columns.map(() => "");
        if (selection >= 0) cells[selection] = String(next++);
        if (at("View") >= 0) cells[at("View")] = "Spectrogram 1";
        if (at("Channel") >= 0) cells[at("Channel")] = String(source.channel || 1);
      }
      while (cells.length < columns.length) cells.push("");
      const changed = source.edited || !own || !l.cells;
      if (changed) {
        cells[at("Begin Time (s)")] = fixed(source.t0);
        cells[at("End Time (s)")] = fixed(source.t1);
        if (bands) {
          const band = source.f0 !== null && source.f0 !== undefined;
          cells[at("Low Freq (Hz)")] = fixed(band ? source.f0 : 0);
          cells[at("High Freq (Hz)")] = fixed(band ? source.f1 : nyquist);
        }
        if (at("Annotation") >= 0) cells[at("Annotation")] = source.text.replace(/[\t\r\n]+/g, " ");
      }
      lines.push(cells.join("\t"));
    }
    return {bytes: encode(lines.join(nl) + nl, own && file.encoding === "utf-8-bom" ? "utf-8-bom" : "utf-8"),
            type: "text/tab-separated-values", extension: ".txt"};
  }

  // A TextGrid string: in quotes, a quote in it written twice.
  const quoted = (text) => '"' + text.replace(/"/g, '""') + '"';

  // An interval tier's intervals, in order and without gaps: its labels
  // sorted, each starting no earlier than the one before ends, the gaps
  // filled with intervals of empty text. An untouched tier as it was.
  function intervals(tier, xmin, xmax) {
    if (!tier.dirty) return kept(tier);
    const own = kept(tier).filter((l) => l.text !== "").sort((a, b) => a.t0 - b.t0);
    const out = [];
    let at = xmin, atText = null;
    const gap = (t0, t0Text, t1, t1Text) => out.push({t0, t1, t0Text, t1Text, text: "", edited: false});
    for (const l of own) {
      const t0 = Math.max(l.t0, at), t1 = Math.max(l.t1, t0);
      const start = t0 === l.t0 ? timeText(l, "t0", shortest) : shortest(t0);
      if (t0 > at) gap(at, atText ?? shortest(at), t0, start);
      out.push(Object.assign({}, l, {t0, t1, t0Text: start, t1Text: timeText(l, "t1", shortest), edited: false}));
      at = t1, atText = out[out.length - 1].t1Text;
    }
    if (at < xmax) gap(at, atText ?? shortest(at), xmax, null);
    return out;
  }

  // The tiers of a set read in another format, as a TextGrid holds them:
  // each tier's spans an interval tier, its points (start equal to end) a
  // point tier after it (named "... points" where the tier has both).
  function gridTiers(file) {
    const out = [];
    for (const t of file.tiers) {
      const labels = kept(t).filter((l) => l.shown !== false);
      const spans = labels.filter((l) => l.t1 !== l.t0), points = labels.filter((l) => l.t1 === l.t0);
      const tier = (name, isPoints, list) => Object.assign({}, t, {name, points: isPoints, dirty: true, labels: list});
      if (spans.length || !points.length) out.push(tier(t.name, false, spans));
      if (points.length) out.push(tier(spans.length ? t.name + " points" : t.name, true, points));
    }
    return out;
  }

  function textGrid(file) {
    const own = file.format === "textgrid";
    const tiers = own ? file.tiers : gridTiers(file);
    const all = tiers.flatMap((t) => kept(t));
    const lo = least(0, all.map((l) => l.t0)), hi = most(0, all.map((l) => l.t1));
    const gridMin = own && file.xmin !== "" ? file.xmin : shortest(lo);
    let gridMax = own && file.xmax !== "" ? file.xmax : shortest(hi);
    if (Number(gridMax) < hi) gridMax = shortest(hi);
    const short = own && file.shortFormat;
    const lines = ['File type = "ooTextFile"', 'Object class = "TextGrid"', ""];
    const put = (indent, name, value) => lines.push(short ? value : " ".repeat(indent) + name + value + " ");
    put(0, "xmin = ", gridMin);
    put(0, "xmax = ", gridMax);
    put(0, "tiers? ", "<exists>");
    put(0, "size = ", String(tiers.length));
    if (!short) lines.push("item []: ");
    tiers.forEach((tier, i) => {
      if (!short) lines.push("    item [" + (i + 1) + "]:");
      let tmin = own && tier.xmin !== "" ? tier.xmin : gridMin, tmax = own && tier.xmax !== "" ? tier.xmax : gridMax;
      const items = tier.points ? kept(tier).slice().sort((a, b) => (tier.dirty ? a.t0 - b.t0 : 0))
                                : intervals(tier, Number(tmin), most(Number(tmax), kept(tier).map((l) => l.t1)));
      const last = most(-Infinity, items.map((l) => l.t1));
      if (items.length && Number(tmax) < last) tmax = shortest(last);
      put(8, "class = ", quoted(tier.points ? "TextTier" : "IntervalTier"));
      put(8, "name = ", quoted(tier.name));
      put(8, "xmin = ", tmin);
      put(8, "xmax = ", tmax);
      put(8, tier.points ? "points: size = " : "intervals: size = ", String(items.length));
      items.forEach((l, k) => {
        if (!short) lines.push("        " + (tier.points ? "points" : "intervals") + " [" + (k + 1) + "]:");
        if (tier.points) {
          put(12, "number = ", timeText(l, "t0", shortest));
          put(12, "mark = ", quoted(l.text));
        } else {
          put(12, "xmin = ", timeText(l, "t0", shortest));
          put(12, "xmax = ", timeText(l, "t1", shortest));
          put(12, "text = ", quoted(l.text));
        }
      });
    });
    const nl = own ? file.newline : "\n";
    return {bytes: encode(lines.join(nl) + nl, own ? file.encoding : "utf-8"), type: "text/plain", extension: ".TextGrid"};
  }

  // A file's bytes as read, from their base64.
  function originalBytes(file) {
    const raw = atob(file.original);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }
  const TYPES = {audacity: ["text/plain", ".txt"], raven: ["text/tab-separated-values", ".txt"],
                 textgrid: ["text/plain", ".TextGrid"]};

  // Whether a file was changed on the page: a label moved, resized,
  // renamed to another text, added or deleted in any of its tiers (a
  // change undone by hand still counts).
  const edited = (file) => file.tiers.some((t) => t.dirty);

  page.labelFiles = {
    // The bytes of a set of labels in one format: "audacity", "raven" or
    // "textgrid"; nyquist (Hz) stands in for a span's high frequency in a
    // selection table.
    write(file, format, nyquist) {
      if (format === file.format && typeof file.original === "string" && !edited(file))
        return {bytes: originalBytes(file), type: TYPES[format][0], extension: TYPES[format][1]};
      if (format === "audacity") return audacity(file);
      if (format === "raven") return raven(file, nyquist || 0);
      return textGrid(file);
    },
    formats: ["audacity", "raven", "textgrid"],
    edited,
  };
})(wavspecPage);
