// Runs one browser test file with node's test runner, or, when something it
// needs is missing ($WAVSPEC_BROWSER's browser, Chromium or Firefox, the
// installed package that drives it, sox, the built wavspec-plot), says what
// and exits 77, which CTest counts as skipped.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const file = process.argv[2];

function skip(why) {
  console.error(`SKIPPED ${file} in ${process.env.WAVSPEC_BROWSER ?? "chromium"}: ${why}`);
  process.exit(77);
}

const { BROWSER, BROWSERS, SOX, WAVSPEC_PLOT } = await import("./harness.mjs");
const browser = BROWSERS[BROWSER];
if (!browser) {
  console.error(`${file}: WAVSPEC_BROWSER is ${BROWSER}, not one of ${Object.keys(BROWSERS).join(", ")}`);
  process.exit(2);
}
if (!existsSync(join(here, "node_modules", browser.driver)))
  skip(`tests/browser/node_modules/${browser.driver} is missing (npm ci --prefix tests/browser, or scripts/install-deps)`);
if (!browser.find()) skip(browser.missing);
if (spawnSync(SOX, ["--version"]).status !== 0) skip("sox is missing (Debian: sox)");
if (!existsSync(WAVSPEC_PLOT)) skip(`${WAVSPEC_PLOT} is not built`);

const run = spawnSync(process.execPath, ["--test", join(here, file)], { stdio: "inherit" });
process.exit(run.status ?? 1);
