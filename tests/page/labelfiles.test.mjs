// labelfiles.js under node: what the writers make of edited sets (the
// round trips of files as read are the browser test's, through the
// program's own data): a file's own bytes only while no tier of it is
// changed, an edited interval tier in order without gaps or overlaps,
// quotes doubled, UTF-16 with its mark, a new table row numbered, a set
// written in the other formats, its points as a point tier.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { loadModules } from "./modules.mjs";

const { labelFiles } = loadModules("labelfiles");
const text = (bytes) => new TextDecoder().decode(bytes);
const label = (t0, t1, words, more = {}) => ({ t0, t1, f0: null, f1: null, text: words, t0Text: String(t0),
                                               t1Text: String(t1), f0Text: "", f1Text: "", cells: [], channel: 0,
                                               shown: words !== "", edited: false, deleted: false, ...more });
const grid = (labels, more = {}) => ({ name: "g.TextGrid", format: "textgrid", newline: "\n", columns: [], xmin: "0",
  xmax: "3", shortFormat: true, encoding: "utf-8",
  tiers: [{ name: "w", points: false, xmin: "0", xmax: "3", dirty: true, labels }], ...more });
// The short format's values after the tier's size, as lines.
const items = (bytes) => text(bytes).split("\n").slice(12, -1);

describe("an edited interval tier", () => {
  const cases = [
    { name: "gaps filled with empty intervals",
      labels: [label(0, 1, ""), label(1, 1.5, "a"), label(1.5, 3, ""), label(2, 2.5, "b", { edited: true })],
      items: ["0", "1", '""', "1", "1.5", '"a"', "1.5", "2", '""', "2", "2.5", '"b"', "2.5", "3", '""'] },
    { name: "an interval moved over the next begins where that one ends",
      labels: [label(0.5, 2, "a", { edited: true }), label(1, 3, "b")],
      items: ["0", "0.5", '""', "0.5", "2", '"a"', "2", "3", '"b"'] },
    { name: "deleted intervals become gaps, quotes are doubled",
      labels: [label(0, 1, 'say "hi"'), label(1, 2, "gone", { deleted: true }), label(2, 3, "c")],
      items: ["0", "1", '"say ""hi"""', "1", "2", '""', "2", "3", '"c"'] },
  ];
  for (const c of cases)
    test(c.name, () => {
      const out = labelFiles.write(grid(c.labels), "textgrid");
      const lines = text(out.bytes).split("\n");
      assert.equal(lines[11], String(c.items.length / 3));
      assert.deepEqual(items(out.bytes), c.items);
    });
});

test("a TextGrid in UTF-16 is written in UTF-16 after its mark", () => {
  for (const [encoding, mark] of [["utf-16le", [0xff, 0xfe, 0x46, 0x00]], ["utf-16be", [0xfe, 0xff, 0x00, 0x46]]]) {
    const bytes = labelFiles.write(grid([label(0, 3, "\u4f60")], { encoding }), "textgrid").bytes;
    assert.deepEqual(Array.from(bytes.slice(0, 4)), mark, encoding);
    assert.equal(bytes.length % 2, 0);
  }
});

test("a new row of a selection table gets the next selection and every column", () => {
  const table = { name: "t.txt", format: "raven", newline: "\r\n", columns: ["Selection", "View", "Channel",
    "Begin Time (s)", "End Time (s)", "Low Freq (Hz)", "High Freq (Hz)", "Notes"], tiers: [{ name: "t.txt",
    labels: [label(1, 2, "", { cells: ["7", "Spectrogram 1", "1", "1.0", "2.0", "10", "20", "kept"], shown: true }),
             label(0.25, 0.5, "new", { cells: undefined, edited: true, f0: 100, f1: 200 }),
             label(3, 4, "", { cells: undefined, edited: true })] }] };
  const lines = text(labelFiles.write(table, "raven", 8000).bytes).split("\r\n");
  assert.deepEqual(lines, [
    "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\tNotes\tAnnotation",
    "7\tSpectrogram 1\t1\t1.0\t2.0\t10\t20\tkept\t",
    "8\tSpectrogram 1\t1\t0.250000\t0.500000\t100.000000\t200.000000\t\tnew",
    "9\tSpectrogram 1\t1\t3.000000\t4.000000\t0.000000\t8000.000000\t\t",
    ""]);
});

test("a TextGrid's tiers as a label track, a table, and back", () => {
  const set = grid([label(0, 1, ""), label(1, 2, "a")]);
  set.tiers.push({ name: "p", points: true, xmin: "0", xmax: "3", dirty: false, labels: [label(2.5, 2.5, "ping")] });
  assert.equal(text(labelFiles.write(set, "audacity").bytes), "1\t2\ta\n2.5\t2.5\tping\n");
  const table = text(labelFiles.write(set, "raven", 8000).bytes).split("\n");
  assert.equal(table.length, 4);
  assert.equal(table[1], "1\tSpectrogram 1\t1\t1.000000\t2.000000\t0.000000\t8000.000000\ta");
  set.shortFormat = false;
  const long = text(labelFiles.write(set, "textgrid").bytes);
  assert.ok(long.includes('        class = "TextTier" \n        name = "p" '), long);
  assert.ok(long.includes('            number = 2.5 \n            mark = "ping" '), long);
});

test("a set of many labels is written in every format", () => {
  // More labels than a call's arguments may be: a file read with as many
  // labels is written back as well as a small one.
  const many = Array.from({ length: 300000 }, (_, i) => label(i, i + 0.5, "w" + i, { edited: true }));
  const set = grid(many, { xmax: "0" });
  set.tiers[0].xmax = "0";
  const lines = text(labelFiles.write(set, "textgrid").bytes).split("\n");
  // The grid's and the tier's ends moved to the last label's; the
  // labels with the gaps between them.
  assert.deepEqual([lines[4], lines[10], lines[11]], ["299999.5", "299999.5", "599999"]);
  for (const format of ["audacity", "raven"])
    assert.equal(text(labelFiles.write(set, format, 8000).bytes).split("\n").length, 300000 + (format === "raven" ? 2 : 1));
});

describe("a file as read", () => {
  // A label track with blank lines and a label without a text field, as
  // the program's data gives it: its bytes and what it read of them.
  const bytes = Buffer.from("\n1\t2\tone\n\n3\t3\n\n");
  const track = (more = {}) => ({ name: "t.txt", format: "audacity", newline: "\n", encoding: "utf-8",
    original: bytes.toString("base64"),
    tiers: [{ name: "t.txt", points: false, dirty: false, labels: [label(1, 2, "one"), label(3, 3, "", { shown: true })] }],
    ...more });

  test("not edited, it is its own bytes in its own format only", () => {
    assert.deepEqual(Buffer.from(labelFiles.write(track(), "audacity").bytes), bytes);
    assert.equal(text(labelFiles.write(track(), "raven", 8000).bytes).split("\n")[1],
                 "1\tSpectrogram 1\t1\t1.000000\t2.000000\t0.000000\t8000.000000\tone");
    // Without its bytes (a file made on the page) it is written anew.
    assert.equal(text(labelFiles.write(track({ original: null }), "audacity").bytes), "1\t2\tone\n3\t3\t\n");
  });

  test("edited, it is written anew: blank lines gone, every label with its text field", () => {
    const cases = [
      ["a label renamed", (f) => { f.tiers[0].labels[0].text = "uno"; f.tiers[0].labels[0].edited = true; }, "1.000000\t2.000000\tuno\n3\t3\t\n"],
      ["a label deleted", (f) => { f.tiers[0].labels[0].deleted = true; }, "3\t3\t\n"],
      // Renamed and renamed back: edited all the same.
      ["a change undone", (f) => { f.tiers[0].labels[0].edited = true; }, "1.000000\t2.000000\tone\n3\t3\t\n"],
    ];
    for (const [name, edit, expected] of cases) {
      const f = track();
      edit(f);
      f.tiers[0].dirty = true;
      assert.equal(labelFiles.edited(f), true, name);
      assert.equal(text(labelFiles.write(f, "audacity").bytes), expected, name);
    }
  });
});

test("a track's points go to a point tier of a TextGrid, its spans to an interval tier", () => {
  const track = (labels) => ({ name: "t.txt", format: "audacity", newline: "\n", encoding: "utf-8", original: null,
                               tiers: [{ name: "t.txt", points: false, dirty: false, labels }] });
  const mixed = text(labelFiles.write(track([label(0.5, 1, "span"), label(2, 2, "tick"), label(1.5, 1.5, "tock")]),
                                      "textgrid").bytes);
  assert.match(mixed, /size = 2 \n/);
  assert.ok(mixed.includes('        class = "IntervalTier" \n        name = "t.txt" \n'), mixed);
  assert.ok(mixed.includes('        class = "TextTier" \n        name = "t.txt points" \n        xmin = 0 \n' +
                           '        xmax = 2 \n        points: size = 2 \n        points [1]:\n' +
                           '            number = 1.5 \n            mark = "tock" \n        points [2]:\n' +
                           '            number = 2 \n            mark = "tick" \n'), mixed);
  assert.ok(!/xmin = 2 \n\s*xmax = 2 /.test(mixed), "a point written as an interval: " + mixed);
  // Points only: one point tier, named after the track.
  const points = text(labelFiles.write(track([label(2, 2, "tick")]), "textgrid").bytes);
  assert.match(points, /size = 1 \n/);
  assert.ok(points.includes('class = "TextTier" \n        name = "t.txt" \n'), points);
  assert.ok(!points.includes("IntervalTier"), points);
});
