// What the tests of wavspec-view share: the server started on a free
// loopback port (--port 0) with a cache folder of the test's own, its
// address read from the line it prints, and stopped by SIGINT; a page of
// it opened in the browser, with every request that leaves the server, and
// every error and policy violation, recorded for checkClean.
import { spawn } from "node:child_process";
import { once } from "node:events";
import assert from "node:assert/strict";

export const WAVSPEC_VIEW = process.env.WAVSPEC_VIEW ?? "build/bin/wavspec-view";

// Servers still running when the test file ends (a failed test) are stopped.
const running = new Set();
process.on("exit", () => { for (const child of running) child.kill("SIGKILL"); });

// Starts the server on `names` (files and folders) with `options`; resolves
// to {url, origin, host, token, process, stderr(), stop()}.
export async function startServer(names, { options = [], cache, env = {} } = {}) {
  const child = spawn(WAVSPEC_VIEW, ["--port", "0", ...options, ...names], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...(cache ? { XDG_CACHE_HOME: cache } : {}), ...env },
  });
  running.add(child);
  child.on("exit", () => running.delete(child));
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  let out = "";
  const url = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve(line);
    });
    child.on("exit", (code) => reject(new Error(`wavspec-view exited with ${code}: ${err}`)));
  });
  const parsed = new URL(url);
  return {
    url, origin: parsed.origin, host: parsed.host, token: parsed.searchParams.get("token"), process: child,
    stderr: () => err,
    async stop(signal = "SIGINT") {
      if (child.exitCode !== null) return child.exitCode;
      child.kill(signal);
      const [code] = await once(child, "exit");
      return code;
    },
  };
}

// Opens the server's page at `url` and waits for its first view; anything
// asked of another origin is refused and recorded.
export async function openServedPage(context, server, url = server.url) {
  const problems = [];
  const page = await context.newPage();
  const allowed = (address) => address.startsWith(server.origin + "/") || address.startsWith("data:") ||
                               address.startsWith("blob:");
  page.on("request", (request) => { if (!allowed(request.url())) problems.push("request " + request.url()); });
  page.on("console", (message) => { if (message.type() === "error") problems.push("console error: " + message.text()); });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  });
  await page.goto(url);
  await page.evaluate(() => window.wavspecTest.ready);
  const checkClean = async () => {
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual([...problems, ...violations.map((v) => "policy violation: " + v)], []);
  };
  return { page, problems, checkClean };
}

// Waits until the view in sight has come from the server.
export async function settled(page) {
  return page.evaluate(async () => {
    const last = await window.wavspecTest.source.settled();
    const { codes, ...rest } = last;
    return rest;
  });
}
