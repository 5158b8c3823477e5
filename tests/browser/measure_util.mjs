// What the measurement tests share: numpy's analysis of a file
// (measure_reference.py, through an interpreter that has numpy), a click and
// a modifier-click on a plot, and the page's elements' data as numbers.
import { execFileSync, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { nextFrame, plotBox } from "./harness.mjs";

const script = fileURLToPath(new URL("measure_reference.py", import.meta.url));

// The first of these that has numpy and soundfile, or null.
export const PYTHON = ["/usr/bin/python3", "python3"].find((p) =>
  spawnSync(p, ["-c", "import numpy, soundfile"], { stdio: "ignore" }).status === 0) ?? null;
export const NO_PYTHON = PYTHON ? false : "no Python with numpy and soundfile (Debian: python3-numpy python3-soundfile)";

// numpy's answers to queries on a file analysed at N = points, hop.
export function reference(wav, points, hop, queries) {
  const out = execFileSync(PYTHON, [script, wav, String(points), String(hop)], { input: JSON.stringify(queries) });
  return JSON.parse(out.toString());
}

// An element's data-* as numbers (null when it is not there).
export async function dataOf(page, selector) {
  if (await page.locator(selector).count() === 0) return null;
  return page.locator(selector).first().evaluate((e) => Object.fromEntries(Object.entries(e.dataset).map(([k, v]) => [k, +v])));
}

// A click at (x, y) of a channel's plot with keys held.
export async function clickAt(page, x, y, { channel = 1, keys = [] } = {}) {
  const box = await plotBox(page, channel);
  for (const key of keys) await page.keyboard.down(key);
  await page.mouse.move(box.x + x, box.y + y);
  await page.mouse.down();
  await page.mouse.up();
  for (const key of keys) await page.keyboard.up(key);
  await nextFrame(page);
}

export function near(actual, expected, tolerance, what) {
  if (!(Math.abs(actual - expected) <= tolerance))
    throw new Error(`${what}: ${actual}, not ${expected} (within ${tolerance})`);
}
