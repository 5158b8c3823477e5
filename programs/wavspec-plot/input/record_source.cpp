// wavspec record files (record_format.h), read once in large pieces, every
// value checked.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input/sources.h"
#include "options/options.h"
#include "plan/plan.h"
#include "record_format.h"

namespace {

// Records are read in pieces of about this many bytes; a larger record is read alone.
const long kPieceBytes = 1 << 20;

// Hands stored records to the sink as they are, as panel 0 and not squared; the transform and the
// lane sink are not used. Opened() must be checked before Stream, which uses file_ without testing
// it for null.
class RecordSource : public SpectrumSource {
 public:
  // Opens the file ("-": standard input, which must be a file too: the
  // size tells how many records there are); Opened() says whether that
  // went well.
  explicit RecordSource(const Options& options) : path_(ShownName(options.input)) {
    if (options.input == "-") {
      // A duplicate, so that closing file_ leaves standard input itself open. If fdopen fails,
      // nothing else owns the duplicate, and it is closed here.
      const int fd = dup(0);
      file_ = fd >= 0 ? fdopen(fd, "rb") : nullptr;
      if (fd >= 0 && file_ == nullptr) close(fd);
    } else {
      file_ = std::fopen(options.input.c_str(), "rb");
    }
    struct stat info;
    if (file_ == nullptr || fstat(fileno(file_), &info) != 0) {
      opened_ = Failure::Input("cannot read " + path_ + ": " + std::strerror(errno));
      return;
    }
    if (!S_ISREG(info.st_mode))
      opened_ = Failure::Input(path_ + " is not a regular file: a record file's size tells its records");
    else if (info.st_size == 0) opened_ = Failure::Input(path_ + " is empty");
    facts_.rate = options.rate;
    facts_.bytes = info.st_size;
  }
  ~RecordSource() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  const Failure& Opened() const { return opened_; }
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  const SourceFacts& Facts() const override { return facts_; }

  StreamEnd Stream(const Analysis& analysis, const LargeTransform&, const StreamRequest& request,
                   const RecordSink& sink, const LanesSink&) override {
    StreamEnd result;
    // The end is exclusive here: first 10 and end 12 give records 10 and 11.
    const long firstBlock = request.first, endBlock = request.end;
    const int bins = RecordValues(analysis.points);
    const std::size_t recordBytes = static_cast<std::size_t>(RecordBytes(analysis.points));
    // Whole records only: 8192-byte records go 128 to a piece, and the max keeps it at one when a
    // record is larger than a piece.
    const long perPiece = std::max(1L, kPieceBytes / static_cast<long>(recordBytes));
    std::vector<unsigned char> bytes(recordBytes * static_cast<std::size_t>(perPiece));
    std::vector<double> values(static_cast<std::size_t>(bins));
    // The analysis's record b is the file's record firstBlock + b.
    const off_t at = static_cast<off_t>(analysis.firstBlock + firstBlock) * static_cast<off_t>(recordBytes);
    // One seek is enough, because the reads below follow on from each other.
    if (fseeko(file_, at, SEEK_SET) != 0)
      return result.failure = Failure::Input("cannot read " + path_ + ": " + std::strerror(errno)), result;
    for (long record = firstBlock; record < endBlock;) {
      const long count = std::min(perPiece, endBlock - record);
      // The range is expected to lie within the file, so a short count is a failure: a read error
      // if ferror says so, else the file has become shorter.
      if (std::fread(bytes.data(), recordBytes, static_cast<std::size_t>(count), file_) !=
          static_cast<std::size_t>(count))
        return result.failure =
                   Failure::Input("cannot read " + path_ + ": " +
                                  (std::ferror(file_) ? std::strerror(errno) : "it changed while being read")),
               result;
      for (long r = 0; r < count; r++, record++) {
        DecodeRecord(bytes.data() + static_cast<std::size_t>(r) * recordBytes, bins, values.data());
        for (int k = 0; k < bins; k++) {
          double& v = values[static_cast<std::size_t>(k)];
          // Negative infinity is refused here as well, while NaN compares false and goes on to the
          // next test.
          if (v < 0)
            return result.failure = Failure::Input(path_ + ": a negative value (record " +
                                                   std::to_string(analysis.firstBlock + record) + ", bin " +
                                                   std::to_string(k) + "): not a wavspec record file?"),
                   result;
          // The first test is true only for NaN, the second for infinity. nonFinite counts values,
          // so a record with three such bins adds three, while firstNonFinite keeps the file's
          // number of the first record that had one.
          if (!(v <= HUGE_VAL) || v == HUGE_VAL) {
            // NaN or infinite: drawn at the top of the scale.
            if (result.nonFinite++ == 0) result.firstNonFinite = analysis.firstBlock + record;
            v = HUGE_VAL;
          }
        }
        // The sink gets the number within the analysis, unlike the messages above, which give the
        // file's.
        sink(0, record, values.data(), false);
      }
    }
    return result;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  SourceFacts facts_;
  Failure opened_;
};

}  // namespace

Result<std::unique_ptr<SpectrumSource>> OpenRecords(const Options& options) {
  auto source = std::make_unique<RecordSource>(options);
  // On failure the Failure is copied out before `source` goes, and its destructor closes whatever
  // had been opened.
  if (source->Opened().failed()) return source->Opened();
  // Converted to the base pointer by hand, as the Result is built from that type.
  return std::unique_ptr<SpectrumSource>(std::move(source));
}
