// The page's levels: a level code's dB (the codes are html_view.h's), its
// text, and its colour under the level controls. Nothing here touches the
// page: node runs it as it is (tests/page).
(function (page) {
  "use strict";
  const {clamp, formatNumber} = page.scale;

  // A code's dB in a grid ({floorDb, codesPerDb}); 0 is no signal at all.
  function codeToDb(code, grid) { return code === 0 ? -Infinity : grid.floorDb + code / grid.codesPerDb; }
  function levelText(db, unit) { return db === -Infinity ? "no signal" : formatNumber(db, 1) + " " + unit; }

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  // Every colour map of the data (name: base64 of 256 RGB triples) as bytes.
  function decodePalettes(colormaps) {
    const palettes = {};
    for (const name of Object.keys(colormaps)) palettes[name] = decodeBase64(colormaps[name]);
    return palettes;
  }

  // The palette entry of a level: the top of the scale is 255, top - range 0.
  function paletteIndex(db, top, range) {
    return db === -Infinity ? 0 : Math.round(clamp((db - top + range) / range, 0, 1) * 255);
  }
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  // Entry i of a palette as one pixel of ImageData's bytes, read as 32 bits.
  function packColour(p, i) {
    const r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
    return littleEndian ? (0xff000000 | b << 16 | g << 8 | r) >>> 0 : (r << 24 | g << 16 | b << 8 | 0xff) >>> 0;
  }
  // Every code's colour, for one pass over the merged codes.
  function colourTable(palette, top, range, grid) {
    const packed = new Uint32Array(256), table = new Uint32Array(65536);
    for (let i = 0; i < 256; i++) packed[i] = packColour(palette, i);
    for (let code = 0; code < 65536; code++) table[code] = packed[paletteIndex(codeToDb(code, grid), top, range)];
    return table;
  }
  function cssColour(palette, i) {
    return "rgb(" + palette[3 * i] + "," + palette[3 * i + 1] + "," + palette[3 * i + 2] + ")";
  }

  page.levels = {codeToDb, levelText, decodeBase64, decodePalettes, paletteIndex, colourTable, cssColour};
})(wavspecPage);
