// Selections and how the sound plays them: the gestures that select a span
// or a box (and the plain drag that still zooms), the span played exactly
// and looped, the speeds with and without the pitch kept, one channel of a
// stereo file alone, and the spectrum that follows the playhead.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { clocks, frequencyAt, launch, makePage, makeWav, nextFrame, openPage, plotBox, timeAt, viewOf, workFolder, xOf } from "./harness.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  work.remove();
});

// Four seconds of a sweep from 300 to 3000 Hz (sox sweeps exponentially):
// the spectrum's peak tells the time.
const sweep = () => makeWav(work.path("sweep.wav"), { rate: 22050, effects: ["synth", "4", "sine", "300-3000", "vol", "0.5"] });
const sweepAt = (t) => 300 * Math.pow(10, t / 4);

async function selection(page) {
  if (await page.locator("#selection").count() === 0) return null;
  return page.locator("#selection").evaluate((s) => Object.fromEntries(Object.entries(s.dataset).map(([k, v]) => [k, +v])));
}


// A drag from x0 to x1 (and y0 to y1) of a plot's CSS pixels, with keys held.
async function drag(page, { x0, x1, y0, y1 = y0, keys = [], channel = 1, below = 0 }) {
  const box = await plotBox(page, channel);
  for (const key of keys) await page.keyboard.down(key);
  await page.mouse.move(box.x + x0, box.y + y0 + below);
  await page.mouse.down();
  await page.mouse.move(box.x + (x0 + x1) / 2, box.y + (y0 + y1) / 2 + below, { steps: 3 });
  await page.mouse.move(box.x + x1, box.y + y1 + below, { steps: 3 });
  await page.mouse.up();
  for (const key of keys) await page.keyboard.up(key);
  await nextFrame(page);
}

// Selects the span t0 ... t1 with Shift and a drag, and returns it as the page has it.
async function selectSpan(page, t0, t1) {
  const view = await viewOf(page), box = await plotBox(page);
  await drag(page, { x0: xOf(view, t0, box.width), x1: xOf(view, t1, box.width), y0: box.height / 2, keys: ["Shift"] });
  return selection(page);
}

describe("selecting", () => {
  let page, checkClean, view, box;
  before(async () => {
    ({ page, checkClean } = await openPage(browser.context, makePage(sweep(), work.path("select.html"))));
    view = await viewOf(page);
    box = await plotBox(page);
  });

  // Each gesture from the first view, and what it leaves: a span, a box, or a zoom.
  const cases = [
    { name: "Shift and a drag over a plot select a span", keys: ["Shift"], from: [0.2, 0.3], to: [0.6, 0.7], makes: "span" },
    { name: "a drag leftwards selects the same span", keys: ["Shift"], from: [0.6, 0.3], to: [0.2, 0.7], makes: "span" },
    { name: "a drag along the time axis selects a span", keys: [], from: [0.3, 1], to: [0.5, 1], below: 20, makes: "span" },
    { name: "Shift, Alt and a drag select a box", keys: ["Shift", "Alt"], from: [0.25, 0.2], to: [0.75, 0.6], makes: "box" },
    { name: "a plain drag still zooms, and selects nothing", keys: [], from: [0.25, 0.2], to: [0.75, 0.6], makes: "zoom" },
  ];
  for (const c of cases)
    test(c.name, async () => {
      await page.keyboard.press("0");
      await page.keyboard.press("Escape");
      await nextFrame(page);
      const [x0, y0] = [c.from[0] * box.width, c.from[1] * box.height], [x1, y1] = [c.to[0] * box.width, c.to[1] * box.height];
      await drag(page, { x0, y0: c.below ? box.height : y0, x1, y1: c.below ? box.height : y1, keys: c.keys, below: c.below ?? 0 });
      const s = await selection(page);
      const after = await viewOf(page);
      const tolerance = 2 * (view.t1 - view.t0) / box.width;
      if (c.makes === "zoom") {
        assert.equal(s, null);
        assert.ok(Math.abs(after.t0 - timeAt(view, x0, box.width)) < tolerance, JSON.stringify(after));
        return;
      }
      assert.deepEqual(after, view, "a selection leaves the view as it was");
      assert.ok(Math.abs(s.t0 - timeAt(view, Math.min(x0, x1), box.width)) < tolerance, JSON.stringify(s));
      assert.ok(Math.abs(s.t1 - timeAt(view, Math.max(x0, x1), box.width)) < tolerance, JSON.stringify(s));
      if (c.makes === "span") {
        assert.ok(!("f0" in s) && !("f1" in s), JSON.stringify(s));
      } else {
        const hz = 2 * (view.f1 - view.f0) / box.height;
        assert.ok(Math.abs(s.f0 - frequencyAt(view, Math.max(y0, y1), box.height)) < hz, JSON.stringify(s));
        assert.ok(Math.abs(s.f1 - frequencyAt(view, Math.min(y0, y1), box.height)) < hz, JSON.stringify(s));
      }
    });

  test("the selection keeps to its times as the view zooms, and Escape clears it", async () => {
    await page.keyboard.press("0");
    const s = await selectSpan(page, 1, 2);
    const band = () => page.locator("#selection > div").first().boundingBox();
    const first = await band();
    assert.ok(Math.abs(first.x - (box.x + xOf(view, s.t0, box.width))) < 1.5, JSON.stringify(first));
    await page.keyboard.press("+");
    await nextFrame(page);
    const zoomed = await viewOf(page), moved = await band();
    assert.ok(Math.abs(moved.x - (box.x + xOf(zoomed, s.t0, box.width))) < 1.5, JSON.stringify(moved));
    assert.ok(moved.width > first.width * 1.3, `${moved.width} against ${first.width}`);
    assert.deepEqual(await selection(page), s);
    await page.keyboard.press("Escape");
    assert.equal(await selection(page), null);
    await checkClean();
  });
});

describe("playing a selection", () => {
  let page, checkClean;
  before(async () => {
    const html = makePage(sweep(), work.path("part.html"), ["--start", "0.5", "--end", "3.5"]);
    ({ page, checkClean } = await openPage(browser.context, html));
  });

  test("space plays exactly the span, from its start to its end, in the file's time", async () => {
    await page.keyboard.press("0");
    const s = await selectSpan(page, 1.5, 1.9);
    await page.keyboard.press("Space");
    const started = await clocks(page);
    assert.equal(started.start, 0.5);
    assert.ok(Math.abs(started.current - (s.t0 - started.start)) < 0.05, JSON.stringify({ s, started }));
    await page.waitForTimeout(900);
    const stopped = await clocks(page);
    assert.equal(stopped.paused, true);
    assert.equal(stopped.playing, "0");
    const end = s.t1 - stopped.start;
    assert.ok(stopped.current >= end && stopped.current < end + 0.1, `stopped at ${stopped.current}, the span ends at ${end}`);
    await checkClean();
  });

  test("L loops the span: it starts again at its start while playing on", async () => {
    const s = await selectSpan(page, 2, 2.3);
    await page.keyboard.press("l");
    assert.equal((await clocks(page)).loop, "1");
    assert.equal(await page.locator("#loop").isChecked(), true);
    await page.keyboard.press("Space");
    const seen = [];
    for (let i = 0; i < 40; i++) {
      seen.push(await clocks(page));
      await page.waitForTimeout(25);
    }
    await page.keyboard.press("Space");
    await page.keyboard.press("l");
    const times = seen.map((c) => c.start + c.current);
    assert.ok(seen.every((c) => !c.paused), "it kept playing");
    assert.ok(times.every((t) => t >= s.t0 - 0.01 && t < s.t1 + 0.1), JSON.stringify({ s, times }));
    const restarts = times.filter((t, i) => i > 0 && t < times[i - 1]).length;
    assert.ok(restarts >= 2, `${restarts} restarts in a second of a 0.3 s span`);
    assert.equal((await clocks(page)).loop, "0");
    await checkClean();
  });
});

describe("speeds", () => {
  let page, checkClean;
  before(async () => {
    ({ page, checkClean } = await openPage(browser.context, makePage(sweep(), work.path("speed.html"))));
  });

  // Keys pressed from 1 times, and the speed they leave.
  const cases = [
    { keys: "[", speed: 0.75 },
    { keys: "[[[", speed: 0.25 },
    { keys: "[[[[[[", speed: 0.25 },
    { keys: "]", speed: 1.5 },
    { keys: "]]]]", speed: 2 },
    { keys: "]][", speed: 1.5 },
  ];
  test("[ and ] step through the speeds and stop at either end", async () => {
    for (const c of cases) {
      await page.locator("#speed").selectOption("1");
      for (const key of c.keys) await page.keyboard.press(key);
      const now = await clocks(page);
      assert.deepEqual([now.rate, +now.speed, await page.locator("#speed").inputValue()], [c.speed, c.speed, String(c.speed)], c.keys);
    }
  });

  test("at 2 times the clock runs twice as fast, and the playhead keeps to it", async () => {
    await page.locator("#speed").selectOption("2");
    await page.keyboard.press("0");
    await page.keyboard.press("Space");
    await page.waitForTimeout(200);
    // The page's own clock read with the sound's, so the time a round trip
    // to the browser takes does not count.
    const first = await clocks(page);
    await page.waitForTimeout(500);
    const second = await clocks(page), wall = second.now - first.now;
    await page.keyboard.press("Space");
    const ratio = (second.current - first.current) / wall;
    assert.ok(ratio > 1.7 && ratio < 2.3, `the clock ran at ${ratio} times`);
    assert.ok(Math.abs(second.t - (second.start + second.current)) < 0.1, JSON.stringify(second));
    await checkClean();
  });

  test("P and the checkbox keep the pitch or let it follow the speed", async () => {
    assert.equal((await clocks(page)).keepPitch, true);
    await page.keyboard.press("p");
    assert.equal((await clocks(page)).keepPitch, false);
    assert.equal(await page.locator("#keep-pitch").isChecked(), false);
    await page.locator("#keep-pitch").check();
    assert.equal((await clocks(page)).keepPitch, true);
    // The control gives the keys back to the page.
    await page.keyboard.press("p");
    assert.equal((await clocks(page)).keepPitch, false);
    await checkClean();
  });
});

describe("channels", () => {
  let page, checkClean;
  before(async () => {
    // A tone on the left, silence on the right.
    const wav = makeWav(work.path("stereo.wav"), { channels: 2, rate: 22050,
                                                     effects: ["synth", "6", "sine", "440", "sine", "440", "remix", "1v0.5", "2v0"] });
    ({ page, checkClean } = await openPage(browser.context, makePage(wav, work.path("stereo.html"))));
  });

  // The mean square going out, a little after a change.
  async function level() {
    await page.waitForTimeout(250);
    return page.evaluate(() => window.wavspecTest.sound.level());
  }

  test("one channel alone goes to both outputs, and the sound plays on", async () => {
    assert.equal((await clocks(page)).channel, "both");
    assert.equal(await page.evaluate(() => window.wavspecTest.sound.level()), null, "no Web Audio until a channel is chosen");
    await page.keyboard.press("Space");
    await page.keyboard.press("1");
    const left = await level();
    await page.keyboard.press("2");
    const right = await level();
    const rightClock = await clocks(page);
    await page.keyboard.press("b");
    const both = await level();
    const bothClock = await clocks(page);
    await page.locator("#play-channel").selectOption("1");
    const chosen = await clocks(page);
    await page.keyboard.press("Space");
    // A sine of amplitude 0.5 has a mean square of 0.125; the meter hears
    // the mean of its two inputs.
    assert.ok(Math.abs(left - 0.125) < 0.03, `left alone: ${left}`);
    assert.ok(right < 1e-6, `right alone: ${right}`);
    assert.ok(Math.abs(both - 0.125 / 4) < 0.01, `both: ${both}`);
    assert.equal(rightClock.channel, "2");
    assert.equal(bothClock.channel, "both");
    assert.equal(chosen.channel, "1");
    for (const c of [rightClock, bothClock]) assert.ok(!c.paused && c.current > 0.3, JSON.stringify(c));
    await checkClean();
  });

  test("a box selected on one channel is drawn on both, at the same times and frequencies", async () => {
    const view = await viewOf(page), box = await plotBox(page, 2);
    await drag(page, { x0: 100, y0: 40, x1: 300, y1: 120, keys: ["Shift", "Alt"], channel: 2 });
    const bands = await page.locator("#selection > div").evaluateAll((ds) => ds.map((d) => d.getBoundingClientRect().toJSON()));
    assert.equal(bands.length, 2);
    for (const [i, band] of bands.entries()) {
      const plot = await plotBox(page, i + 1);
      assert.deepEqual([band.x, band.y - plot.y, band.width, band.height].map(Math.round),
                       [Math.round(box.x + 100), 40, 200, 80], `channel ${i + 1}`);
    }
    assert.ok(Math.abs((await selection(page)).f1 - frequencyAt(view, 40, box.height)) < 2 * (view.f1 - view.f0) / box.height);
    await page.keyboard.press("Escape");
    await checkClean();
  });

  test("a mono page has no channel to choose", async () => {
    const mono = await openPage(browser.context, makePage(sweep(), work.path("mono.html")));
    assert.equal(await mono.page.locator("#play-channel").count(), 0);
    await mono.page.keyboard.press("2");
    assert.equal(await mono.page.locator("#sound").getAttribute("data-channel"), "both");
    await mono.checkClean();
  });
});

test("while playing, the spectrum below is the playhead's", async () => {
  const { page, checkClean } = await openPage(browser.context, makePage(sweep(), work.path("follow.html")));
  await page.keyboard.press("Space");
  const seen = [];
  for (const wait of [700, 1200]) {
    await page.waitForTimeout(wait);
    seen.push(await page.evaluate(() => ({ t: Number(document.getElementById("playhead").dataset.t),
                                           f: Number(document.getElementById("peak").dataset.f),
                                           title: document.getElementById("slice-title").textContent })));
  }
  await page.keyboard.press("Space");
  assert.notEqual(seen[0].title, seen[1].title);
  for (const s of seen) {
    assert.ok(s.t > 0.3, JSON.stringify(s));
    // A frame and a column behind at most (the sweep rises by 6 % in 0.1 s).
    assert.ok(Math.abs(s.f / sweepAt(s.t) - 1) < 0.06, JSON.stringify({ s, want: sweepAt(s.t) }));
  }
  await checkClean();
});
