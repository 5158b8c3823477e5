// Samples held in memory (a numpy array, for the Python module) as a
// source like an audio file: read a piece at a time through the same
// sample window, weighting and transform, so that an array holding a
// file's samples gets the file's magnitudes bit for bit. 8- and 16-bit
// integers are read as libsndfile gives such a file (16-bit words, 8-bit
// ones shifted up), 32-bit integers as its 32-bit PCM, floats as doubles in
// full-scale units.
#ifndef WAVSPEC_PLOT_ARRAY_SOURCE_H
#define WAVSPEC_PLOT_ARRAY_SOURCE_H

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/failure.h"
#include "input/sndfile_reader.h"
#include "input/sources.h"

// Frames × channels of one type, anywhere in memory: sample (f, c) at
// data + f frameStride + c channelStride bytes (strides may be negative).
struct SampleArray {
  enum class Type { kInt8, kUInt8, kInt16, kInt32, kFloat32, kFloat64 };
  const unsigned char* data = nullptr;
  Type type = Type::kFloat64;
  long frames = 0;
  int channels = 1;
  std::ptrdiff_t frameStride = 0, channelStride = 0;
};

// How an array's samples are read: as libsndfile reads a file of the like
// (sndfile_reader.h's Reading), and the source's full scale in those units.
Reading ReadingOf(SampleArray::Type type);
double UnitOf(SampleArray::Type type);

// An array's frames a piece at a time, all channels together, in the form
// ReadingOf gives: what SampleWindow asks of a FrameReader.
class ArrayReader {
 public:
  ArrayReader(const SampleArray& array, long position, long piece)
      : array_(array), reading_(ReadingOf(array.type)), position_(position), piece_(std::max(1L, piece)) {
    const std::size_t values = static_cast<std::size_t>(piece_) * static_cast<std::size_t>(array.channels);
    if (reading_ == Reading::kShorts) shorts_.resize(values);
    else if (reading_ == Reading::kInts) ints_.resize(values);
    else doubles_.resize(values);
  }

  long Piece() const { return piece_; }
  bool Failed() const { return false; }

  // Up to `want` frames (at most a piece) at Frames(); 0 at the end.
  sf_count_t Read(long want) {
    const long n = std::max(0L, std::min({want, piece_, array_.frames - position_}));
    if (reading_ == Reading::kShorts) Convert(shorts_.data(), n);
    else if (reading_ == Reading::kInts) Convert(ints_.data(), n);
    else Convert(doubles_.data(), n);
    position_ += n;
    return n;
  }

  template <typename Sample>
  const Sample* Frames() const {
    if (reading_ == Reading::kShorts) return reinterpret_cast<const Sample*>(shorts_.data());
    if (reading_ == Reading::kInts) return reinterpret_cast<const Sample*>(ints_.data());
    return reinterpret_cast<const Sample*>(doubles_.data());
  }

 private:
  template <typename Stored, typename To, typename Convert>
  void Take(To* to, long n, Convert convert) const {
    const int channels = array_.channels;
    for (long f = 0; f < n; f++) {
      const unsigned char* frame = array_.data + (position_ + f) * array_.frameStride;
      for (int c = 0; c < channels; c++) {
        Stored v;
        std::memcpy(&v, frame + c * array_.channelStride, sizeof v);
        to[f * channels + c] = convert(v);
      }
    }
  }
  void Convert(short* to, long n) const {
    // 8-bit samples shifted up to 16 bits, as libsndfile reads 8-bit PCM.
    if (array_.type == SampleArray::Type::kInt8)
      Take<std::int8_t>(to, n, [](std::int8_t v) { return static_cast<short>(v * 256); });
    else if (array_.type == SampleArray::Type::kUInt8)
      Take<std::uint8_t>(to, n, [](std::uint8_t v) { return static_cast<short>((v - 128) * 256); });
    else Take<std::int16_t>(to, n, [](std::int16_t v) { return static_cast<short>(v); });
  }
  void Convert(int* to, long n) const {
    Take<std::int32_t>(to, n, [](std::int32_t v) { return static_cast<int>(v); });
  }
  void Convert(double* to, long n) const {
    if (array_.type == SampleArray::Type::kFloat32)
      Take<float>(to, n, [](float v) { return static_cast<double>(v); });
    else Take<double>(to, n, [](double v) { return v; });
  }

  SampleArray array_;
  Reading reading_;
  long position_, piece_;
  std::vector<short> shorts_;
  std::vector<int> ints_;
  std::vector<double> doubles_;
};

// The array as a source at `rate` Hz; the array must outlive it and stay
// unchanged while it streams.
std::unique_ptr<SpectrumSource> OpenArray(const SampleArray& array, double rate);

#endif
