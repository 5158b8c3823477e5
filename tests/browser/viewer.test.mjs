// wavspec-view's page in the browser, fed by the real server: a zoom with
// the wheel from the whole file down to 10 ms, every view computed at one
// column per device pixel (never coarser, never finer than a sample), the
// readout checked against numpy's level of the very blocks the column
// holds; views made stale by newer ones let go; the sound played from the
// file.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { hover, launch, makeWav, nextFrame, plotBox, screenshot, viewOf, workFolder } from "./harness.mjs";
import { openServedPage, settled, startServer } from "./viewer.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const work = workFolder();
const RATE = 48000, SECONDS = 20;
let browser, server;
before(async () => {
  browser = await launch();
  // A tone that glides from 2 to 6 kHz, over quiet noise.
  makeWav(work.path("glide.wav"), { rate: RATE, sources: 2, effects: ["synth", String(SECONDS), "sine", "2000-6000",
                                                                     "whitenoise", "remix", "1v0.5,2v0.01"] });
  server = await startServer([work.path("glide.wav")], { cache: work.path("cache") });
});
after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0);
  work.remove();
});

// A Python with numpy: /usr/bin/python3 first.
function numpyPython() {
  for (const python of ["/usr/bin/python3", "python3"]) {
    try {
      execFileSync(python, ["-c", "import numpy"], { stdio: "pipe" });
      return python;
    } catch {}
  }
  return null;
}

// numpy's level of `bin` in blocks [first, end) of the file, the loudest.
function numpyLevel(python, answer, column, bin) {
  const out = execFileSync(python, [join(here, "..", "view", "block_levels.py"), work.path("glide.wav"), "1024",
                                    String(answer.hop), String(answer.blockFirst[column]), String(answer.blockEnd[column]),
                                    String(bin)]).toString();
  return Number(out.trim());
}

// The rules every answer keeps: the span asked for to the sample, one
// column per device pixel (or per sample when they are fewer), the finest
// hop that still gives every column a block of its own.
async function checkAnswer(page, answer) {
  const v = await viewOf(page);
  const wd = await page.evaluate(() => window.wavspecTest.state.wd);
  assert.ok(Math.abs(answer.start / RATE - v.t0) <= 1 / RATE, `start ${answer.start / RATE} for ${v.t0}`);
  assert.ok(Math.abs(answer.end / RATE - v.t1) <= 1 / RATE, `end ${answer.end / RATE} for ${v.t1}`);
  const samples = answer.end - answer.start;
  assert.equal(answer.columns, Math.min(wd, samples));
  if (!answer.overview) {
    assert.equal(answer.hop, Math.max(1, Math.min(256, Math.floor(samples / answer.columns))));
    for (let c = 0; c < answer.columns; c++) assert.ok(answer.blockEnd[c] > answer.blockFirst[c], `column ${c} has a block`);
  }
}

// Reads the level at the centre of column `column` (and at frequency f)
// and checks it against numpy's.
async function checkReadout(page, answer, column, f, python) {
  const v = await viewOf(page);
  const box = await plotBox(page);
  const t = (answer.start + (column + 0.5) * (answer.end - answer.start) / answer.columns) / RATE;
  const x = (t - v.t0) / (v.t1 - v.t0) * box.width;
  const y = (1 - (f - v.f0) / (v.f1 - v.f0)) * box.height;
  const read = await hover(page, x, y);
  const bin = Number(await page.locator("#readout").evaluate((r) => r.dataset.bin));
  assert.ok(Number.isInteger(bin), `a readout at (${x}, ${y}): ${JSON.stringify(read)}`);
  const expected = numpyLevel(python, answer, column, bin);
  assert.ok(Math.abs(read.level - expected) <= 1 / 32 + 1e-9,
            `column ${column}, bin ${bin}: the page reads ${read.level} dB, numpy ${expected} dB`);
  return read;
}

describe("the page fed by the server", () => {
  test("zooms from the whole file to 10 ms, each view computed afresh and read as numpy reads it", async (t) => {
    const python = numpyPython();
    const { page, checkClean } = await openServedPage(browser.context, server);
    try {
      let answer = await settled(page);
      await checkAnswer(page, answer);
      assert.ok(Math.abs((await viewOf(page)).t1 - SECONDS) < 1e-9);
      await screenshot(page, "viewer-whole");
      const box = await plotBox(page);
      // The pointer where the glide is at 5 s, the wheel turned until 10 ms show.
      const spans = [];
      for (let step = 0; step < 60; step++) {
        const v = await viewOf(page);
        if (v.t1 - v.t0 <= 0.010) break;
        await page.mouse.move(box.x + (5 - v.t0) / (v.t1 - v.t0) * box.width, box.y + box.height / 2);
        await page.mouse.wheel(0, -400);
        await nextFrame(page);
        answer = await settled(page);
        await checkAnswer(page, answer);
        spans.push((answer.end - answer.start) / RATE);
      }
      const v = await viewOf(page);
      assert.ok(v.t1 - v.t0 <= 0.0101, `the view spans ${v.t1 - v.t0} s`);
      assert.ok(v.t0 < 5 && v.t1 > 5);
      assert.equal(answer.hop, 1);
      assert.ok(spans.length >= 5, `${spans.length} steps`);
      await screenshot(page, "viewer-10ms");
      if (!python) t.diagnostic("no Python with numpy: the readout is not checked against it");
      else {
        // The glide at 5 s: 3 kHz.
        for (const column of [1, Math.floor(answer.columns / 2), answer.columns - 2])
          await checkReadout(page, answer, column, 3000, python);
      }
      await checkClean();
    } finally {
      await page.close();
    }
  });

  test("a view of seconds merges the blocks of each column as numpy finds them", async (t) => {
    const python = numpyPython();
    if (!python) return t.skip("no Python with numpy");
    const { page, checkClean } = await openServedPage(browser.context, server, server.origin + "/view?file=0&t0=2&t1=18");
    try {
      const answer = await settled(page);
      await checkAnswer(page, answer);
      assert.equal(answer.hop, 256);
      assert.ok(answer.blockEnd[10] - answer.blockFirst[10] >= 2, "several blocks in a column");
      for (const column of [10, Math.floor(answer.columns / 2)]) {
        const centre = (answer.start + (column + 0.5) * (answer.end - answer.start) / answer.columns) / RATE;
        await checkReadout(page, answer, column, 2000 + 4000 * centre / SECONDS, python);
      }
      await checkClean();
    } finally {
      await page.close();
    }
  });

  test("views made stale by newer ones are let go, and the last one shows", async () => {
    const { page, checkClean } = await openServedPage(browser.context, server);
    try {
      await settled(page);
      const box = await plotBox(page);
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
      for (let i = 0; i < 12; i++) {
        await page.mouse.wheel(0, -200);
        await page.waitForTimeout(i % 3 === 0 ? 40 : 5);
      }
      await nextFrame(page);
      const answer = await settled(page);
      await checkAnswer(page, answer);
      const counts = await page.evaluate(() => ({ ...window.wavspecTest.source, last: null }));
      assert.ok(counts.requests < 12, `${counts.requests} requests for 12 turns of the wheel`);
      await checkClean();
    } finally {
      await page.close();
    }
  });

  test("the sound plays from the file, with the playhead", async () => {
    const { page, checkClean } = await openServedPage(browser.context, server, server.origin + "/view?file=0&t0=8&t1=12");
    try {
      await settled(page);
      await page.keyboard.press("Space");
      // Played on from the view's start (not only sought there).
      await page.waitForFunction(() => {
        const a = document.getElementById("sound");
        return !a.paused && a.currentTime > 8.3;
      }, null, { timeout: 10000 });
      const state = await page.evaluate(() => ({ t: Number(document.getElementById("playhead").dataset.t),
                                                  src: document.getElementById("sound").currentSrc }));
      assert.ok(state.t >= 8 && state.t < 12, `the playhead at ${state.t}`);
      assert.match(state.src, /\/audio\?file=0&from=0$/);
      await page.keyboard.press("Space");
      await checkClean();
    } finally {
      await page.close();
    }
  });
});

describe("a folder", () => {
  let folderServer;
  before(async () => {
    const { mkdirSync, writeFileSync } = await import("node:fs");
    mkdirSync(work.path("folder/sub"), { recursive: true });
    makeWav(work.path("folder/beta.wav"), { rate: RATE, effects: ["synth", "5", "sine", "1000"] });
    makeWav(work.path("folder/alpha.wav"), { rate: RATE, effects: ["synth", "2", "sine", "2000"] });
    makeWav(work.path("folder/sub/gamma.wav"), { rate: 16000, channels: 2, effects: ["synth", "1", "sine", "300"] });
    writeFileSync(work.path("folder/readme.txt"), "not sound");
    folderServer = await startServer([work.path("folder")], { cache: work.path("cache-folder") });
  });
  after(async () => assert.equal(await folderServer?.stop(), 0));

  async function openList() {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push("page error: " + error.message));
    page.on("console", (message) => { if (message.type() === "error") problems.push("console error: " + message.text()); });
    await page.goto(folderServer.url);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    return { page, problems };
  }
  const names = (page) => page.evaluate(() => Array.from(document.querySelectorAll("#files tbody tr"), (r) => r.cells[0].textContent));

  test("lists its audio files with their facts and spectrograms, sorted and filtered", async () => {
    const { page, problems } = await openList();
    try {
      assert.deepEqual(await names(page), ["alpha.wav", "beta.wav", "sub/gamma.wav"]);
      const gamma = await page.evaluate(() => Array.from(document.querySelector("#files tbody tr:nth-child(3)").cells)
                                                    .slice(1, 5).map((c) => c.textContent));
      assert.deepEqual(gamma, ["0:01.0", "16000 Hz", "2", "64.0 KB"]);
      await page.click('th[data-key="duration"]');
      assert.deepEqual(await names(page), ["sub/gamma.wav", "alpha.wav", "beta.wav"]);
      await page.click('th[data-key="duration"]');
      assert.deepEqual(await names(page), ["beta.wav", "alpha.wav", "sub/gamma.wav"]);
      await page.fill("#filter", "ALP");
      assert.deepEqual(await names(page), ["alpha.wav"]);
      await page.fill("#filter", "");
      // Each row's spectrogram drawn.
      await page.waitForFunction(() => Array.from(document.querySelectorAll("canvas.thumb")).every((c) => c.width === 160));
      await screenshot(page, "viewer-folder");
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test("a name opens the file; Page Down and Page Up go to the next and previous", async () => {
    const { page } = await openList();
    try {
      await page.click('a[href$="beta.wav"]');
      await page.waitForFunction(() => window.wavspecTest && window.wavspecTest.source);
      assert.equal(await page.evaluate(() => window.wavspecTest.data.file), "beta.wav");
      await page.keyboard.press("PageDown");
      await page.waitForFunction(() => window.wavspecTest?.source && window.wavspecTest.data.file === "sub/gamma.wav");
      await page.keyboard.press("PageUp");
      await page.waitForFunction(() => window.wavspecTest?.source && window.wavspecTest.data.file === "beta.wav");
      await page.keyboard.press("PageUp");
      await page.waitForFunction(() => window.wavspecTest?.source && window.wavspecTest.data.file === "alpha.wav");
    } finally {
      await page.close();
    }
  });
});
