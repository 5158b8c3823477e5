// A bounded load on the loopback: 16 clients, 200 requests each, of views
// (a new span each time, so computed; 300 or so columns of 256 bins, so
// that the client in node keeps up), spectra and the list, each on a
// connection kept alive; no request may fail, and the latency's
// percentiles are printed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { makeWav, request, startServer, workFolder } from "./serve.mjs";

const work = workFolder();
let server;
before(async () => {
  makeWav(work.path("load.wav"), ["60", "sine", "300-9000", "synth", "60", "pinknoise", "mix", "vol", "0.4"]);
  server = await startServer([work.path("load.wav")], { cache: work.path("cache") });
});
after(async () => {
  assert.equal(await server?.stop(), 0);
  work.remove();
});

const CLIENTS = 16, REQUESTS = 200;

test(`${CLIENTS} clients of ${REQUESTS} requests each, none failing`, async () => {
  const latencies = [];
  const failures = [];
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  async function client(k) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    for (let i = 0; i < REQUESTS; i++) {
      const kind = i % 10;
      let path;
      if (kind < 8) {
        const span = 0.2 + 2 * random(), t0 = random() * (60 - span);
        path = `/api/view?file=0&t0=${t0}&t1=${t0 + span}&pixels=${300 + 10 * k}&points=512&session=c${k}&seq=${i}`;
      } else if (kind === 8) {
        path = `/api/spectrum?file=0&t=${random() * 59}`;
      } else {
        path = "/api/files";
      }
      const started = performance.now();
      const r = await request(server, path, { agent, discard: true });
      latencies.push(performance.now() - started);
      if (r.status !== 200) failures.push(`${path}: ${r.status} ${r.text}`);
    }
    agent.destroy();
  }
  const started = performance.now();
  await Promise.all(Array.from({ length: CLIENTS }, (_, k) => client(k)));
  const seconds = (performance.now() - started) / 1000;
  assert.deepEqual(failures, []);
  latencies.sort((a, b) => a - b);
  const at = (p) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))].toFixed(1);
  console.log(`${latencies.length} requests in ${seconds.toFixed(2)} s: latency median ${at(0.5)} ms, ` +
              `p90 ${at(0.9)} ms, p99 ${at(0.99)} ms, max ${at(1 - 1e-9)} ms`);
  assert.equal(latencies.length, CLIENTS * REQUESTS);
});
