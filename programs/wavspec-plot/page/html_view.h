// The interactive page: one self-contained HTML file that draws the
// spectrogram itself (canvas), with a readout under the pointer, the
// spectrum at a clicked instant, zoom and pan, and level controls. Its
// script, joined from the modules of view/ (join.cmake; the list in
// ../CMakeLists.txt), and its style are embedded into the program at build
// time and inlined in the page, which the Content-Security-Policy allows
// ('unsafe-inline': no hash or nonce to keep in step).
//
// The script's one global is window.wavspecTest, for the page's own tests
// (described in view/main.js); scripts keep to the elements and data-*
// attributes that README.md names.
//
// The data the page gets, as JSON in <script type="application/json"
// id="wavspec-data">:
//   title, file           texts (the title may be empty)
//   rate                  Hz; 0 when unknown (axes count bins and records)
//   points, hop, window   the analysis
//   levelUnit             "dBFS" or "dB re max"
//   top, range            the colour scale first shown, dB
//   colormap, colormaps   the map first shown; every map as base64 of 256
//                         RGB triples, quiet to loud
//   width, height         each panel's plot at most, CSS pixels (the page
//                         draws it at the width the window leaves, and no
//                         taller than fits the window)
//   spectra, merge        the spectra the part has, and how those that meet
//                         in one data column are merged: "max" or "mean"
//   time {start, end, unit}            the time axis first shown ("s" or
//                                      "record"): the whole input, or the
//                                      part that --start/--end chose
//   frequency {start, end, log, unit}  the frequency axis first shown ("Hz"
//                                      or "bin")
//   data {columns, rows, t0, t1, binWidth, floorDb, codesPerDb}
//       column c covers [t0 + c (t1 - t0) / columns, t0 + (c + 1) ...);
//       row r (0 at the top) holds bin rows - 1 - r, centred at
//       (rows - 1 - r) * binWidth; a level code k > 0 is floorDb +
//       k / codesPerDb dB, 0 is no signal at all (levels/levels.h)
//   sound {type, start}   the <audio id="sound"> element's file type, and the
//                         time in the input of its first sample (the part's
//                         start), s; null when the page has no sound, and
//   noSound               why not ("" when it has one)
//   leastSpan             (wavspec-view's data alone) the narrowest view, s;
//                         without it four data columns
//   channels [{name, tiles [{x, y, png}]}]
//       each tile a data: URL of an RGB PNG whose pixel (i, j) holds the
//       code of data column x + i, row y + j as red * 256 + green
//   labels                the label files read (page/label_data.h)
#ifndef WAVSPEC_PLOT_HTML_VIEW_H
#define WAVSPEC_PLOT_HTML_VIEW_H

#include <string>
#include <vector>

#include "core/failure.h"
#include "labels/labels.h"

class PlotGrid;
struct Plan;
struct Sound;

// Writes the page to the destination, with the part's sound where one is
// given (an <audio id="sound"> element whose source is the encoded file),
// and the label files read.
Failure WritePage(const Plan& plan, const PlotGrid& data, const Sound* sound,
                  const std::vector<LabelFile>* labels = nullptr);

#endif
