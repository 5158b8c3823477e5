// wavspec-view's page in the browser, fed by the real server: a zoom with
// the wheel from the whole file down to 10 ms, every view computed at one
// column per device pixel (never coarser, never finer than a sample), the
// readout checked against numpy's level of the very blocks the column
// holds; views made stale by newer ones let go (timing-free); the sound played from the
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
      // The readout's time to the resolution held: a column of a few
      // samples (8 µs) reads to 10 µs, not to the millisecond as a page.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await nextFrame(page);
      const text = await page.locator("#readout").textContent();
      assert.match(text, /^[0-9]+\.[0-9]{5,6} s /, text);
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

  // Timing-free: the turns of a quick spin come in one task (so a view
  // never stays put the moment asking waits for), and the answers are held
  // back in the page so that a newer view always finds the older request on
  // its way.
  test("views made stale by newer ones are let go, and the last one shows", async () => {
    const { page, checkClean } = await openServedPage(browser.context, server);
    try {
      await settled(page);
      const box = await plotBox(page);
      const counts = () => page.evaluate(() => {
        const { requests, cancelled } = window.wavspecTest.source;
        return { requests, cancelled };
      });
      const spin = (turns, fraction) => page.evaluate(({ turns, fraction }) => {
        const canvas = document.querySelector('canvas.plot[data-channel="1"]');
        const r = canvas.getBoundingClientRect();
        for (let i = 0; i < turns; i++) {
          canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: -200, clientX: r.left + r.width * fraction,
                                                         clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
        }
      }, { turns, fraction });

      // Twelve turns at once: one request, for the view they end at.
      let before = await counts();
      await spin(12, 0.3);
      let answer = await settled(page);
      await checkAnswer(page, answer);
      let now = await counts();
      assert.equal(now.requests - before.requests, 1, "one request for twelve turns of the wheel at once");

      // Each answer held back 400 ms: a turn while the last view is on its
      // way cancels it, and the view of the last turn is the one shown.
      await page.evaluate(() => {
        const fetch = window.fetch;
        window.fetch = (url, options) => String(url).startsWith("/api/view")
          ? new Promise((resolve) => setTimeout(resolve, 400)).then(() => fetch(url, options))
          : fetch(url, options);
      });
      before = await counts();
      for (let i = 1; i <= 3; i++) {
        await page.mouse.move(box.x + box.width * (0.2 + 0.2 * i), box.y + box.height / 2);
        await page.mouse.wheel(0, -200);
        await page.waitForFunction((n) => window.wavspecTest.source.requests >= n, before.requests + i);
      }
      answer = await settled(page);
      await checkAnswer(page, answer);
      now = await counts();
      assert.equal(now.requests - before.requests, 3);
      assert.equal(now.cancelled - before.cancelled, 2, "the two views made stale on their way are cancelled");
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

  // At 10 ms in view the view turns a page every frame while playing, so
  // it never stays put to be asked for: the page plays from windows of
  // several pages at the view's own density, each asked for while the one
  // before is in sight, and within the levels the server gives at once
  // (at N = 4096 a window of 8192 columns would be refused). Every frame
  // whose view a window that had come in holds is drawn from such a
  // window, and some window came in before the view reached it (how many
  // do is the machine's speed: on an idle one all but the first).
  for (const c of [{ name: "10 ms at N = 1024", points: 1024, t1: 6.01, perSample: true, ahead: true },
                   { name: "100 ms at N = 4096", points: 4096, t1: 6.1, perSample: false, ahead: false }]) {
    test(`playing zoomed in (${c.name}), every frame is drawn from the file`, async () => {
      const { page, checkClean } = await openServedPage(browser.context, server,
                                                        server.origin + `/view?file=0&points=${c.points}&t0=6&t1=${c.t1}`);
      try {
        await settled(page);
        await page.keyboard.press("Space");
        // Once the first window is in (playing starts with one round trip).
        await page.waitForFunction(() => window.wavspecTest.source.last.want?.playing, null, { timeout: 10000 });
        const frames = await page.evaluate(() => new Promise((resolve) => {
          const seen = [], canvas = document.querySelector('canvas.plot[data-channel="1"]');
          const source = window.wavspecTest.source, rate = window.wavspecTest.data.rate;
          const end = performance.now() + 1200;
          (function look(now) {
            const d = canvas.dataset, last = source.last;
            seen.push({ t0: +d.t0, t1: +d.t1, start: last.start / rate, end: last.end / rate, now,
                        density: last.columns / ((last.end - last.start) / rate) });
            if (performance.now() < end) requestAnimationFrame(look); else resolve(seen);
          })(performance.now());
        }));
        const { requests, arrivals, error } = await page.evaluate(() => window.wavspecTest.source);
        await screenshot(page, `viewer-playing-${c.points}`);
        await page.keyboard.press("Space");
        assert.equal(error, null);
        assert.ok(frames.at(-1).t0 > frames[0].t0 + 0.5, `the view turned from ${frames[0].t0} to ${frames.at(-1).t0}`);
        const holds = (w, f) => w.start <= f.t0 + 1 / RATE && w.end >= f.t1 - 1 / RATE;
        const held = frames.filter((f) => holds(f, f));
        // A frame missed only while no window that holds it had come in (a
        // frame's grace: one may come in between the frame's start and its look).
        for (const f of frames.filter((f) => !held.includes(f))) {
          const there = arrivals.find((a) => a.at < f.now - 20 && holds({ start: a.t0, end: a.t1 }, f));
          assert.ok(!there, `the view at ${f.t0} drawn from ${f.start} ... ${f.end}, with ${JSON.stringify(there)} in`);
        }
        // Asked for ahead: a window in before the first frame whose view it holds.
        const early = arrivals.filter((a) => {
          const first = frames.find((f) => holds({ start: a.t0, end: a.t1 }, f));
          return first && first !== frames[0] && a.at < first.now;
        });
        // (At N = 4096 a window's 8 million levels take about as long to
        // compute and bring as it plays: there it is enough that they come.)
        if (c.ahead) assert.ok(early.length >= 1, `no window came in before the view reached it: ${JSON.stringify(arrivals)}`);
        // One column a sample at 10 ms, as a view of its own would have;
        // at 100 ms one column a pixel.
        if (c.perSample) for (const f of held) assert.ok(Math.abs(f.density / RATE - 1) < 0.01, JSON.stringify(f));
        const windows = new Set(held.map((f) => f.start)).size;
        if (c.ahead) assert.ok(windows >= 3, `${windows} windows shown in 1.2 s (${held.length} of ${frames.length} frames held)`);
        else assert.ok(arrivals.length >= 2, `${arrivals.length} windows came in 1.2 s`);
        // Not one a frame (a busy machine asks again for windows late to come).
        assert.ok(requests <= frames.length / 2, `${requests} requests for ${frames.length} frames`);
        await checkClean();
      } finally {
        await page.close();
      }
    });
  }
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

// The spectrum panel at a wide zoom: the one block at the instant clicked
// (or at the playhead), not the merged column that the picture shows. A
// tone at 1 kHz over noise, so that a bin of noise in one block is several
// dB under the loudest of the column's blocks.
describe("the spectrum of one block at a wide zoom", () => {
  const LONG = 180, N = 1024;
  let longServer;
  before(async () => {
    makeWav(work.path("long.wav"), { rate: RATE, sources: 2, effects: ["synth", String(LONG), "sine", "1000",
                                                                        "whitenoise", "remix", "1v0.5,2v0.05"] });
    longServer = await startServer([work.path("long.wav")], { cache: work.path("cache-long") });
  });
  after(async () => assert.equal(await longServer?.stop(), 0));

  // numpy's levels of block `blockStart` (hop 1: the block starts there).
  function blockLevels(python, blockStart, bins) {
    const out = execFileSync(python, [join(here, "..", "view", "block_levels.py"), work.path("long.wav"), String(N), "1",
                                      String(blockStart), String(blockStart + 1), ...bins.map(String)]).toString();
    return out.trim().split(" ").map(Number);
  }
  const near = (got, want, what) => assert.ok(Math.abs(got - want) <= 0.02, `${what}: the page ${got} dB, numpy ${want} dB`);

  // Points at bin k in the spectrum panel; its readout's data-*.
  async function pointInPanel(page, k) {
    // The panel's plot: 66 px in from its canvas's left, as wide as the plots.
    const canvas = await page.locator("#slice canvas.spectrum").boundingBox();
    const plot = await plotBox(page);
    const v = await viewOf(page);
    const bw = RATE / N;
    const where = { x: canvas.x + 66 + (k * bw - v.f0) / (v.f1 - v.f0) * plot.width, y: canvas.y + 60 };
    await page.mouse.move(where.x, where.y);
    await nextFrame(page);
    return page.locator("#slice-readout").evaluate((r) => ({ ...r.dataset }));
  }

  test("a click shows the block there: title, peak, readout, held spectrum and harmonics as numpy has them", async (t) => {
    const python = numpyPython();
    if (!python) return t.skip("no Python with numpy");
    const { page, checkClean } = await openServedPage(browser.context, longServer);
    try {
      await settled(page);
      const v = await viewOf(page);
      assert.ok(Math.abs(v.t1 - LONG) < 1e-9, "the whole file in view");
      const box = await plotBox(page);
      await page.mouse.click(box.x + box.width * 0.37, box.y + box.height / 2);
      await page.waitForFunction(() => window.wavspecTest.state.slice?.exact);
      const { instant, blockStart, title } = await page.evaluate(() => {
        const s = window.wavspecTest.state.slice;
        return { instant: s.t, blockStart: s.exact.blockStart, title: document.getElementById("slice-title").textContent };
      });
      assert.equal(blockStart, Math.round(instant * RATE) - N / 2, "the block centred on the instant clicked");
      const centre = (blockStart + N / 2) / RATE;
      assert.match(title, /^Spectrum at \d:\d\d\.\d{3}, one block of 1024 samples$/);
      const [m, s] = title.slice(12).split(",")[0].split(":").map(Number);
      assert.ok(Math.abs(m * 60 + s - centre) <= 0.0005, `${title} for the block centred at ${centre} s`);

      // The peak: the tone's bin and level, as numpy's block has them.
      const peak = await page.locator("#peak").evaluate((p) => ({ bin: +p.dataset.bin, level: +p.dataset.level }));
      assert.ok(Math.abs(peak.bin - 1000 / (RATE / N)) < 0.5, `the peak at bin ${peak.bin}`);
      const toneBin = Math.round(peak.bin);
      const noise = [120, 200, 300];
      const numpy = blockLevels(python, blockStart, [toneBin - 1, toneBin, toneBin + 1, ...noise]);
      // Placed by the parabola through the dB levels of its bin and theirs.
      const [a, b, c] = numpy;
      const offset = 0.5 * (a - c) / (a - 2 * b + c);
      near(peak.level, b - 0.25 * (a - c) * offset, "the peak");
      assert.ok(Math.abs(peak.bin - (toneBin + offset)) < 0.001, `the peak at bin ${peak.bin}, numpy's ${toneBin + offset}`);
      // The pointer's readout in the panel, then the same spectrum held.
      for (const [i, k] of [toneBin, ...noise].entries()) {
        const read = await pointInPanel(page, k);
        assert.equal(Number(read.bin), k);
        near(Number(read.level), numpy[i === 0 ? 1 : i + 2], `the panel's readout at bin ${k}`);
      }
      await page.keyboard.press("k");
      const held = await page.locator("#held li").evaluate((li) => ({ ...li.dataset }));
      assert.equal(Number(held.block), blockStart);
      for (const [i, k] of noise.entries()) {
        const read = await pointInPanel(page, k);
        near(Number(read["level-1"]), numpy[i + 3], `held spectrum 1 at bin ${k}`);
      }
      // The harmonics of 1 kHz fixed: their levels from that block.
      await hover(page, box.width / 2, (1 - (1000 - v.f0) / (v.f1 - v.f0)) * box.height);
      await page.keyboard.press("h");
      await page.keyboard.press(".");
      await page.waitForFunction(() => document.querySelectorAll("#harmonic-levels li").length >= 6);
      const list = await page.locator("#harmonic-levels li").evaluateAll((items) => items.slice(0, 6).map((li) => ({ ...li.dataset })));
      assert.ok(list.length === 6, `${list.length} harmonics`);
      const bins = list.map((item) => Number(item.bin));
      blockLevels(python, blockStart, bins).forEach((want, i) => near(Number(list[i].level), want, `harmonic ${list[i].k}`));
      assert.match(await page.locator("#harmonic-title").textContent(), /at \d:\d\d\.\d{3}:$/);
      await screenshot(page, "viewer-block-spectrum");
      await checkClean();
    } finally {
      await page.close();
    }
  });

  test("while playing, the block at the playhead, one request at a time", async () => {
    const { page, checkClean } = await openServedPage(browser.context, longServer);
    try {
      await settled(page);
      // Every request for a spectrum, and how many were on their way at once.
      await page.evaluate(() => {
        const original = window.fetch;
        window.__spectra = { open: 0, most: 0 };
        window.fetch = (url, options) => {
          if (!String(url).startsWith("/api/spectrum")) return original(url, options);
          const s = window.__spectra;
          s.most = Math.max(s.most, ++s.open);
          return original(url, options).finally(() => { s.open--; });
        };
      });
      const box = await plotBox(page);
      await page.mouse.click(box.x + box.width * 0.5, box.y + box.height / 2);
      await page.keyboard.press("Space");
      await page.waitForFunction(() => {
        const a = document.getElementById("sound");
        return !a.paused && a.currentTime > 91.5 && window.wavspecTest.source.spectra.shown >= 4;
      }, null, { timeout: 15000 });
      const now = await page.evaluate(() => ({ playhead: window.wavspecTest.state.playhead.t,
                                               slice: window.wavspecTest.state.slice,
                                               spectra: window.wavspecTest.source.spectra, fetches: window.__spectra }));
      await page.keyboard.press("Space");
      assert.equal(now.fetches.most, 1, "one request on its way at a time");
      assert.ok(now.slice.following && now.slice.exact, "the panel follows the playhead with blocks");
      const centre = (now.slice.exact.blockStart + N / 2) / RATE;
      assert.ok(centre <= now.playhead + 1 / RATE && now.playhead - centre < 0.5,
                `the block at ${centre} s, the playhead at ${now.playhead} s`);
      await checkClean();
    } finally {
      await page.close();
    }
  });
});

describe("the facts line", () => {
  test("states the hop and the column of the view in sight, again with each view", async () => {
    const { page, checkClean } = await openServedPage(browser.context, server);
    try {
      const facts = async () => {
        const answer = await settled(page);
        const line = await page.locator("#facts").evaluate((f) => ({ text: f.textContent, hop: Number(f.dataset.hop) }));
        return { answer, line };
      };
      const seen = [];
      for (const [t0, t1] of [[0, SECONDS], [4, 6], [5, 5.01]]) {
        if (t0 > 0) {
          await page.goto(server.origin + `/view?file=0&t0=${t0}&t1=${t1}`);
          await page.evaluate(() => window.wavspecTest.ready);
        }
        const { answer, line } = await facts();
        assert.equal(line.hop, answer.hop, `the hop of the view ${t0}-${t1} s`);
        const ms = 1000 * answer.hop / RATE;
        const text = ms < 0.1 ? ms.toFixed(3) : ms.toFixed(2);
        assert.ok(line.text.includes("a spectrum every " + text + " ms"), `${line.text} for a hop of ${answer.hop}`);
        seen.push(answer.hop);
      }
      assert.ok(seen[0] > seen[1] && seen[1] > seen[2], `hops ${seen}`);
      await checkClean();
    } finally {
      await page.close();
    }
  });
});

// wavspec-plot's tools on the server's data: the markers read the grid in
// sight, the selection is measured from it and says so, and labels are
// made from it.
describe("the page's tools on the server's views", () => {
  test("a marker reads the view in sight again, and a selection is measured from it", async (t) => {
    const python = numpyPython();
    if (!python) return t.skip("no Python with numpy");
    const { page, checkClean } = await openServedPage(browser.context, server, server.origin + "/view?file=0&t0=2&t1=18");
    try {
      await settled(page);
      let box = await plotBox(page);
      let v = await viewOf(page);
      const xOf = (time) => (time - v.t0) / (v.t1 - v.t0) * box.width;
      const yOf = (f) => (1 - (f - v.f0) / (v.f1 - v.f0)) * box.height;
      // Marker A on the noise at 9 s, 12 kHz; a selection around it.
      await hover(page, xOf(9), yOf(12000));
      await page.keyboard.press("m");
      const marker = () => page.locator("#marker-a").evaluate((m) => ({ t: +m.dataset.t, bin: +m.dataset.bin, level: +m.dataset.level }));
      const before = await marker();
      await page.keyboard.down("Shift");
      await page.keyboard.down("Alt");
      await page.mouse.move(box.x + xOf(8), box.y + yOf(14000));
      await page.mouse.down();
      await page.mouse.move(box.x + xOf(10), box.y + yOf(10000), { steps: 4 });
      await page.mouse.up();
      await page.keyboard.up("Alt");
      await page.keyboard.up("Shift");
      let answer = await settled(page);
      const spectra = answer.blockEnd[answer.columns - 1] - answer.blockFirst[0];
      await page.waitForFunction(() => !document.getElementById("measurements").hidden);
      assert.match(await page.locator("#measurements-note").textContent(),
                   new RegExp(`The view holds ${answer.columns} columns for ${spectra} blocks`));
      // Enter makes the selection a label, named as typed.
      const selection = await page.evaluate(() => window.wavspecTest.state.selection);
      await page.keyboard.press("Enter");
      await page.evaluate(() => { document.querySelector("input.label-text").value = "noise"; });
      await page.keyboard.press("Enter");
      const label = () => page.locator("#tiers .label").evaluate((l) => ({ ...l.dataset }));
      assert.equal((await label()).text, "noise");
      assert.ok(Math.abs(Number((await label()).t0) - selection.t0) < 1e-9);
      // Zoomed in to a second about the marker (a box dragged over the plot,
      // moved down by the labels' row).
      box = await plotBox(page);
      await page.mouse.move(box.x + xOf(8.6), box.y + 5);
      await page.mouse.down();
      await page.mouse.move(box.x + xOf(9.4), box.y + 8, { steps: 4 });
      await page.mouse.up();
      await nextFrame(page);
      answer = await settled(page);
      v = await viewOf(page);
      assert.ok(v.t1 - v.t0 < 1, `the view ${v.t0} to ${v.t1} s`);
      const after = await marker();
      assert.equal(after.bin, before.bin);
      const column = Math.floor((after.t * RATE - answer.start) / ((answer.end - answer.start) / answer.columns));
      const expected = numpyLevel(python, answer, column, after.bin);
      assert.ok(Math.abs(after.level - expected) <= 1 / 32 + 1e-9,
                `marker A reads ${after.level} dB, numpy ${expected} dB for the column in sight (at first ${before.level})`);
      // The selection outruns the view: measured in view, and said so.
      await page.waitForFunction(() => /Only the part in view is measured/.test(document.getElementById("measurements-note").textContent));
      const taken = await page.locator("#measurements tr[data-channel]").evaluate((tr) => Number(tr.dataset.columns));
      assert.ok(Math.abs(taken - answer.columns) <= 1, `${taken} columns measured of the ${answer.columns} in view`);
      // The label stays at its times, in the new view too.
      assert.ok(Math.abs(Number((await label()).t1) - selection.t1) < 1e-9);
      assert.equal(await page.locator(".label-bar").evaluate((b) => b.hidden), false);
      await checkClean();
    } finally {
      await page.close();
    }
  });
});
