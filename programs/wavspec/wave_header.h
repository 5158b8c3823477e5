// Validation of a mono 8- or 16-bit PCM RIFF/WAVE header.
#ifndef WAVSPEC_WAVE_HEADER_H
#define WAVSPEC_WAVE_HEADER_H

#include <cstdio>

struct WaveData {
  int bits;      // 8 or 16
  long samples;  // whole samples in the data chunk, as its header claims
};

// Reads the header from the start of input, checks it and finds the data
// chunk. Leaves input at the first byte of the data payload. Calls Fail on
// any fault; prints nothing otherwise.
WaveData ReadWaveHeader(std::FILE* input);

#endif
