// wavspec-view's benchmark: a file opened by a fresh server (a cache folder
// of its own, so the overview is computed), then
//   first     ms from the server's start to the first answer for the
//             whole file at 1200 columns, and to the first such answer
//             with no empty column (the whole file's first full picture)
//   overview  ms until the overview is complete, and when 10 % and 50 %
//             of it were in
//   views     ms per view at 1200 columns of spans up to 10 minutes (new
//             spans each time), from request to the last byte: median, p99
//   spectrum  ms per spectrum at an instant: median, p99
//   memory    the server's peak resident memory (VmHWM) against the cache
//             limit plus 64 MiB
// usage: node bench/view_bench.mjs FILE [--threads N] [--cache-mb N] [--views N]
import { readFileSync, rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import http from "node:http";
import { parseView, request, startServer } from "../tests/view/serve.mjs";

const args = process.argv.slice(2);
const file = args[0];
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const threads = option("--threads", null), cacheMb = Number(option("--cache-mb", 256)), count = Number(option("--views", 100));
const cache = mkdtempSync(join(tmpdir(), "wavspec-view-bench-"));
const started = performance.now();
const server = await startServer([file], { cache, options: [...(threads ? ["--threads", threads] : []), "--cache-mb", String(cacheMb)] });
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const get = (path) => request(server, path, { agent, discard: true });

const page = await get("/view?file=0");
if (page.status !== 200) throw new Error(page.text);
const overview = async () => JSON.parse((await request(server, "/api/overview?file=0", { agent })).text);
const { frames, rate } = await (async () => {
  const r = await request(server, "/api/files", { agent });
  const [f] = JSON.parse(r.text);
  return { frames: Math.round(f.duration * f.rate), rate: f.rate };
})();
const duration = frames / rate;
const whole = await get(`/api/view?file=0&t0=0&t1=${duration}&pixels=1200`);
const first = performance.now() - started;
let full = null;
for (;;) {
  const r = await request(server, `/api/view?file=0&t0=0&t1=${duration}&pixels=1200`, { agent });
  const { head, codes } = parseView(r.body);
  let empty = 0;
  for (let c = 0; c < head.columns; c++) {
    let any = 0;
    for (let k = 0; k < head.bins && !any; k++) any = codes[k * head.columns + c];
    if (!any) empty++;
  }
  if (empty === 0) { full = performance.now() - started; break; }
  await new Promise((resolve) => setTimeout(resolve, 10));
}
const marks = {};
for (;;) {
  const o = await overview();
  const at = performance.now() - started;
  if (o.done >= 0.1 && !marks.tenth) marks.tenth = at;
  if (o.done >= 0.5 && !marks.half) marks.half = at;
  if (o.done >= 1) { marks.all = at; break; }
  await new Promise((resolve) => setTimeout(resolve, 20));
}

const percentile = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(p * list.length))];
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const spans = [0.01, 1, 10, 60, 600].filter((s) => s <= duration);
const views = {};
for (const span of spans) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const t0 = random() * (duration - span);
    const t = performance.now();
    const r = await get(`/api/view?file=0&t0=${t0}&t1=${t0 + span}&pixels=1200`);
    times.push(performance.now() - t);
    if (r.status !== 200) throw new Error(r.text);
  }
  views[span] = { median: percentile(times, 0.5), p99: percentile(times, 0.99) };
}
const spectra = [];
for (let i = 0; i < count; i++) {
  const t = performance.now();
  await get(`/api/spectrum?file=0&t=${random() * (duration - 1)}`);
  spectra.push(performance.now() - t);
}
const status = readFileSync(`/proc/${server.process.pid}/status`, "utf8");
const peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
agent.destroy();
await server.stop();
rmSync(cache, { recursive: true, force: true });
const ms = (v) => v.toFixed(1);
console.log(JSON.stringify({
  file, threads: threads ?? "all", duration, first: ms(first), full: ms(full), overview: { tenth: ms(marks.tenth ?? 0), half: ms(marks.half ?? 0), all: ms(marks.all) },
  views: Object.fromEntries(Object.entries(views).map(([k, v]) => [k + " s", `${ms(v.median)} / ${ms(v.p99)}`])),
  spectrum: `${ms(percentile(spectra, 0.5))} / ${ms(percentile(spectra, 0.99))}`,
  peakMiB: peak.toFixed(0), limitMiB: cacheMb + 64,
}));
