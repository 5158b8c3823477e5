// SIGINT and SIGTERM while views are computed and while the overview is:
// the server ends at once with status 0, answering or dropping what was
// asked, and leaves no part of a cache file behind; a finished overview is
// read from its cache file at the next opening, and a changed file is not.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, statSync, utimesSync } from "node:fs";
import { makeWav, request, startServer, workFolder } from "./serve.mjs";

const work = workFolder();
before(() => {
  makeWav(work.path("short.wav"), ["60", "sine", "200-8000"]);
  // Long enough for an overview that takes a while on one core.
  makeWav(work.path("long.wav"), ["1800", "sine", "100-12000"], { rate: 32000 });
});
after(() => work.remove());

function cacheFiles(cache) {
  let names = [];
  try {
    names = readdirSync(cache + "/wavspec");
  } catch {
    return { complete: [], partial: [] };
  }
  return { complete: names.filter((n) => n.endsWith(".bin")), partial: names.filter((n) => !n.endsWith(".bin")) };
}

async function overview(server) {
  return JSON.parse((await request(server, "/api/overview?file=0")).text);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const signal of ["SIGINT", "SIGTERM"])
  test(`${signal} during requests ends the server cleanly`, async () => {
    const cache = work.path("cache-requests-" + signal);
    const server = await startServer([work.path("short.wav")], { cache });
    const asked = Array.from({ length: 32 }, (_, i) =>
      request(server, `/api/view?file=0&t0=${i}&t1=${i + 20}&pixels=1200`).catch((error) => ({ error })));
    await sleep(30);
    const started = Date.now();
    assert.equal(await server.stop(signal), 0);
    assert.ok(Date.now() - started < 5000, "ends promptly");
    for (const r of await Promise.all(asked)) if (!r.error) assert.ok([200, 503].includes(r.status), String(r.status));
    assert.deepEqual(cacheFiles(cache).partial, []);
  });

test("SIGINT during the overview leaves no cache file; a finished one is kept and used", async () => {
  const cache = work.path("cache-overview");
  let server = await startServer([work.path("long.wav")], { cache, options: ["--threads", "1"] });
  let state = await overview(server);
  while (state.done === 0) await sleep(20), state = await overview(server);
  assert.ok(state.done < 1, "caught while computing");
  assert.equal(await server.stop("SIGINT"), 0);
  assert.deepEqual(cacheFiles(cache), { complete: [], partial: [] });

  server = await startServer([work.path("long.wav")], { cache });
  state = await overview(server);
  while (state.done < 1) await sleep(50), state = await overview(server);
  assert.equal(await server.stop("SIGINT"), 0);
  const files = cacheFiles(cache);
  assert.equal(files.complete.length, 1);
  assert.deepEqual(files.partial, []);
  const size = statSync(`${cache}/wavspec/${files.complete[0]}`).size;
  assert.ok(size > 2 * 512 * state.columns, `${size} bytes`);

  // Opened again: at once from the file.
  server = await startServer([work.path("long.wav")], { cache, options: ["--threads", "1"] });
  const asked = Date.now();
  while ((await overview(server)).done < 1) await sleep(10);
  assert.ok(Date.now() - asked < 1500, `read in ${Date.now() - asked} ms`);
  assert.equal(await server.stop("SIGINT"), 0);

  // Changed (a new time of change): computed afresh.
  const later = new Date(Date.now() + 5000);
  utimesSync(work.path("long.wav"), later, later);
  server = await startServer([work.path("long.wav")], { cache, options: ["--threads", "1"] });
  assert.ok((await overview(server)).done < 1);
  assert.equal(await server.stop("SIGINT"), 0);
  assert.equal(cacheFiles(cache).complete.length, 1);
  assert.deepEqual(cacheFiles(cache).partial, []);
});
