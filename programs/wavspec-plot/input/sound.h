// The sound of the part drawn, encoded for a page to play: read again from
// the input (a file, or standard input that is a file), all its channels at
// their own rate, a piece at a time, into MP3 where the rate allows it
// (every current browser plays it), else FLAC.
#ifndef WAVSPEC_PLOT_SOUND_H
#define WAVSPEC_PLOT_SOUND_H

#include <string>

#include "core/failure.h"

struct Analysis;

struct Sound {
  std::string type;   // "audio/mpeg" or "audio/flac"
  std::string bytes;  // the encoded file
};

// Samples [analysis.partStart, analysis.partEnd) of the input at `path`
// ("-": standard input, a file), encoded.
Result<Sound> EncodeSound(const std::string& path, const Analysis& analysis);

#endif
