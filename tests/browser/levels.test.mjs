// The level controls and colour maps, and what the page must never do:
// reach outside itself, or take text from the input for markup.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hover, launch, makePage, makeWav, nextFrame, openPage, plotBox, pixelAt, screenshot, viewOf, workFolder, yOf } from "./harness.mjs";

const work = workFolder();
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  work.remove();
});

describe("the level controls", () => {
  test("re-colour the plot at once, as the colour scale says", async () => {
    const wav = makeWav(work.path("tone.wav"), { effects: ["synth", "2", "sine", "2000", "vol", "0.5"] });
    const html = makePage(wav, work.path("tone.html"), ["--colormap", "gray"]);
    const { page, checkClean } = await openPage(browser.context, html);
    const data = await page.evaluate(() => window.wavspecTest.data);
    const palettes = Object.fromEntries(Object.entries(data.colormaps).map(([name, b64]) => [name, Buffer.from(b64, "base64")]));
    const box = await plotBox(page);
    const view = await viewOf(page);
    // A pixel on the tone and one in the quiet between tones, with their levels.
    const points = [[600, Math.ceil(yOf(view, 2000, box.height)) - 0.5], [600, 100]];
    const levels = [];
    for (const [x, y] of points) levels.push((await hover(page, x, y)).level);
    assert.ok(Math.abs(levels[0] + 6) < 2 && levels[1] < -100, `levels ${levels}`);
    await page.mouse.move(0, 0);
    await page.evaluate(() => { window.notReloaded = true; });
    const settings = [
      { top: 0, range: 120, colormap: "gray" },
      { top: -20, range: 20, colormap: "gray" },   // the tone above the top: white
      { top: 10, range: 40, colormap: "gray" },
      { top: -90, range: 30, colormap: "gray" },  // the quiet pixel within range, the tone above
      { top: -3.5, range: 7, colormap: "ink" },
      { top: 0, range: 120, colormap: "viridis" },
      { top: -60, range: 200, colormap: "magma" },
    ];
    for (const s of settings) {
      await page.fill("#top", String(s.top));
      await page.fill("#range", String(s.range));
      await page.selectOption("#colormap", s.colormap);
      await nextFrame(page);
      for (let i = 0; i < points.length; i++) {
        const index = Math.round(Math.min(1, Math.max(0, (levels[i] - s.top + s.range) / s.range)) * 255);
        const p = palettes[s.colormap];
        const want = [p[3 * index], p[3 * index + 1], p[3 * index + 2]];
        assert.deepEqual(await pixelAt(page, ...points[i]), want, `${JSON.stringify(s)}, level ${levels[i]}, index ${index}`);
      }
    }
    assert.equal(await page.evaluate(() => window.notReloaded), true);
    // A value that is no level leaves the one in use.
    await page.fill("#range", "0");
    await page.fill("#top", "");
    await nextFrame(page);
    assert.deepEqual(await page.evaluate(() => [window.wavspecTest.state.top, window.wavspecTest.state.range]), [-60, 200]);
    await checkClean();
    await page.close();
  });
});

describe("safety", () => {
  test("no request leaves the page, whatever is done on it (and the guard would see one)", async () => {
    const wav = makeWav(work.path("busy.wav"), { channels: 2, effects: ["synth", "2", "sine", "300", "sine", "3000"] });
    const html = makePage(wav, work.path("busy.html"), ["--log"]);
    const { page, problems, checkClean } = await openPage(browser.context, html);
    const box = await plotBox(page, 2);
    await hover(page, 100, 100, 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.wheel(0, -300);
    await page.mouse.move(box.x + 100, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + 400, box.y + 250, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.press("ArrowLeft");
    await page.fill("#top", "-10");
    await page.press("#top", "Enter");
    await page.selectOption("#colormap", "ink");
    await page.keyboard.press("0");
    await nextFrame(page);
    assert.equal(await page.locator("img, iframe, object, embed, link[rel=stylesheet], script[src]").count(), 0);
    await checkClean();
    // A page that did reach out would be caught: its policy refuses and reports it.
    await page.evaluate(async () => {
      new Image().src = "http://127.0.0.1:9/x.png";
      await fetch("http://127.0.0.1:9/").catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 100));
    });
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(violations.length + problems.length >= 2, `nothing seen: ${violations} ${problems}`);
    await page.close();
  });

  const texts = [
    { name: "a file name with markup", file: "x<img src=x onerror=alert(1)>.wav" },
    { name: "a title with markup", file: "plain.wav", title: `<script>alert("t")</script> & <b>bold</b> 'q'` },
  ];
  for (const c of texts) {
    test(`${c.name} is shown as text`, async () => {
      const wav = makeWav(work.path(c.file), { effects: ["synth", "1", "sine", "1000"] });
      const html = makePage(wav, work.path(c.name.replace(/\W+/g, "-") + ".html"), c.title ? ["--title", c.title] : []);
      const { page, checkClean } = await openPage(browser.context, html);
      const shown = c.title ?? c.file;
      const heading = await page.locator("h1").textContent();
      assert.ok(c.title ? heading === c.title : heading.startsWith(c.file + " "), heading);
      assert.ok((await page.title()).includes(shown), await page.title());
      if (c.title) assert.ok((await page.locator("#facts").textContent()).startsWith(c.file), "the file is named beside a title");
      assert.equal(await page.locator("img, main script, h1 *, #facts *").count(), 0, "no element made of the text");
      await hover(page, 100, 100);
      await checkClean();
      await page.close();
    });
  }
});

describe("the look", () => {
  test("a page read at a glance (screenshots when asked for)", async () => {
    const wav = makeWav(work.path("look.wav"), {
      sources: 3,
      effects: ["synth", "4", "sine", "440", "sine", "2000-6000", "pinknoise", "remix", "1v0.3,2v0.2,3v0.02"],
    });
    const html = makePage(wav, work.path("look.html"));
    const { page, checkClean } = await openPage(browser.context, html);
    const box = await plotBox(page);
    await page.mouse.move(box.x + 700, box.y + 300);
    await page.mouse.down();
    await page.mouse.up();
    await hover(page, 420, 180);
    await screenshot(page, "hover-click");
    // The readout and the peak name what is under the pointer and clicked.
    assert.match(await page.locator("#readout").textContent(), /^\d\.\d{3} s {3}\d+\.\d Hz \(bin \d+\) {3}−?\d+\.\d dBFS$/);
    assert.match(await page.locator("#peak").textContent(), /^Peak \d+\.\d Hz \(bin \d+\.\d\d\), −\d+\.\d dBFS$/);
    await checkClean();
    await page.close();
  });
});
