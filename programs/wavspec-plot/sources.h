// Where the magnitudes come from: an audio file analysed with the shared
// engine, window and weighting, or a record file that wavspec wrote.
#ifndef WAVSPEC_PLOT_SOURCES_H
#define WAVSPEC_PLOT_SOURCES_H

#include <functional>
#include <memory>
#include <string>

struct Options;
struct Plan;

// What a source knows of its input once opened, before any sample is read.
struct SourceFacts {
  double rate = 0;  // Hz; 0 when unknown (a record file without --rate)
  int channels = 1;
  long frames = 0;  // audio: samples per channel
  long bytes = 0;   // record file: its size
  // Audio: magnitudes of samples in full-scale units (a full-scale sine at
  // a bin centre reads 0.42), so levels are dBFS. Record files: no known
  // full scale, levels are relative to the largest value.
  bool fullScale = false;
};

// Receives record `block` of panel `panel`, N/2 magnitudes.
using RecordSink = std::function<void(int panel, long block, const double* magnitudes)>;

class SpectrumSource {
 public:
  virtual ~SpectrumSource() = default;
  virtual const SourceFacts& Facts() const = 0;
  // True when Stream may be called for disjoint block ranges at once, from
  // several threads (a seekable audio file); the FFT engine must then be
  // prepared for N first.
  virtual bool Splittable() const { return false; }
  // Streams records [first, end) of every panel of the plan to sink, in
  // block order within each panel. Returns an error message, or "" when
  // all went well.
  virtual std::string Stream(const Plan& plan, long first, long end, const RecordSink& sink) = 0;
};

// Both end with Die when the input cannot be opened or read as such.
std::unique_ptr<SpectrumSource> OpenAudio(const Options& options);
std::unique_ptr<SpectrumSource> OpenRecords(const Options& options);

#endif
