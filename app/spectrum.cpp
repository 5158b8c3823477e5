/*
 * Turns PCM input into magnitude records. Whole blocks are read a chunk at a time; each is
 * weighted into samples, transformed there in place, and its bins are stored as little-endian
 * doubles in a record buffer that is written once per chunk. The window must be filled before the
 * loop runs.
 */
#include "spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "byte_order.h"
#include "fail.h"
#include "fft.h"
#include "trig.h"

namespace {

const double kTwoPi = 6.283185307179586;
const double kFourPi = 12.566370614359172;

// Input is read, and output written, in pieces of about this many bytes.
const long kChunkBytes = 128 * 1024;

void ConvertBlock(const unsigned char* raw, int bits, int points, const double* window,
                  double* samples) {
  // 8-bit samples are unsigned around 128, so byte 0 becomes -128 and byte 128 becomes 0; 16-bit
  // samples are already signed.
  if (bits == 8) {
    for (int i = 0; i < points; i++) samples[i] = (raw[i] - 128.0) * window[i];
  } else {
    for (int i = 0; i < points; i++) samples[i] = LoadLE16Signed(raw + 2 * i) * window[i];
  }
}

void WriteAll(std::FILE* output, const unsigned char* bytes, std::size_t count) {
  if (count > 0 && std::fwrite(bytes, 1, count, output) != count)
    Fail("Error writing output file!");
}

}  // namespace

void WriteSpectra(std::FILE* input, std::FILE* output, int points, const WaveData& data,
                  const double* window, double* samples, double* magnitudes) {
  PrepareFFT(static_cast<std::int16_t>(points));

  const int bins = points / 2;
  const long blockBytes = static_cast<long>(points) * (data.bits / 8);
  const long recordBytes = static_cast<long>(bins) * 8;
  // At least one block, however large: 4096 points of 16 bits take 8192 bytes, so a chunk holds
  // 16.
  const long blocksPerChunk = blockBytes < kChunkBytes ? kChunkBytes / blockBytes : 1;
  // Owned so that a harness whose Fail throws does not leak them.
  const std::unique_ptr<unsigned char[], decltype(&std::free)> rawBuffer(
      static_cast<unsigned char*>(std::malloc(blocksPerChunk * blockBytes)), std::free);
  const std::unique_ptr<unsigned char[], decltype(&std::free)> recordBuffer(
      static_cast<unsigned char*>(std::malloc(blocksPerChunk * recordBytes)), std::free);
  unsigned char* raw = rawBuffer.get();
  unsigned char* records = recordBuffer.get();
  if (raw == nullptr || records == nullptr) Fail("Error allocating memory");

  // Samples after the last full block are dropped: 1000 samples at 512 points give one block.
  long blocksLeft = data.samples / points;
  while (blocksLeft > 0) {
    const long wanted = blocksLeft < blocksPerChunk ? blocksLeft : blocksPerChunk;
    const std::size_t got = std::fread(raw, 1, wanted * blockBytes, input);
    // A short read without a stream error is just the end of the file; the full blocks it
    // delivered are still processed.
    if (got < static_cast<std::size_t>(wanted * blockBytes) && std::ferror(input))
      Fail("Error reading input file!");
    const long full = static_cast<long>(got) / blockBytes;

    for (long block = 0; block < full; block++) {
      ConvertBlock(raw + block * blockBytes, data.bits, points, window, samples);
      RealTransform(samples);
      unsigned char* record = records + block * recordBytes;
      for (int k = 0; k < bins; k++) {
        // The transform leaves its bins in bit-reversed order: bin k has its real part at j and
        // its imaginary part at j + 1.
        const int j = BitReversed[k];
        magnitudes[k] = std::sqrt(samples[j] * samples[j] + samples[j + 1] * samples[j + 1]);
        StoreLE64(record + 8 * k, magnitudes[k]);
      }
    }
    WriteAll(output, records, full * recordBytes);

    if (full < wanted) break;  // the file ends inside the data chunk
    blocksLeft -= full;
  }
}

void FillWindow(double* window, int points) {
  for (int i = 0; i < points; i++) {
    // Regrouping these operations could change the last bits of the weights.
    const double a = (i * kTwoPi) / points;
    const double t = 0.42 - 0.5 * RoundedCos(a);
    const double b = (i * kFourPi) / points;
    window[i] = RoundedCos(b) * 0.08 + t;
  }
}
