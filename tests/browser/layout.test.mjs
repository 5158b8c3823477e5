// How the page fits and answers as people use it: the keys after a control
// was clicked, the layout at common window sizes, touch and trackpad
// gestures, what a long page says it holds, and input before the levels are
// decoded.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import {
  hover, launch, makePage, makeWav, nextFrame, openPage, plotBox, readout, screenshot, timeAt, touch, viewOf, workFolder,
  yOf,
} from "./harness.mjs";

const work = workFolder();
let browser;
const pages = {};
before(async () => {
  browser = await launch({ hasTouch: true });
  pages.mono = makePage(makeWav(work.path("mono.wav"), { effects: ["synth", "4", "sine", "440", "vol", "0.5"] }),
                        work.path("mono.html"));
  pages.stereo = makePage(makeWav(work.path("stereo.wav"), {
    channels: 2, effects: ["synth", "4", "sine", "440", "sine", "3000", "remix", "1v0.5", "2v0.1"],
  }), work.path("stereo.html"));
});
after(async () => {
  await browser?.close();
  work.remove();
});

async function withPage(file, body) {
  const { page, checkClean } = await openPage(browser.context, file);
  try {
    await body(page, await plotBox(page));
    await checkClean();
  } finally {
    await page.close();
  }
}

async function press(page, key) {
  await page.keyboard.press(key);
  await nextFrame(page);
}

const close = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a}, not ${b}`);

describe("the keys after a control", () => {
  for (const control of ["#top", "#range", "#colormap", "#reset"]) {
    test(`are the page's once the plot is clicked after ${control}`, () => withPage(pages.mono, async (page, box) => {
      const home = await viewOf(page);
      await page.click(control);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await nextFrame(page);
      const fields = () => page.evaluate(() => ["top", "range", "colormap"].map((id) => document.getElementById(id).value));
      const before = await fields();
      await press(page, "+");
      const zoomed = await viewOf(page);
      assert.ok(zoomed.t1 - zoomed.t0 < home.t1 - home.t0, "+ zooms in");
      await press(page, "ArrowDown");
      assert.ok((await viewOf(page)).f0 < zoomed.f0 || zoomed.f0 === 0, "the down arrow pans");
      await press(page, "ArrowRight");
      assert.ok((await viewOf(page)).t0 > zoomed.t0, "the right arrow pans");
      await press(page, "0");
      assert.deepEqual(await viewOf(page), home, "0 resets");
      // Escape drops a box being dragged.
      await page.mouse.move(box.x + 100, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 400, box.y + 300, { steps: 4 });
      await press(page, "Escape");
      await page.mouse.up();
      await nextFrame(page);
      assert.deepEqual(await viewOf(page), home, "Escape dropped the box");
      assert.deepEqual(await fields(), before, "no control changed");
    }));
  }

  test("typing in a field is the field's", () => withPage(pages.mono, async (page) => {
    const home = await viewOf(page);
    await page.fill("#top", "-1");
    await page.focus("#top");
    await press(page, "0");
    assert.equal(await page.inputValue("#top"), "-10");
    assert.deepEqual(await viewOf(page), home);
  }));
});

describe("the layout", () => {
  const sizes = [{ width: 800, height: 600 }, { width: 1280, height: 800 }, { width: 1920, height: 1080 }];
  // Every part in the window, with what is drawn at the spectrum panel's
  // foot: the ink of its frequency axis (labels and title) in the canvas's
  // lowest 40 CSS pixels.
  async function checkFits(page, kind, size) {
    await page.evaluate(() => window.scrollTo(0, 0));
    const parts = ["canvas.frame", "#readout", "#slice canvas", "#speed", ...(kind === "stereo" ? ["canvas.plot[data-channel=\"2\"]"] : []),
                   "canvas.plot[data-channel=\"1\"]"];
    for (const selector of parts) {
      const b = await page.locator(selector).boundingBox();
      const where = `${selector} at ${size.width} x ${size.height}: ${JSON.stringify(b)}`;
      assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= size.width && b.y + b.height <= size.height, where);
    }
    const ink = await page.locator("#slice canvas").evaluate((canvas) => {
      const band = Math.round(40 * canvas.height / canvas.getBoundingClientRect().height);
      const pixels = canvas.getContext("2d").getImageData(0, canvas.height - band, canvas.width, band).data;
      let dark = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 128 && pixels[i] + pixels[i + 1] + pixels[i + 2] < 300) dark++;
      return dark;
    });
    assert.ok(ink > 200, `the spectrum's frequency axis at ${size.width} x ${size.height}: ${ink} dark pixels`);
    // The frame holds the colour bar at its right and the time axis at
    // its foot; it ends near the window's right edge.
    const frame = await page.locator("canvas.frame").boundingBox();
    assert.ok(frame.x + frame.width > size.width - 40, `the figure ends at ${frame.x + frame.width}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "no sideways scroll");
    // The readout still reads at this size.
    const box = await plotBox(page);
    assert.ok(Number.isFinite((await hover(page, box.width / 2, box.height / 2)).level));
  }

  for (const kind of ["mono", "stereo"]) {
    test(`${kind}: every part in one screen, the plot as wide as there is room`, async () => {
      for (const size of sizes) {
        // Opened at the size, and while playing.
        const { page, checkClean } = await openPage(browser.context, pages[kind], { viewport: size });
        try {
          await page.keyboard.press("Space");
          await page.waitForFunction(() => document.getElementById("playhead").dataset.playing === "1");
          await page.waitForTimeout(300);
          await checkFits(page, kind, size);
          await screenshot(page, `layout-${kind}-${size.width}`);
          await checkClean();
        } finally {
          await page.close();
        }
      }
    });

    test(`${kind}: laid out again for each new window size`, () => withPage(pages[kind], async (page) => {
      for (const size of [...sizes].reverse()) {
        await page.setViewportSize(size);
        await nextFrame(page);
        await checkFits(page, kind, size);
      }
    }));
  }

  test("the wheel zooms over the plot and scrolls the page elsewhere", () => withPage(pages.stereo, async (page) => {
    await page.setViewportSize({ width: 800, height: 500 });
    await nextFrame(page);
    const home = await viewOf(page);
    const facts = await page.locator("#facts").boundingBox();
    await page.mouse.move(facts.x + 10, facts.y + 5);
    await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => window.scrollY > 0);
    assert.deepEqual(await viewOf(page), home, "the view is kept");
    const scrolled = await page.evaluate(() => window.scrollY);
    // The plot, or the part of it still in the window after the scroll.
    const box = await plotBox(page);
    const top = Math.max(box.y, 0), bottom = Math.min(box.y + box.height, 500);
    assert.ok(bottom - top > 10, `the plot is out of the window: ${JSON.stringify(box)}`);
    await page.mouse.move(box.x + box.width / 2, (top + bottom) / 2);
    await page.mouse.wheel(0, -200);
    await nextFrame(page);
    const zoomed = await viewOf(page);
    assert.ok(zoomed.t1 - zoomed.t0 < home.t1 - home.t0, "the wheel zoomed");
    assert.equal(await page.evaluate(() => window.scrollY), scrolled, "the page did not scroll");
  }));
});

describe("touch and trackpad", () => {
  test("a touch reads out where the finger is, and the readout stays when it lifts", () => withPage(pages.mono, async (page, box) => {
    const view = await viewOf(page);
    const [x, y] = [box.width * 0.3, yOf(view, 440, box.height)];
    await touch(page, "touchStart", [[box.x + x, box.y + y]]);
    await touch(page, "touchEnd", []);
    const r = await readout(page);
    close(r.t, timeAt(view, x, box.width), (view.t1 - view.t0) / box.width, "the time read");
    assert.ok(Math.abs(r.level + 6.02) < 2, `level ${r.level}`);
    await page.waitForTimeout(100);
    assert.equal((await readout(page)).t, r.t, "the readout stays");
    assert.notEqual(await page.locator("#peak").getAttribute("data-f"), null, "a tap shows the spectrum");
    assert.deepEqual(await viewOf(page), view, "a tap does not zoom");
  }));

  for (const [moved, tap] of [[4, true], [60, false]]) {
    test(`a finger that moves ${moved} px ${tap ? "taps" : "reads out where it is, and is no tap"}`, () => withPage(pages.mono, async (page, box) => {
      const view = await viewOf(page);
      const [x, y] = [box.width * 0.3, yOf(view, 440, box.height)];
      await touch(page, "touchStart", [[box.x + x, box.y + y]]);
      await touch(page, "touchMove", [[box.x + x + moved, box.y + y]]);
      await touch(page, "touchEnd", []);
      const r = await readout(page);
      close(r.t, timeAt(view, x + moved, box.width), 1.5 * (view.t1 - view.t0) / box.width, "the time read where the finger lifted");
      assert.equal(await page.locator("#peak").getAttribute("data-f") !== null, tap, "the spectrum shown");
      assert.deepEqual(await viewOf(page), view, "the view kept");
    }));
  }

  test("two fingers pinch to zoom time about their middle, and pan", () => withPage(pages.mono, async (page, box) => {
    const view = await viewOf(page);
    const y = box.y + box.height / 2, mid = box.width / 2;
    await touch(page, "touchStart", [[box.x + mid - 50, y], [box.x + mid + 50, y]]);
    // Apart to 200 px and moved 100 px to the right together.
    await touch(page, "touchMove", [[box.x + mid - 50, y], [box.x + mid + 150, y]]);
    await touch(page, "touchEnd", []);
    const after = await viewOf(page);
    close(after.t1 - after.t0, (view.t1 - view.t0) / 2, 1e-6, "the span");
    close(timeAt(after, mid + 50, box.width), timeAt(view, mid, box.width), 1e-6, "the time under the fingers' middle");
    assert.deepEqual([after.f0, after.f1], [view.f0, view.f1], "frequency is kept");
  }));

  test("a sideways swipe pans time", () => withPage(pages.mono, async (page, box) => {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -400);
    await nextFrame(page);
    const view = await viewOf(page);
    await page.mouse.wheel(120, 10);
    await nextFrame(page);
    const after = await viewOf(page);
    close(after.t1 - after.t0, view.t1 - view.t0, 1e-9, "the span kept");
    close(after.t0 - view.t0, 120 / box.width * (view.t1 - view.t0), 1e-9, "the shift");
    assert.deepEqual([after.f0, after.f1], [view.f0, view.f1]);
  }));

  for (const [moved, click] of [[5, true], [8, false]]) {
    test(`a press that moves ${moved} px is ${click ? "a click" : "a drag"}`, () => withPage(pages.mono, async (page, box) => {
      const view = await viewOf(page);
      await page.mouse.move(box.x + 300, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 300 + moved * 0.6, box.y + 100 + moved * 0.8);
      await page.mouse.up();
      await nextFrame(page);
      assert.equal(await page.locator("#peak").getAttribute("data-f") !== null, click, "the spectrum shown");
      assert.equal(JSON.stringify(await viewOf(page)) === JSON.stringify(view), click, "the view kept");
    }));
  }
});

describe("what the page says it holds", () => {
  test("an hour at 8 kHz: a column's time and merge, and times to that resolution", async () => {
    const wav = makeWav(work.path("hour.wav"), { rate: 8000, effects: ["synth", "3600", "sine", "440", "vol", "0.3"] });
    for (const [merge, word] of [["max", "loudest"], ["mean", "mean"]]) {
      const html = makePage(wav, work.path(`hour-${merge}.html`), ["--merge", merge]);
      await withPage(html, async (page, box) => {
        const data = await page.evaluate(() => window.wavspecTest.data);
        const per = data.spectra / data.data.columns;
        close(per, 0.75 * 8000 / 256, 1, "spectra per column");
        const facts = await page.locator("#facts").textContent();
        const said = facts.match(new RegExp(`a column every 0\\.75 s, the ${word} of (about )?(\\d+) spectra`));
        assert.ok(said, facts);
        assert.equal(+said[2], Math.round(per));
        const r = await hover(page, box.width / 2, box.height / 2);
        assert.match(r.text, /^0:\d\d:\d\d\.\d {3}/, "a tenth of a second, not milliseconds");
        await page.mouse.down();
        await page.mouse.up();
        await nextFrame(page);
        assert.match(await page.locator("#slice-title").textContent(),
                     new RegExp(`^Spectrum at 0:\\d\\d:\\d\\d\\.\\d, the ${word} of (about )?\\d+ spectra$`));
      });
    }
  });

  test("a short page says nothing of merged columns", () => withPage(pages.mono, async (page) => {
    assert.doesNotMatch(await page.locator("#facts").textContent(), /a column every/);
  }));

  test("the readout names the bin it reads, at that bin's frequency", async () => {
    // 120 rows for 512 bins: each pixel row shows four or five bins, of
    // which the tone's (bin 21) is the loudest.
    const f = 21 * 44100 / 1024;
    const html = makePage(makeWav(work.path("bins.wav"), { effects: ["synth", "2", "sine", String(f), "vol", "0.5"] }),
                          work.path("bins.html"), ["--height", "120"]);
    await withPage(html, async (page, box) => {
      const view = await viewOf(page);
      const y = Math.ceil(yOf(view, f, box.height)) - 0.5;
      const r = await hover(page, box.width / 2, y);
      assert.equal(r.f, f);
      assert.equal(await page.locator("#readout").getAttribute("data-bin"), "21");
      assert.match(r.text, /   904\.4 Hz \(bin 21\)   −6\.\d dBFS$/);
    });
  });
});

describe("before the levels are decoded", () => {
  test("a loading line shows, and input is let be", async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
    // The tiles wait to be decoded until the test lets them.
    await page.addInitScript(() => {
      const decode = window.createImageBitmap.bind(window);
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      window.releaseTiles = release;
      window.createImageBitmap = async (...args) => { await held; return decode(...args); };
    });
    await page.goto(pathToFileURL(pages.stereo).href);
    assert.ok(await page.locator("#loading").isVisible(), "the loading line shows");
    const home = await viewOf(page);
    const box = await plotBox(page);
    await page.mouse.move(box.x + 50, box.y + 50);
    await page.mouse.move(box.x + 100, box.y + 60);
    await page.mouse.wheel(0, -300);
    await page.mouse.click(box.x + 100, box.y + 60);
    await page.keyboard.press("+");
    await nextFrame(page);
    await page.evaluate(() => window.releaseTiles());
    await page.evaluate(() => window.wavspecTest.ready);
    assert.equal(await page.locator("#loading").count(), 0, "the loading line is gone");
    assert.deepEqual(await viewOf(page), home, "the early input changed nothing");
    assert.deepEqual(errors, []);
    const r = await hover(page, 100, 60);
    assert.ok(Number.isFinite(r.level), "the readout reads once drawn");
    await page.close();
  });
});
