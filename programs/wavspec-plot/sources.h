// Where the magnitudes come from: an audio file analysed with wavspec's own
// engine, window and kernels, or a record file that wavspec wrote.
#ifndef WAVSPEC_PICTURE_SPECTRA_H
#define WAVSPEC_PICTURE_SPECTRA_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

struct SpectraInfo {
  int points = 0;     // N: each record holds bins 0 ... N/2 - 1
  int hop = 0;        // samples from one block's start to the next
  double rate = 0;    // Hz; 0 when unknown (a record file without --rate)
  long blocks = 0;    // records per channel
  long frames = 0;    // samples per channel in the input (blocks * N for records)
  // Audio: magnitudes of samples in full-scale units (a full-scale sine at
  // a bin centre reads 0.42), so levels are dBFS. Record files: no known
  // full scale, levels are relative to the largest value.
  bool fullScale = false;
  std::vector<int> channels;  // the 1-based channel of each panel
};

// Receives record `block` of panel `panel`, N/2 magnitudes.
using RecordSink = std::function<void(int panel, long block, const double* magnitudes)>;

class Spectra {
 public:
  virtual ~Spectra() = default;
  virtual const SpectraInfo& Info() const = 0;
  // True when Run may be called for disjoint block ranges at once, from
  // several threads (a seekable audio file); the FFT engine must then be
  // prepared for N first.
  virtual bool Splittable() const { return false; }
  // Streams records [first, end) of every panel to sink, in block order
  // within each panel. Returns an error message, or "" when all went well.
  virtual std::string Run(long first, long end, const RecordSink& sink) = 0;
};

// Both end with Die when the input cannot be read or does not fit.
std::unique_ptr<Spectra> OpenAudio(const Options& options);
std::unique_ptr<Spectra> OpenRecords(const Options& options);

#endif
