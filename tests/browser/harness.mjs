// What the browser tests share: the programs, a headless browser (Chromium
// through playwright-core, or Firefox through puppeteer-core over WebDriver
// BiDi, as $WAVSPEC_BROWSER says), input files made with sox and pages made
// with wavspec-plot, and a page opener that records every request, console
// error, page error, dialog and Content-Security-Policy violation, so that
// each test can insist on none. A test sees one small page API either way:
// playwright's names, which the Firefox page below provides over puppeteer.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

export const WAVSPEC_PLOT = process.env.WAVSPEC_PLOT ?? "build/bin/wavspec-plot";
export const WAVSPEC = process.env.WAVSPEC ?? "build/bin/wavspec";
export const SOX = process.env.SOX ?? "sox";

// The browser the tests run in: "chromium" (the default) or "firefox".
export const BROWSER = process.env.WAVSPEC_BROWSER ?? "chromium";

// The first of `names` on PATH.
function onPath(names) {
  for (const dir of (process.env.PATH ?? "").split(delimiter))
    for (const name of names)
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  return null;
}

// Chromium: $WAVSPEC_CHROMIUM, /usr/bin/chromium, or the first of the usual
// names on PATH.
export function findChromium() {
  if (process.env.WAVSPEC_CHROMIUM) return existsSync(process.env.WAVSPEC_CHROMIUM) ? process.env.WAVSPEC_CHROMIUM : null;
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  return onPath(["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"]);
}

// Firefox: $WAVSPEC_FIREFOX, /usr/bin/firefox-esr, or firefox-esr or
// firefox on PATH.
export function findFirefox() {
  if (process.env.WAVSPEC_FIREFOX) return existsSync(process.env.WAVSPEC_FIREFOX) ? process.env.WAVSPEC_FIREFOX : null;
  if (existsSync("/usr/bin/firefox-esr")) return "/usr/bin/firefox-esr";
  return onPath(["firefox-esr", "firefox"]);
}

// What each browser needs: its finder, the package that drives it, and how
// to say what to install when it is missing.
export const BROWSERS = {
  chromium: { find: findChromium, driver: "playwright-core", missing: "no Chromium (Debian: chromium; or set WAVSPEC_CHROMIUM)" },
  firefox: { find: findFirefox, driver: "puppeteer-core", missing: "no Firefox (Debian: firefox-esr; or set WAVSPEC_FIREFOX)" },
};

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
// Its `context.newPage()` gives a page with the API the tests use.
// hasTouch: touch events as a touch screen gives them (see touch below).
export async function launch({ deviceScaleFactor = 1, viewport = { width: 1440, height: 1100 }, hasTouch = false } = {}) {
  const kind = BROWSERS[BROWSER];
  assert.ok(kind, `WAVSPEC_BROWSER is ${BROWSER}, not chromium or firefox`);
  const executablePath = kind.find();
  assert.ok(executablePath, kind.missing);
  const profile = mkdtempSync(join(tmpdir(), `wavspec-${BROWSER}-`));
  const context = BROWSER === "firefox"
    ? await launchFirefox(executablePath, profile, { ...viewport, deviceScaleFactor, hasTouch })
    : await launchChromium(executablePath, profile, viewport, deviceScaleFactor, hasTouch);
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function launchChromium(executablePath, profile, viewport, deviceScaleFactor, hasTouch) {
  const { chromium } = await import("playwright-core");
  return chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // Chromium's sandbox cannot start as root; playwright then passes --no-sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
    viewport,
    deviceScaleFactor,
    hasTouch,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// Firefox's preferences for a test profile: sound may start without a
// gesture of the user's, and nothing is fetched in the background (updates,
// safe-browsing lists, telemetry, the new-tab page's content).
export const FIREFOX_PREFS = {
  "media.autoplay.default": 0,
  "media.autoplay.blocking_policy": 0,
  "media.cubeb.force_mock_context": true,
  "app.update.enabled": false,
  "app.update.auto": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.safebrowsing.downloads.enabled": false,
  "browser.safebrowsing.update.enabled": false,
  "browser.newtabpage.enabled": false,
  "browser.startup.homepage_override.mstone": "ignore",
  "datareporting.policy.dataSubmissionEnabled": false,
  "toolkit.telemetry.enabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "extensions.update.enabled": false,
  "extensions.getAddons.cache.enabled": false,
  "browser.region.network.url": "",
  "browser.search.update": false,
};

async function launchFirefox(executablePath, profile, defaultViewport) {
  const { default: puppeteer } = await import("puppeteer-core");
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath,
    headless: true,
    userDataDir: profile,
    defaultViewport,
    extraPrefsFirefox: FIREFOX_PREFS,
  });
  return {
    newPage: async () => firefoxPage(await browser.newPage()),
    close: () => browser.close(),
  };
}

// How far above or left of the point asked for the pointer may be, in CSS
// pixels: none in Chromium, under one in Firefox, whose pointer is on whole
// pixels (firefoxPage's mouse).
export const POINTER_STEP = BROWSER === "firefox" ? 1 : 0;

// Playwright's names of keys that WebDriver BiDi knows by their character.
const keyName = (key) => ({ Space: " " })[key] ?? key;

// A puppeteer page behind the playwright names the tests and openPage use.
function firefoxPage(page) {
  const locator = (selector) => ({
    evaluate: (fn, arg) => page.$eval(selector, fn, arg),
    evaluateAll: (fn, arg) => page.$$eval(selector, fn, arg),
    count: () => page.$$eval(selector, (all) => all.length),
    textContent: () => page.$eval(selector, (e) => e.textContent),
    allTextContents: () => page.$$eval(selector, (all) => all.map((e) => e.textContent)),
    getAttribute: (name) => page.$eval(selector, (e, name) => e.getAttribute(name), name),
    boundingBox: async () => {
      const element = await page.$(selector);
      assert.ok(element, `no ${selector}`);
      return element.boundingBox();
    },
    isVisible: () => page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect(), style = getComputedStyle(e);
      return !e.hidden && style.display !== "none" && style.visibility !== "hidden" && r.width > 0 && r.height > 0;
    }).catch(() => false),
    // The first element only: the selector's first match is what $ finds.
    first: () => locator(selector),
    isChecked: () => page.$eval(selector, (e) => e.checked),
    inputValue: () => page.$eval(selector, (e) => e.value),
    // As playwright's: the control changed, with the events a person's change gives.
    check: () => page.$eval(selector, (e) => {
      if (e.checked) return;
      e.click();
    }),
    selectOption: (value) => page.$eval(selector, (e, value) => {
      e.value = value;
      e.dispatchEvent(new Event("input", { bubbles: true }));
      e.dispatchEvent(new Event("change", { bubbles: true }));
    }, value),
  });
  return {
    raw: page,
    goto: (url) => page.goto(url),
    close: () => page.close(),
    title: () => page.title(),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    addInitScript: (fn) => page.evaluateOnNewDocument(fn),
    on: (event, listener) => page.on(event, listener),
    // Every request goes through the handler, which continues or aborts it.
    route: async (_pattern, handler) => {
      await page.setRequestInterception(true);
      page.on("request", (request) => handler({
        request: () => request,
        continue: () => request.continue().catch(() => {}),
        abort: () => request.abort().catch(() => {}),
      }));
    },
    locator,
    click: (selector) => page.click(selector),
    focus: (selector) => page.focus(selector),
    inputValue: (selector) => page.$eval(selector, (e) => e.value),
    waitForFunction: (fn, arg) => page.waitForFunction(fn, {}, arg),
    setViewportSize: ({ width, height }) => page.setViewport({ ...page.viewport(), width, height }),
    // As playwright's fill: the field focused, its value set, one input event.
    fill: (selector, value) => page.$eval(selector, (e, value) => {
      e.focus();
      e.value = value;
      e.dispatchEvent(new Event("input", { bubbles: true }));
    }, value),
    press: async (selector, key) => {
      await page.focus(selector);
      await page.keyboard.press(keyName(key));
    },
    selectOption: (selector, value) => page.select(selector, value),
    waitForTimeout: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    screenshot: (options) => page.screenshot(options),
    keyboard: {
      down: (key) => page.keyboard.down(keyName(key)),
      up: (key) => page.keyboard.up(keyName(key)),
      press: (key) => page.keyboard.press(keyName(key)),
    },
    // Here the pointer is on whole CSS pixels (puppeteer rounds what it
    // sends): it goes on the pixel that holds the point asked for, where
    // Chromium's would be, not on the nearer of its edges, which for a
    // row's middle is the next row.
    mouse: {
      move: (x, y, options) => page.mouse.move(Math.floor(x), Math.floor(y), options),
      down: (options) => page.mouse.down(options),
      up: (options) => page.mouse.up(options),
      click: (x, y, options) => page.mouse.click(Math.floor(x), Math.floor(y), options),
      dblclick: (x, y) => page.mouse.click(Math.floor(x), Math.floor(y), { count: 2 }),
      wheel: (deltaX, deltaY) => page.mouse.wheel({ deltaX, deltaY }),
    },
  };
}

// Opens a page file and waits for its first paint, in a window of
// `viewport` when given (the page's first layout is then for that size).
// The returned `problems` collects anything a page of ours must never do;
// checkClean asserts none.
export async function openPage(context, file, { viewport } = {}) {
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
  if (viewport) await page.setViewportSize(viewport);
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
// page's own mapping: time linear, frequency linear, logarithmic, or even
// in Slaney's mel scale: f / (200/3) below 1 kHz, 15 + 27 ln(f / 1000) /
// ln 6.4 above).
const toMel = (f) => (f < 1000 ? f * 3 / 200 : 15 + 27 * Math.log(f / 1000) / Math.log(6.4));
const fromMel = (m) => (m < 15 ? m * 200 / 3 : 1000 * Math.pow(6.4, (m - 15) / 27));
export function xOf(view, t, w) { return (t - view.t0) / (view.t1 - view.t0) * w; }
export function yOf(view, f, h) {
  let u = view.scale === "log" ? Math.log(f / view.f0) / Math.log(view.f1 / view.f0) : (f - view.f0) / (view.f1 - view.f0);
  if (view.scale === "mel") u = (toMel(f) - toMel(view.f0)) / (toMel(view.f1) - toMel(view.f0));
  return (1 - u) * h;
}
export function timeAt(view, x, w) { return view.t0 + x / w * (view.t1 - view.t0); }
export function frequencyAt(view, y, h) {
  const u = 1 - y / h;
  if (view.scale === "mel") return fromMel(toMel(view.f0) + u * (toMel(view.f1) - toMel(view.f0)));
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
             playing: head.dataset.playing, start: window.wavspecTest.data.sound.start, now: performance.now() / 1000,
             ...audio.dataset };
  });
}

// Fingers on the page's touch screen at page coordinates, as a touch screen
// gives them (touch events that become pointer events): type is
// "touchStart" (the fingers in `points` not yet down go down), "touchMove"
// (finger i moves to points[i]) or "touchEnd" with no points (all lift).
// Chromium takes them through its own protocol, Firefox as WebDriver BiDi
// pointer actions of type touch; the page draws what they asked for before
// this returns.
const touchSessions = new WeakMap();
export async function touch(page, type, points) {
  if (BROWSER === "firefox") {
    const fingers = touchSessions.get(page) ?? [];
    touchSessions.set(page, fingers);
    if (type === "touchEnd") {
      for (const finger of fingers.splice(0)) await finger.handle.end();
    } else {
      for (const [i, [x, y]] of points.entries()) {
        const [fx, fy] = [Math.floor(x), Math.floor(y)];
        if (!fingers[i]) fingers[i] = { handle: await page.raw.touchscreen.touchStart(fx, fy), x: fx, y: fy };
        else if (fingers[i].x !== fx || fingers[i].y !== fy) {
          await fingers[i].handle.move(fx, fy);
          Object.assign(fingers[i], { x: fx, y: fy });
        }
      }
    }
  } else {
    if (!touchSessions.has(page)) touchSessions.set(page, await page.context().newCDPSession(page));
    await touchSessions.get(page).send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  }
  await nextFrame(page);
}

// Screenshots for a person to look at, when $WAVSPEC_SCREENSHOTS names a folder.
export async function screenshot(page, name) {
  const dir = process.env.WAVSPEC_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, name + ".png") });
}
