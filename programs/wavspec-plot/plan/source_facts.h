// What a source tells the plan of its input once opened, before any sample
// is read.
#ifndef WAVSPEC_PLOT_SOURCE_FACTS_H
#define WAVSPEC_PLOT_SOURCE_FACTS_H

struct SourceFacts {
  double rate = 0;  // Hz; 0 when unknown (a record file without --rate)
  int channels = 1;
  long frames = 0;  // audio: samples per channel; -1 when unknown until read to the end (a pipe)
  // Audio: the samples per channel a file's header announces where the
  // file holds fewer (a WAV file cut short: `frames` are those it holds),
  // or, for a WAV stream with a size of its own, what it announces (known
  // to fall short only once read); else -1.
  long announced = -1;
  long bytes = 0;   // record file: its size
  // Audio: magnitudes of samples in full-scale units (a full-scale sine at
  // a bin centre reads 0.42), so levels are dBFS. Record files: no known
  // full scale, levels are relative to the largest value.
  bool fullScale = false;
  // The magnitude of a full-scale sine at a bin centre, in the units the
  // source's magnitudes come in, divided by the window's gain: 1 for
  // samples in full-scale units, 2^15 or 2^31 for integer PCM read as such.
  double unit = 1;
};

#endif
