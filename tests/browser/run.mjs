// Runs one browser test file with node's test runner, or, when something it
// needs is missing (Chromium, the installed node_modules, sox, the built
// wavspec-plot), says what and exits 77, which CTest counts as skipped.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const file = process.argv[2];

function skip(why) {
  console.error(`SKIPPED ${file}: ${why}`);
  process.exit(77);
}

if (!existsSync(join(here, "node_modules", "playwright-core")))
  skip("tests/browser/node_modules is missing (npm ci --prefix tests/browser, or scripts/install-deps)");
const { findChromium, SOX, WAVSPEC_PLOT } = await import("./harness.mjs");
if (!findChromium()) skip("no Chromium (Debian: chromium; or set WAVSPEC_CHROMIUM)");
if (spawnSync(SOX, ["--version"]).status !== 0) skip("sox is missing (Debian: sox)");
if (!existsSync(WAVSPEC_PLOT)) skip(`${WAVSPEC_PLOT} is not built`);

const run = spawnSync(process.execPath, ["--test", join(here, file)], { stdio: "inherit" });
process.exit(run.status ?? 1);
