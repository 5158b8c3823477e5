// A long file: the page stays within 12 MB with its sound, opens and paints within a
// second, and its time axis reads minutes and seconds. (Run on its own:
// the time is only meaningful on an otherwise idle machine.)
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { fileSize, hover, launch, makePage, makeWav, openPage, plotBox, screenshot, workFolder } from "./harness.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  work.remove();
});

const LIMIT_MS = Number(process.env.WAVSPEC_PAINT_LIMIT_MS ?? 1000);

test("ten minutes at 44.1 kHz open and paint within a second", async () => {
  const wav = makeWav(work.path("long.wav"), {
    sources: 3, effects: ["synth", "600", "pinknoise", "sine", "440", "sine", "100-8000", "remix", "1v0.3,2v0.1,3v0.1"],
  });
  const html = makePage(wav, work.path("long.html"));
  const size = fileSize(html);
  // With its sound (about 60 kbit/s) the page stays within 12 MB.
  assert.ok(size < 12e6, `the page is ${size} bytes`);
  // The best of three loads: the first also starts the browser's own machinery.
  const times = [];
  let last;
  for (let i = 0; i < 3; i++) {
    last?.page.close();
    last = await openPage(browser.context, html);
    times.push(await last.page.evaluate(() => window.wavspecTest.firstPaint));
  }
  const best = Math.min(...times);
  console.log(`page ${(size / 1e6).toFixed(2)} MB; load to first paint ${times.map((t) => t.toFixed(0)).join(", ")} ms`);
  assert.ok(best < LIMIT_MS, `first paint after ${best} ms`);

  const { page, checkClean } = last;
  const box = await plotBox(page);
  const r = await hover(page, box.width * 0.75, 200);
  // Minutes and seconds to the tenth that a column (0.125 s) holds, three
  // quarters in (Firefox puts the pointer on a whole pixel, which may be a
  // column before).
  assert.match(r.text, /^7:(29\.[5-9]|30\.[0-4]) {3}/);
  const axis = await page.evaluate(() => window.wavspecTest.timeTicks(window.wavspecTest.state.view, 1200, 80));
  assert.equal(axis.title, "Time (m:ss)");
  assert.deepEqual(axis.ticks.map((t) => t.label), ["0:00", "1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00"]);
  const zoomed = await page.evaluate(() => window.wavspecTest.timeTicks({ t0: 62.5, t1: 63.5 }, 1200, 80));
  assert.deepEqual(zoomed.ticks.map((t) => t.label).slice(0, 3), ["1:02.5", "1:02.6", "1:02.7"]);
  await screenshot(page, "long");
  await checkClean();
});
