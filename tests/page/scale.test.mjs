// scale.js under node: the mapping between values and pixels, ranges kept
// within limits, times as clocks, the form of an input's times, a log axis's
// minor ticks and the readout's texts. (Tick labels are held against the
// picture's in axes.test.mjs and seen on the page in tests/browser.)
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { loadModules } from "./modules.mjs";

const s = loadModules("scale").scale;
const close = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));

describe("the mapping", () => {
  const views = [
    { name: "linear", view: { t0: 2, t1: 6, f0: 100, f1: 4100, log: false } },
    { name: "log", view: { t0: 0, t1: 1, f0: 20, f1: 20000, log: true } },
  ];
  test("puts the ends at the plot's edges, and back", () => {
    for (const { name, view } of views) {
      assert.equal(s.timeToX(view, view.t0, 600), 0, name);
      assert.equal(s.timeToX(view, view.t1, 600), 600, name);
      assert.equal(s.frequencyToY(view, view.f0, 300), 300, name);
      assert.equal(s.frequencyToY(view, view.f1, 300), 0, name);
      for (const y of [0, 37.5, 150, 299]) assert.ok(close(s.frequencyToY(view, s.yToFrequency(view, y, 300), 300), y), name);
      for (const x of [0, 123.4, 600]) assert.ok(close(s.timeToX(view, s.xToTime(view, x, 600), 600), x), name);
    }
  });
  test("spaces a warped axis evenly in its scale, from the published formulas", () => {
    // Slaney's mel: 200/3 Hz a mel to 1 kHz (15 mels), then 27 mels a factor of 6.4.
    const slaney = (f) => (f < 1000 ? f * 0.015 : 15 + 27 * Math.log(f / 1000) / Math.log(6.4));
    const scales = [
      { warp: "mel", f: slaney },
      { warp: "mel", melFormula: "htk", f: (f) => 2595 * Math.log10(1 + f / 700) },
      { warp: "bark", f: (f) => 26.81 * f / (1960 + f) - 0.53 },
      { warp: "erb", f: (f) => 21.4 * Math.log10(1 + 0.00437 * f) },
    ];
    for (const { f: scale, ...warp } of scales) {
      const view = { t0: 0, t1: 1, f0: 50, f1: 11025, log: false, ...warp };
      const name = warp.warp + (warp.melFormula ?? "");
      for (const f of [50, 440, 999, 1000, 3000, 11025]) {
        const want = 300 * (1 - (scale(f) - scale(50)) / (scale(11025) - scale(50)));
        assert.ok(close(s.frequencyToY(view, f, 300), want), `${name} ${f} Hz: ${s.frequencyToY(view, f, 300)}, not ${want}`);
        assert.ok(close(s.yToFrequency(view, want, 300), f), `${name} back to ${f} Hz`);
      }
    }
  });
  test("spaces a log axis by ratios, and puts 0 Hz off its bottom", () => {
    const { view } = views[1];
    assert.ok(close(s.frequencyToY(view, 200, 300), 200) && close(s.frequencyToY(view, 2000, 300), 100));
    assert.equal(s.frequencyFraction(view, 0), -Infinity);
  });
});

describe("a range fitted into limits", () => {
  const cases = [
    { name: "inside: kept", range: [2, 5], limits: [0, 10], least: 1, want: [2, 5] },
    { name: "wider than the limits: the limits", range: [-3, 14], limits: [0, 10], least: 1, want: [0, 10] },
    { name: "off the low end: moved, its width kept", range: [-2, 3], limits: [0, 10], least: 1, want: [0, 5] },
    { name: "off the high end: moved", range: [8, 12], limits: [0, 10], least: 1, want: [6, 10] },
    { name: "too narrow: widened about its middle", range: [4, 4.2], limits: [0, 10], least: 1, want: [3.6, 4.6] },
    { name: "log, off the low end: moved by its ratio", range: [10, 1000], limits: [20, 20000], least: 1, log: true, want: [20, 2000] },
    { name: "log, off the high end", range: [1000, 40000], limits: [20, 20000], least: 1, log: true, want: [500, 20000] },
    { name: "log, too narrow near 0 Hz: from the low limit", range: [1, 2], limits: [5, 20000], least: 40, log: true, want: [5, 45] },
  ];
  for (const c of cases)
    test(c.name, () => {
      const got = s.fitRange(...c.range, ...c.limits, c.least, c.log);
      assert.ok(close(got[0], c.want[0]) && close(got[1], c.want[1]), `${got} for ${c.want}`);
    });
});

describe("times", () => {
  test("read as clocks, rounded before they are split", () => {
    const cases = [
      [59.9996, 3, false, "1:00.000"], [59.96, 1, false, "1:00.0"], [62.5, 1, false, "1:02.5"], [600, 0, false, "10:00"],
      [3599.5, 0, true, "1:00:00"], [3725.25, 2, true, "1:02:05.25"], [-1.5, 1, false, "\u22120:01.5"],
    ];
    for (const [t, decimals, hours, want] of cases) assert.equal(s.clockText(t, decimals, hours), want, `${t}`);
  });
  test("take the form the whole input calls for", () => {
    const cases = [["record", 100000, "record"], ["s", 59.99, "s"], ["s", 60, "m:ss"], ["s", 3599.9, "m:ss"], ["s", 3600, "h:mm:ss"]];
    for (const [unit, end, want] of cases) assert.equal(s.timeForm(unit, end), want, `${unit} ${end}`);
  });
  test("keep that form when zoomed to less than a minute", () => {
    const axis = s.timeTicks({ t0: 3601, t1: 3602 }, 1200, 80, "h:mm:ss");
    assert.equal(axis.title, "Time (h:mm:ss)");
    assert.deepEqual(axis.ticks.slice(0, 2).map((t) => t.label), ["1:00:01.0", "1:00:01.1"]);
  });
});

test("a log axis with room has unlabelled minor ticks between its labelled ones", () => {
  const roomy = s.logTicks(20, 20000, 480, 26);   // 160 pixels a decade
  const minor = roomy.filter((t) => t.minor), major = roomy.filter((t) => !t.minor);
  assert.deepEqual(major.map((t) => t.label), ["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"]);
  assert.deepEqual(minor.filter((t) => t.value < 100).map((t) => t.value), [30, 40, 60, 70, 80, 90]);
  assert.ok(minor.every((t) => t.label === "" && !major.some((m) => close(m.value, t.value))));
  assert.equal(s.logTicks(20, 20000, 200, 26).filter((t) => t.minor).length, 0);  // 67 pixels a decade
});

test("the readout's texts", () => {
  const cases = [
    [s.timeText(12.9, "record"), "record 12"], [s.timeText(1.2346, "s"), "1.235 s"], [s.timeText(-0.5, "s"), "\u22120.500 s"],
    [s.timeText(62.5, "m:ss"), "1:02.500"], [s.timeText(3605, "h:mm:ss"), "1:00:05.000"],
    [s.frequencyText(440, "Hz"), "440.0 Hz"], [s.frequencyText(12.5, "bin"), "bin 12.5"], [s.frequencyText(-0.04, "Hz"), "0.0 Hz"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});
