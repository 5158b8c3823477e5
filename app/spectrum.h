// The block loop: windowed blocks of samples in, magnitude records out.
#ifndef WAVSPEC_SPECTRUM_H
#define WAVSPEC_SPECTRUM_H

#include <cstdio>

#include "wave_header.h"

// Reads the data payload that input stands at, block by block, up to
// data.samples samples or the end of the file, and appends one record of
// points/2 little-endian doubles to output for every full block. The FFT
// engine must be prepared for `points` points. `samples` and `magnitudes`
// are scratch arrays of `points` doubles; `window` holds the window weights.
// Calls Fail on a read or write error. The caller closes the streams.
void WriteSpectra(std::FILE* input, std::FILE* output, int points, const WaveData& data,
                  const double* window, double* samples, double* magnitudes);

// Blackman window over the period N: 0.42 - 0.5 cos(2 pi i/N) + 0.08 cos(4 pi i/N),
// evaluated in this exact order: a = (i 2pi)/N, t = 0.42 - 0.5 cos(a),
// b = (i 4pi)/N, window[i] = cos(b) 0.08 + t.
void FillWindow(double* window, int points);

#endif
