// The server's rules, request by request: the token and its cookie, the
// Host header, the files it serves and those it refuses (traversal,
// symbolic links out of the folder, other types, broken audio), bad and
// absurd parameters, files that change or vanish, byte ranges of the
// sound; each refusal a 4xx with one sentence, and the server serving on.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, renameSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { makeWav, parseView, request, startServer, workFolder } from "./serve.mjs";

const work = workFolder();
let server;
before(async () => {
  mkdirSync(work.path("root", "sub"), { recursive: true });
  mkdirSync(work.path("outside"));
  makeWav(work.path("root", "a.wav"), ["2", "sine", "1000"]);
  makeWav(work.path("root", "sub", "b.wav"), ["1", "sine", "3000"]);
  makeWav(work.path("root", "gone.wav"), ["1", "sine", "500"]);
  makeWav(work.path("root", "changing.wav"), ["1", "sine", "500"]);
  makeWav(work.path("outside", "secret.wav"), ["1", "sine", "200"]);
  makeWav(work.path("named.wav"), ["0.5", "sine", "440"]);
  writeFileSync(work.path("root", "notes.txt"), "not sound\n");
  writeFileSync(work.path("root", "fake.wav"), "RIFF this is no WAV file at all");
  symlinkSync(work.path("outside", "secret.wav"), work.path("root", "out.wav"));
  symlinkSync(work.path("outside"), work.path("root", "away"));
  symlinkSync("sub/b.wav", work.path("root", "in.wav"));
  server = await startServer([work.path("root"), work.path("named.wav")], { cache: work.path("cache") });
});
after(async () => {
  assert.equal(await server?.stop(), 0);
  work.remove();
});

// A refusal: its status, and one sentence.
function refused(r, status, pattern) {
  assert.equal(r.status, status, r.text);
  assert.match(r.text, /^[A-Z][^\n]*\.\n$/, `one sentence: ${JSON.stringify(r.text)}`);
  if (pattern) assert.match(r.text, pattern);
}

const view = (file, rest = "t0=0&t1=0.5&pixels=100") => `/api/view?file=${encodeURIComponent(file)}&${rest}`;

describe("the token and the Host header", () => {
  const cases = [
    { name: "no token at all", path: "/", cookie: false, status: 403, text: /token/ },
    { name: "a wrong token in the address", path: "/?token=0123456789abcdef0123456789abcdef", cookie: false, status: 403 },
    { name: "a wrong cookie", path: view("0/a.wav"), cookie: false, headers: { Cookie: "wavspec_token=nope" }, status: 403 },
    { name: "a token that is a prefix of the right one", path: "/?token=TOKEN_PREFIX", cookie: false, status: 403 },
    { name: "the cookie on an API request", path: view("0/a.wav"), status: 200 },
    { name: "another site's name in Host (DNS rebinding)", path: view("0/a.wav"), host: "evil.example:PORT", status: 403, text: /Host/ },
    { name: "the right address on another port", path: view("0/a.wav"), host: "127.0.0.1:1", status: 403 },
    { name: "localhost for the loopback address", path: view("0/a.wav"), host: "localhost:PORT", status: 200 },
    { name: "a POST", path: view("0/a.wav"), method: "POST", status: 405 },
    { name: "a PUT", path: "/", method: "PUT", status: 405 },
  ];
  for (const c of cases)
    test(c.name, async () => {
      const port = new URL(server.origin).port;
      const path = c.path.replace("TOKEN_PREFIX", server.token.slice(0, 16));
      const r = await request(server, path, { cookie: c.cookie ?? true, headers: c.headers, method: c.method,
                                              host: c.host ? c.host.replace("PORT", port) : server.host });
      if (c.status === 200) assert.equal(r.status, 200, r.text);
      else refused(r, c.status, c.text);
    });

  test("the token in the address sets an HttpOnly, SameSite=Strict cookie and leaves the address", async () => {
    const r = await request(server, "/?token=" + server.token, { cookie: false });
    assert.equal(r.status, 303);
    assert.equal(r.headers.location, "/");
    const cookie = r.headers["set-cookie"][0];
    assert.match(cookie, new RegExp(`^wavspec_token=${server.token};`));
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
  });

  test("a page's address keeps its query, but for the token", async () => {
    const r = await request(server, `/view?file=0%2Fa.wav&t0=1&token=${server.token}&t1=2`, { cookie: false });
    assert.equal(r.status, 303);
    assert.equal(r.headers.location, "/view?file=0%2Fa.wav&t0=1&t1=2");
  });

  test("every answer forbids anything from elsewhere", async () => {
    const r = await request(server, "/view?file=0%2Fa.wav");
    assert.equal(r.status, 200);
    const policy = r.headers["content-security-policy"];
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /connect-src 'self'/);
    assert.doesNotMatch(policy, /https?:|\*/);
    assert.match(r.text, /<meta http-equiv="Content-Security-Policy" content="default-src 'none';[^"]*connect-src 'self'/);
  });
});

describe("the files served", () => {
  const cases = [
    { name: "a file in the folder", file: "0/a.wav", status: 200 },
    { name: "a file in a folder under it", file: "0/sub/b.wav", status: 200 },
    { name: "a link to a file inside the folder", file: "0/in.wav", status: 200 },
    { name: "a file named on the command line", file: "1", status: 200 },
    { name: "a parent folder's part", file: "0/../outside/secret.wav", status: 404, text: /plain path/ },
    { name: "a parent folder inside the path", file: "0/sub/../a.wav", status: 404 },
    { name: "an empty part", file: "0//a.wav", status: 404 },
    { name: "a dot part", file: "0/./a.wav", status: 404 },
    { name: "an absolute path", file: "/etc/passwd", status: 404 },
    { name: "a path beside a named file", file: "1/named.wav", status: 404 },
    { name: "a place that is not there", file: "7/a.wav", status: 404 },
    { name: "a link to a file out of the folder", file: "0/out.wav", status: 404, text: /out of the folder/ },
    { name: "a file through a link to a folder out of it", file: "0/away/secret.wav", status: 404, text: /out of the folder/ },
    { name: "a file of another type", file: "0/notes.txt", status: 404, text: /audio/ },
    { name: "a file named as audio that is not", file: "0/fake.wav", status: 415 },
    { name: "a file that is not there", file: "0/none.wav", status: 410 },
    { name: "the folder itself", file: "0", status: 404 },
    { name: "a control character", file: "0/a\n.wav", status: 404 },
  ];
  for (const c of cases)
    test(c.name, async () => {
      const r = await request(server, view(c.file));
      if (c.status === 200) assert.equal(r.status, 200, r.text);
      else refused(r, c.status, c.text);
    });

  test("the list holds the audio files alone, links out of the folder left out", async () => {
    const r = await request(server, "/api/files");
    const names = JSON.parse(r.text).map((f) => f.name);
    assert.deepEqual(names.sort(), ["a.wav", "changing.wav", "fake.wav", "gone.wav", "in.wav", "named.wav", "sub/b.wav"]);
  });

  test("a file that vanished is gone; one that changed is read as it is now", async () => {
    assert.equal((await request(server, view("0/gone.wav"))).status, 200);
    unlinkSync(work.path("root", "gone.wav"));
    refused(await request(server, view("0/gone.wav")), 410, /no longer/);
    const before = parseView((await request(server, view("0/changing.wav", "t0=0&t1=1&pixels=50"))).body).head;
    assert.equal(before.end, 48000);
    makeWav(work.path("root", "changing.new.wav"), ["3", "sine", "500"]);
    renameSync(work.path("root", "changing.new.wav"), work.path("root", "changing.wav"));
    const after = parseView((await request(server, view("0/changing.wav", "t0=0&t1=3&pixels=50"))).body).head;
    assert.equal(after.end, 3 * 48000);
    assert.ok(!existsSync(work.path("root", "gone.wav")));
  });
});

describe("parameters", () => {
  const cases = [
    { name: "no file", path: "/api/view?t0=0&t1=1&pixels=10", status: 400 },
    { name: "a start that is no number", rest: "t0=abc&t1=1&pixels=10", status: 400 },
    { name: "a start that is not finite", rest: "t0=nan&t1=1&pixels=10", status: 400 },
    { name: "an end past the file", rest: "t0=0&t1=2.5&pixels=10", status: 400, text: /2\.000 s/ },
    { name: "an end before the start", rest: "t0=1&t1=0.5&pixels=10", status: 400 },
    { name: "a negative start", rest: "t0=-1&t1=0.5&pixels=10", status: 400 },
    { name: "an overflowing number", rest: "t0=0&t1=1e400&pixels=10", status: 400 },
    { name: "no pixels", rest: "t0=0&t1=1&pixels=0", status: 400 },
    { name: "absurdly many pixels", rest: "t0=0&t1=1&pixels=100000000", status: 400 },
    { name: "a fraction of a pixel", rest: "t0=0&t1=1&pixels=10.5", status: 400 },
    { name: "N not a power of two", rest: "t0=0&t1=1&pixels=10&points=1000", status: 400 },
    { name: "N too large", rest: "t0=0&t1=1&pixels=10&points=131072", status: 400 },
    { name: "a view of absurdly many levels", rest: "t0=0&t1=2&pixels=8192&points=65536", status: 413, text: /fewer pixels/ },
    { name: "an unknown window", rest: "t0=0&t1=1&pixels=10&window=triangle", status: 400, text: /blackman/ },
    { name: "an unknown merge", rest: "t0=0&t1=1&pixels=10&merge=median", status: 400 },
    { name: "a spectrum past the end", path: "/api/spectrum?file=0%2Fa.wav&t=5", status: 400 },
    { name: "a sound from past the end", path: "/audio?file=0%2Fa.wav&from=96000", status: 400 },
    { name: "an address of nothing", path: "/etc/passwd", status: 404 },
  ];
  for (const c of cases)
    test(c.name, async () => refused(await request(server, c.path ?? view("0/a.wav", c.rest)), c.status, c.text));

  test("an absurdly long address or header is refused, and the server serves on", async () => {
    const long = await request(server, view("0/a.wav") + "&x=" + "a".repeat(100000));
    assert.ok(long.status >= 400 && long.status < 500, String(long.status));
    const header = await request(server, view("0/a.wav"), { headers: { "X-Big": "b".repeat(200000) } });
    assert.ok(header.status >= 400 && header.status < 500, String(header.status));
    assert.equal((await request(server, view("0/a.wav"))).status, 200);
  });
});

describe("the sound", () => {
  test("is the file's samples as WAV, with byte ranges", async () => {
    const whole = await request(server, "/audio?file=0%2Fa.wav");
    assert.equal(whole.status, 200);
    assert.equal(whole.headers["content-type"], "audio/wav");
    assert.equal(whole.body.length, 44 + 2 * 96000);
    assert.equal(whole.body.subarray(0, 4).toString(), "RIFF");
    const cases = [
      { range: "bytes=0-43", status: 206, first: 0, length: 44 },
      { range: "bytes=1000-1999", status: 206, first: 1000, length: 1000 },
      { range: "bytes=1001-", status: 206, first: 1001, length: whole.body.length - 1001 },
      { range: "bytes=-10", status: 206, first: whole.body.length - 10, length: 10 },
    ];
    for (const c of cases) {
      const part = await request(server, "/audio?file=0%2Fa.wav", { headers: { Range: c.range } });
      assert.equal(part.status, c.status, c.range);
      assert.deepEqual(part.body, whole.body.subarray(c.first, c.first + c.length), c.range);
      assert.equal(part.headers["content-range"], `bytes ${c.first}-${c.first + c.length - 1}/${whole.body.length}`);
    }
    refused(await request(server, "/audio?file=0%2Fa.wav", { headers: { Range: "bytes=999999999-" } }), 416);
  });

  test("a window from a sample on starts there", async () => {
    const whole = await request(server, "/audio?file=0%2Fa.wav");
    const later = await request(server, "/audio?file=0%2Fa.wav&from=48000");
    assert.equal(later.body.length, 44 + 2 * 48000);
    assert.deepEqual(later.body.subarray(44), whole.body.subarray(44 + 2 * 48000));
  });
});

describe("the command line", () => {
  const cases = [
    { name: "no file", args: [], message: /name a file or a folder/ },
    { name: "a file that is not there", args: ["/nonexistent/x.wav"], message: /x\.wav: no such file or folder/ },
    { name: "an unknown option", args: ["--colour", "x.wav"], message: /unknown option '--colour'/ },
    { name: "a port that is no number", args: ["--port", "http", "x.wav"], message: /--port takes a whole number/ },
    { name: "a port out of range", args: ["--port=70000", "x.wav"], message: /--port takes/ },
    { name: "an address that is none", args: ["--bind", "localhost", "x.wav"], message: /--bind takes an IPv4 or IPv6 address/ },
    { name: "a cache too small", args: ["--cache-mb", "1", "x.wav"], message: /--cache-mb takes/ },
    { name: "an option without its value", args: ["x.wav", "--threads"], message: /--threads needs a value/ },
  ];
  for (const c of cases)
    test(c.name, async () => {
      const { spawnSync } = await import("node:child_process");
      const { WAVSPEC_VIEW } = await import("../browser/viewer.mjs");
      const run = spawnSync(WAVSPEC_VIEW, c.args, { encoding: "utf8", timeout: 10000 });
      assert.equal(run.status, 1);
      assert.equal(run.stdout, "");
      assert.match(run.stderr, /^wavspec-view: [^\n]+\n$/);
      assert.match(run.stderr, c.message);
    });

  test("a port in use is said so", async () => {
    const { spawnSync } = await import("node:child_process");
    const { WAVSPEC_VIEW } = await import("../browser/viewer.mjs");
    const port = new URL(server.origin).port;
    const run = spawnSync(WAVSPEC_VIEW, ["--port", port, work.path("named.wav")], { encoding: "utf8", timeout: 10000 });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /cannot listen on 127\.0\.0\.1 port \d+ \(in use\?/);
  });
});
