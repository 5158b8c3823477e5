// The block loop: windowed blocks of samples in, magnitude records out.
#ifndef WAVSPEC_BLOCK_LOOP_H
#define WAVSPEC_BLOCK_LOOP_H

#include <cstdio>

#include "wave_header.h"
#include "window.h"

// Reads the data payload that input stands at, block by block, up to
// data.samples samples or the end of the file, and appends one record of
// points/2 values (record_format.h) to output for every full block. The FFT
// engine must be prepared for `points` points. `samples` and `magnitudes`
// are scratch arrays of `points` doubles; `window` holds the window weights.
// Calls Fail on a read or write error. The caller closes the streams.
void WriteSpectra(std::FILE* input, std::FILE* output, int points, const WaveData& data, const double* window,
                  double* samples, double* magnitudes);

#endif
