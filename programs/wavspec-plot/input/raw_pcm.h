// What a stream holds after libsndfile stops reading it: WAV samples that
// go on past the count its header gives (RawPcm), or bytes to read and
// forget (DrainDescriptor), and how a WAV header tells which (WavSizes).
#ifndef WAVSPEC_PLOT_RAW_PCM_H
#define WAVSPEC_PLOT_RAW_PCM_H

#include <sndfile.h>

#include <cstdint>
#include <vector>

// The RIFF and data chunk sizes of a WAV header, as written.
struct WavSizes {
  std::uint32_t riff = 0, data = 0;
  // A header written before its stream's length was known: its data chunk
  // runs to the end of the stream, whatever follows. A data size of
  // 0xFFFFFFFF says so, and so does a RIFF size of 0xFFFFFFFF (a writer
  // past 4 GiB pins it there and may keep only the low 32 bits of the data
  // size); a data size of 0 says so only where the RIFF size is a
  // placeholder too (0), since an honest RIFF size beside it is an empty
  // data chunk with other chunks after it. Any other size is the data
  // chunk's own: what follows it is dropped.
  bool ToTheEnd() const {
    return data == 0xFFFFFFFFu || riff == 0xFFFFFFFFu || (data == 0 && riff == 0);
  }
};

// The sizes libsndfile read from a WAV stream's header, from its log of
// the header (SFC_GET_LOG_INFO); false when the log does not give both.
bool LoggedWavSizes(SNDFILE* file, WavSizes& sizes);

// The sizes and the data chunk's offset in a RIFF (or RIFX) WAVE file on a
// descriptor that can be read at any offset (pread, so its position
// stays); false when no data chunk is found among its first chunks.
bool ReadWavSizes(int fd, WavSizes& sizes, std::int64_t& dataOffset);

// Bytes per sample of a libsndfile sub-format stored as it is (integer
// PCM, float, double), else 0.
int StoredWidth(int subFormat);

// Frames decoded from a descriptor's bytes as libsndfile decodes the
// sub-format (little-endian): 8-bit unsigned and 16-bit into shorts
// (shifted up to 16 bits), 24 and 32 bits into ints (up to 32), float and
// double into doubles. A last frame cut short is dropped.
class RawPcm {
 public:
  RawPcm(int fd, int subFormat, int channels);
  // Whether the sub-format is one RawPcm decodes.
  static bool Decodes(int subFormat) {
    return subFormat == SF_FORMAT_PCM_U8 || subFormat == SF_FORMAT_PCM_16 || subFormat == SF_FORMAT_PCM_24 ||
           subFormat == SF_FORMAT_PCM_32 || subFormat == SF_FORMAT_FLOAT || subFormat == SF_FORMAT_DOUBLE;
  }

  // Up to `frames` frames at `to`; 0 at the end of the stream or on a read
  // error (Failed says which).
  long Read(short* to, long frames) { return Decode(to, frames); }
  long Read(int* to, long frames) { return Decode(to, frames); }
  long Read(double* to, long frames) { return Decode(to, frames); }
  bool Failed() const { return failed_; }

 private:
  template <typename Sample>
  long Decode(Sample* to, long frames);
  // Fills bytes_ with up to `want` bytes (beyond the `held_` kept); false at the end.
  bool Fill(std::size_t want);

  int fd_, sub_, width_, channels_;
  std::vector<unsigned char> bytes_;
  std::size_t held_ = 0;  // bytes of a frame not yet whole, at bytes_'s start
  bool ended_ = false, failed_ = false;
};

// Reads fd to its end, a bounded piece at a time, and forgets what it
// reads, so that a pipe's writer is not stopped by SIGPIPE.
void DrainDescriptor(int fd);

#endif
