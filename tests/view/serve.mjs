// What the server's own tests share (node's test runner, no browser):
// fixtures made with sox, the server started and stopped (tests/browser/
// viewer.mjs), and plain HTTP requests that may send any Host header,
// method or header (node:http, one connection each unless an agent is
// given).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

export { startServer } from "../browser/viewer.mjs";
export const SOX = process.env.SOX ?? "sox";

export function workFolder() {
  const dir = mkdtempSync(join(tmpdir(), "wavspec-view-"));
  return { dir, path: (...names) => join(dir, ...names), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A 16-bit WAV file from sox's synth words.
export function makeWav(path, effects, { rate = 48000, channels = 1 } = {}) {
  execFileSync(SOX, ["-n", "-r", String(rate), "-c", String(channels), "-b", "16", path, "synth", ...effects],
               { stdio: "pipe" });
  return path;
}

// One request; resolves to {status, headers, body (Buffer), text}.
// With `discard` the body is counted, not kept.
export function request(server, path, { method = "GET", headers = {}, cookie = true, host = server.host, agent,
                                        discard = false } = {}) {
  const all = { Host: host, ...headers };
  if (cookie) all.Cookie = `wavspec_token=${server.token}`;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: new URL(server.origin).port, path, method, headers: all,
                               agent: agent ?? false, setHost: false }, (res) => {
      const chunks = [];
      let length = 0;
      res.on("data", (c) => {
        length += c.length;
        if (!discard || res.statusCode !== 200) chunks.push(c);
      });
      res.on("end", () => {
        const body = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body, text: body.toString("utf8"), length });
      });
    });
    req.on("error", reject);
    req.end();
  });
}

// The JSON line and the codes of a /api/view answer.
export function parseView(body) {
  const end = body.indexOf(10);
  const head = JSON.parse(body.subarray(0, end).toString("utf8"));
  const codes = new Uint16Array(body.buffer.slice(body.byteOffset + end + 1, body.byteOffset + body.length));
  return { head, codes };
}

export function skipWithout(what, ok, why) {
  if (!ok) {
    console.error(`SKIPPED ${what}: ${why}`);
    process.exit(77);
  }
}
