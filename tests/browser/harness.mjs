// What the browser tests share: the programs, a headless Chromium, input
// files made with sox and pages made with wavspec-plot, and a page opener
// that records every request, console error, page error, dialog and
// Content-Security-Policy violation, so that each test can insist on none.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

export const WAVSPEC_PLOT = process.env.WAVSPEC_PLOT ?? "build/bin/wavspec-plot";
export const WAVSPEC = process.env.WAVSPEC ?? "build/bin/wavspec";
export const SOX = process.env.SOX ?? "sox";

// The browser: $WAVSPEC_CHROMIUM, /usr/bin/chromium, or the first of the
// usual names on PATH.
export function findChromium() {
  if (process.env.WAVSPEC_CHROMIUM) return existsSync(process.env.WAVSPEC_CHROMIUM) ? process.env.WAVSPEC_CHROMIUM : null;
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  for (const dir of (process.env.PATH ?? "").split(delimiter))
    for (const name of ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  return null;
}

// A folder of its own for a test file's inputs and pages.
export function workFolder() {
  const dir = mkdtempSync(join(tmpdir(), "wavspec-view-"));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// sox -n ... OUTPUT synth ...: `effects` are sox's words after the output;
// `sources` the channels synth makes when they are not the file's (to be
// mixed down with remix).
export function makeWav(path, { rate = 44100, channels = 1, sources = channels, effects }) {
  execFileSync(SOX, ["-r", String(rate), "-c", String(sources), "-n", "-r", String(rate), "-c", String(channels), "-b", "16",
                     path, ...effects], { stdio: "pipe" });
  return path;
}

export function makePage(input, page, options = [], operands = []) {
  execFileSync(WAVSPEC_PLOT, [...options, input, ...operands, page], { stdio: "pipe" });
  return page;
}

export function fileSize(path) { return statSync(path).size; }

// One browser for a test file, with a fresh profile that is removed after.
export async function launch({ deviceScaleFactor = 1, viewport = { width: 1440, height: 1100 } } = {}) {
  const executablePath = findChromium();
  assert.ok(executablePath, "no Chromium found");
  const profile = mkdtempSync(join(tmpdir(), "wavspec-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // Chromium's sandbox cannot start as root; playwright then passes --no-sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
    viewport,
    deviceScaleFactor,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a page file and waits for its first paint. The returned `problems`
// collects anything a page of ours must never do; checkClean asserts none.
export async function openPage(context, file) {
  const url = pathToFileURL(file).href;
  const problems = [];
  const allowed = (address) => address === url || address.startsWith("data:") || address.startsWith("blob:");
  const page = await context.newPage();
  await page.route("**/*", (route) => {
    if (allowed(route.request().url())) return route.continue();
    problems.push("request " + route.request().url());
    return route.abort();
  });
  page.on("request", (request) => { if (!allowed(request.url())) problems.push("request " + request.url()); });
  page.on("console", (message) => { if (message.type() === "error") problems.push("console error: " + message.text()); });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("dialog", (dialog) => {
    problems.push("dialog: " + dialog.message());
    dialog.dismiss().catch(() => {});
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  });
  const started = Date.now();
  await page.goto(url);
  await page.evaluate(() => window.wavspecTest.ready);
  const opened = Date.now() - started;
  const checkClean = async () => {
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual([...problems, ...violations.map((v) => "policy violation: " + v)], []);
  };
  return { page, problems, checkClean, opened };
}

// Waits until the page has drawn what the last events asked for.
export async function nextFrame(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

export async function plotBox(page, channel = 1) {
  return page.locator(`canvas.plot[data-channel="${channel}"]`).boundingBox();
}

// A plot's data-* range as numbers.
export async function viewOf(page, channel = 1) {
  const d = await page.locator(`canvas.plot[data-channel="${channel}"]`).evaluate((c) => ({ ...c.dataset }));
  return { t0: +d.t0, t1: +d.t1, f0: +d.f0, f1: +d.f1, scale: d.scale };
}

// Where a time and a frequency are in a plot of w x h for a view (the
// page's own mapping: time linear, frequency linear or logarithmic).
export function xOf(view, t, w) { return (t - view.t0) / (view.t1 - view.t0) * w; }
export function yOf(view, f, h) {
  const u = view.scale === "log" ? Math.log(f / view.f0) / Math.log(view.f1 / view.f0) : (f - view.f0) / (view.f1 - view.f0);
  return (1 - u) * h;
}
export function timeAt(view, x, w) { return view.t0 + x / w * (view.t1 - view.t0); }
export function frequencyAt(view, y, h) {
  const u = 1 - y / h;
  return view.scale === "log" ? view.f0 * Math.pow(view.f1 / view.f0, u) : view.f0 + u * (view.f1 - view.f0);
}

// Moves the pointer to (x, y) of a channel's plot and returns the readout.
export async function hover(page, x, y, channel = 1) {
  const box = await plotBox(page, channel);
  await page.mouse.move(box.x + x, box.y + y);
  await nextFrame(page);
  return readout(page);
}

export async function readout(page) {
  return page.locator("#readout").evaluate((r) => ({
    text: r.textContent, t: +r.dataset.t, f: +r.dataset.f, level: +r.dataset.level, channel: +r.dataset.channel,
  }));
}

// The colour of the device pixel under (x, y) of a channel's plot.
export async function pixelAt(page, x, y, channel = 1) {
  return page.locator(`canvas.plot[data-channel="${channel}"]`).evaluate((canvas, [x, y]) => {
    const r = canvas.getBoundingClientRect();
    const xd = Math.floor(x / r.width * canvas.width), yd = Math.floor(y / r.height * canvas.height);
    return Array.from(canvas.getContext("2d").getImageData(xd, yd, 1, 1).data.slice(0, 3));
  }, [x, y]);
}

// The audio element's clock and settings and the playhead, read together.
export async function clocks(page) {
  return page.evaluate(() => {
    const audio = document.getElementById("sound"), head = document.getElementById("playhead");
    return { current: audio.currentTime, paused: audio.paused, error: audio.error && audio.error.code,
             rate: audio.playbackRate, keepPitch: audio.preservesPitch, t: Number(head.dataset.t),
             playing: head.dataset.playing, start: window.wavspecTest.data.sound.start, ...audio.dataset };
  });
}

// Screenshots for a person to look at, when $WAVSPEC_SCREENSHOTS names a folder.
export async function screenshot(page, name) {
  const dir = process.env.WAVSPEC_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, name + ".png") });
}
