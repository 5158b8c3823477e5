// Audio through libsndfile, analysed block by block as wavspec does: the
// same window, transform and magnitudes. Integer PCM is read as integers
// (see Reading), so for a 16-bit mono PCM WAV with the Blackman window and
// hop = N every block wholly inside the file gets wavspec's magnitudes bit
// for bit (an 8-bit file's times 2^8, as libsndfile shifts its samples up
// to 16 bits); other formats are read as doubles in full-scale units. The
// unit in SourceFacts says which, so levels are dBFS either way. Blocks
// reach past the part drawn into the real samples around it, and past the
// input's ends into zeros.
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "aligned_alloc.h"
#include "large_fft.h"
#include "options/options.h"
#include "plan/plan.h"
#include "input/sources.h"
#include "weighting.h"
#include "core/wide_loops.h"

namespace {

// Frames read at a time, all channels together: 128 KiB of doubles, so that
// a thread per core keeps little memory.
const long kReadSamples = 1 << 14;

using File = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

// libsndfile's reason for a failed open or read, without its closing full
// stop. Its short-read error (7) says "File does not exist or is not a
// regular file (possibly a pipe?)" even of a regular file that is there:
// what it means then is a file that ends inside what its header announced.
std::string LibraryReason(SNDFILE* file, bool regular) {
  const int kShortRead = 7;
  if (regular && sf_error(file) == kShortRead) return "the file ends before its header or its first frames do";
  std::string reason = sf_strerror(file);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

const char kPipeHint[] = " (libsndfile cannot read every format from a pipe: give a file, or pipe WAV)";

// "-" is standard input, from its start when it is a file (opened again
// for a second pass).
SNDFILE* Open(const std::string& path, SF_INFO& format) {
  if (path != "-") return sf_open(path.c_str(), SFM_READ, &format);
  (void)lseek(0, 0, SEEK_SET);  // fails on a pipe, which stands where it is
  return sf_open_fd(0, SFM_READ, &format, 0);
}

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
class FrameReader {
 public:
  FrameReader(SNDFILE* file, Reading reading, int channels, long piece, bool watchTheEnd)
      : file_(file), reading_(reading), channels_(channels), piece_(piece) {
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
  // Whether libsndfile met an error.
  bool Failed() const { return sf_error(file_) != SF_ERR_NO_ERROR; }

 private:
  sf_count_t Raw(int b, long want) {
    if (reading_ == Reading::kShorts) return sf_readf_short(file_, shorts_[b].data(), want);
    if (reading_ == Reading::kInts) return sf_readf_int(file_, ints_[b].data(), want);
    return sf_readf_double(file_, doubles_[b].data(), want);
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
bool BytesWaiting(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return false;
  char byte;
  return read(fd, &byte, 1) == 1;
}

// Frames per piece read: kReadSamples values, or fewer for a short read
// (expected: about how many frames will be read in all, -1 unknown), so
// that a short read does not take the buffers of a long one.
long PieceFor(int channels, long expected) {
  return std::max(1L, std::min(kReadSamples / channels, expected < 0 ? kReadSamples : std::max(expected, 1024L)));
}

// The samples of each panel from the input, in a window that slides along
// it: [start, end) in the input's own sample numbers, read ahead in large
// pieces, with zeros before the input's first sample and after its last.
// What is no longer needed is dropped only when room runs short, so that
// samples move at most once per piece read. Held as doubles, or as the
// 16-bit words read where libsndfile gives them (T = short; see Stream).
template <typename T>
class SampleWindow {
 public:
  // needed: the samples a block (or a group taken at once) spans.
  SampleWindow(FrameReader& reader, Reading reading, int channels, const std::vector<int>& panels, long start,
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
          Inspect(reader_.Frames<double>(), got), Spread(reader_.Frames<double>(), got);
        if (reading_ == Reading::kInts) Spread(reader_.Frames<int>(), got);
      }
      if (reading_ == Reading::kShorts) Spread(reader_.Frames<short>(), got);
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

  FrameReader& reader_;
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
void Saturate(double* magnitudes, long count) {
  for (long k = 0; k < count; k++)
    if (std::isnan(magnitudes[k])) magnitudes[k] = HUGE_VAL;
}

class AudioSource : public SpectrumSource {
 public:
  explicit AudioSource(const Options& options) : path_(options.input) {
    // Only a regular file's length is known before it has been read: a
    // pipe's header holds a placeholder. (Asked first: libsndfile closes a
    // descriptor it could not open.)
    struct stat info;
    const bool there = path_ == "-" ? fstat(0, &info) == 0 : stat(path_.c_str(), &info) == 0;
    if (!there) {
      opened_ = Failure::Input(CannotRead(std::strerror(errno)));
      return;
    }
    if (S_ISDIR(info.st_mode)) {
      opened_ = Failure::Input(CannotRead("it is a directory"));
      return;
    }
    const bool regular = S_ISREG(info.st_mode);
    // What libsndfile cannot read from a pipe it may read from a file.
    pipe_ = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    // What libsndfile takes of a pipe while it opens it is counted.
    std::unique_ptr<ReadCounts> opening;
    if (pipe_) opening = std::make_unique<ReadCounts>();
    SF_INFO format = {};
    errno = 0;
    file_ = Open(path_, format);
    if (opening != nullptr) openingBytes_ = opening->BytesRead();
    if (file_ == nullptr && errno == ENOMEM) {
      opened_ = Failure::OutOfMemory();
      return;
    }
    if (file_ == nullptr) {
      opened_ = Failure::Input(CannotRead(LibraryReason(nullptr, regular) + (pipe_ ? kPipeHint : "")));
      return;
    }
    if (format.samplerate <= 0 || format.channels <= 0) {
      opened_ = Failure::Input(ShownName(path_) + ": no sample rate or no channels");
      return;
    }
    facts_.rate = format.samplerate;
    facts_.channels = format.channels;
    facts_.fullScale = true;
    switch (format.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_U8:
      case SF_FORMAT_PCM_16: reading_ = Reading::kShorts, facts_.unit = 32768; break;
      case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32: reading_ = Reading::kInts, facts_.unit = 2147483648.0; break;
      default: break;
    }
    // libsndfile's MPEG decoder does not give the same samples after a seek
    // as when it reads on: such a file is read in one pass, from one handle.
    const int sub = format.format & SF_FORMAT_SUBMASK;
    const bool mpeg = (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
                      sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
    splittable_ = !mpeg;
    // Samples stored as they are: a handle can go on from any range to any
    // other by seeking, exactly. Coded formats get a handle at its start
    // for every range, as seeking from one place or another may differ.
    resumable_ = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
                 sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
                 sub == SF_FORMAT_DOUBLE;
    seekable_ = format.seekable != 0;
    facts_.frames = regular && seekable_ && format.frames >= 0 && format.frames < SF_COUNT_MAX ? format.frames : -1;
    if (facts_.frames < 0) seekable_ = false;
    idle_.push_back({file_, true});
  }
  ~AudioSource() override {
    for (const Idle& idle : idle_)
      if (idle.file != file_) sf_close(idle.file);
    if (file_ != nullptr) sf_close(file_);
  }
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  const SourceFacts& Facts() const override { return facts_; }
  // Whether the file was opened as audio, and why not.
  const Failure& Opened() const { return opened_; }

  bool Splittable() const override { return splittable_ && seekable_ && path_ != "-"; }
  bool Resumable() const override { return resumable_; }

  long ReadyFor(long ranges) override {
    const std::lock_guard<std::mutex> lock(handoff_);
    // The handle opened to check the file, and those left by a run before.
    long ready = static_cast<long>(idle_.size());
    for (; ready < ranges; ready++) {
      SF_INFO format = {};
      File opened(Open(path_, format), sf_close);
      if (opened == nullptr) break;
      try {
        idle_.push_back({opened.get(), true});
      } catch (const std::bad_alloc&) {
        break;
      }
      opened.release();
    }
    return std::max(1L, ready);
  }

  StreamEnd Stream(const Analysis& plan, const LargeTransform& transform, const StreamRequest& request,
                   const RecordSink& sink, const LanesSink& laneSink) override {
    StreamEnd result;
    const long firstBlock = request.first, endBlock = request.end;
    const bool sequential = request.fromStart;
    // A range reads through an idle handle: the one opened to check the
    // file, one opened ahead, or one a range before it has read without
    // fault and given back (seeking where it starts); or else through one
    // of its own: as many handles are open as ranges read at once.
    SNDFILE* file = nullptr;
    bool fresh = false;  // at the first sample, never read from
    {
      const std::lock_guard<std::mutex> lock(handoff_);
      if (!idle_.empty() && ((!sequential && seekable_) || idle_.back().fresh)) {
        file = idle_.back().file;
        fresh = idle_.back().fresh;
        idle_.pop_back();
      }
    }
    // A handle from the idle list is this range's to close, unless it is
    // the one opened to check the file, which the source closes.
    File own(file != nullptr && file != file_ ? file : nullptr, sf_close);
    if (file == nullptr) {
      fresh = true;
      // One at a time: libsndfile keeps the reason an open failed in one
      // place for every thread.
      const std::lock_guard<std::mutex> lock(handoff_);
      SF_INFO format = {};
      errno = 0;
      own.reset(Open(path_, format));
      if (own == nullptr && errno == ENOMEM) return result.failure = Failure::OutOfMemory(), result;
      if (own == nullptr) return result.failure = Failure::Input(CannotRead(LibraryReason(nullptr, true))), result;
      file = own.get();
    }
    // Given back when the range ends, however it ends, unless libsndfile
    // failed on it or its format does not resume exactly: then it is closed
    // if it is the range's own.
    struct GiveBack {
      AudioSource& source;
      SNDFILE* file;
      File& own;
      bool keep;
      ~GiveBack() {
        if (!keep || sf_error(file) != SF_ERR_NO_ERROR) return;
        try {
          const std::lock_guard<std::mutex> lock(source.handoff_);
          source.idle_.push_back({file, false});
          own.release();
        } catch (const std::bad_alloc&) {}
      }
    } giveBack{*this, file, own, resumable_};

    const long n = plan.points, hop = plan.hop;
    const bool unknownLength = endBlock < 0;
    long lastBlock = unknownLength ? -1 : endBlock - 1;
    // The input's samples this range needs: from the first block's start to
    // the last one's end.
    const long from = std::max(0L, (plan.firstBlock + firstBlock) * hop);
    long readLimit = unknownLength ? -1 : (plan.firstBlock + lastBlock) * hop + n;
    if (facts_.frames >= 0) readLimit = std::min(readLimit, facts_.frames);
    if (unknownLength && plan.partEnd >= 0) readLimit = LastBlockFor(plan, plan.partEnd) * hop + n;

    FrameReader reader(file, reading_, facts_.channels,
                       PieceFor(facts_.channels, readLimit < 0 ? -1 : readLimit - from), facts_.frames < 0);
    // Blocks go through the transform as many at a time as its vectors
    // hold (four, or eight), while that many remain.
    const long width = transform.Width();
    // The rest reads 16-bit words into a window of words where libsndfile
    // gives them (weighted straight from there), else doubles.
    auto analyse = [&](auto sample) -> StreamEnd {
      using T = decltype(sample);
      SampleWindow<T> window(reader, reading_, facts_.channels, plan.channels, (plan.firstBlock + firstBlock) * hop,
                             n + (width - 1) * hop);
      long position = 0;
      if ((from > 0 || !fresh) && !sequential && seekable_) {
        if (sf_seek(file, from, SEEK_SET) != from) return giveBack.keep = false, result.failure = Failure::Seek(), result;
        position = from;
      } else if (from > 0) {
        // Read up to the first sample needed (a pipe, or a file that cannot seek).
        for (sf_count_t got; position < from && (got = reader.Read(std::min(reader.Piece(), from - position))) > 0;)
          position += got;
        if (reader.Failed()) return result.failure = Failure::Input(CannotRead(LibraryReason(file, true))), result;
      }
      // This range counts the odd samples from its first block's start to the
      // next range's.
      const long countFrom = firstBlock == 0 ? 0 : (plan.firstBlock + firstBlock) * hop;
      const long countTo = unknownLength || endBlock >= plan.blocks ? -1 : (plan.firstBlock + endBlock) * hop;
      window.SetPosition(position, countFrom, countTo);

      const int panels = plan.Panels();
      const std::size_t panelCount = static_cast<std::size_t>(panels);
      // Blocks in lanes while `width` remain, then four, else one at a time.
      const std::size_t lanesSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(n);
      std::unique_ptr<double[], decltype(&std::free)> lanes(
          static_cast<double*>(AllocateAligned(lanesSize * sizeof(double))), std::free);
      std::vector<double> block(static_cast<std::size_t>(n)), magnitudes(lanesSize / 2);
      std::vector<double*> out(static_cast<std::size_t>(width));
      for (std::size_t j = 0; j < out.size(); j++) out[j] = magnitudes.data() + j * static_cast<std::size_t>(n / 2);
      if (lanes == nullptr) throw std::bad_alloc();
      const double* w = plan.window.data();
      const Weighting& weighting = transform.weighting();
      for (long b = firstBlock; lastBlock < 0 || b <= lastBlock;) {
        const long k = plan.firstBlock + b;
        if (lastBlock < 0) {
          // An input of unknown length: its end decides the last block.
          window.Fill(k * hop + (width - 1) * hop + n, readLimit);
          if (window.InputEnd() >= 0) {
            const long end = plan.partEnd >= 0 ? std::min(plan.partEnd, window.InputEnd()) : window.InputEnd();
            result.frames = window.InputEnd();
            if (end <= plan.partStart) break;
            lastBlock = LastBlockFor(plan, end) - plan.firstBlock;
            if (b > lastBlock) break;
          }
        }
        const long remaining = lastBlock < 0 ? width : lastBlock + 1 - b;
        const long count = remaining >= width ? width : remaining >= 4 ? 4 : 1;
        window.Fill(k * hop + (count - 1) * hop + n, readLimit);
        for (std::size_t p = 0; p < panelCount; p++) {
          const T* x = window.At(p, k * hop);
          // Blocks `count` at a time (8 or 4, a hop apart) into lanes, or
          // one into `block`.
          auto weigh = [&](long blocks, double* to) {
            const int points = static_cast<int>(n);
            if constexpr (std::is_same<T, short>::value) {
              const auto* raw = reinterpret_cast<const unsigned char*>(x);
              if (blocks == width) weighting.window16Wide(raw, 2 * hop, w, to, points);
              else if (blocks == 4) weighting.window16x4(raw, 2 * hop, w, to, points);
              else weighting.window16(raw, w, to, points);
            } else {
              if (blocks == width) weighting.doublesWide(x, hop, w, to, points);
              else if (blocks == 4) weighting.doubles4(x, hop, w, to, points);
              else
                for (long i = 0; i < n; i++) to[i] = x[i] * w[i];
            }
          };
          if (count > 1) {
            // Squares where the sink takes them and every value is finite;
            // kept in the lanes where the request allows it (the analysis's
            // SquaresInLanes) and the grid takes them for these columns.
            const bool squared = request.squares && !window.Suspect();
            double* largest = squared && request.squaresInLanes && count == width && laneSink
                                  ? laneSink(static_cast<int>(p), b, static_cast<int>(width))
                                  : nullptr;
            weigh(count, lanes.get());
            if (largest != nullptr) {
              transform.WideLargestSquares(lanes.get(), largest);
              continue;
            }
            if (count == width) {
              if (squared) transform.WideSquaredMagnitudes(lanes.get(), out.data());
              else transform.WideMagnitudes(lanes.get(), out.data());
            } else {
              if (squared) transform.SquaredMagnitudes4(lanes.get(), out.data());
              else transform.Magnitudes4(lanes.get(), out.data());
            }
            if (window.Suspect()) Saturate(magnitudes.data(), count * (n / 2));
            for (long j = 0; j < count; j++)
              sink(static_cast<int>(p), b + j, out[static_cast<std::size_t>(j)], squared);
          } else {
            weigh(1, block.data());
            transform.Magnitudes(block.data(), magnitudes.data());
            if (window.Suspect()) Saturate(magnitudes.data(), n / 2);
            sink(static_cast<int>(p), b, magnitudes.data(), false);
          }
        }
        window.Release((k + count) * hop);
        b += count;
      }
      // A stream drawn only up to --end is read to its end all the same.
      if (unknownLength && readLimit >= 0) result.frames = window.Drain();
      result.madeUpEnd = reader.RanOn();
      result.nonFinite = window.NonFinite();
      result.firstNonFinite = window.FirstNonFinite();
      if (window.ReadError())
        return result.failure =
                   Failure::Input(CannotRead(LibraryReason(file, seekable_) + (pipe_ ? kPipeHint : ""))),
               result;
      // libsndfile gives no samples of some formats from a pipe (G.721 in AU,
      // CAF, for two), and no error: bytes still waiting in the pipe, or more
      // read than a header takes, tell that from an input that holds none.
      const long kHeaderBytes = 4096;
      const bool readPast = openingBytes_ > kHeaderBytes;
      const bool standardInput = path_ == "-" || path_ == "/dev/stdin";
      if (unknownLength && result.frames == 0 && pipe_ && (readPast || (standardInput && BytesWaiting(0))))
        return result.failure = Failure::Input(CannotRead(std::string("libsndfile gave no samples of it") + kPipeHint)),
               result;
      // A file that ends before its header said.
      if (!unknownLength && facts_.frames >= 0 && window.InputEnd() >= 0 && window.InputEnd() < readLimit)
        result.endedAt = window.InputEnd();
      return result;
    };
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (reading_ == Reading::kShorts) return analyse(short{});
#endif
    return analyse(double{});
  }

 private:
  std::string CannotRead(const std::string& reason) const { return "cannot read " + ShownName(path_) + ": " + reason; }

  std::string path_;
  SNDFILE* file_ = nullptr;
  SourceFacts facts_;
  bool seekable_ = false;
  Reading reading_ = Reading::kDoubles;
  std::mutex handoff_;  // guards idle_, and libsndfile's opening
  struct Idle {
    SNDFILE* file;
    bool fresh;  // at the first sample, never read from
  };
  std::vector<Idle> idle_;  // the handle opened to check the file, those opened ahead or given back by ranges
  bool splittable_ = true;
  bool resumable_ = false;
  bool pipe_ = false;        // a FIFO, pipe or socket
  long openingBytes_ = -1;  // what libsndfile read of a pipe while it opened it (-1: not known)
  Failure opened_;
};

}  // namespace

Result<std::unique_ptr<SpectrumSource>> OpenAudio(const Options& options) {
  auto source = std::make_unique<AudioSource>(options);
  if (source->Opened().failed()) return source->Opened();
  return std::unique_ptr<SpectrumSource>(std::move(source));
}
