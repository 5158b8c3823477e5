// The samples of each panel in a window that slides along the input (see
// SampleWindow), and what is done to the magnitudes of a block that held
// odd samples.
#ifndef WAVSPEC_PLOT_SAMPLE_WINDOW_H
#define WAVSPEC_PLOT_SAMPLE_WINDOW_H

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/wide_loops.h"
#include "input/sndfile_reader.h"

// The samples of each panel from the input, in a window that slides along
// it: [start, end) in the input's own sample numbers, read ahead in large
// pieces, with zeros before the input's first sample and after its last.
// What is no longer needed is dropped only when room runs short, so that
// samples move at most once per piece read. Held as doubles, or as the
// 16-bit words read where libsndfile gives them (T = short; see Stream).
// The frames come from a Reader with FrameReader's Piece, Read, Frames and
// Failed: libsndfile's, or an array's (input/array_source.h).
template <typename T, typename Reader = FrameReader>
class SampleWindow {
 public:
  using Sample = T;
  // needed: the samples a block (or a group taken at once) spans.
  SampleWindow(Reader& reader, Reading reading, int channels, const std::vector<int>& panels, long start,
               long needed)
      : reader_(reader),
        reading_(reading),
        channels_(channels),
        panels_(panels),
        start_(start),
        end_(start),
        keep_(start),
        piece_(reader.Piece()),
        capacity_(needed + 2 * piece_),
        buffers_(panels.size(), std::vector<T>(static_cast<std::size_t>(capacity_))) {}

  // The next sample read is the input's `position`; the NaN and infinite
  // samples are counted in [countFrom, countTo) (countTo -1: to the end).
  void SetPosition(long position, long countFrom, long countTo) {
    position_ = position;
    countFrom_ = countFrom;
    countTo_ = countTo;
  }
  // Non-finite samples seen, and the first one's position (-1: none).
  long NonFinite() const { return nonFinite_; }
  long FirstNonFinite() const { return firstNonFinite_; }
  // Whether a sample so large or so odd was read that a magnitude may come
  // out infinite or NaN.
  bool Suspect() const { return suspect_; }
  // Where the input ended, or -1 while it goes on.
  long InputEnd() const { return inputEnd_; }
  bool ReadError() const { return readError_; }

  // Makes [start, upTo) available, reading no further into the input than
  // readLimit (-1: its end); needs upTo - Keep() <= the `needed` given.
  void Fill(long upTo, long readLimit) {
    while (end_ < upTo) {
      if (capacity_ - (end_ - start_) < piece_) Compact();
      const long room = capacity_ - (end_ - start_);
      if (end_ < 0 || inputEnd_ >= 0) {
        // Before the input's start, or after its end.
        const long zeros = std::min(room, (end_ < 0 ? std::min(upTo, 0L) : upTo) - end_);
        for (auto& b : buffers_) std::fill_n(b.begin() + (end_ - start_), zeros, T{});
        end_ += zeros;
        continue;
      }
      long want = std::min(room, piece_);
      if (readLimit >= 0) want = std::min(want, readLimit - position_);
      const sf_count_t got = reader_.Read(want);
      if (got <= 0) {
        if (want > 0 && reader_.Failed()) readError_ = true;
        inputEnd_ = position_;
        continue;
      }
      if constexpr (std::is_same<T, double>::value) {
        if (reading_ == Reading::kDoubles)
          Inspect(reader_.template Frames<double>(), got), Spread(reader_.template Frames<double>(), got);
        if (reading_ == Reading::kInts) Spread(reader_.template Frames<int>(), got);
      }
      if (reading_ == Reading::kShorts) Spread(reader_.template Frames<short>(), got);
      end_ += got;
      position_ += got;
    }
  }

  // Reads the rest of the input and forgets it, so that a pipe's writer is
  // not stopped by SIGPIPE; returns the input's length then.
  long Drain() {
    for (sf_count_t got; (got = reader_.Read(piece_)) > 0;) position_ += got;
    if (reader_.Failed()) readError_ = true;
    return position_;
  }

  // Samples [from, from + n) of a panel; Fill must have made them available.
  const T* At(std::size_t panel, long from) const { return buffers_[panel].data() + (from - start_); }

  // The samples before `from` are no longer needed.
  void Release(long from) { keep_ = std::max(keep_, from); }

 private:
  // The frames just read, each panel's channel into its buffer.
  template <typename Sample>
  void Spread(const Sample* frames, sf_count_t got) {
    for (std::size_t p = 0; p < panels_.size(); p++) {
      T* to = buffers_[p].data() + (end_ - start_);
      const std::size_t c = static_cast<std::size_t>(panels_[p] - 1), step = static_cast<std::size_t>(channels_);
      if (step == 1) Copy(frames, to, static_cast<std::size_t>(got));
      else
        for (std::size_t f = 0; f < static_cast<std::size_t>(got); f++) to[f] = frames[f * step + c];
    }
  }
  static void Copy(const short* from, short* to, std::size_t count) { std::copy_n(from, count, to); }
  static void Copy(const double* from, double* to, std::size_t count) { std::copy_n(from, count, to); }
  static void Copy(const short* from, double* to, std::size_t count) { ToDoubles(from, to, count); }
  static void Copy(const int* from, double* to, std::size_t count) { ToDoubles(from, to, count); }

  // Looks at the frames just read for samples that are NaN, infinite or
  // beyond any real signal's size (full scale is 1).
  void Inspect(const double* frames, sf_count_t got) {
    const std::size_t values = static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_);
    bool odd = false;
    for (std::size_t i = 0; i < values; i++) odd |= !(std::fabs(frames[i]) <= 1e150);
    if (!odd) return;
    suspect_ = true;
    for (std::size_t i = 0; i < values; i++) {
      const long at = position_ + static_cast<long>(i / static_cast<std::size_t>(channels_));
      if (std::isfinite(frames[i]) || at < countFrom_ || (countTo_ >= 0 && at >= countTo_)) continue;
      if (nonFinite_++ == 0) firstNonFinite_ = at;
    }
  }

  void Compact() {
    const long drop = std::min(keep_, end_) - start_;
    if (drop <= 0) return;
    for (auto& b : buffers_) std::copy(b.begin() + drop, b.begin() + (end_ - start_), b.begin());
    start_ += drop;
  }

  Reader& reader_;
  Reading reading_;
  int channels_;
  std::vector<int> panels_;
  long start_, end_, keep_;
  long piece_, capacity_;
  std::vector<std::vector<T>> buffers_;
  long position_ = 0, inputEnd_ = -1;
  long countFrom_ = 0, countTo_ = -1, nonFinite_ = 0, firstNonFinite_ = -1;
  bool readError_ = false, suspect_ = false;
};

// Magnitudes of a block that held NaN or infinite samples are drawn at the
// top of the scale: NaN becomes infinity.
inline void Saturate(double* magnitudes, long count) {
  for (long k = 0; k < count; k++)
    if (std::isnan(magnitudes[k])) magnitudes[k] = HUGE_VAL;
}

#endif
