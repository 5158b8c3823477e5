// levels.js under node: a code's dB, the palette entry of a level under the
// level controls, and the colour table's pixels in ImageData's byte order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModules } from "./modules.mjs";

const { levels } = loadModules("scale", "levels");
const grid = { floorDb: -256, codesPerDb: 16 };  // html_view.cpp's
const code = (db) => Math.round((db - grid.floorDb) * grid.codesPerDb);

test("a code is floorDb + code / codesPerDb dB, and 0 no signal", () => {
  assert.equal(levels.codeToDb(0, grid), -Infinity);
  assert.equal(levels.codeToDb(1, grid), -256 + 1 / 16);
  assert.equal(levels.codeToDb(code(-6.0625), grid), -6.0625);
  assert.equal(levels.codeToDb(65535, grid), -256 + 65535 / 16);
  assert.equal(levels.levelText(levels.codeToDb(0, grid), "dBFS"), "no signal");
  assert.equal(levels.levelText(-6.04, "dB re max"), "\u22126.0 dB re max");
});

test("a level's palette entry: 255 at the top and above, 0 at top - range and below", () => {
  const cases = [
    [-Infinity, 0, 120, 0], [0, 0, 120, 255], [12, 0, 120, 255], [-120, 0, 120, 0], [-300, 0, 120, 0],
    [-60, 0, 120, 128], [-60.3, 0, 120, 127], [-25, -20, 10, 128], [-3.5, -3.5, 7, 255],
  ];
  for (const [db, top, range, want] of cases) assert.equal(levels.paletteIndex(db, top, range), want, `${db} ${top} ${range}`);
});

test("the colour table gives each code its palette entry as the bytes r, g, b, 255", () => {
  const triples = new Uint8Array(768);
  for (let i = 0; i < 256; i++) triples.set([i, 255 - i, 7], 3 * i);
  const { ramp } = levels.decodePalettes({ ramp: Buffer.from(triples).toString("base64") });
  assert.deepEqual(ramp, triples);
  const table = levels.colourTable(ramp, 0, 120, grid);
  const bytes = new Uint8Array(table.buffer);
  const pixel = (c) => Array.from(bytes.subarray(4 * c, 4 * c + 4));
  assert.deepEqual(pixel(0), [0, 255, 7, 255]);              // no signal: the quiet end
  assert.deepEqual(pixel(code(-120)), [0, 255, 7, 255]);
  assert.deepEqual(pixel(code(-60)), [128, 127, 7, 255]);
  assert.deepEqual(pixel(code(0)), [255, 0, 7, 255]);
  assert.deepEqual(pixel(65535), [255, 0, 7, 255]);          // far above the top
  assert.equal(levels.cssColour(ramp, 128), "rgb(128,127,7)");
});
