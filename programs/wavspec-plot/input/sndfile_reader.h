// Reading audio through libsndfile: opening a file or standard input,
// libsndfile's reasons in our words, and frames a piece at a time in the
// form the file stores them (FrameReader), with what the kernel counts of
// the reads. Used by the audio source and its handle pool.
#ifndef WAVSPEC_PLOT_SNDFILE_READER_H
#define WAVSPEC_PLOT_SNDFILE_READER_H

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/raw_pcm.h"

using File = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

// libsndfile's reason for a failed open or read, without its closing full
// stop. Its short-read error (7) says "File does not exist or is not a
// regular file (possibly a pipe?)" even of a regular file that is there:
// what it means then is a file that ends inside what its header announced.
std::string LibraryReason(SNDFILE* file, bool regular);

// Said after a reason where libsndfile met a pipe.
extern const char kPipeHint[];

// "-" is standard input, from its start when it is a file (opened again
// for a second pass).
SNDFILE* OpenSndfile(const std::string& path, SF_INFO& format);

// How samples come from libsndfile: as doubles in full-scale units, or as
// the integers of an integer PCM file (sf_readf_short: 16 bits or fewer,
// shifted up to 16; sf_readf_int: 24 and 32 bits, shifted up to 32), which
// are those doubles times 2^15 or 2^31 exactly, so that every magnitude is
// the same bits times that power of two. (Reading integers skips
// libsndfile's conversion.)
enum class Reading { kDoubles, kShorts, kInts };

// The read calls this thread has made and the bytes they read
// (/proc/thread-self/io, or the whole process's on kernels before 3.17),
// less those of its own reads of that file; nothing where the kernel does
// not count them. For the thread that made it only.
class ReadCounts {
 public:
  ReadCounts() : fd_(open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) fd_ = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && !Take(calls_, bytes_)) close(fd_), fd_ = -1;
    firstBytes_ = bytes_;
  }
  ~ReadCounts() {
    if (fd_ >= 0) close(fd_);
  }
  ReadCounts(const ReadCounts&) = delete;
  ReadCounts& operator=(const ReadCounts&) = delete;

  // The bytes this thread has read since the first look (-1 where the
  // kernel does not count them).
  long BytesRead() {
    long calls = 0, bytes = 0;
    if (fd_ < 0 || !Take(calls, bytes)) return -1;
    return bytes - firstBytes_;
  }

  // Whether reads were made since the last look and none of them read a
  // byte: every one met the end of the input.
  bool OnlyEmptyReads() {
    long calls = 0, bytes = 0;
    if (fd_ < 0 || !Take(calls, bytes)) return false;
    const bool empty = calls > calls_ && bytes == bytes_;
    calls_ = calls;
    bytes_ = bytes;
    return empty;
  }

 private:
  bool Take(long& calls, long& bytes) {
    char text[1024];
    const ssize_t got = pread(fd_, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    text[got] = '\0';
    const char* rchar = std::strstr(text, "rchar:");
    const char* syscr = std::strstr(text, "syscr:");
    if (rchar == nullptr || syscr == nullptr) return false;
    // This read is counted from the next look on.
    bytes = std::atol(rchar + 6) - ownBytes_;
    calls = std::atol(syscr + 6) - ownCalls_;
    ownBytes_ += got;
    ownCalls_ += 1;
    return true;
  }

  int fd_;
  long calls_ = 0, bytes_ = 0, ownCalls_ = 0, ownBytes_ = 0, firstBytes_ = 0;
};

// Frames from libsndfile, a piece at a time, in the form Reading gives.
//
// On an input of unknown length (a pipe), some of libsndfile's decoders
// (its G.721 and G.723 ADPCM, and MS ADPCM, among them) go on returning
// made-up frames after the input's end, as many as a damaged header
// claims: billions, hours of reading. Each such call reads nothing but the
// end again. Frames from such reads may still be real ones, decoded from
// bytes read before (a decoder holds a block at most), so they are kept
// while one more piece is read: when that one too comes from reads that
// found only the end, the input has ended, and it is dropped. A decoder
// that empties its buffers at the end reads no more, or gives nothing
// more. (Up to two pieces of made-up frames may still be drawn: a read
// cannot tell them from real ones.)
//
// A WAV stream whose data chunk runs to its end (WavSizes::ToTheEnd) may
// hold more frames than libsndfile gives: it stops at the count the
// header's sizes make (4 GiB of data at most), and reads past what it
// gives when asked for more. Given where it stops (`more`), no read asks
// it past there, and the frames after it are decoded from the descriptor
// (RawPcm) as libsndfile decodes them.
struct MoreFrames {
  int fd = -1;             // the stream's descriptor, -1: none
  sf_count_t after = -1;   // the frames libsndfile gives
  int subFormat = 0;       // SF_FORMAT_ sub-format, one RawPcm decodes
};

class FrameReader {
 public:
  FrameReader(SNDFILE* file, Reading reading, int channels, long piece, bool watchTheEnd, MoreFrames more = {})
      : file_(file), reading_(reading), channels_(channels), piece_(piece), more_(more) {
    if (watchTheEnd) counts_ = std::make_unique<ReadCounts>();
    const std::size_t values = static_cast<std::size_t>(piece) * static_cast<std::size_t>(channels);
    for (int b = 0; b < (watchTheEnd ? 2 : 1); b++) {
      if (reading == Reading::kDoubles) doubles_[b].resize(values);
      if (reading == Reading::kShorts) shorts_[b].resize(values);
      if (reading == Reading::kInts) ints_[b].resize(values);
    }
  }

  long Piece() const { return piece_; }

  // Up to `want` frames (at most a piece), all channels together, at
  // Frames(); 0 at the input's end or on an error (sf_error says which).
  sf_count_t Read(long want) {
    if (want <= 0) return 0;
    if (held_ > 0) {  // the piece read to look past one
      const long n = std::min(want, held_);
      data_ = Base(1) + heldAt_ * channels_ * Size();
      heldAt_ += n;
      held_ -= n;
      return n;
    }
    if (ranOn_) return 0;
    const sf_count_t got = Raw(0, want);
    data_ = Base(0);
    if (counts_ == nullptr || got <= 0 || !counts_->OnlyEmptyReads()) return got;
    const sf_count_t next = Raw(1, piece_);
    if (next > 0 && counts_->OnlyEmptyReads()) {
      ranOn_ = true;  // this read's frames kept, the next one's dropped
      return got;
    }
    held_ = std::max<sf_count_t>(next, 0);
    heldAt_ = 0;
    return got;
  }

  // The frames the last Read returned.
  template <typename Sample>
  const Sample* Frames() const {
    return reinterpret_cast<const Sample*>(data_);
  }

  // Whether the input's end came from made-up frames (see above).
  bool RanOn() const { return ranOn_; }
  // Whether libsndfile, or a read of the frames after its own, met an error.
  bool Failed() const { return sf_error(file_) != SF_ERR_NO_ERROR || (raw_ != nullptr && raw_->Failed()); }

 private:
  sf_count_t Raw(int b, long want) {
    if (more_.fd >= 0 && raw_ == nullptr) {
      if (given_ >= more_.after) raw_ = std::make_unique<RawPcm>(more_.fd, more_.subFormat, channels_);
      else want = static_cast<long>(std::min<sf_count_t>(want, more_.after - given_));
    }
    if (raw_ != nullptr) {
      if (reading_ == Reading::kShorts) return raw_->Read(shorts_[b].data(), want);
      if (reading_ == Reading::kInts) return raw_->Read(ints_[b].data(), want);
      return raw_->Read(doubles_[b].data(), want);
    }
    sf_count_t got;
    if (reading_ == Reading::kShorts) got = sf_readf_short(file_, shorts_[b].data(), want);
    else if (reading_ == Reading::kInts) got = sf_readf_int(file_, ints_[b].data(), want);
    else got = sf_readf_double(file_, doubles_[b].data(), want);
    given_ += std::max<sf_count_t>(got, 0);
    return got;
  }
  const unsigned char* Base(int b) const {
    if (reading_ == Reading::kShorts) return reinterpret_cast<const unsigned char*>(shorts_[b].data());
    if (reading_ == Reading::kInts) return reinterpret_cast<const unsigned char*>(ints_[b].data());
    return reinterpret_cast<const unsigned char*>(doubles_[b].data());
  }
  long Size() const {
    if (reading_ == Reading::kShorts) return sizeof(short);
    if (reading_ == Reading::kInts) return sizeof(int);
    return sizeof(double);
  }

  SNDFILE* file_;
  Reading reading_;
  long channels_, piece_;
  MoreFrames more_;
  sf_count_t given_ = 0;         // frames libsndfile has given
  std::unique_ptr<RawPcm> raw_;  // the frames after those, once libsndfile has given its all
  std::unique_ptr<ReadCounts> counts_;
  std::vector<double> doubles_[2];
  std::vector<short> shorts_[2];
  std::vector<int> ints_[2];
  const unsigned char* data_ = nullptr;
  long held_ = 0, heldAt_ = 0;
  bool ranOn_ = false;
};

// Whether a byte can be read from fd at once (without waiting for a
// writer that keeps a pipe open).
bool BytesWaiting(int fd);

// Frames per piece read: kReadSamples values, or fewer for a short read
// (expected: about how many frames will be read in all, -1 unknown), so
// that a short read does not take the buffers of a long one.
long PieceFor(int channels, long expected);

#endif
