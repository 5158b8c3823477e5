// What the page reads out: the values under the pointer on known tones, the
// spectrum and its peak after a click, two channels, and a HiDPI screen.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  POINTER_STEP, WAVSPEC, frequencyAt, hover, launch, makePage, makeWav, nextFrame, openPage, pixelAt, plotBox, screenshot,
  viewOf, workFolder, xOf, yOf,
} from "./harness.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch({ viewport: { width: 1440, height: 1400 } }); });
after(async () => {
  await browser?.close();
  work.remove();
});

// The middle of the pixel row that holds frequency f (a row shows the bins
// whose centres are in it).
function rowOf(view, f, h) { return Math.ceil(yOf(view, f, h)) - 0.5; }

// Clicks (down and up in place) at (x, y) of a channel's plot.
async function clickAt(page, x, y, channel = 1) {
  const box = await plotBox(page, channel);
  await page.mouse.move(box.x + x, box.y + y);
  await page.mouse.down();
  await page.mouse.up();
  await nextFrame(page);
}

async function peakOf(page) {
  return page.locator("#peak").evaluate((p) => ({ text: p.textContent, f: +p.dataset.f, level: +p.dataset.level }));
}

describe("the readout under the pointer", () => {
  // A tone of amplitude vol is 20 log10(vol) dBFS; in a record file the
  // loudest bin is 0 dB re max. Without a rate the axes count bins and records.
  const cases = [
    { name: "1 kHz at half scale", rate: 44100, f: 1000, vol: 0.5, db: -6.02, unit: "dBFS", time: / s$/ },
    { name: "3 kHz at a tenth of full scale, 16 kHz rate", rate: 16000, f: 3000, vol: 0.1, db: -20, unit: "dBFS", time: / s$/ },
    { name: "440 Hz on a log axis", rate: 44100, f: 440, vol: 0.25, db: -12.04, unit: "dBFS", time: / s$/,
      options: ["--log", "--fmin", "50"] },
    { name: "4 kHz on a mel axis", rate: 44100, f: 4000, vol: 0.5, db: -6.02, unit: "dBFS", time: / s$/,
      options: ["--frequency-scale", "mel"] },
    { name: "300 Hz on a mel axis, where it is linear", rate: 16000, f: 300, vol: 0.5, db: -6.02, unit: "dBFS",
      time: / s$/, options: ["--frequency-scale", "mel"] },
    { name: "a record file with --rate", rate: 16000, f: 2000, vol: 0.5, db: 0, unit: "dB re max", time: / s$/,
      records: ["--rate", "16000"] },
    { name: "a record file without a rate", rate: 16000, f: 2000, vol: 0.5, db: 0, unit: "dB re max", time: /^record \d+$/,
      records: [], bins: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const stem = work.path(c.name.replace(/\W+/g, "-"));
      const wav = makeWav(stem + ".wav", { rate: c.rate, effects: ["synth", "3", "sine", String(c.f), "vol", String(c.vol)] });
      let html;
      if (c.records) {
        execFileSync(WAVSPEC, [wav, stem + ".spectrum", "512"], { stdio: "pipe" });
        html = makePage(stem + ".spectrum", stem + ".html", c.records, ["512"]);
      } else {
        html = makePage(wav, stem + ".html", c.options ?? []);
      }
      const { page, checkClean } = await openPage(browser.context, html);
      const box = await plotBox(page);
      const view = await viewOf(page);
      const binWidth = c.bins ? 1 : c.rate / (c.records ? 512 : 1024);
      const f = c.bins ? c.f / c.rate * 512 : c.f;
      const t = (view.t0 + view.t1) / 2;
      const y = rowOf(view, f, box.height);
      const r = await hover(page, xOf(view, t, box.width), y);
      assert.ok(Math.abs(r.t - t) <= (view.t1 - view.t0) / box.width, `time ${r.t}, not ${t}`);
      // Within a bin, and the span of the part of a pixel the pointer may be above the point asked for.
      const slack = frequencyAt(view, y - POINTER_STEP, box.height) - frequencyAt(view, y, box.height);
      assert.ok(Math.abs(r.f - f) < binWidth + slack, `frequency ${r.f}, not ${f}`);
      assert.ok(Math.abs(r.level - c.db) < 2, `level ${r.level}, not ${c.db}`);
      const [time, frequency, level] = r.text.split(/ {3}/);
      assert.match(time, c.time);
      // The bin read, at its own frequency.
      assert.match(frequency, c.bins ? /^bin \d+$/ : /^\d+\.\d Hz \(bin \d+\)$/);
      const bin = Math.round(r.f / binWidth);
      assert.equal(Math.abs(r.f - bin * binWidth) < 1e-6, true, `${r.f} is not bin ${bin}'s frequency`);
      assert.equal(Math.abs(bin - f / binWidth) <= 0.5 + 1e-9, true, `bin ${bin} is not the tone's`);
      assert.ok(level.endsWith(" " + c.unit), level);
      // Well away from the tone the level is far below it.
      const quiet = await hover(page, xOf(view, t, box.width), yOf(view, f < view.f1 / 2 ? f * 1.8 : f / 2, box.height));
      assert.ok(quiet.level < c.db - 40, `level ${quiet.level} away from the tone`);
      await page.mouse.move(0, 0);
      await nextFrame(page);
      assert.equal(await page.locator("#readout").getAttribute("data-level"), null, "the readout is cleared off the plot");
      await checkClean();
      await page.close();
    });
  }
});

describe("the spectrum at a clicked instant", () => {
  const binWidth = 44100 / 1024;
  // Tones between bin centres: the peak is found to a fraction of a bin.
  for (const bins of [100.3, 100.5, 57.8]) {
    test(`a tone at ${bins} bins is placed within 0.1 bin`, async () => {
      const f = bins * binWidth;
      const stem = work.path("peak-" + bins);
      const html = makePage(makeWav(stem + ".wav", { effects: ["synth", "2", "sine", String(f), "vol", "0.5"] }), stem + ".html");
      const { page, checkClean } = await openPage(browser.context, html);
      const box = await plotBox(page);
      await clickAt(page, box.width / 2, box.height / 2);
      const peak = await peakOf(page);
      assert.ok(Math.abs(peak.f - f) < 0.1 * binWidth, `peak at ${peak.f} Hz, not ${f}`);
      assert.ok(Math.abs(peak.level + 6.02) < 1, `peak level ${peak.level}`);
      assert.match(peak.text, /^Peak \d+\.\d Hz \(bin \d+\.\d\d\), −\d+\.\d dBFS$/);
      const [, at] = (await page.locator("#slice-title").textContent()).match(/^Spectrum at (\d\.\d{3}) s$/);
      assert.ok(Math.abs(at - 1) < 0.01, `spectrum at ${at} s`);
      if (bins === 100.3) await screenshot(page, "click");
      await checkClean();
      await page.close();
    });
  }

  test("the peak is the strongest within the frequencies in view", async () => {
    // A loud tone at 1 kHz and a quiet one at 116.3 bins (5008.6 Hz): zoomed
    // to 4 to 6 kHz, the quiet one is the peak.
    const quiet = 116.3 * binWidth;
    const stem = work.path("two-tones");
    const wav = makeWav(stem + ".wav", { sources: 2, effects: ["synth", "2", "sine", "1000", "sine", String(quiet), "remix", "1v0.5,2v0.05"] });
    const html = makePage(wav, stem + ".html");
    const { page, checkClean } = await openPage(browser.context, html);
    const box = await plotBox(page);
    await clickAt(page, box.width / 2, box.height / 2);
    assert.ok(Math.abs((await peakOf(page)).f - 1000) < binWidth, "the loud tone first");
    const view = await viewOf(page);
    await page.mouse.move(box.x + 10, box.y + yOf(view, 6000, box.height));
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 10, box.y + yOf(view, 4000, box.height), { steps: 4 });
    await page.mouse.up();
    await nextFrame(page);
    const zoomed = await viewOf(page);
    assert.ok(zoomed.f0 > 3900 && zoomed.f1 < 6100, `zoomed to ${zoomed.f0} ... ${zoomed.f1}`);
    await clickAt(page, box.width / 2, box.height / 2);
    const peak = await peakOf(page);
    assert.ok(Math.abs(peak.f - quiet) < 0.1 * binWidth, `peak at ${peak.f} Hz, not ${quiet}`);
    await checkClean();
    await page.close();
  });
});

describe("two channels", () => {
  test("each plot reads its own channel, and they share one time axis", async () => {
    const stem = work.path("stereo");
    const wav = makeWav(stem + ".wav", { channels: 2, effects: ["synth", "3", "sine", "440", "sine", "3000", "remix", "1v0.5", "2v0.1"] });
    const html = makePage(wav, stem + ".html");
    const { page, checkClean } = await openPage(browser.context, html);
    assert.deepEqual(await page.locator("canvas.plot").evaluateAll((cs) => cs.map((c) => c.dataset.channel)), ["1", "2"]);
    assert.deepEqual(await page.locator(".channel-name").allTextContents(), ["Left", "Right"]);
    const box = await plotBox(page, 1);
    const second = await plotBox(page, 2);
    assert.ok(second.y >= box.y + box.height, "the second plot is under the first");
    assert.equal(second.x, box.x);
    const view = await viewOf(page);
    const x = box.width / 2;
    const readings = [
      { channel: 1, f: 440, near: -6.02 },
      { channel: 2, f: 3000, near: -20 },
      { channel: 1, f: 3000, below: -60 },
      { channel: 2, f: 440, below: -60 },
    ];
    for (const want of readings) {
      // The loudest of the rows about the tone's (which row shows the
      // tone's bin depends on the plot's height).
      let loudest = -Infinity;
      for (const dy of [-2, -1, 0, 1, 2]) {
        const r = await hover(page, x, rowOf(view, want.f, box.height) + dy, want.channel);
        assert.equal(r.channel, want.channel);
        assert.ok(r.text.startsWith(["Left", "Right"][want.channel - 1] + "   "), r.text);
        loudest = Math.max(loudest, r.level);
      }
      if (want.near !== undefined) assert.ok(Math.abs(loudest - want.near) < 2, `${loudest} on channel ${want.channel}`);
      else assert.ok(loudest < want.below, `${loudest} on channel ${want.channel} at ${want.f} Hz`);
    }
    // A zoom on the second plot zooms both.
    await page.mouse.wheel(0, -400);
    await nextFrame(page);
    const [one, two] = [await viewOf(page, 1), await viewOf(page, 2)];
    assert.ok(two.t1 - two.t0 < view.t1 - view.t0);
    assert.deepEqual(one, two);
    await clickAt(page, x, yOf(two, 440, box.height), 2);
    assert.ok(Math.abs((await peakOf(page)).f - 3000) < 44100 / 1024, "the spectrum is the clicked channel's");
    assert.match(await page.locator("#slice-title").textContent(), /\(Right\)(, |$)/);
    await hover(page, x, yOf(two, 3000, box.height), 2);
    await screenshot(page, "two-channels");
    await checkClean();
    await page.close();
  });
});

describe("a HiDPI screen", () => {
  test("the plots have a canvas pixel per device pixel and read the same", async () => {
    const sharp = await launch({ deviceScaleFactor: 2 });
    try {
      const stem = work.path("hidpi");
      const html = makePage(makeWav(stem + ".wav", { effects: ["synth", "2", "sine", "1000", "vol", "0.5"] }), stem + ".html",
                            ["--width", "600", "--height", "300"]);
      const { page, checkClean } = await openPage(sharp.context, html);
      // As wide as the window leaves room for, as high as asked.
      const [width, height, cssWidth, cssHeight] =
        await page.locator("canvas.plot").evaluate((c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
      assert.deepEqual([width, height, cssHeight], [2 * cssWidth, 600, 300]);
      const view = await viewOf(page);
      const y = rowOf(view, 1000, 300);
      const r = await hover(page, 300, y);
      assert.ok(Math.abs(r.level + 6.02) < 2, `level ${r.level}`);
      assert.ok(Math.abs(r.f - 1000) < 44100 / 1024, `frequency ${r.f}`);
      // The tone's device row is bright and the one 4 kHz up dark (magma).
      const [bright, dark] = [await pixelAt(page, 300, y), await pixelAt(page, 300, yOf(view, 5000, 300))];
      assert.ok(bright[0] > 200 && bright[1] > 150, `tone pixel ${bright}`);
      assert.ok(dark[0] < 60 && dark[1] < 60, `quiet pixel ${dark}`);
      await checkClean();
    } finally {
      await sharp.close();
    }
  });
});
