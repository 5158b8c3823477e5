// The overview where threads cannot be started: once the first overview
// thread runs, every further std::thread start fails (a preloaded
// library, support/fail_thread.cpp), by std::bad_alloc or by EAGAIN. The
// server serves on, with the threads it has, and the finished overview
// (its cache file) is byte for byte the one of a run on every core.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { availableParallelism } from "node:os";
import { makeWav, request, startServer, workFolder } from "./serve.mjs";

const work = workFolder();
before(() => makeWav(work.path("tone.wav"), ["240", "sine", "100-12000"], { rate: 32000 }));
after(() => work.remove());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The finished overview's cache file, from a server started with `env`.
async function finishedOverview(name, env) {
  const cache = work.path("cache-" + name);
  const server = await startServer([work.path("tone.wav")], { cache, env, options: ["--threads", "4"] });
  let state;
  do {
    await sleep(20);
    const r = await request(server, "/api/overview?file=0");
    assert.equal(r.status, 200, r.text);
    state = JSON.parse(r.text);
  } while (state.done < 1);
  assert.equal(await server.stop("SIGINT"), 0, server.stderr());
  const files = readdirSync(cache + "/wavspec").filter((n) => n.endsWith(".bin"));
  assert.equal(files.length, 1);
  return readFileSync(`${cache}/wavspec/${files[0]}`);
}

const preload = process.env.FAIL_THREAD ?? "";
const skip = !preload ? "needs the fail_thread library (not in sanitizer builds)"
  : availableParallelism() < 2 ? "needs two usable cores" : false;

test("threads that cannot be started leave the overview as it is", { skip }, async () => {
  const normal = await finishedOverview("normal", {});
  // The server's own worker and one overview thread start; no more.
  for (const how of ["bad_alloc", "EAGAIN"]) {
    const fewer = await finishedOverview(how, { LD_PRELOAD: preload, FAIL_THREAD_AFTER: "2", FAIL_THREAD_HOW: how });
    assert.ok(fewer.equals(normal), `${how}: the overview differs`);
  }
});
