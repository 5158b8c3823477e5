// The page's sound: the space bar plays and pauses from the instant clicked
// (or the view's start), the playhead follows the audio element's clock and
// turns the view's page, the sound decoded where the file has it (the
// codec's delay taken off), and a page without sound says why.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { clocks, launch, makePage, makeWav, nextFrame, openPage, plotBox, viewOf, workFolder, xOf } from "./harness.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  work.remove();
});

const wav = () => makeWav(work.path("tone.wav"), { rate: 22050, effects: ["synth", "4", "sine", "300-3000", "vol", "0.5"] });

// The playhead's data-t against the sound, once a frame while playing,
// each read in the same task as the page set it (a mutation observer's
// callback) with the element's clock and the wall clock: the first 1.5 s
// of sound after the first 0.25 s.
async function followed(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const audio = document.getElementById("sound"), head = document.getElementById("playhead");
    const start = window.wavspecTest.data.sound.start;
    const samples = [];
    let first = null;
    new MutationObserver(() => {
      if (head.dataset.playing !== "1" || audio.paused) return;
      const clock = start + audio.currentTime;
      first ??= clock;
      if (clock < first + 0.25) return;
      samples.push({ now: performance.now() / 1000, clock, head: Number(head.dataset.t) });
      if (clock > first + 1.75) resolve(samples);
    }).observe(head, { attributes: true, attributeFilter: ["data-t"] });
    setTimeout(() => resolve(samples), 10000);
  }));
}

// Where the sound is at each sample: the element's clock is where the
// sound was when the browser last looked, never ahead of it, so the sound
// is the line of the clock's pace against the wall clock through the
// highest of its readings in the half second around (some browsers' clocks
// stand between steps of tens of milliseconds).
function soundErrors(samples) {
  const n = samples.length, mx = samples.reduce((a, p) => a + p.now, 0) / n, my = samples.reduce((a, p) => a + p.clock, 0) / n;
  const slope = samples.reduce((a, p) => a + (p.now - mx) * (p.clock - my), 0) / samples.reduce((a, p) => a + (p.now - mx) ** 2, 0);
  return samples.map((p) => {
    const near = samples.filter((q) => Math.abs(q.now - p.now) <= 0.25);
    return p.head - (slope * p.now + Math.max(...near.map((q) => q.clock - slope * q.now)));
  });
}

test("space plays from the view's start and pauses; the playhead follows the sound", async () => {
  const { page, checkClean } = await openPage(browser.context, makePage(wav(), work.path("tone.html")));
  const following = followed(page);
  await page.keyboard.press("Space");
  const samples = await following;
  const playing = await clocks(page);
  assert.equal(playing.error, null);
  assert.equal(playing.paused, false);
  assert.equal(playing.playing, "1");
  assert.ok(samples.length > 40 && samples.at(-1).clock > 1.5, `${samples.length} frames, to ${samples.at(-1)?.clock} s`);
  // Typically within 3 ms; nineteen frames in twenty within 20 ms even on a
  // busy machine (a clock that stood between its steps would be 20 ms off
  // in the median).
  const errors = soundErrors(samples).map(Math.abs).sort((a, b) => a - b);
  const [median, p95, worst] = [0.5, 0.95, 1].map((q) => errors[Math.min(Math.floor(errors.length * q), errors.length - 1)]);
  assert.ok(median <= 0.008 && p95 <= 0.02,
            `the playhead off the sound by ${median * 1e3} ms (median), ${p95 * 1e3} ms (95th percentile), ${worst * 1e3} ms at worst`);
  await page.keyboard.press("Space");
  await nextFrame(page);
  const paused = await clocks(page);
  assert.equal(paused.paused, true);
  assert.equal(paused.playing, "0");
  assert.ok(Math.abs(paused.t - (paused.start + paused.current)) < 1e-6, JSON.stringify(paused));
  await checkClean();
});

test("a click chooses where playing starts, in the file's own time for a part", async () => {
  const html = makePage(wav(), work.path("part.html"), ["--start", "1", "--end", "3.5"]);
  const { page, checkClean } = await openPage(browser.context, html);
  const view = await viewOf(page);
  const box = await plotBox(page);
  const at = 2.25;
  await page.mouse.click(box.x + xOf(view, at, box.width), box.y + box.height / 2);
  await page.keyboard.press("Space");
  await page.waitForTimeout(150);
  const c = await clocks(page);
  assert.equal(c.start, 1);
  assert.ok(Math.abs(c.start + c.current - at) < 0.3, JSON.stringify(c));
  assert.ok(c.t >= at - 0.05, JSON.stringify(c));
  await page.keyboard.press("Space");
  await checkClean();
});

test("the view turns its page when the playhead leaves it", async () => {
  const { page, checkClean } = await openPage(browser.context, makePage(wav(), work.path("turn.html")));
  // A quarter of a second in view.
  for (let i = 0; i < 7; i++) await page.keyboard.press("+");
  const before = await viewOf(page);
  assert.ok(before.t1 - before.t0 < 0.4, JSON.stringify(before));
  await page.keyboard.press("Space");
  await page.waitForTimeout(900);
  // Read in one go: a frame between two reads may turn the view.
  const [after, c] = await page.evaluate(() => {
    const d = document.querySelector('canvas.plot[data-channel="1"]').dataset;
    return [{t0: +d.t0, t1: +d.t1}, {t: Number(document.getElementById("playhead").dataset.t)}];
  });
  assert.ok(after.t0 > before.t0, `the view stayed at ${before.t0} s`);
  assert.ok(c.t >= after.t0 && c.t <= after.t1, `playhead ${c.t} outside ${after.t0} ... ${after.t1}`);
  // Paused, the playhead is where the sound stopped, and in view.
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.getElementById("playhead").dataset.playing === "0");
  const [still, p] = await page.evaluate(() => {
    const d = document.querySelector('canvas.plot[data-channel="1"]').dataset;
    return [{t0: +d.t0, t1: +d.t1}, {t: Number(document.getElementById("playhead").dataset.t)}];
  });
  assert.ok(p.t >= still.t0 && p.t <= still.t1, `paused playhead ${p.t} outside ${still.t0} ... ${still.t1}`);
  assert.ok(Math.abs(after.t1 - after.t0 - (before.t1 - before.t0)) < 1e-9, "the view kept its width");
  await checkClean();
});

test("a page without sound says why, and the space bar does nothing", async () => {
  const { page, checkClean } = await openPage(browser.context, makePage(wav(), work.path("quiet.html"), ["--no-audio"]));
  assert.equal(await page.locator("#sound").count(), 0);
  assert.match(await page.locator("#facts").textContent(), /no sound: left out \(--no-audio\)/);
  await page.keyboard.press("Space");
  await nextFrame(page);
  assert.equal(await page.locator("#playhead").getAttribute("data-playing"), "0");
  await checkClean();
});

// A 16-bit PCM WAV file of `frames` frames, sample i of channel c value(i, c).
function writeWav(path, rate, channels, frames, value) {
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < channels; c++)
      data.writeInt16LE(Math.round(32767 * Math.max(-1, Math.min(1, value(i, c)))), (i * channels + c) * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
  return path;
}

// The browser's own decoding of the page's sound (the same data: URL the
// element plays) has each click where the file has it: the MP3 encoder's
// delay (over a thousand samples) taken off, as the stream's header says.
describe("the sound decoded in the browser", () => {
  // Clicks: 3 ms bursts of 1 kHz, at these times, channel 2 at half the level.
  const clicks = [0.25, 0.6, 1.1];
  const burst = (t) => Math.abs(t) > 0.0015 ? 0 : 0.8 * Math.cos(Math.PI * t / 0.003) ** 2 * Math.cos(2 * Math.PI * 1000 * t);
  const cases = [
    { rate: 44100, channels: 1, type: "audio/mpeg" },
    { rate: 48000, channels: 2, type: "audio/mpeg" },
    { rate: 22050, channels: 1, type: "audio/mpeg" },  // MPEG-2's shorter frames
    { rate: 8000, channels: 1, type: "audio/mpeg" },
    { rate: 96000, channels: 1, type: "audio/flac" },
  ];
  for (const { rate, channels, type } of cases) {
    test(`${rate} Hz, ${channels} channel${channels > 1 ? "s" : ""}: ${type}, each click within 1 ms`, async () => {
      const wav = writeWav(work.path(`clicks-${rate}.wav`), rate, channels, Math.round(1.5 * rate),
                           (i, c) => clicks.reduce((sum, at) => sum + burst(i / rate - at), 0) / (c + 1));
      const { page, checkClean } = await openPage(browser.context, makePage(wav, work.path(`clicks-${rate}.html`)));
      const heard = await page.evaluate(async ({ rate, clicks }) => {
        const src = document.getElementById("sound").src;
        const bytes = Uint8Array.from(atob(src.slice(src.indexOf(",") + 1)), (c) => c.charCodeAt(0));
        const decoded = await new OfflineAudioContext(1, rate, rate).decodeAudioData(bytes.buffer);
        // Each click: the loudest sample within 0.1 s of where it is in the file.
        const found = [];
        for (let c = 0; c < decoded.numberOfChannels; c++) {
          const x = decoded.getChannelData(c);
          found.push(clicks.map((at) => {
            let loudest = -1, where = 0;
            for (let i = Math.round((at - 0.1) * rate); i < Math.min(x.length, Math.round((at + 0.1) * rate)); i++)
              if (Math.abs(x[i]) > loudest) [loudest, where] = [Math.abs(x[i]), i];
            return { t: where / rate, level: loudest };
          }));
        }
        return { type: src.slice(5, src.indexOf(";")), rate: decoded.sampleRate, found };
      }, { rate, clicks });
      assert.equal(heard.type, type);
      assert.equal(heard.rate, rate);
      assert.equal(heard.found.length, channels);
      heard.found.forEach((channel, c) => channel.forEach(({ t, level }, k) => {
        assert.ok(Math.abs(t - clicks[k]) <= 0.001, `channel ${c + 1}'s click at ${clicks[k]} s heard at ${t} s`);
        assert.ok(Math.abs(level - 0.8 / (c + 1)) < 0.15, `channel ${c + 1}'s click at ${clicks[k]} s: level ${level}`);
      }));
      await checkClean();
    });
  }
});
