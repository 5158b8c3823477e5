// The page's ticks (scale.js) against the picture's (plan/axes.cpp), for the
// table of scales that axes_ticks prints: the same values and the same
// labels, minus signs (U+2212) included. What differs on purpose, and is
// left out of the comparison:
// - a log axis of the page also has unlabelled minor ticks (2 ... 9 times a
//   power of ten) where there is room: only its labelled ticks are compared;
// - a log range too narrow for two labelled ticks gets round linear steps on
//   the page, and too few ticks in the picture: the table has none such;
// - decades too crowded for a label each are thinned by the page to every
//   k-th, k the spacing over a decade's pixels rounded up, and by the
//   picture to a 1, 2, 5 ... step: the table keeps to k <= 2, where the two
//   agree;
// - the page reads times as m:ss (h:mm:ss) when the whole input reaches a
//   minute (an hour), so that they keep their form through zoom; the
//   picture when its scale does: each case gives the page the form its
//   scale's end calls for;
// - bins and records: the picture keeps only the whole ones (layout.cpp),
//   the page labels between them when zoomed; both start from the linear
//   ticks compared here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { loadModules } from "./modules.mjs";

const { frequencyTicks, linearTicks, timeForm, timeTicks } = loadModules("scale").scale;
const program = process.env.WAVSPEC_AXES_TICKS;

// The page's ticks and axis title for a case of axes_ticks.
function pageAxis(c) {
  const linear = { f0: c.lo, f1: c.hi, log: false };
  switch (c.axis) {
    case "Hz": case "bin": return frequencyTicks(linear, c.pixels, c.spacing, c.axis);
    case "level": return { ticks: linearTicks(c.lo, c.hi, c.pixels, c.spacing) };
    case "log": {
      const axis = frequencyTicks({ f0: c.lo, f1: c.hi, log: true }, c.pixels, c.spacing, "Hz");
      return { ...axis, ticks: axis.ticks.filter((t) => !t.minor) };
    }
    case "mel": case "bark": case "erb":
      return frequencyTicks({ f0: c.lo, f1: c.hi, log: false, warp: c.axis }, c.pixels, c.spacing, "Hz");
    case "melhtk":
      return frequencyTicks({ f0: c.lo, f1: c.hi, log: false, warp: "mel", melFormula: "htk" }, c.pixels, c.spacing, "Hz");
    case "time": return timeTicks({ t0: c.lo, t1: c.hi }, c.pixels, c.spacing, timeForm("s", c.hi));
    case "record": return timeTicks({ t0: c.lo, t1: c.hi }, c.pixels, c.spacing, "record");
  }
  throw new Error("no such axis: " + c.axis);
}

test("the page's ticks are the picture's", { skip: program ? false : "WAVSPEC_AXES_TICKS names no axes_ticks (ctest sets it)" }, async (t) => {
  const cases = JSON.parse(execFileSync(program, { encoding: "utf8" }));
  for (const c of cases) {
    await t.test(c.name, () => {
      const axis = pageAxis(c);
      assert.deepEqual(axis.ticks.map((tick) => tick.label), c.ticks.map((tick) => tick.label));
      axis.ticks.forEach((tick, i) => {
        const want = c.ticks[i].value;
        assert.ok(Math.abs(tick.value - want) <= 1e-12 * Math.max(1, Math.abs(want)), `${tick.value} for ${want}`);
      });
      if (c.axis === "Hz") assert.equal(axis.title, c.divisor === 1000 ? "Frequency (kHz)" : "Frequency (Hz)");
      if (c.axis === "time") assert.equal(axis.title, c.title);
      if (c.axis === "bark") assert.equal(axis.title, "Frequency (Hz, Bark scale)");
    });
  }
});
