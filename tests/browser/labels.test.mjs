// Labels on the page: the label files read (a label track, a selection
// table, TextGrids in both text formats and three encodings) written back
// by the page's writers byte for byte; their tiers as rows over the plots
// and the labels under the pointer named; a selection made a label, labels
// moved, resized, renamed and deleted, and what the writers make of that,
// read again by the program; the download through a blob: URL.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { WAVSPEC_PLOT, launch, makePage, makeWav, nextFrame, openPage, plotBox, screenshot, viewOf, workFolder, xOf, yOf } from "./harness.mjs";

const work = workFolder();
const FIXTURES = join(import.meta.dirname, "..", "fixtures", "labels");
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  work.remove();
});

// The fixtures as written by hand, and the same TextGrid in UTF-16 both
// ways and with CRLF line ends, the table with CRLF, the track with a byte
// order mark; then files in no writer's layout (ODD: blank lines, a label
// without a text field, trailing blank lines, no final line end, a
// TextGrid of odd spacing and order, one in UTF-16, one with its tiers
// <absent>), each written back as read while not edited.
function labelFiles() {
  const grid = readFileSync(join(FIXTURES, "words.TextGrid"), "utf8");
  const utf16 = (text, big) => {
    const le = Buffer.from("\ufeff" + text, "utf16le");
    return big ? Buffer.from(le.map((_, i) => le[i ^ 1])) : le;
  };
  const made = [
    ["words-le.TextGrid", utf16(grid, false)],
    ["words-be.TextGrid", utf16(grid, true)],
    ["words-bom.TextGrid", Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(grid.replace(/\n/g, "\r\n"))])],
    ["table-crlf.txt", Buffer.from(readFileSync(join(FIXTURES, "table.txt"), "utf8").replace(/\n/g, "\r\n"))],
    ["track-bom.txt", Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), readFileSync(join(FIXTURES, "track.txt"))])],
  ];
  made.push(["odd-le.TextGrid", utf16(readFileSync(join(FIXTURES, "odd.TextGrid"), "utf8").replace(/\n/g, "\r\n"), false)]);
  for (const [name, bytes] of made) writeFileSync(work.path(name), bytes);
  return [...["track.txt", "table.txt", "words.TextGrid", "short.TextGrid"].map((n) => join(FIXTURES, n)),
          ...made.map(([name]) => work.path(name)), ...ODD.map((n) => join(FIXTURES, n))];
}
const ODD = ["odd-track.txt", "odd-table.txt", "table-nofinal.txt", "odd.TextGrid", "absent.TextGrid"];

const written = (page, file, format) =>
  page.evaluate(([file, format]) => Array.from(window.wavspecTest.labels.write(file, format).bytes), [file, format]);
const text = (bytes) => Buffer.from(bytes).toString("utf8");

// The labels of a file as the program reads them: its --measure rows.
function measured(wav, bytes, name) {
  const path = work.path(name);
  writeFileSync(path, Buffer.from(bytes));
  const out = execFileSync(WAVSPEC_PLOT, ["--labels", path, "--measure", "-", wav], { encoding: "utf8" });
  return out.trim().split("\n").slice(1).map((row) => row.split("\t"));
}

// A file of the set saved by the page's own button ("" as read, or a
// format): the blob's bytes and the link's name.
const downloaded = (page, file, as) =>
  page.evaluate(async ([file, as]) => {
    const made = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { made.push(blob); return create.call(URL, blob); };
    const clicked = [];
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () { clicked.push([this.href, this.download]); };
    document.getElementById("label-file").value = String(file);
    document.getElementById("label-format").value = as;
    document.getElementById("label-download").click();
    URL.createObjectURL = create;
    HTMLAnchorElement.prototype.click = click;
    return { href: clicked[0][0], name: clicked[0][1], bytes: Array.from(new Uint8Array(await made[0].arrayBuffer())) };
  }, [file, as]);

// A label's element by its text (in a tier's row: "file:tier").
const labelBox = (page, text, tier) =>
  page.evaluate(([text, tier]) => {
    const el = [...document.querySelectorAll(tier ? `#tiers .tier[data-tier="${tier}"] .label` : "#tiers .label")]
      .find((e) => e.dataset.text === text);
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, t0: +el.dataset.t0, t1: +el.dataset.t1 };
  }, [text, tier]);

describe("labels", () => {
  let page, checkClean, files, wav;
  before(async () => {
    wav = makeWav(work.path("calls.wav"), { rate: 16000, effects: ["synth", "3", "sine", "1000:3000", "gain", "-6"] });
    files = labelFiles();
    ({ page, checkClean } = await openPage(browser.context,
      makePage(wav, work.path("labels.html"), files.flatMap((f) => ["--labels", f]))));
  });

  test("each file read is written back byte for byte", async () => {
    for (const [i, path] of files.entries())
      assert.deepEqual(Buffer.from(await written(page, i)), readFileSync(path), path);
    await checkClean();
  });

  test("a row for each tier, and the labels under the pointer named", async () => {
    const rows = await page.locator("#tiers .tier").evaluateAll((all) => all.map((r) => r.firstChild.textContent));
    assert.deepEqual(rows.slice(0, 5), ["track.txt", "table.txt", "words", "events", "syllables"]);
    // The overlapping labels of the track in lanes of their own: no two overlap.
    const boxes = await page.locator('#tiers .tier[data-tier="0:0"] .label').evaluateAll((all) =>
      all.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.right, r.top]));
    for (const a of boxes) for (const b of boxes)
      if (a !== b && a[2] === b[2]) assert.ok(a[1] <= b[0] + 1 || b[1] <= a[0] + 1, "labels overlap in a lane");
    const view = await viewOf(page), box = await plotBox(page);
    await page.mouse.move(box.x + xOf(view, 0.5, box.width), box.y + yOf(view, 1500, box.height));
    await nextFrame(page);
    const named = await page.locator("#label-readout").textContent();
    for (const part of ["track.txt: first call", "table.txt: trill", "words: مرحبا"]) assert.ok(named.includes(part), named);
    assert.ok(!named.includes("sweep"), named);
    await screenshot(page, "labels");
    // Zoomed in, the labels follow the view.
    await page.keyboard.press("+");
    await nextFrame(page);
    const zoomed = await viewOf(page), sweep = await labelBox(page, "sweep");
    assert.ok(zoomed.t1 - zoomed.t0 < view.t1 - view.t0);
    assert.ok(Math.abs(sweep.x - box.x - xOf(zoomed, 1.5, box.width)) < 1.5, JSON.stringify([sweep, zoomed]));
    await page.keyboard.press("0");
    await nextFrame(page);
  });

  test("a selection becomes a label, and labels are moved, resized, renamed and deleted", async () => {
    const view = await viewOf(page), box = await plotBox(page);
    // Shift and a drag select 2.3 ... 2.7 s; Enter makes it a label of the
    // first tier, whose text is typed in place.
    await page.keyboard.down("Shift");
    await page.mouse.move(box.x + xOf(view, 2.3, box.width), box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + xOf(view, 2.5, box.width), box.y + 110, { steps: 3 });
    await page.mouse.move(box.x + xOf(view, 2.7, box.width), box.y + 120, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await page.keyboard.press("Enter");
    await page.evaluate(() => { document.querySelector("input.label-text").value = "new one"; });
    await page.keyboard.press("Enter");
    await nextFrame(page);
    let lines = text(await written(page, 0)).split("\n");
    const added = lines.find((l) => l.endsWith("\tnew one")).split("\t");
    assert.ok(Math.abs(added[0] - 2.3) < 0.02 && Math.abs(added[1] - 2.7) < 0.02, added.join(" "));
    assert.match(added[0], /^\d+\.\d{6}$/);

    // "first call" dragged 40 pixels right: both ends move by as much,
    // its frequency line stays; the lines of other labels are as read.
    const before = await labelBox(page, "first call");
    const drag = async (x0, x1, y) => {
      await page.mouse.move(x0, y);
      await page.mouse.down();
      await page.mouse.move((x0 + x1) / 2, y, { steps: 3 });
      await page.mouse.move(x1, y, { steps: 3 });
      await page.mouse.up();
      await nextFrame(page);
    };
    await drag(before.x + before.width / 2, before.x + before.width / 2 + 40, before.y + before.height / 2);
    const moved = await labelBox(page, "first call");
    const dt = 40 * (view.t1 - view.t0) / box.width;
    assert.ok(Math.abs(moved.t0 - before.t0 - dt) < 0.01 && Math.abs(moved.t1 - moved.t0 - (before.t1 - before.t0)) < 1e-9);
    lines = text(await written(page, 0)).split("\n");
    assert.deepEqual(lines.slice(1, 3), ["\\\t800.000000\t2200.000000", "1.000000\t1.600000\tsecond, a span of time only"]);

    // The right edge of "sweep" dragged: only its end moves; renamed by a
    // double-click; the table keeps its other columns and its waveform row.
    const sweep = await labelBox(page, "sweep");
    await drag(sweep.x + sweep.width - 2, sweep.x + sweep.width + 30, sweep.y + sweep.height / 2);
    const resized = await labelBox(page, "sweep");
    assert.equal(resized.t0, sweep.t0);
    assert.ok(resized.t1 > sweep.t1 + 0.05);
    await page.mouse.dblclick(resized.x + 20, resized.y + resized.height / 2);
    await page.evaluate(() => { document.querySelector("input.label-text").value = "swoop"; });
    await page.keyboard.press("Enter");
    const table = text(await written(page, 1)).split("\n");
    assert.equal(table.length, 5);
    assert.deepEqual(table.slice(0, 3), readFileSync(files[1], "utf8").split("\n").slice(0, 3));
    const row = table[3].split("\t");
    assert.deepEqual([row[0], row[1], row[2], row[3], row[5], row[6], row[7], row[8]],
                     ["2", "Spectrogram 1", "1", "1.500000", "1800.000000", "3200.000000", "swoop", ""]);

    // "a point" chosen by a click and deleted.
    const point = await labelBox(page, "a point");
    await page.mouse.click(point.x + 1, point.y + point.height / 2);
    await page.keyboard.press("Delete");
    assert.ok(!text(await written(page, 0)).includes("a point"));

    // The program reads what the page wrote: the track, and the TextGrid
    // with an interval moved (the gaps around it filled again).
    const rows = measured(wav, await written(page, 0), "edited.txt");
    assert.deepEqual(rows.map((r) => r[12]), ["first call", "second, a span of time only",
                                              "overlapping, with a rather long text that cannot fit in its box", "new one"]);
    const hello = await labelBox(page, "مرحبا");
    await drag(hello.x + hello.width / 2, hello.x + hello.width / 2 - 30, hello.y + hello.height / 2);
    const grid = await written(page, 2);
    const intervals = measured(wav, grid, "edited.TextGrid");
    assert.deepEqual(intervals.map((r) => r[12]), ["مرحبا", '你好 "quoted" नमस्ते', "click", "bell"]);
    assert.ok(Number(intervals[0][0]) < 0.4 - 0.05, intervals[0][0]);
    for (const format of ["audacity", "raven", "textgrid"])
      assert.equal(measured(wav, await written(page, 2, format), "as-" + format + (format === "textgrid" ? ".TextGrid" : ".txt")).length, 4, format);
    await screenshot(page, "labels-edited");
    await checkClean();
  });

  test("the download is the writer's bytes, through a blob: URL", async () => {
    // Every file not edited, downloaded as read and in its own format.
    for (const [i, path] of files.entries())
      if (i !== 0 && i !== 1 && i !== 2)
        for (const as of ["", await page.evaluate((i) => window.wavspecTest.labels.files[i].format, i)]) {
          const saved = await downloaded(page, i, as);
          assert.match(saved.href, /^blob:/);
          assert.equal(saved.name, basename(path), path);
          assert.deepEqual(Buffer.from(saved.bytes), readFileSync(path), path + " as " + (as || "read"));
        }
    await checkClean();
  });

  test("an edited file is written in the normalised layout", async () => {
    // The odd track with its first label renamed: blank lines gone, the
    // label without a text field given one, the renamed label's numbers
    // (its band's too) with six decimals, the others as written; the odd TextGrid with a
    // point deleted: the long format's own layout.
    const track = files.indexOf(join(FIXTURES, "odd-track.txt")), grid = files.indexOf(join(FIXTURES, "odd.TextGrid"));
    const first = await labelBox(page, "first");
    await page.mouse.dblclick(first.x + first.width / 2, first.y + first.height / 2);
    await page.evaluate(() => { document.querySelector("input.label-text").value = "renamed"; });
    await page.keyboard.press("Enter");
    assert.equal(text((await downloaded(page, track, "")).bytes),
                 "0.100000\t0.400000\trenamed\n\\\t500.000000\t1500.000000\n0.9\t0.9\t\n1.2\t1.6\t\n2.0\t2.5\ttext\twith a tab\n");
    const tick = await labelBox(page, "tick", grid + ":1");
    await page.mouse.click(tick.x + 1, tick.y + tick.height / 2);
    await page.keyboard.press("Delete");
    const lines = text((await downloaded(page, grid, "")).bytes).split("\n");
    assert.deepEqual(lines.slice(3, 9), ["xmin = 0 ", "xmax = 3.0 ", "tiers? <exists> ", "size = 2 ", "item []: ", "    item [1]:"]);
    assert.deepEqual(lines.slice(-6), ['        class = "TextTier" ', '        name = "ticks" ', "        xmin = 0 ",
                                       "        xmax = 3.0 ", "        points: size = 0 ", ""]);
    // The files not edited are still their bytes, the table's also after a
    // label begun in its tier and dropped with Esc.
    const table = files.indexOf(join(FIXTURES, "odd-table.txt"));
    const view = await viewOf(page), box = await plotBox(page);
    const row = await page.evaluate((key) => {
      const r = document.querySelector(`#tiers .tier[data-tier="${key}"]`).getBoundingClientRect();
      return { y: r.y + r.height / 2 };
    }, table + ":0");
    await page.mouse.click(box.x + xOf(view, 2.5, box.width), row.y);
    await page.keyboard.down("Shift");
    await page.mouse.move(box.x + xOf(view, 2.2, box.width), box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + xOf(view, 2.5, box.width), box.y + 110, { steps: 3 });
    await page.mouse.move(box.x + xOf(view, 2.8, box.width), box.y + 120, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(`#tiers .tier[data-tier="${table}:0"] input.label-text`).count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("input.label-text").count(), 0);
    assert.deepEqual(Buffer.from((await downloaded(page, table, "")).bytes), readFileSync(files[table]));
    await checkClean();
  });
});

describe("labels on a page that read none", () => {
  test("the first label made starts a label track of its own", async () => {
    const wav = makeWav(work.path("plain.wav"), { rate: 16000, effects: ["synth", "2", "sine", "700"] });
    const { page, checkClean } = await openPage(browser.context, makePage(wav, work.path("plain.html")));
    assert.equal(await page.locator(".label-bar").isVisible(), false);
    // Enter without a selection makes nothing.
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("input.label-text").count(), 0);
    const view = await viewOf(page), box = await plotBox(page);
    await page.keyboard.down("Shift");
    await page.keyboard.down("Alt");
    await page.mouse.move(box.x + xOf(view, 0.5, box.width), box.y + yOf(view, 1000, box.height));
    await page.mouse.down();
    await page.mouse.move(box.x + xOf(view, 0.8, box.width), box.y + yOf(view, 600, box.height), { steps: 3 });
    await page.mouse.move(box.x + xOf(view, 1, box.width), box.y + yOf(view, 400, box.height), { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up("Alt");
    await page.keyboard.up("Shift");
    await page.keyboard.press("Enter");
    await page.evaluate(() => { document.querySelector("input.label-text").value = "ا tone"; });
    await page.keyboard.press("Enter");
    const lines = text(await written(page, 0)).split("\n");
    assert.equal(lines.length, 3);
    const [t0, t1, name] = lines[0].split("\t"), [slash, f0, f1] = lines[1].split("\t");
    assert.equal(name, "ا tone");
    assert.equal(slash, "\\");
    assert.ok(Math.abs(t0 - 0.5) < 0.02 && Math.abs(t1 - 1) < 0.02 && Math.abs(f0 - 400) < 30 && Math.abs(f1 - 1000) < 30, lines.join("|"));
    assert.equal(await page.locator(".label-bar").isVisible(), true);
    assert.equal(await page.locator("#tiers .label").count(), 1);
    await checkClean();
  });
});
