// Audio through libsndfile (sndfile_reader.h), analysed block by block
// (block_loop.h) as wavspec does: the
// same window, transform and magnitudes. Integer PCM is read as integers
// (see Reading), so for a 16-bit mono PCM WAV with the Blackman window and
// hop = N every block wholly inside the file gets wavspec's magnitudes bit
// for bit (an 8-bit file's times 2^8, as libsndfile shifts its samples up
// to 16 bits); other formats are read as doubles in full-scale units. The
// unit in SourceFacts says which, so levels are dBFS either way. Blocks
// reach past the part drawn into the real samples around it, and past the
// input's ends into zeros.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "input/block_loop.h"
#include "input/sample_window.h"
#include "input/sndfile_reader.h"
#include "input/sources.h"
#include "large_fft.h"
#include "options/options.h"
#include "plan/plan.h"

namespace {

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
    if (regular) {
      file_ = OpenSndfile(path_, format);
    } else {
      // A stream is read through a descriptor of ours, so that what
      // libsndfile leaves of it can be read too (see Stream).
      // Standard input through a duplicate, the source's own to close:
      // libsndfile closes a descriptor it could not open, whatever it was
      // told.
      // A pipe opened again through /proc is a description of our own,
      // blocking whatever standard input's writer set (libsndfile takes
      // EAGAIN for a failed read).
      if (path_ == "-") {
        stream_ = open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC);
        if (stream_ < 0) stream_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
      } else {
        stream_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (stream_ < 0) {
        opened_ = Failure::Input(CannotRead(std::strerror(errno)));
        return;
      }
      file_ = sf_open_fd(stream_, SFM_READ, &format, SF_FALSE);
      const int openError = errno;
      if (file_ == nullptr && fcntl(stream_, F_GETFD) < 0) stream_ = -1;  // closed by libsndfile
      errno = openError;
    }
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
    const int type = format.format & SF_FORMAT_TYPEMASK, sub = format.format & SF_FORMAT_SUBMASK;
    const bool wav = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX;
    // WAV comes through a pipe whole: what libsndfile read of it while it
    // opened it is its header and chunks, never lost samples.
    wav_ = wav || type == SF_FORMAT_RF64;
    // libsndfile's MPEG decoder does not give the same samples after a seek
    // as when it reads on: such a file is read in one pass, from one handle.
    const bool mpeg = type == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II ||
                      sub == SF_FORMAT_MPEG_LAYER_III;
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
    // The frames a WAV data chunk of `bytes` holds.
    const auto framesIn = [&](std::uint32_t bytes) {
      return static_cast<long>(bytes / (static_cast<std::uint32_t>(StoredWidth(sub)) *
                                        static_cast<std::uint32_t>(format.channels)));
    };
    // libsndfile gives a WAV file cut short the frames it holds; what its
    // header announced is read from the header itself.
    if (facts_.frames >= 0 && wav && StoredWidth(sub) > 0) {
      const int fd = path_ == "-" ? 0 : open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      WavSizes sizes;
      std::int64_t dataOffset = 0;
      if (fd >= 0 && ReadWavSizes(fd, sizes, dataOffset) && !sizes.ToTheEnd() && framesIn(sizes.data) > facts_.frames)
        facts_.announced = framesIn(sizes.data);
      if (fd > 0) close(fd);
    }
    // A WAV stream, from libsndfile's log of its header: where its data
    // chunk runs to its end, the frames past the count libsndfile takes from
    // the header are read too (see MoreFrames); where it has a size of its
    // own, that is what it announces, for the warning of one that ends
    // before (found once it has been read).
    WavSizes sizes;
    if (!regular && wav && StoredWidth(sub) > 0 && LoggedWavSizes(file_, sizes)) {
      if (!sizes.ToTheEnd()) facts_.announced = framesIn(sizes.data);
      else if ((format.format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG && RawPcm::Decodes(sub) &&
               format.frames == framesIn(sizes.data))
        more_ = MoreFrames{stream_, format.frames, sub};
    }
    idle_.push_back({file_, true});
  }
  ~AudioSource() override {
    for (const Idle& idle : idle_)
      if (idle.file != file_) sf_close(idle.file);
    if (file_ != nullptr) sf_close(file_);
    if (stream_ > 0) close(stream_);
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
      File opened(OpenSndfile(path_, format), sf_close);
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

  StreamEnd Stream(const Analysis& analysis, const LargeTransform& transform, const StreamRequest& request,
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
      own.reset(OpenSndfile(path_, format));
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

    const long n = analysis.points, hop = analysis.hop;
    const bool unknownLength = endBlock < 0;
    long lastBlock = unknownLength ? -1 : endBlock - 1;
    // The input's samples this range needs: from the first block's start to
    // the last one's end.
    const long from = std::max(0L, (analysis.firstBlock + firstBlock) * hop);
    long readLimit = unknownLength ? -1 : (analysis.firstBlock + lastBlock) * hop + n;
    if (facts_.frames >= 0) readLimit = std::min(readLimit, facts_.frames);
    if (unknownLength && analysis.partEnd >= 0) readLimit = LastBlockFor(analysis, analysis.partEnd) * hop + n;

    FrameReader reader(file, reading_, facts_.channels,
                       PieceFor(facts_.channels, readLimit < 0 ? -1 : readLimit - from),
                       facts_.frames < 0 && more_.fd < 0, more_);
    const long width = transform.Width();
    // The rest reads 16-bit words into a window of words where libsndfile
    // gives them (weighted straight from there), else doubles.
    auto analyse = [&](auto sample) -> StreamEnd {
      using T = decltype(sample);
      SampleWindow<T> window(reader, reading_, facts_.channels, analysis.channels,
                             (analysis.firstBlock + firstBlock) * hop, n + (width - 1) * hop);
      long position = 0;
      if ((from > 0 || !fresh) && !sequential && seekable_) {
        if (sf_seek(file, from, SEEK_SET) != from)
          return giveBack.keep = false, result.failure = Failure::Seek(), result;
        position = from;
      } else if (from > 0) {
        // Read up to the first sample needed (a pipe, or a file that cannot seek).
        for (sf_count_t got; position < from && (got = reader.Read(std::min(reader.Piece(), from - position))) > 0;)
          position += got;
        if (reader.Failed()) return result.failure = Failure::Input(CannotRead(LibraryReason(file, true))), result;
      }
      // This range counts the odd samples from its first block's start to the
      // next range's.
      const long countFrom = firstBlock == 0 ? 0 : (analysis.firstBlock + firstBlock) * hop;
      const long countTo = unknownLength || endBlock >= analysis.blocks ? -1 : (analysis.firstBlock + endBlock) * hop;
      window.SetPosition(position, countFrom, countTo);

      result.frames = RunBlocks(window, BlockRun{analysis, transform, request, lastBlock, readLimit}, sink, laneSink);
      // A stream drawn only up to --end is read to its end all the same.
      if (unknownLength && readLimit >= 0) result.frames = window.Drain();
      result.madeUpEnd = reader.RanOn();
      result.nonFinite = window.NonFinite();
      result.firstNonFinite = window.FirstNonFinite();
      if (window.ReadError())
        return result.failure = Failure::Input(CannotRead(LibraryReason(file, seekable_) + (pipe_ ? kPipeHint : ""))),
               result;
      // libsndfile gives no samples of some formats from a pipe (G.721 in AU,
      // CAF, for two), and no error: bytes still waiting in the pipe, or more
      // read than a header takes, tell that from an input that holds none.
      const long kHeaderBytes = 4096;
      const bool readPast = openingBytes_ > kHeaderBytes;
      const bool standardInput = path_ == "-" || path_ == "/dev/stdin";
      if (unknownLength && result.frames == 0 && pipe_ && !wav_ && (readPast || (standardInput && BytesWaiting(0))))
        return result.failure = Failure::Input(CannotRead(std::string("libsndfile gave no samples of it") + kPipeHint)),
               result;
      // What libsndfile left of a stream (chunks after the samples, or
      // all past a header's count) is read to its end and dropped.
      if (stream_ >= 0) DrainDescriptor(stream_);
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
  bool pipe_ = false;       // a FIFO, pipe or socket
  int stream_ = -1;         // the descriptor of an input that is not a regular file, else -1
  MoreFrames more_;         // the frames of a WAV stream past libsndfile's count
  long openingBytes_ = -1;  // what libsndfile read of a pipe while it opened it (-1: not known)
  bool wav_ = false;        // WAV, which comes through a pipe whole: what follows its samples is chunks
  Failure opened_;
};

}  // namespace

Result<std::unique_ptr<SpectrumSource>> OpenAudio(const Options& options) {
  auto source = std::make_unique<AudioSource>(options);
  if (source->Opened().failed()) return source->Opened();
  return std::unique_ptr<SpectrumSource>(std::move(source));
}
