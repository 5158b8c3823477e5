// The spectrum panel's measurements (the readout under the pointer there,
// held spectra, their difference) and a selection's measurements against
// numpy's on synthetic calls: a tone, a chirp, a noise band, a click.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, makePage, makeWav, nextFrame, openPage, plotBox, screenshot, viewOf, workFolder, xOf, yOf } from "./harness.mjs";
import { NO_PYTHON, clickAt, dataOf, near, reference } from "./measure_util.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch({ viewport: { width: 1440, height: 1300 } }); });
after(async () => {
  await browser?.close();
  work.remove();
});

const RATE = 44100, POINTS = 1024, HOP = 256, BW = RATE / POINTS;
const analysis = ["--points", String(POINTS), "--hop", String(HOP)];
const columnTime = async (page) => page.evaluate(() => {
  const g = window.wavspecTest.data.data;
  return { t0: g.t0, step: (g.t1 - g.t0) / g.columns };
});

// Moves the pointer over the spectrum panel to frequency f (linear axis).
async function overSpectrum(page, f) {
  const canvas = await page.locator("#slice canvas.spectrum").boundingBox();
  const plot = await plotBox(page);
  const view = await viewOf(page);
  await page.mouse.move(canvas.x + 66 + (f - view.f0) / (view.f1 - view.f0) * plot.width, canvas.y + 60);
  await nextFrame(page);
  return dataOf(page, "#slice-readout");
}

describe("the spectrum panel", { skip: NO_PYTHON }, () => {
  // Left: bin 23 (990.5 Hz) at half scale, rising to bin 24 over 2 s;
  // right: bin 23 at a quarter all through.
  let files;
  function stereoPage() {
    if (!files) {
      const wav = makeWav(work.path("panel.wav"), {
        channels: 2,
        effects: ["synth", "2", "sine", `${23 * BW}:${24 * BW}`, "sine", String(23 * BW), "remix", "1v0.5", "2v0.25"],
      });
      files = { wav, html: makePage(wav, work.path("panel.html"), [...analysis, "--fmax", "3000"]) };
    }
    return files;
  }

  test("reads the bin under the pointer, holds spectra of two channels and instants, and takes their difference", async () => {
    const { wav, html } = stereoPage();
    const { page, checkClean } = await openPage(browser.context, html);
    const view = await viewOf(page), box = await plotBox(page);
    await clickAt(page, xOf(view, 0.5, box.width), box.height / 2);
    const at = await page.evaluate(() => window.wavspecTest.state.slice.column);
    const { t0, step } = await columnTime(page);
    const t = t0 + (at + 0.5) * step;
    let r = await overSpectrum(page, 23 * BW);
    assert.equal(r.bin, 23);
    near(r.f, 23 * BW, 1e-9, "the bin's frequency");
    const [numpy] = reference(wav, POINTS, HOP, [{ cell: [t, 23], channel: 0 }]);
    near(r.level, numpy.level, 0.04, "the level under the pointer against numpy");
    // Shift+K: this instant on both channels; then another instant of Left.
    await page.keyboard.press("K");
    await clickAt(page, xOf(view, 1.6, box.width), box.height / 2);
    await page.keyboard.press("k");
    await nextFrame(page);
    const held = await page.locator("#held li").evaluateAll((all) => all.map((li) => ({ ...li.dataset })));
    assert.deepEqual(held.map((h) => [h.number, h.channel]), [["1", "1"], ["2", "2"], ["3", "1"]]);
    near(+held[0].t, t, 1e-9, "held 1's instant");
    const styles = await page.locator("#held li line").evaluateAll((all) => all.map((l) =>
      l.getAttribute("stroke") + " " + l.getAttribute("stroke-dasharray")));
    assert.equal(new Set(styles).size, 3, `distinct colours and lines: ${styles}`);
    // Left minus Right at one instant: 6 dB; Left's two instants differ
    // most at bins 23 and 24, the tone's before and after.
    await page.selectOption("#difference", "1-2");
    const expected = reference(wav, POINTS, HOP, [{ cell: [t, 23], channel: 0 }, { cell: [t, 23], channel: 1 }]);
    r = await overSpectrum(page, 23 * BW);
    near(r["level-1"], expected[0].level, 0.04, "held 1");
    near(r["level-2"], expected[1].level, 0.04, "held 2");
    near(r.difference, r["level-1"] - r["level-2"], 1e-9, "the difference");
    near(r.difference, 6.02, 0.5, "Left (a quarter bin off at 0.5 s) over Right");
    await page.selectOption("#difference", "3-1");
    r = await overSpectrum(page, 24 * BW);
    const later = reference(wav, POINTS, HOP, [{ cell: [+held[2].t, 24] }, { cell: [t, 24] }]);
    near(r.difference, later[0].level - later[1].level, 0.08, "the later instant over the earlier at bin 24");
    assert.ok(r.difference > 1, `the sweep nearer bin 24 later: ${r.difference}`);
    assert.match(await page.locator("#slice-readout").textContent(), /^1033\.6 Hz \(bin 24\) +−?\d+\.\d dBFS +1: .* 3 − 1: \d+\.\d dB$/);
    await screenshot(page, "held");
    // Up to four: a fifth lets go of the oldest; × lets go of one.
    for (const s of [0.2, 0.9]) {
      await clickAt(page, xOf(view, s, box.width), box.height / 2);
      await page.keyboard.press("k");
    }
    await nextFrame(page);
    let numbers = await page.locator("#held li").evaluateAll((all) => all.map((li) => [li.dataset.channel, +li.dataset.t]));
    assert.equal(numbers.length, 4);
    assert.deepEqual(numbers[0][0], "2", "the first held (Left at 0.5 s) let go");
    assert.equal(await page.locator("#difference").inputValue(), "", "and with it the difference it was in");
    // A difference stays with its two spectra when another goes.
    await page.selectOption("#difference", "3-2");
    await page.locator("#held li button").first().evaluate((b) => b.click());
    numbers = await page.locator("#held li").count();
    assert.equal(numbers, 3);
    assert.equal(await page.locator("#difference").inputValue(), "2-1");
    await page.click("#clear-held");
    assert.equal(await page.locator("#held li").count(), 0);
    assert.equal(await page.locator("#difference").inputValue(), "");
    await checkClean();
    await page.close();
  });
});

// A box (or span) selection dragged over the plot, as the page has it.
async function select(page, { t0, t1, f0, f1 }) {
  const view = await viewOf(page), box = await plotBox(page);
  const keys = f0 === undefined ? ["Shift"] : ["Shift", "Alt"];
  const y0 = f0 === undefined ? box.height / 2 : yOf(view, f1, box.height);
  const y1 = f0 === undefined ? box.height / 2 : yOf(view, f0, box.height);
  for (const key of keys) await page.keyboard.down(key);
  await page.mouse.move(box.x + xOf(view, t0, box.width), box.y + y0);
  await page.mouse.down();
  await page.mouse.move(box.x + xOf(view, (t0 + t1) / 2, box.width), box.y + (y0 + y1) / 2, { steps: 3 });
  await page.mouse.move(box.x + xOf(view, t1, box.width), box.y + y1, { steps: 3 });
  await page.mouse.up();
  for (const key of keys.reverse()) await page.keyboard.up(key);
  await nextFrame(page);
  return dataOf(page, "#selection");
}

describe("a selection's measurements against numpy's", { skip: NO_PYTHON }, () => {
  // Each: the sound (sox's words after the output), the selection, where
  // its peak is one cell and not one of many equals (steady sounds tie),
  // and whether its spectrum is ragged (noise: the runs of the bandwidths
  // end where 1/16 dB decides).
  const calls = [
    { name: "a tone", effects: ["synth", "2", "sine", String(40.3 * BW), "vol", "0.5"], select: { t0: 0.5, t1: 1.5, f0: 800, f1: 3000 }, peak: ["peakFreq"],
      expect: { peakFreq: 40 * BW, peakLevel: [-6.3, 0.4] } },
    { name: "a chirp", effects: ["synth", "2", "sine", "500:4000", "vol", "0.5"], select: { t0: 0.4, t1: 1.6, f0: 200, f1: 6000 },
      expect: { freq5: [500 + 3500 * 0.24, 300], freq95: [500 + 3500 * 0.76, 300] } },
    { name: "a noise band", effects: ["synth", "2", "whitenoise", "vol", "0.5", "sinc", "2000-4000"],
      select: { t0: 0.3, t1: 1.7, f0: 1000, f1: 6000 }, ragged: true, expect: { freq5: [2100, 200], freq95: [3900, 200] } },
    { name: "a click", effects: ["synth", "0.004", "sine", "3000", "vol", "0.8", "pad", "1", "1"], select: { t0: 0.8, t1: 1.3 },
      peak: ["peakFreq", "peakTime"],
      expect: { peakTime: [1.002, 0.006] } },
  ];
  for (const c of calls) {
    test(c.name, async () => {
      const stem = work.path(c.name.replace(/\W+/g, "-"));
      const wav = makeWav(stem + ".wav", { effects: c.effects });
      const { page, checkClean } = await openPage(browser.context, makePage(wav, stem + ".html", analysis));
      const data = await page.evaluate(() => window.wavspecTest.data);
      assert.equal(data.spectra, data.data.columns, "each column is one block");
      const s = await select(page, c.select);
      assert.ok(s, "selected");
      const band = "f0" in s ? [s.f0, s.f1] : [data.frequency.start, data.frequency.end];
      const [numpy] = reference(wav, POINTS, HOP, [{ select: [s.t0, s.t1, ...band] }]);
      const m = await dataOf(page, "#measurements-body tr");
      assert.deepEqual([m.begin, m.end, m.duration, m.low, m.high, m.bandwidth],
                       [s.t0, s.t1, s.t1 - s.t0, band[0], band[1], band[1] - band[0]]);
      assert.deepEqual([m.columns, m.bins], [numpy.blocks, numpy.bins], "the cells taken");
      near(m.energy, numpy.energy, 0.03, "energy");
      near(m.peakLevel, numpy.peakLevel, 0.04, "peak level");
      for (const key of c.peak ?? []) near(m[key], numpy[key], 1e-9, key);
      for (const key of ["freq5", "freq95", "bw90"]) near(m[key], numpy[key], c.ragged ? BW : 1e-9, key);
      if (!c.ragged) for (const key of ["bw3", "bw10"]) near(m[key], numpy[key], 0.05 * BW, key);
      for (const [key, value] of Object.entries(c.expect)) {
        if (Array.isArray(value)) near(m[key], value[0], value[1], `${key} of the call`);
        else near(m[key], value, 1e-9, `${key} of the call`);
      }
      assert.match(await page.locator("#measurements-note").textContent(), /one block of the analysis/);
      await screenshot(page, "measure-" + c.name.replace(/\W+/g, "-"));
      await checkClean();
      await page.close();
    });
  }

  test("a page whose columns merge blocks says so, and its mean energy still counts every block", async () => {
    const stem = work.path("long");
    const wav = makeWav(stem + ".wav", { rate: 16000, effects: ["synth", "60", "sine", "1000", "vol", "0.5"] });
    const options = ["--points", String(POINTS), "--hop", "64", "--merge", "mean"];
    const { page, checkClean } = await openPage(browser.context, makePage(wav, stem + ".html", options));
    const data = await page.evaluate(() => window.wavspecTest.data);
    assert.ok(data.spectra > 2 * data.data.columns, `${data.spectra} blocks in ${data.data.columns} columns`);
    const s = await select(page, { t0: 10, t1: 50, f0: 500, f1: 1500 });
    const [numpy] = reference(wav, POINTS, 64, [{ select: [s.t0, s.t1, s.f0, s.f1] }]);
    const m = await dataOf(page, "#measurements-body tr");
    near(m.energy, numpy.energy, 0.1, "energy");
    near(m.peakFreq, numpy.peakFreq, 1e-9, "peak frequency");
    assert.match(await page.locator("#measurements-note").textContent(),
                 /holds \d+ columns for \d+ blocks: from \d+-block columns, each their mean power/);
    // Escape clears the selection and the table.
    await page.keyboard.press("Escape");
    await nextFrame(page);
    assert.equal(await page.locator("#measurements").isVisible(), false);
    await checkClean();
    await page.close();
  });
});
