// Validation of a mono 8- or 16-bit PCM RIFF/WAVE header.
#ifndef WAVSPEC_WAVE_HEADER_H
#define WAVSPEC_WAVE_HEADER_H

#include <cstdio>

struct WaveData {
  int bits;      // 8 or 16
  long samples;  // whole samples in the data chunk, as its header claims
};

// Reads the header from the start of input, checks it, finds the data chunk
// and prints the summary line for a run of `points`-point transforms. Leaves
// input at the first byte of the data payload. Calls Fail on any fault.
WaveData ReadWaveHeader(std::FILE* input, int points);

#endif
