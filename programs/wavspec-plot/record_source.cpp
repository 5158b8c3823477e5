// wavspec record files: N/2 little-endian doubles per record, read once in
// large pieces, every value checked.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "destination.h"
#include "sources.h"

namespace {

const long kPieceBytes = 1 << 20;

// Owns the open file from construction to destruction; copying is deleted so that it is closed
// once.
class RecordSpectra : public Spectra {
 public:
  explicit RecordSpectra(const Options& options) : path_(options.input) {
    file_ = std::fopen(path_.c_str(), "rb");
    struct stat info;
    if (file_ == nullptr || fstat(fileno(file_), &info) != 0) Die("cannot read " + path_ + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) Die(path_ + " is not a regular file");
    if (info.st_size == 0) Die(path_ + " is empty");
    bins_ = options.points / 2;
    // With 1024 points a record is 512 values, or 4096 bytes, so a file of 40960 bytes gives 10
    // blocks and 10240 frames.
    const long recordBytes = 8L * bins_;
    if (info.st_size % recordBytes != 0)
      Die(path_ + " holds " + std::to_string(info.st_size) + " bytes, not a whole number of " + std::to_string(bins_) +
          "-value records (" + std::to_string(recordBytes) + " bytes each): is POINTS right?");
    info_.points = options.points;
    info_.hop = options.points;
    info_.rate = options.rate;
    info_.blocks = info.st_size / recordBytes;
    info_.frames = info_.blocks * options.points;
    info_.channels = {1};
  }
  ~RecordSpectra() override { std::fclose(file_); }
  RecordSpectra(const RecordSpectra&) = delete;
  RecordSpectra& operator=(const RecordSpectra&) = delete;

  const SpectraInfo& Info() const override { return info_; }

  // Goes through all the records whatever range is passed, reading on from the file's current
  // position without rewinding. Failures come back as text, and by then the sink may already have
  // received earlier records.
  std::string Run(long, long, const RecordSink& sink) override {
    const std::size_t recordBytes = 8 * static_cast<std::size_t>(bins_);
    // Records of 4096 bytes are read 256 at a time; a record larger than a piece is still read
    // whole, one at a time.
    const long perPiece = std::max(1L, kPieceBytes / static_cast<long>(recordBytes));
    std::vector<unsigned char> bytes(recordBytes * perPiece);
    std::vector<double> values(bins_);
    for (long record = 0; record < info_.blocks;) {
      const long count = std::min(perPiece, info_.blocks - record);
      if (std::fread(bytes.data(), recordBytes, count, file_) != static_cast<std::size_t>(count))
        return "cannot read " + path_ + ": it changed while being read";
      for (long r = 0; r < count; r++, record++) {
        const unsigned char* p = bytes.data() + r * recordBytes;
        for (int k = 0; k < bins_; k++) {
          std::uint64_t bits = 0;
          // Assembling the value byte by byte makes the result independent of the host's byte
          // order.
          for (int b = 0; b < 8; b++) bits |= static_cast<std::uint64_t>(p[8 * k + b]) << (8 * b);
          double v;
          std::memcpy(&v, &bits, sizeof v);
          // Written as a negation so that NaN, which fails every ordered comparison, is refused
          // too; isfinite then catches positive infinity.
          if (!(v >= 0) || !std::isfinite(v))
            return path_ + " holds a negative or non-finite value (record " + std::to_string(record) + ", bin " +
                   std::to_string(k) + "): not a wavspec record file?";
          values[k] = v;
        }
        // The same buffer is refilled for the next record, so a sink that needs the values later
        // must copy them.
        sink(0, record, values.data());
      }
    }
    return "";
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  int bins_ = 0;
  SpectraInfo info_;
};

}  // namespace

std::unique_ptr<Spectra> OpenRecords(const Options& options) { return std::make_unique<RecordSpectra>(options); }
