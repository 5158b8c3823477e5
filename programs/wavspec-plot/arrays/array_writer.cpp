/*
 * Turns spectrum records into rows of bytes or text and writes them as .npy, .npz or .csv.
 * WriteArrays may first run a pass that finds the largest values, then builds an Encoder that each
 * sink gets a copy of. RunRanges (known length) or StreamInto (a stream) feeds the sink through
 * Record for each record and calls Close once the source ended well. For the binary formats the
 * rows go out before the array's header, and the CRC-32s kept per range and panel are joined in
 * file order afterwards.
 */
#include "arrays/array_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "analysis/progress.h"
#include "arrays/npy_format.h"
#include "core/threads.h"
#include "input/sources.h"
#include "levels/levels.h"
#include "options/options.h"
#include "output/destination.h"
#include "plan/source_facts.h"
#include "scales/frequency_scales.h"
#include "window.h"

namespace {

// What one record becomes: its values (the bins or the bands, magnitudes
// in full-scale units or levels in dB), as the array's bytes.
class Encoder {
 public:
  // Keeps references into the plan, which must outlive the encoder and its copies. Values() writes
  // to the scratch vectors, so threads need a copy each.
  Encoder(const Plan& plan, double reference, double top)
      : a_(plan.analysis), ap_(plan.arrays), bins_(plan.mapping.bins), reference_(reference), top_(top),
        bottom_(top - plan.labels.range), scaled_(static_cast<std::size_t>(bins_)),
        bands_(static_cast<std::size_t>(std::max(0, ap_.mels))) {}

  // A row of 513 values takes 4104 bytes as doubles and 2052 as float levels.
  std::size_t ItemSize() const { return ap_.levels ? 4 : 8; }
  std::size_t RowBytes() const { return ItemSize() * static_cast<std::size_t>(ap_.Width()); }

  // The values of a record, before they become levels: magnitudes of the
  // bins written in the source's units (the picture's), or mel bands in
  // full-scale units.
  const double* Values(const double* record, double& unit) {
    // Without mel bands the result points into the record itself and nothing is divided yet: unit
    // tells the caller what to divide by.
    if (ap_.mels == 0) {
      unit = a_.unit;
      return record + ap_.firstBin;
    }
    // The weights are applied to values already divided, so unit is 1 afterwards. The returned
    // pointer is to bands_, which the next call overwrites.
    for (int j = 0; j < bins_; j++) scaled_[static_cast<std::size_t>(j)] = record[j] / a_.unit;
    ApplyMelWeights(ap_.melWeights, bins_, ap_.mels, scaled_.data(), bands_.data());
    unit = 1;
    return bands_.data();
  }

  // One record's row of the array into out (RowBytes()).
  void Encode(const double* record, unsigned char* out) {
    double unit = 1;
    const double* v = Values(record, unit);
    const int width = ap_.Width();
    if (!ap_.levels) {
      for (int k = 0; k < width; k++) {
        const double m = unit == 1 ? v[k] : v[k] / unit;
        std::memcpy(out + 8 * static_cast<std::size_t>(k), &m, 8);
      }
      return;
    }
    // Levels ignore unit, so reference_ must be in the same units as the values: the source's for
    // bins, full scale for mel bands.
    for (int k = 0; k < width; k++) {
      // NaN is drawn at the top of the scale. Everything else is clamped: with top 0 and range
      // 120, a level of -150 becomes -120, and so does minus infinity.
      double db = std::isnan(v[k]) ? top_ : Decibels(v[k], reference_);
      db = std::fmin(top_, std::fmax(bottom_, db));
      const float level = static_cast<float>(db);
      std::memcpy(out + 4 * static_cast<std::size_t>(k), &level, 4);
    }
  }

  // The largest finite value of a record: of every bin (a record file's
  // reference, as the picture's) and of those written (its loudest).
  void Largest(const double* record, double& all, double& written) {
    // Infinities and NaN are skipped, as one of them would otherwise spoil the reference for the
    // whole part. This loop takes every bin in the source's units, while the one below sees the
    // bins or bands written, in the units Values() gives.
    for (int j = 0; j < bins_; j++)
      if (std::isfinite(record[j])) all = std::max(all, record[j]);
    double unit = 1;
    const double* v = Values(record, unit);
    for (int k = 0; k < ap_.Width(); k++)
      if (std::isfinite(v[k])) written = std::max(written, v[k]);
  }

 private:
  const Analysis& a_;
  const ArrayPlan& ap_;
  int bins_;
  double reference_, top_, bottom_;
  std::vector<double> scaled_, bands_;
};

// What a run of ranges gives back.
struct Ranges {
  std::vector<std::pair<long, long>> blocks;  // each range's [first, end)
  std::vector<StreamEnd> ends;
};

// Streams blocks [0, blocks) of every panel through per-range sinks, the
// ranges taken in turn on every core where the source can be split.
// make(r) gives range r's sink, prepare(count), before any, is told how
// many ranges there are; where the input could not be reached by seeking,
// it is read again from its start as one range.
template <typename Sink>
Result<Ranges> RunRanges(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                         const std::function<std::unique_ptr<Sink>(long range, long first, long end)>& make,
                         bool parallel, const std::function<void(long count)>& prepare = nullptr) {
  const long blocks = analysis.blocks;
  long threads = 1;
  // A thread is worth starting for 256 blocks or more: 1000 blocks on 8 cores get 3 threads, and
  // 200 blocks get 1.
  if (parallel && source.Splittable()) threads = std::max(1L, std::min(UsableCores(), blocks / 256));
  // Four smaller ranges per thread even out the work, since a thread that finishes early can take
  // another.
  const long perThread = source.Resumable() && analysis.points <= 4096 ? 4 : 1;
  Ranges out;
  auto run = [&](long count, bool fromStart) {
    // Both vectors are rebuilt on each run, so a second run sees nothing of the first one's
    // failures.
    out.blocks.clear();
    // Neighbours share a bound, so no block is lost or done twice: 1000 blocks in 3 ranges give
    // [0, 333), [333, 666) and [666, 1000).
    for (long r = 0; r < count; r++) out.blocks.emplace_back(r * blocks / count, (r + 1) * blocks / count);
    out.ends.assign(static_cast<std::size_t>(count), StreamEnd{});
    // Has to come before the first make(), because sinks may hold pointers into storage that
    // prepare sizes.
    if (prepare) prepare(count);
    Progress progress(blocks);
    auto one = [&](long r, long) {
      StreamEnd& end = out.ends[static_cast<std::size_t>(r)];
      try {
        const auto [first, last] = out.blocks[static_cast<std::size_t>(r)];
        std::unique_ptr<Sink> sink = make(r, first, last);
        StreamRequest request;
        request.first = first;
        request.end = last;
        request.fromStart = fromStart;
        long counted = 0;
        end = source.Stream(analysis, transform, request, [&](int panel, long block, const double* values, bool) {
          sink->Record(panel, block, values);
          // Only panel 0 counts, so a block counts once however many panels it has. Adding 256 at
          // a time keeps the threads off the shared atomic, and the remainder is added after the
          // stream.
          if (panel == 0 && ++counted == 256) progress.Add(counted), counted = 0;
        });
        progress.Add(counted);
        // A range that failed is not closed: what its sink still holds is dropped, and the
        // stream's own failure is the one kept.
        if (!end.failure.failed()) end.failure = sink->Close();
      } catch (const std::bad_alloc&) {
        // Running out of memory becomes the range's failure and takes the same way back to the
        // caller as the others.
        end.failure = Failure::OutOfMemory();
      }
    };
    if (count == 1) {
      one(0, 0);
      return;
    }
    const long readers = source.ReadyFor(threads);
    TakeInTurn(count, readers, one);
  };
  run(threads == 1 ? 1 : threads * perThread, false);
  auto seekFailed = [](const StreamEnd& e) { return e.failure.is(Failure::Kind::kSeek); };
  // Other failures win over failed seeks, since reading again from the start is the remedy for a
  // seek only.
  for (const StreamEnd& e : out.ends)
    if (e.failure.failed() && !seekFailed(e)) return e.failure;
  if (std::any_of(out.ends.begin(), out.ends.end(), seekFailed)) {
    // The repeat covers all blocks, including those of ranges that succeeded. That does no harm to
    // positioned rows, which land on the same offsets again, nor to maxima.
    run(1, true);
    if (out.ends[0].failure.failed()) return out.ends[0].failure;
  }
  return out;
}


// The largest values of the part (see Encoder::Largest), in a first pass.
struct LargestSink {
  // Each range gathers its own maxima without locking and merges them once, in Close(), under the
  // mutex shared by all ranges. The pointers are to variables of WriteArrays that outlive the
  // pass.
  Encoder encoder;
  double* all;
  double* written;
  std::mutex* merging;
  double ownAll = 0, ownWritten = 0;
  void Record(int, long, const double* values) { encoder.Largest(values, ownAll, ownWritten); }
  Failure Close() {
    const std::lock_guard<std::mutex> lock(*merging);
    *all = std::max(*all, ownAll), *written = std::max(*written, ownWritten);
    return Failure::None();
  }
};

// Where a range's rows go, and their CRC-32s.
struct Layout {
  std::uint64_t dataStart = 0;  // offset of the array's first byte
  long blocks = 0;              // per panel; -1 while a stream's count is unknown
  std::size_t rowBytes = 0;
  int panels = 1;
};

// A stream's other panels, kept in temporary files until its length is
// known.
class Spools {
 public:
  explicit Spools(int panels) {
    // Panel 0 has no file, so files_[0] belongs to panel 1 and Of() must not be asked for panel 0.
    // An entry is null where tmpfile() failed, so Ready() has to be checked before the first use.
    for (int p = 1; p < panels; p++) files_.push_back(std::tmpfile());
  }
  ~Spools() {
    for (std::FILE* f : files_)
      if (f != nullptr) std::fclose(f);
  }
  Spools(const Spools&) = delete;
  Spools& operator=(const Spools&) = delete;
  std::FILE* Of(int panel) const { return files_[static_cast<std::size_t>(panel - 1)]; }
  bool Ready() const { return std::none_of(files_.begin(), files_.end(), [](std::FILE* f) { return f == nullptr; }); }

 private:
  std::vector<std::FILE*> files_;
};

// One range's rows of every panel, gathered into a buffer per panel and
// written to their place: the destination, or a stream's spool.
class RowSink {
 public:
  RowSink(Encoder encoder, const Layout& layout, const WriteAt& write, Spools* spools, std::uint32_t* crcs,
          std::uint64_t* counts)
      : encoder_(std::move(encoder)), layout_(layout), write_(write), spools_(spools), crcs_(crcs), counts_(counts) {
    // About a MiB per panel, and at least one row.
    perBuffer_ = std::max<std::size_t>(1, (1u << 20) / layout.rowBytes);
    buffers_.resize(static_cast<std::size_t>(layout.panels));
    firstBlock_.assign(static_cast<std::size_t>(layout.panels), 0);
    held_.assign(static_cast<std::size_t>(layout.panels), 0);
  }
  void Record(int panel, long block, const double* values) {
    const auto p = static_cast<std::size_t>(panel);
    std::vector<unsigned char>& buffer = buffers_[p];
    // Allocated at a panel's first record, so a panel that gets none costs no buffer.
    if (buffer.empty()) buffer.resize(perBuffer_ * layout_.rowBytes);
    // Only the first row's block number is kept, and Flush() writes the buffer in one piece, so a
    // panel's records must come in block order without gaps.
    if (held_[p] == 0) firstBlock_[p] = block;
    encoder_.Encode(values, buffer.data() + held_[p] * layout_.rowBytes);
    // Flushing as soon as the buffer is full means the next record always finds room.
    if (++held_[p] == perBuffer_) Flush(panel);
  }
  // Writes the partly filled buffers; without it the last rows of each panel would be missing. The
  // failure returned is the first one, as Flush() writes nothing more after it.
  Failure Close() {
    for (int p = 0; p < layout_.panels; p++) Flush(p);
    return failure_;
  }

 private:
  void Flush(int panel) {
    const auto p = static_cast<std::size_t>(panel);
    if (held_[p] == 0) return;
    // After a failed write the rows are dropped, so that the buffer is
    // ready for the rows the range still gives.
    if (failure_.failed()) {
      held_[p] = 0;
      return;
    }
    const std::size_t bytes = held_[p] * layout_.rowBytes;
    const unsigned char* data = buffers_[p].data();
    // Panels lie apart in the file, so each has its own running CRC-32 and byte count. They must
    // cover the same bytes in the same order as the writes.
    crcs_[p] = Crc32(crcs_[p], data, bytes);
    counts_[p] += bytes;
    const auto row = static_cast<std::uint64_t>(firstBlock_[p]);
    // Where a later panel starts depends on the number of blocks, which a stream does not know
    // yet. Panel 0 starts at dataStart in any case and can be written directly.
    if (layout_.blocks < 0 && panel > 0) {
      std::FILE* spool = spools_->Of(panel);
      if (std::fwrite(data, 1, bytes, spool) != bytes)
        failure_ = Failure::Output(std::string("cannot write a temporary file: ") + std::strerror(errno));
    } else {
      // Panels follow one another, each with its blocks in order. With data from byte 128, 1000
      // blocks of 4104 bytes, panel 1 and row 10 the offset is 128 + (1000 + 10) * 4104 = 4145168.
      // A stream gets here with panel 0 only, so its unknown count adds nothing.
      const std::uint64_t at =
          layout_.dataStart +
          (static_cast<std::uint64_t>(panel) * static_cast<std::uint64_t>(std::max(0L, layout_.blocks)) + row) *
              layout_.rowBytes;
      failure_ = write_(at, data, bytes);
    }
    held_[p] = 0;
  }

  Encoder encoder_;
  Layout layout_;
  // Held by reference: the caller's function must outlive the sink.
  const WriteAt& write_;
  Spools* spools_;
  std::uint32_t* crcs_;   // per panel, of this range
  std::uint64_t* counts_;  // bytes per panel, of this range
  std::size_t perBuffer_ = 1;
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<long> firstBlock_;
  std::vector<std::size_t> held_;
  Failure failure_;
};

// The shortest text that reads back as the same number.
void PutNumber(std::string& out, double v) {
  char text[32];
  // to_chars ignores the locale, so the decimal mark is a point and cannot be mistaken for the
  // comma between fields. The longest double takes 24 characters, so 32 are enough.
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}
// A separate overload, because a float widened to double would be printed with digits it never
// had: 0.1f gives 0.1 here, but 0.10000000149011612 as a double.
void PutNumber(std::string& out, float v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

double BlockTime(const Analysis& a, double rate, long b) {
  // The centre of the block in seconds: with a hop of 512, 1024 points and a rate of 48000, block
  // 2 counted from the start lies at (1024 + 512) / 48000 = 0.032 s.
  return (static_cast<double>(a.firstBlock + b) * a.hop + a.points / 2.0) / rate;
}

// A stream read from its start through a sink (Record, then Close), with
// the progress line: the report, or the first failure.
template <typename Sink>
Result<AnalysisReport> StreamInto(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                  Sink& sink) {
  StreamRequest request;
  request.fromStart = true;
  StreamEnd result;
  {
    // The inner scope ends the progress line before a failure is returned or the sink closed.
    Progress progress(0);
    result = source.Stream(analysis, transform, request,
                           [&](int panel, long block, const double* v, bool) { sink.Record(panel, block, v); });
  }
  if (result.failure.failed()) return result.failure;
  if (Failure f = sink.Close(); f.failed()) return f;
  return ReportOf({result});
}

// A CSV, row by row, on one thread.
class CsvSink {
 public:
  // row_ is sized from the member encoder_, not from the parameter, which has been moved from by
  // then. That relies on encoder_ being declared before row_.
  CsvSink(Encoder encoder, const Analysis& analysis, const WriteAt& write, double rate, std::uint64_t start, int width,
          bool levels)
      : encoder_(std::move(encoder)), a_(analysis), write_(write), rate_(rate), at_(start), width_(width),
        levels_(levels), row_(encoder_.RowBytes()) {}
  void Record(int, long block, const double* values) {
    if (failure_.failed()) return;
    // Blocks count from 0, so block + 1 rows would exist with this one. The product is taken in
    // double, where a long input cannot overflow it, and the time column is not counted.
    if ((static_cast<double>(block) + 1) * width_ > kMaxCsvValues) {
      failure_ = Failure::Refused("the input holds more than 10 million values for a .csv: write .npz or .npy, or "
                                  "a shorter part");
      return;
    }
    // Values pass through the same encoding as the binary formats, so the text shows the same
    // numbers, clamped levels included.
    encoder_.Encode(values, row_.data());
    PutNumber(text_, BlockTime(a_, rate_, block));
    for (int k = 0; k < width_; k++) {
      text_ += ',';
      if (levels_) {
        float v;
        std::memcpy(&v, row_.data() + 4 * static_cast<std::size_t>(k), 4);
        PutNumber(text_, v);
      } else {
        double v;
        std::memcpy(&v, row_.data() + 8 * static_cast<std::size_t>(k), 8);
        PutNumber(text_, v);
      }
    }
    text_ += '\n';
    // Text is collected to about a MiB per write; Close() writes the rest.
    if (text_.size() >= (1u << 20)) Flush();
  }
  Failure Close() {
    Flush();
    return failure_;
  }
  // Moves only when text is flushed, so it is the end of the file's text only after Close().
  std::uint64_t End() const { return at_; }

 private:
  void Flush() {
    if (failure_.failed() || text_.empty()) return;
    failure_ = write_(at_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    at_ += text_.size();
    text_.clear();
  }
  Encoder encoder_;
  const Analysis& a_;
  const WriteAt& write_;
  double rate_;
  std::uint64_t at_;
  int width_;
  bool levels_;
  std::vector<unsigned char> row_;
  std::string text_;
  Failure failure_;
};

// The coherent gain of the Blackman window a record file was made with.
double BlackmanGain(int points) {
  std::vector<double> window(static_cast<std::size_t>(points));
  FillAnalysisWindow(WindowChoice{}, window.data(), points);
  return CoherentGain(window.data(), points);
}

Failure WriteBytes(const WriteAt& write, std::uint64_t at, const std::string& bytes) {
  return write(at, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Copies a spool to `at` of the destination.
Failure Unspool(const WriteAt& write, std::FILE* spool, std::uint64_t at, std::uint64_t bytes) {
  std::vector<unsigned char> buffer(1u << 20);
  // Flushing brings out write errors still waiting in the buffer, and the seek is what lets a
  // stream just written be read.
  if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)
    return Failure::Output(std::string("cannot read a temporary file back: ") + std::strerror(errno));
  while (bytes > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
    // The byte count is what the sink recorded, so a short read means lost data and fails instead
    // of leaving a gap.
    if (std::fread(buffer.data(), 1, want, spool) != want)
      return Failure::Output("cannot read a temporary file back");
    if (Failure f = write(at, buffer.data(), want); f.failed()) return f;
    at += want;
    bytes -= want;
  }
  return Failure::None();
}

}  // namespace

double AutoTop(double loudest) {
  if (!std::isfinite(loudest)) return 0;
  // Rounds up, so -12.3 gives -10. The small slack keeps rounding noise from adding a whole step:
  // 5.000000001 gives 5, not 10.
  return std::fmin(400, std::fmax(-400, 5 * std::ceil(loudest / 5 - 1e-9)));
}

ArrayTarget DestinationTarget() { return {WriteDestinationAt, SetDestinationSize}; }

// Any failure returns at once, and bytes already written stay in the target. The final size is set
// as the last step, after everything else has succeeded.
Result<AnalysisReport> WriteArrays(SpectrumSource& source, const Plan& planned, const Completion& complete,
                                   const Options& options, const SourceFacts& facts, const LargeTransform& transform,
                                   const ArrayTarget& target) {
  // This writer's own copy: the top of the scale found here, and a
  // stream's completed plan, stay in it.
  Plan plan = planned;
  const WriteAt& write = target.write;
  // Refers into the local plan, as the encoder does. A stream's completed plan is later assigned
  // to the same object, so these references then see the new values.
  const ArrayPlan& ap = plan.arrays;
  // Without a known rate, times are counted in window lengths: a block that starts at sample 0 has
  // its centre at 0.5.
  const double rate = facts.rate > 0 ? facts.rate : plan.analysis.points;
  const bool streamed = plan.analysis.Streamed();
  const int panels = plan.analysis.Panels();

  // The levels' reference and top: a first pass where they need the
  // part's largest values.
  double reference = plan.analysis.fullScale ? plan.analysis.FullScaleMagnitude() : 0;
  double top = plan.labels.top;
  if (ap.levels && ap.needsLargest) {
    double all = 0, written = 0;
    std::mutex merging;
    std::function<std::unique_ptr<LargestSink>(long, long, long)> make = [&](long, long, long) {
      // The reference 1 and top 0 are placeholders, since Largest() uses neither.
      return std::unique_ptr<LargestSink>(new LargestSink{Encoder(plan, 1, 0), &all, &written, &merging});
    };
    Result<Ranges> pass = RunRanges<LargestSink>(source, plan.analysis, transform, make, true);
    if (pass.failed()) return pass.failure();
    // For bins the reference is the largest of the whole record, so writing a narrower band of
    // frequencies does not shift the levels. For mel bands it is the largest band.
    if (!plan.analysis.fullScale) reference = ap.mels > 0 ? written : all;
    if (options.topAuto) {
      // The loudest value and its reference must share a unit: mel bands are in full-scale units
      // and need the window's gain, while bins are compared in the source's units.
      const double bandReference = ap.mels > 0 ? (plan.analysis.fullScale ? plan.analysis.gain : reference)
                                                   : reference;
      top = AutoTop(Decibels(written, bandReference));
    }
  }
  // Mel bands are in full-scale units, their reference the window's gain.
  if (ap.mels > 0 && plan.analysis.fullScale) reference = plan.analysis.gain;
  plan.labels.top = top;
  const Encoder encoder(plan, reference, top);
  // Must agree with Encoder::ItemSize(): 4 bytes for levels and 8 for magnitudes.
  const std::string descr = ap.levels ? "<f4" : "<f8";
  const std::string mainName = ap.levels ? "levels" : "magnitudes";
  const auto width = static_cast<std::uint64_t>(ap.Width());
  auto shapeFor = [&](long blocks) {
    // The order matches the offsets in RowSink::Flush(): panel outermost, then block, then value.
    return std::vector<std::uint64_t>{static_cast<std::uint64_t>(panels), static_cast<std::uint64_t>(blocks), width};
  };
  // A stream's rows are placed before its shape is known, so room for the longest header is set
  // aside in advance.
  std::size_t headerLength = kNpyHeaderForAnyShape;
  if (!streamed) headerLength = NpyHeaderLength(descr, shapeFor(plan.analysis.blocks));

  const bool npz = options.format == ImageFormat::kNpz;
  ZipWriter zip(write);
  if (npz) {
    // The ZIP entry has to be laid out before its data. 0xFFFFFFFF and above do not fit the 32-bit
    // size fields, where that value marks a 64-bit size, and a stream is treated as if it might
    // get that large.
    const std::uint64_t size =
        headerLength + static_cast<std::uint64_t>(panels) *
                           static_cast<std::uint64_t>(std::max(0L, plan.analysis.blocks)) * encoder.RowBytes();
    if (Failure f = zip.Begin(mainName + ".npy", streamed || size >= 0xFFFFFFFFu); f.failed()) return f;
  }
  const std::uint64_t arrayStart = zip.DataStart();
  AnalysisReport report;

  if (options.format == ImageFormat::kCsv) {
    std::string head = "time";
    for (double f : ap.frequencies) head += ',', PutNumber(head, f);
    head += '\n';
    if (Failure f = WriteBytes(write, 0, head); f.failed()) return f;
    std::uint64_t end = head.size();
    if (streamed) {
      CsvSink sink(encoder, plan.analysis, write, rate, head.size(), ap.Width(), ap.levels);
      Result<AnalysisReport> streamedReport = StreamInto(source, plan.analysis, transform, sink);
      if (streamedReport.failed()) return streamedReport.failure();
      end = sink.End();
      report = streamedReport.value();
    } else {
      // One range: the rows' text goes on from where the last one ended.
      std::uint64_t csvEnd = head.size();
      // RunRanges destroys the sink when its range is done, so Close() copies the end offset out
      // to csvEnd first.
      struct Keeper {
        CsvSink sink;
        std::uint64_t* end;
        void Record(int p, long b, const double* v) { sink.Record(p, b, v); }
        Failure Close() {
          Failure f = sink.Close();
          *end = sink.End();
          return f;
        }
      };
      std::function<std::unique_ptr<Keeper>(long, long, long)> make = [&](long, long, long) {
        return std::unique_ptr<Keeper>(
            new Keeper{CsvSink(encoder, plan.analysis, write, rate, head.size(), ap.Width(), ap.levels), &csvEnd});
      };
      // Not parallel, because rows of text differ in length and a row's offset is known only once
      // the one before it is formatted. If the input has to be read again, a new sink starts over
      // just after the header row.
      Result<Ranges> ranges = RunRanges<Keeper>(source, plan.analysis, transform, make, false);
      if (ranges.failed()) return ranges.failure();
      end = csvEnd;
      report = ReportOf(ranges.value().ends);
    }
    if (streamed) {
      // Nothing below reads the completed plan for a CSV, but a failure to complete it still fails
      // the run.
      Result<Plan> completed = complete(report.frames);
      if (completed.failed()) return completed.failure();
      plan = completed.take();
    }
    if (Failure f = target.resize(end); f.failed()) return f;
    return report;
  }

  Layout layout;
  layout.dataStart = arrayStart + headerLength;
  layout.blocks = plan.analysis.blocks;
  layout.rowBytes = encoder.RowBytes();
  layout.panels = panels;
  std::vector<std::uint32_t> crcs;   // range, panel
  std::vector<std::uint64_t> counts;  // range, panel
  std::vector<std::pair<long, long>> used;
  long blocks = plan.analysis.blocks;
  if (streamed) {
    Spools spools(panels);
    if (!spools.Ready()) return Failure::Output(std::string("cannot make a temporary file: ") + std::strerror(errno));
    crcs.assign(static_cast<std::size_t>(panels), 0);
    counts.assign(static_cast<std::size_t>(panels), 0);
    RowSink sink(encoder, layout, write, &spools, crcs.data(), counts.data());
    Result<AnalysisReport> streamedReport = StreamInto(source, plan.analysis, transform, sink);
    if (streamedReport.failed()) return streamedReport.failure();
    report = streamedReport.value();
    Result<Plan> completed = complete(report.frames);
    if (completed.failed()) return completed.failure();
    plan = completed.take();
    // Counted from the bytes panel 0 really got, not taken from the completed plan, so the other
    // panels join on without a gap.
    blocks = static_cast<long>(counts[0] / layout.rowBytes);
    for (int p = 1; p < panels; p++)
      if (Failure f = Unspool(write, spools.Of(p), layout.dataStart + static_cast<std::uint64_t>(p) *
                                                                   static_cast<std::uint64_t>(blocks) * layout.rowBytes,
                              counts[static_cast<std::size_t>(p)]);
          f.failed())
        return f;
    // Recorded as a single range, so that the CRC loop below serves streams and files alike.
    used.emplace_back(0, blocks);
  } else {
    // Every range's CRCs and byte counts, per panel, made room for before
    // the ranges start (and again, zeroed, for a second pass).
    const std::function<void(long)> prepare = [&](long count) {
      crcs.assign(static_cast<std::size_t>(count * panels), 0);
      counts.assign(static_cast<std::size_t>(count * panels), 0);
    };
    std::function<std::unique_ptr<RowSink>(long, long, long)> make = [&](long r, long, long) {
      // With 2 panels, range 3 owns entries 6 and 7. Ranges never share an entry and therefore
      // need no lock, and the pointers stay valid because prepare resizes the vectors only before
      // the sinks are made.
      const std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(panels);
      return std::make_unique<RowSink>(encoder, layout, write, nullptr, crcs.data() + at, counts.data() + at);
    };
    Result<Ranges> ranges = RunRanges<RowSink>(source, plan.analysis, transform, make, true, prepare);
    if (ranges.failed()) return ranges.failure();
    used = ranges.value().blocks;
    report = ReportOf(ranges.value().ends);
  }

  // The array's header, and its CRC-32 joined with its data's: panel by
  // panel, range by range.
  const std::string header = NpyHeader(descr, shapeFor(blocks), headerLength);
  // A longer header would run over the first rows, which are already in place.
  if (NpyHeaderLength(descr, shapeFor(blocks)) > headerLength)
    return Failure::Output("the array's shape does not fit its header");
  if (Failure f = WriteBytes(write, arrayStart, header); f.failed()) return f;
  // The entry's CRC-32 covers the header first, then the data, although they were written the
  // other way round.
  std::uint32_t crc = Crc32(0, reinterpret_cast<const unsigned char*>(header.data()), header.size());
  std::uint64_t size = header.size();
  for (int p = 0; p < panels; p++)
    for (std::size_t r = 0; r < used.size(); r++) {
      const std::size_t at = r * static_cast<std::size_t>(panels) + static_cast<std::size_t>(p);
      // The join depends on order, so it follows the file and not the layout of crcs. For 2 panels
      // and 2 ranges the entries are taken as 0, 2, 1, 3.
      crc = Crc32Join(crc, crcs[at], counts[at]);
      size += counts[at];
    }
  // Catches a source that ended early without reporting a failure, which would leave holes in the
  // array.
  if (size != header.size() + static_cast<std::uint64_t>(panels) * static_cast<std::uint64_t>(blocks) * layout.rowBytes)
    return Failure::Output("the analysis gave fewer blocks than planned");
  if (!npz) {
    if (Failure f = target.resize(size); f.failed()) return f;
    return report;
  }
  // Only now are the entry's size and CRC-32 both known.
  if (Failure f = zip.End(size, crc); f.failed()) return f;

  // For a stream this is the completed plan, so the part's end below is the one found by reading.
  const Analysis& a = plan.analysis;
  std::vector<double> times(static_cast<std::size_t>(blocks));
  for (long b = 0; b < blocks; b++) times[static_cast<std::size_t>(b)] = BlockTime(a, rate, b);
  std::vector<std::int64_t> channels(a.channels.begin(), a.channels.end());
  const double partEnd = static_cast<double>(a.partEnd) / rate, partStart = static_cast<double>(a.partStart) / rate;
  const std::pair<const char*, std::string> members[] = {
      {"times", NpyArray(times)},
      {"frequencies", NpyArray(ap.frequencies)},
      {"channels", NpyIntegers(channels)},
      {"rate", NpyArray({facts.rate}, true)},
      {"points", NpyInteger(a.points)},
      {"hop", NpyInteger(a.hop)},
      {"window", NpyText(options.recordFile ? "blackman" : WindowText(options.window))},
      {"gain", NpyArray({options.recordFile ? BlackmanGain(a.points) : a.gain}, true)},
      {"unit", NpyText(ap.levels ? plan.labels.levelUnit : a.fullScale ? "full scale" : "record")},
      {"part", NpyArray({partStart, partEnd})},
  };
  for (const auto& m : members)
    if (Failure f = zip.Add(std::string(m.first) + ".npy", m.second); f.failed()) return f;
  if (ap.mels > 0) {
    // One row of weights per band, one column for each bin of the record, including bins outside
    // any written range.
    const std::vector<std::uint64_t> shape = {static_cast<std::uint64_t>(ap.mels),
                                              static_cast<std::uint64_t>(plan.mapping.bins)};
    if (Failure f = zip.Add("mel_weights.npy", NpyArray(ap.melWeights, shape)); f.failed()) return f;
  }
  if (Failure f = zip.Finish(); f.failed()) return f;
  // Size() is asked for after Finish(), so that what Finish() adds at the end of the archive is
  // not cut off.
  if (Failure f = target.resize(zip.Size()); f.failed()) return f;
  return report;
}
