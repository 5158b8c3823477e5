// A file's sound for the page's <audio> element: its samples decoded
// through libsndfile and sent as a 16-bit PCM WAV file, a window of at most
// 2 GiB of it from frame `from` on (Chromium stalls on WAV files near their
// 4 GiB limit), with byte ranges, so that the browser seeks by asking for
// the bytes there.
#ifndef WAVSPEC_VIEW_AUDIO_STREAM_H
#define WAVSPEC_VIEW_AUDIO_STREAM_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

class AudioStream {
 public:
  // The window from frame `from` of a file of `frames` frames and
  // `channels` channels at `rate`.
  AudioStream(long from, long frames, int channels, double rate);
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  std::uint64_t Size() const { return 44 + static_cast<std::uint64_t>(frames_) * blockAlign_; }
  long Frames() const { return frames_; }
  // Opens the file to read from; false when libsndfile cannot.
  bool Open(const std::string& path);
  // Up to `max` bytes of the WAV file from byte `at` into `out`: how many,
  // 0 at the end, -1 when the file cannot be read.
  long Read(std::uint64_t at, char* out, std::size_t max);

 private:
  long from_, frames_;
  int channels_;
  double rate_;
  unsigned blockAlign_;
  SNDFILE* file_ = nullptr;
  long position_ = -1;  // the frame libsndfile would read next
  std::vector<short> samples_;
  // The frames of the window decoded last, [bufferFirst_, + bufferFrames_),
  // as the WAV file's bytes.
  long bufferFirst_ = 0, bufferFrames_ = 0;
  std::vector<char> bytes_;
};

// The frames a window holds at most: 2 GiB of them.
long WindowFrames(int channels);

// A Range header's one range of bytes [first, end) of a resource of `size`
// bytes: 1 when it is one, 0 when there is none (or one not understood,
// answered whole), -1 when it cannot be satisfied.
int ByteRange(const char* header, std::uint64_t size, std::uint64_t& first, std::uint64_t& end);

#endif
