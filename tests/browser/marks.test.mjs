// The markers and the harmonic cursor: what a marker holds (the readout's
// values there, numpy's level of that block and bin), the values between
// two on different channels, markers through zoom and pan, and the
// harmonics of a fundamental with their levels, moved by keys.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hover, launch, makePage, makeWav, nextFrame, openPage, plotBox, readout, screenshot, viewOf, workFolder,
         xOf, yOf } from "./harness.mjs";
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
// The middle of the pixel row that holds frequency f.
const rowOf = (view, f, h) => Math.ceil(yOf(view, f, h)) - 0.5;

// Left: 516.8 Hz (bin 12) at half scale; right: 1507.3 Hz (bin 35) at a
// quarter; on a linear frequency axis, or a log one.
const LEFT = 12 * BW, RIGHT = 35 * BW;
const stereo = {};
function stereoPage(options = []) {
  const key = options.join(" ");
  if (!stereo[key]) {
    const wav = work.path("stereo.wav");
    if (!Object.keys(stereo).length)
      makeWav(wav, { channels: 2, effects: ["synth", "2", "sine", String(LEFT), "sine", String(RIGHT), "remix", "1v0.5", "2v0.25"] });
    stereo[key] = { wav, html: makePage(wav, work.path(`stereo${Object.keys(stereo).length}.html`), [...analysis, ...options]) };
  }
  return stereo[key];
}

describe("markers", { skip: NO_PYTHON }, () => {
  test("M and N set A and B on two channels: each holds the readout there, and the values between them", async () => {
    const { wav, html } = stereoPage();
    const { page, checkClean } = await openPage(browser.context, html);
    const view = await viewOf(page), box = await plotBox(page);
    const read = {};
    for (const [name, key, channel, t, f] of [["a", "m", 1, 0.5, LEFT], ["b", "n", 2, 1.25, RIGHT]]) {
      await hover(page, xOf(view, t, box.width), rowOf(view, f, box.height), channel);
      read[name] = await readout(page);
      await page.keyboard.press(key);
      await nextFrame(page);
      const marker = await dataOf(page, "#marker-" + name);
      assert.deepEqual(marker, { t: read[name].t, f: read[name].f, bin: Math.round(read[name].f / BW),
                                 level: read[name].level, channel });
      assert.equal(marker.bin, Math.round(f / BW), `marker ${name} is not on the tone's bin`);
      const [numpy] = reference(wav, POINTS, HOP, [{ cell: [marker.t, marker.bin], channel: channel - 1 }]);
      near(marker.level, numpy.level, 0.04, `marker ${name}'s level against numpy's block ${numpy.block}`);
    }
    const d = await dataOf(page, "#markers");
    const a = read.a, b = read.b;
    near(d.dt, b.t - a.t, 1e-9, "Δt");
    near(d.inverse, 1 / Math.abs(b.t - a.t), 1e-9, "1/Δt");
    near(d.df, b.f - a.f, 1e-9, "Δf");
    near(d.ratio, b.f / a.f, 1e-12, "ratio");
    near(d.cents, 1200 * Math.log2(b.f / a.f), 1e-9, "cents");
    near(d.semitones, d.cents / 100, 1e-9, "semitones");
    near(d.dlevel, b.level - a.level, 1e-9, "Δ level");
    // About −6 and −12 dBFS: B is 6 dB below A, three times its frequency.
    near(d.dlevel, -6.02, 0.5, "Δ level of the tones");
    const text = await page.locator("#markers").textContent();
    assert.match(text, /^A Left .*B Right .*Δt \+0\.\d+ s \(1\/Δt \d+\.\d\d Hz\)\s+Δf \+\d+\.\d Hz\s+ratio \d\.\d{4} \(\+\d+\.\d\d semitones, \+\d+\.\d cents\)\s+Δlevel −\d\.\d dB$/);
    await screenshot(page, "markers");
    // Shift+M clears both.
    await page.keyboard.press("M");
    await nextFrame(page);
    assert.equal(await page.locator(".marker").count(), 0);
    assert.equal(await page.locator("#markers").getAttribute("data-dt"), null);
    await checkClean();
    await page.close();
  });

  for (const axis of [[], ["--log", "--fmin", "100"]]) {
    test(`Ctrl-click and Alt-click set them, and they stay on their time and frequency through zoom and pan${axis.length ? " (log axis)" : ""}`, async () => {
      const { html } = stereoPage(axis);
      const { page, checkClean } = await openPage(browser.context, html);
      let view = await viewOf(page);
      const box = await plotBox(page);
      await clickAt(page, xOf(view, 0.8, box.width), rowOf(view, LEFT, box.height), { keys: ["Control"] });
      await clickAt(page, xOf(view, 1.1, box.width), rowOf(view, RIGHT, box.height), { keys: ["Alt"], channel: 2 });
      const a = await dataOf(page, "#marker-a"), b = await dataOf(page, "#marker-b");
      assert.ok(a && b, "both markers are set");
      assert.deepEqual([a.channel, a.bin, b.channel, b.bin], [1, 12, 2, 35]);
      assert.equal(await page.locator("#selection").count(), 0, "a modifier-click selects nothing");
      assert.equal(await page.evaluate(() => window.wavspecTest.state.slice), null, "nor shows a spectrum");
      // Where each marker's tag is drawn against where its time and frequency are.
      const placed = async () => {
        view = await viewOf(page);
        for (const [id, m] of [["#marker-a", a], ["#marker-b", b]]) {
          const plot = await plotBox(page, m.channel);
          const visible = await page.locator(id).isVisible();
          const x = xOf(view, m.t, plot.width), y = yOf(view, m.f, plot.height);
          const inside = x >= 0 && x <= plot.width && y >= 0 && y <= plot.height;
          assert.equal(visible, inside, `${id} shown ${visible} at ${x}, ${y}`);
          if (!inside) continue;
          const r = await page.locator(id).boundingBox();
          near(r.x + r.width / 2, plot.x + x, 1, `${id} across`);
          near(r.y + r.height / 2, plot.y + y, 1, `${id} up`);
        }
        assert.deepEqual([await dataOf(page, "#marker-a"), await dataOf(page, "#marker-b")], [a, b], "the markers' values");
      };
      await placed();
      await page.keyboard.press("+");
      await page.keyboard.press("+");
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -120);  // Shift-free wheel: time
      await page.keyboard.down("Shift");
      await page.mouse.wheel(0, -240);
      await page.keyboard.up("Shift");
      await nextFrame(page);
      await placed();
      await page.keyboard.press("ArrowRight");
      await nextFrame(page);
      await placed();
      await page.keyboard.press("0");
      await nextFrame(page);
      await placed();
      await checkClean();
      await page.close();
    });
  }
});

describe("the harmonic cursor", { skip: NO_PYTHON }, () => {
  // 301.46 Hz (bin 7) and its second and third harmonics, each at a sixth
  // of full scale, on one channel.
  const f0 = 7 * BW;
  let tones;
  function tonesPage() {
    if (!tones) {
      const wav = makeWav(work.path("harmonics.wav"), {
        sources: 3, channels: 1,
        effects: ["synth", "2", "sine", String(f0), "sine", String(2 * f0), "sine", String(3 * f0), "remix", "1v0.167,2v0.167,3v0.167"],
      });
      tones = { wav, html: makePage(wav, work.path("harmonics.html"), [...analysis, "--fmax", "4000"]) };
    }
    return tones;
  }
  const listed = (page) => page.locator("#harmonic-levels li").evaluateAll((all) => all.map((li) => ({
    k: +li.dataset.k, f: +li.dataset.f, bin: +li.dataset.bin, level: +li.dataset.level })));

  test("follows the pointer up to the top of the view, fixed at a marker it lists the spectrum's levels", async () => {
    const { wav, html } = tonesPage();
    const { page, checkClean } = await openPage(browser.context, html);
    const view = await viewOf(page), box = await plotBox(page);
    assert.equal(await page.locator("#harmonic").isVisible(), false);
    await clickAt(page, xOf(view, 1, box.width), box.height / 2);   // the spectrum at 1 s
    const y = rowOf(view, 450, box.height);
    await hover(page, xOf(view, 1, box.width), y);
    await page.keyboard.press("h");
    await nextFrame(page);
    let h = await dataOf(page, "#harmonic");
    assert.equal(await page.locator("#harmonic").getAttribute("data-mode"), "pointer");
    const under = view.f0 + (1 - y / box.height) * (view.f1 - view.f0);
    near(h.f0, under, (view.f1 - view.f0) / box.height, "the fundamental under the pointer");
    let list = await listed(page);
    assert.equal(list.length, Math.floor(view.f1 / h.f0), "harmonics up to the top of the view");
    list.forEach((item, i) => {
      assert.equal(item.k, i + 1);
      near(item.f, (i + 1) * h.f0, 1e-6, `harmonic ${i + 1}`);
      assert.equal(item.bin, Math.round(item.f / BW));
    });
    // Fixed at marker A on the fundamental's bin: the three tones' bins,
    // at their level (−15.5 dBFS), then far quieter.
    await hover(page, xOf(view, 1, box.width), rowOf(view, f0, box.height));
    await page.keyboard.press("m");
    await page.keyboard.press("H");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 200);
    await nextFrame(page);
    h = await dataOf(page, "#harmonic");
    assert.equal(await page.locator("#harmonic").getAttribute("data-mode"), "fixed");
    near(h.f0, f0, 1e-9, "the fundamental at the marker");
    list = await listed(page);
    assert.deepEqual(list.slice(0, 4).map((item) => item.bin), [7, 14, 21, 28]);
    const slice = await page.evaluate(() => window.wavspecTest.state.slice);
    const t = await page.evaluate((c) => window.wavspecTest.data.data.t0 + (c + 0.5) *
      (window.wavspecTest.data.data.t1 - window.wavspecTest.data.data.t0) / window.wavspecTest.data.data.columns, slice.column);
    const numpy = reference(wav, POINTS, HOP, list.map((item) => ({ cell: [t, item.bin] })));
    list.forEach((item, i) => near(item.level, numpy[i].level ?? -Infinity, 0.04, `harmonic ${item.k}'s level`));
    for (const item of list.slice(0, 3)) near(item.level, 20 * Math.log10(0.167), 0.3, `harmonic ${item.k}`);
    assert.ok(list.slice(3).every((item) => item.level < -60), "no tone above the third");
    assert.match(await page.locator("#harmonic-title").textContent(), /^Harmonics of 301\.5 Hz \(fixed\) at (0\.99\d|1\.00\d) s:$/);
    // Drawn on the plot at every harmonic's height, not between.
    const overlay = await page.locator("canvas.overlay").boundingBox();
    const overlayAt = (fy) => page.evaluate(([fx, fy]) => {
      const canvas = document.querySelector("canvas.overlay"), r = canvas.getBoundingClientRect();
      const ratio = canvas.width / r.width;
      // The lines are dashed: the most opaque pixel of a stretch longer
      // than a dash and its gap.
      const row = canvas.getContext("2d").getImageData(Math.floor(fx * ratio), Math.floor(fy * ratio), Math.ceil(24 * ratio), 1).data;
      let most = 0;
      for (let i = 3; i < row.length; i += 4) most = Math.max(most, row[i]);
      return most;
    }, [box.x - overlay.x + box.width * 0.3, fy]);
    const top = box.y - overlay.y;
    for (const item of list) assert.ok(await overlayAt(top + yOf(view, item.f, box.height)) > 0, `harmonic ${item.k} drawn`);
    assert.equal(await overlayAt(top + yOf(view, 1.5 * f0, box.height)), 0, "nothing between harmonics");
    await screenshot(page, "harmonics");
    await checkClean();
    await page.close();
  });

  test("the keys move the fundamental by a cent and a quarter tone", async () => {
    const { html } = tonesPage();
    const { page, checkClean } = await openPage(browser.context, html);
    const view = await viewOf(page), box = await plotBox(page);
    await hover(page, xOf(view, 1, box.width), rowOf(view, f0, box.height));
    await page.keyboard.press("m");
    await page.keyboard.press("H");
    await nextFrame(page);
    const cents = (key) => ({ ".": 1, ",": -1, ">": 25, "<": -25 })[key];
    let expected = (await dataOf(page, "#harmonic")).f0;
    for (const key of [".", ".", ">", ",", "<", "<"]) {
      await page.keyboard.press(key);
      await nextFrame(page);
      expected *= Math.pow(2, cents(key) / 1200);
      near((await dataOf(page, "#harmonic")).f0, expected, 1e-9, `after ${key}`);
    }
    near(expected, f0 * Math.pow(2, -24 / 1200), 1e-9, "the steps add up");
    await page.keyboard.press("h");
    await nextFrame(page);
    assert.equal(await page.locator("#harmonic").isVisible(), false, "H again hides it");
    assert.equal(await page.locator("#harmonic-levels li").count(), 0);
    await checkClean();
    await page.close();
  });
});
