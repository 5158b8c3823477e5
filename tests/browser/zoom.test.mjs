// Zoom, pan and reset, and the axes' labels that follow them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  frequencyAt, hover, launch, makePage, makeWav, nextFrame, openPage, plotBox, screenshot, timeAt, viewOf, workFolder,
} from "./harness.mjs";

const work = workFolder();
let browser;
const pages = {};
before(async () => {
  browser = await launch();
  const wav = makeWav(work.path("tones.wav"), { sources: 2, effects: ["synth", "3", "sine", "1000", "sine", "5000", "remix", "1v0.4,2v0.2"] });
  pages.linear = makePage(wav, work.path("linear.html"));
  pages.log = makePage(wav, work.path("log.html"), ["--log", "--fmin", "50"]);
  pages.mel = makePage(wav, work.path("mel.html"), ["--frequency-scale", "mel"]);
});
after(async () => {
  await browser?.close();
  work.remove();
});

// Opens a page and runs body(page, box); no request, error or dialog allowed.
async function withPage(kind, body) {
  const { page, checkClean } = await openPage(browser.context, pages[kind]);
  try {
    await body(page, await plotBox(page));
    await checkClean();
  } finally {
    await page.close();
  }
}

// A drag on the first plot from (x0, y0) to (x1, y1), with the button and
// modifier given.
async function drag(page, box, [x0, y0], [x1, y1], { button = "left", modifier } = {}) {
  if (modifier) await page.keyboard.down(modifier);
  await page.mouse.move(box.x + x0, box.y + y0);
  await page.mouse.down({ button });
  await page.mouse.move(box.x + x1, box.y + y1, { steps: 5 });
  await page.mouse.up({ button });
  if (modifier) await page.keyboard.up(modifier);
  await nextFrame(page);
}

const close = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a}, not ${b}`);

describe("the wheel", () => {
  const cases = [
    { name: "zooms time about the pointer", kind: "linear" },
    { name: "with Shift zooms frequency about the pointer", kind: "linear", shift: true },
    { name: "with Shift zooms a log axis about the pointer, in log space", kind: "log", shift: true },
    { name: "zooms time on a log page, leaving frequency alone", kind: "log" },
    { name: "with Shift zooms a mel axis about the pointer, in mels", kind: "mel", shift: true },
  ];
  for (const c of cases) {
    test(c.name, () => withPage(c.kind, async (page, box) => {
      const [x, y] = [300, 150];
      const before = await viewOf(page);
      await hover(page, x, y);
      if (c.shift) await page.keyboard.down("Shift");
      await page.mouse.wheel(0, -300);
      if (c.shift) await page.keyboard.up("Shift");
      await nextFrame(page);
      const after = await viewOf(page);
      assert.equal(after.scale, c.kind);
      if (c.shift) {
        assert.deepEqual([after.t0, after.t1], [before.t0, before.t1]);
        const narrower = c.kind === "log" ? after.f1 / after.f0 < before.f1 / before.f0 : after.f1 - after.f0 < before.f1 - before.f0;
        assert.ok(narrower, `frequency ${after.f0} ... ${after.f1}`);
        close(frequencyAt(after, y, box.height), frequencyAt(before, y, box.height), 1e-6, "the frequency under the pointer");
      } else {
        assert.deepEqual([after.f0, after.f1], [before.f0, before.f1]);
        assert.ok(after.t1 - after.t0 < 0.8 * (before.t1 - before.t0), `time ${after.t0} ... ${after.t1}`);
        close(timeAt(after, x, box.width), timeAt(before, x, box.width), 1e-9, "the time under the pointer");
        close((await hover(page, x, y)).t, timeAt(before, x, box.width), 1e-9, "the readout's time");
      }
    }));
  }

  test("zooming out stops at the whole input", () => withPage("linear", async (page, box) => {
    await hover(page, 900, 100);
    await page.mouse.wheel(0, -500);
    await nextFrame(page);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 600);
    await nextFrame(page);
    const view = await viewOf(page);
    assert.deepEqual([view.t0, view.t1], [0, 3]);
    assert.equal((await plotBox(page)).width, box.width);
  }));
});

describe("a dragged box", () => {
  for (const kind of ["linear", "log"]) {
    test(`becomes the view, and a box inside it zooms further (${kind})`, () => withPage(kind, async (page, box) => {
      const pixel = (v) => ({ t: (v.t1 - v.t0) / box.width, f: v.scale === "log" ? v.f1 / v.f0 : (v.f1 - v.f0) / box.height });
      for (const [from, to] of [[[240, 100], [720, 340]], [[900, 300], [300, 60]]]) {
        const before = await viewOf(page);
        await drag(page, box, from, to);
        const after = await viewOf(page);
        const p = pixel(before);
        close(after.t0, timeAt(before, Math.min(from[0], to[0]), box.width), p.t, "t0");
        close(after.t1, timeAt(before, Math.max(from[0], to[0]), box.width), p.t, "t1");
        const fTolerance = (f) => (kind === "log" ? f * (Math.pow(p.f, 1 / box.height) - 1) : p.f);
        const f0 = frequencyAt(before, Math.max(from[1], to[1]), box.height);
        const f1 = frequencyAt(before, Math.min(from[1], to[1]), box.height);
        close(after.f0, f0, fTolerance(f0), "f0");
        close(after.f1, f1, fTolerance(f1), "f1");
      }
      if (kind === "linear") await screenshot(page, "zoomed");
    }));
  }

  test("a flat box zooms time alone", () => withPage("linear", async (page, box) => {
    const before = await viewOf(page);
    await drag(page, box, [300, 200], [600, 202]);
    const after = await viewOf(page);
    assert.deepEqual([after.f0, after.f1], [before.f0, before.f1]);
    close(after.t0, timeAt(before, 300, box.width), 3 / box.width, "t0");
    close(after.t1, timeAt(before, 600, box.width), 3 / box.width, "t1");
  }));
});

describe("panning", () => {
  // Zoomed in first, so that there is room to move either way.
  async function zoomIn(page, box) {
    await drag(page, box, [300, 120], [900, 360]);
    return viewOf(page);
  }
  const drags = [
    { name: "Alt and drag", modifier: "Alt" },
    { name: "Ctrl and drag", modifier: "Control" },
    { name: "the middle button", button: "middle" },
  ];
  for (const d of drags) {
    test(`${d.name} moves the content with the pointer`, () => withPage("linear", async (page, box) => {
      const before = await zoomIn(page, box);
      await drag(page, box, [600, 200], [500, 240], d);
      const after = await viewOf(page);
      const dt = 100 / box.width * (before.t1 - before.t0), df = 40 / box.height * (before.f1 - before.f0);
      close(after.t0, before.t0 + dt, 1e-9, "t0");
      close(after.t1, before.t1 + dt, 1e-9, "t1");
      close(after.f0, before.f0 + df, 1e-6, "f0");
      close(after.f1, before.f1 + df, 1e-6, "f1");
      assert.equal(await page.locator("#peak").textContent(), "", "a pan is not a click");
    }));
  }

  test("the arrow keys move the view by a tenth", () => withPage("linear", async (page, box) => {
    const before = await zoomIn(page, box);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowUp");
    await nextFrame(page);
    const after = await viewOf(page);
    close(after.t0, before.t0 + 0.1 * (before.t1 - before.t0), 1e-9, "t0");
    close(after.f0, before.f0 + 0.1 * (before.f1 - before.f0), 1e-6, "f0");
    // Not past the end of the input.
    for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowRight");
    await nextFrame(page);
    const end = await viewOf(page);
    close(end.t1, 3, 1e-9, "t1 at the end");
    close(end.t1 - end.t0, before.t1 - before.t0, 1e-9, "the width kept");
  }));
});

describe("reset", () => {
  const ways = [
    { name: "a double-click", act: (page, box) => page.mouse.dblclick(box.x + 400, box.y + 200) },
    { name: "the 0 key", act: (page) => page.keyboard.press("0") },
    { name: "the Reset button", act: (page) => page.click("#reset") },
  ];
  for (const way of ways) {
    for (const kind of ["linear", "log"]) {
      test(`${way.name} brings back the first view (${kind})`, () => withPage(kind, async (page, box) => {
        const home = await viewOf(page);
        await drag(page, box, [200, 100], [500, 300]);
        await hover(page, 300, 150);
        await page.keyboard.down("Shift");
        await page.mouse.wheel(0, -200);
        await page.keyboard.up("Shift");
        await nextFrame(page);
        assert.notDeepEqual(await viewOf(page), home);
        await way.act(page, box);
        await nextFrame(page);
        assert.deepEqual(await viewOf(page), home);
      }));
    }
  }
});

describe("the axes' labels", () => {
  // The page's own tick functions on views of the 3-second page.
  const cases = [
    { name: "linear, whole range: kHz", axis: "frequency", view: { f0: 0, f1: 22050, log: false }, pixels: 480,
      title: "Frequency (kHz)", labels: ["0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22"] },
    { name: "linear, zoomed below 2 kHz: Hz", axis: "frequency", view: { f0: 120, f1: 980, log: false }, pixels: 480,
      title: "Frequency (Hz)", labels: ["150", "200", "250", "300", "350", "400", "450", "500", "550", "600", "650", "700", "750", "800", "850", "900", "950"] },
    { name: "linear, zoomed into kHz: decimals", axis: "frequency", view: { f0: 4000, f1: 4600, log: false }, pixels: 480,
      title: "Frequency (kHz)", labels: ["4.00", "4.05", "4.10", "4.15", "4.20", "4.25", "4.30", "4.35", "4.40", "4.45", "4.50", "4.55", "4.60"] },
    { name: "log: 1, 2 and 5 of each decade", axis: "frequency", view: { f0: 50, f1: 22050, log: true }, pixels: 480,
      title: "Frequency (Hz, log scale)", labels: ["50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"] },
    { name: "log, crowded: powers of ten", axis: "frequency", view: { f0: 20, f1: 22050, log: true }, pixels: 120,
      title: "Frequency (Hz, log scale)", labels: ["100", "1k", "10k"] },
    { name: "log, narrower than 1-2-5: round steps", axis: "frequency", view: { f0: 1100, f1: 1900, log: true }, pixels: 480,
      title: "Frequency (Hz, log scale)", labels: ["1.1k", "1.15k", "1.2k", "1.25k", "1.3k", "1.35k", "1.4k", "1.45k", "1.5k", "1.55k", "1.6k", "1.65k", "1.7k", "1.75k", "1.8k", "1.85k", "1.9k"] },
    { name: "seconds", axis: "time", view: { t0: 0, t1: 3 }, pixels: 1200, spacing: 80,
      title: "Time (s)", labels: ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "1.4", "1.6", "1.8", "2.0", "2.2", "2.4", "2.6", "2.8", "3.0"] },
    { name: "seconds, zoomed to milliseconds", axis: "time", view: { t0: 1.2, t1: 1.25 }, pixels: 1200, spacing: 80,
      title: "Time (s)", labels: ["1.200", "1.205", "1.210", "1.215", "1.220", "1.225", "1.230", "1.235", "1.240", "1.245", "1.250"] },
  ];
  test("of an hour's input read h:mm:ss, and so does the readout", async () => {
    const wav = makeWav(work.path("hour.wav"), { rate: 800, effects: ["synth", "3700", "sine", "100", "vol", "0.5"] });
    const { page, checkClean } = await openPage(browser.context, makePage(wav, work.path("hour.html"), ["--points", "64"]));
    const axis = await page.evaluate(() => window.wavspecTest.timeTicks(window.wavspecTest.state.view, 1200, 80));
    assert.equal(axis.title, "Time (h:mm:ss)");
    assert.deepEqual(axis.ticks.map((t) => t.label),
      ["0:00:00", "0:05:00", "0:10:00", "0:15:00", "0:20:00", "0:25:00", "0:30:00", "0:35:00", "0:40:00", "0:45:00", "0:50:00", "0:55:00", "1:00:00"]);
    const box = await plotBox(page);
    const r = await hover(page, box.width / 2, box.height / 2);
    // To the tenth of a second that a column (0.77 s) holds.
    assert.match(r.text, /^0:30:50\.0 {3}/);
    await checkClean();
    await page.close();
  });

  test("are round values in the axis's unit", () => withPage("linear", async (page) => {
    for (const c of cases) {
      const axis = await page.evaluate(({ axis, view, pixels, spacing }) => (axis === "time"
        ? window.wavspecTest.timeTicks(view, pixels, spacing)
        : window.wavspecTest.frequencyTicks(view, pixels, 26)), c);
      assert.equal(axis.title, c.title, c.name);
      assert.deepEqual(axis.ticks.filter((t) => !t.minor).map((t) => t.label), c.labels, c.name);
    }
  }));
});
