// wavspec-png: draws a spectrogram of a wavspec record file as a PNG image.
//
// Time runs left to right, one column per record (or, when there are more
// records than the width allows, the maximum of each column's share of
// consecutive records); bin 0 is the bottom row. Levels are in dB below the
// file's largest magnitude, clipped to the chosen range.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: wavspec-png [--width W] [--range DB] [--gray] SPECTRUM POINTS IMAGE.png\n"
    "\n"
    "Draws the records of SPECTRUM, written by wavspec with POINTS points, as a\n"
    "spectrogram: time left to right, frequency bin 0 at the bottom.\n"
    "\n"
    "  --width W    at most W columns; more records are merged by their maximum\n"
    "               (default 2000, 1 to 16384)\n"
    "  --range DB   levels from -DB to 0 dB of the largest magnitude (default 80)\n"
    "  --gray       a grey scale (dark = quiet) instead of the magma colour map\n"
    "  -h, --help   show this help and exit\n";

const long kMaxWidth = 16384;

// Ends the process through std::exit, which does not unwind the stack: destructors of locals do
// not run, so a caller holding a temporary file has to remove it first. Because it never returns,
// code after a failed check can rely on the check having passed.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "wavspec-png: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  long width = 2000;
  double range = 80;
  bool gray = false;
  std::string spectrum, image;
  int points = 0;
};

// Succeeds only when the whole text is one decimal number that fits a long. Clearing errno first
// lets an ERANGE from strtol be told apart from an older error; end == text catches empty text,
// and a leftover character catches input such as "12x". The value is overwritten even on failure,
// so callers must test the result before using it.
bool ParseLong(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// Options and positional arguments may be mixed in any order, and a repeated option keeps its last
// value. Every problem ends in Die, so a returned Options is within the ranges checked here.
Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--gray") {
      options.gray = true;
    } else if (arg == "--width" || arg == "--range") {
      if (i + 1 >= argc) Die(arg + " needs a value (see --help)");
      // The next argument is taken as the value even if it begins with a dash, so "--width -5"
      // fails the range check rather than being read as an unknown option.
      const char* value = argv[++i];
      if (arg == "--width") {
        if (!ParseLong(value, options.width) || options.width < 1 || options.width > kMaxWidth)
          Die("--width takes a whole number from 1 to " + std::to_string(kMaxWidth) + ", not '" + value + "'");
      } else {
        char* end = nullptr;
        options.range = std::strtod(value, &end);
        // strtod also accepts "inf" and "nan", hence the isfinite test. The range must be above
        // zero because main divides by it.
        if (end == value || *end != '\0' || !std::isfinite(options.range) || options.range <= 0)
          Die(std::string("--range takes a positive number of dB, not '") + value + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here and counts as a positional argument.
      Die("unknown option " + arg + " (see --help)");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) Die("expected SPECTRUM POINTS IMAGE.png (see --help)");
  options.spectrum = positional[0];
  options.image = positional[2];
  long points = 0;
  // A power of two shares no set bit with its predecessor: 512 & 511 is 0, while 500 & 499 is 496.
  // The minimum of 2 guarantees at least one bin once main halves the count.
  if (!ParseLong(positional[1].c_str(), points) || points < 2 || points > 4096 || (points & (points - 1)) != 0)
    Die("POINTS must be a power of two from 2 to 4096, not '" + positional[1] + "'");
  options.points = static_cast<int>(points);
  return options;
}

// Streams the record file one record at a time (read in large pieces),
// checking every value.
class RecordReader {
 public:
  RecordReader(const std::string& path, int bins) : path_(path), bins_(bins), values_(bins) {
    file_ = std::fopen(path.c_str(), "rb");
    struct stat info;
    if (file_ == nullptr || fstat(fileno(file_), &info) != 0) Die("cannot read " + path + ": " + std::strerror(errno));
    // Both the size check and the second pass after Rewind need a file with a known length that
    // can be repositioned, which a pipe does not offer.
    if (!S_ISREG(info.st_mode)) Die(path + " is not a regular file");
    if (info.st_size == 0) Die(path + " is empty");
    const long recordBytes = 8L * bins;
    if (info.st_size % recordBytes != 0)
      Die(path + " holds " + std::to_string(info.st_size) + " bytes, not a whole number of " +
          std::to_string(bins) + "-value records (" + std::to_string(recordBytes) +
          " bytes each): is POINTS right?");
    records_ = info.st_size / recordBytes;
    // The buffer holds a whole number of records, so a record never straddles two reads. With 256
    // bins a record takes 2048 bytes and a piece holds 512 of them.
    bytes_.resize(static_cast<std::size_t>(recordBytes) * std::max(1L, kPieceBytes / recordBytes));
  }
  ~RecordReader() { std::fclose(file_); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  long Records() const { return records_; }
  // Resetting the two buffer positions to the same value makes the following Next() read from the
  // file again instead of serving leftover bytes.
  void Rewind() {
    std::rewind(file_);
    index_ = 0;
    filled_ = used_ = 0;
  }

  // The next record's magnitudes.
  const std::vector<double>& Next() {
    if (used_ == filled_) {
      // The last piece is usually shorter than the buffer. Asking for exactly the bytes that
      // remain means a short read signals an error or a file that shrank, not a normal end.
      const long left = (records_ - index_) * 8L * bins_;
      filled_ = std::min(bytes_.size(), static_cast<std::size_t>(left));
      if (std::fread(bytes_.data(), 1, filled_, file_) != filled_)
        Die("cannot read " + path_ + ": it changed while being read");
      used_ = 0;
    }
    const unsigned char* bytes = bytes_.data() + used_;
    for (int k = 0; k < bins_; k++) {
      std::uint64_t bits = 0;
      // Assembles the value from little-endian bytes, whatever the byte order of the host.
      for (int b = 0; b < 8; b++) bits |= static_cast<std::uint64_t>(bytes[8 * k + b]) << (8 * b);
      double v;
      std::memcpy(&v, &bits, sizeof v);
      // Written as !(v >= 0) so that NaN, which fails every comparison, is rejected together with
      // negative numbers.
      if (!(v >= 0) || !std::isfinite(v))
        Die(path_ + " holds a negative or non-finite value (record " + std::to_string(index_) + ", bin " +
            std::to_string(k) + "): not a wavspec record file?");
      values_[k] = v;
    }
    used_ += 8 * static_cast<std::size_t>(bins_);
    index_++;
    return values_;
  }

 private:
  static constexpr long kPieceBytes = 1 << 20;
  std::string path_;
  int bins_;
  std::FILE* file_ = nullptr;
  long records_ = 0;
  long index_ = 0;
  std::vector<unsigned char> bytes_;
  std::size_t filled_ = 0, used_ = 0;
  std::vector<double> values_;
};

// A polynomial fit of the magma colour map, t in [0, 1].
void Magma(double t, unsigned char* rgb) {
  static const double kCoefficients[3][7] = {
      {-0.002136485053939582, 0.2516605407371642, 8.353717279216625, -27.66873308576866, 52.17613981234068,
       -50.76852536473588, 18.65570506591883},
      {-0.000749655052795221, 0.6775232436837668, -3.577719514958484, 14.26473078096533, -27.94360607168351,
       29.04658282127291, -11.48977351997711},
      {-0.005386127855323933, 2.494026599312351, 0.3144679030132573, -13.64921318813922, 12.94416944238394,
       4.23415299384598, -5.601961508734096},
  };
  for (int c = 0; c < 3; c++) {
    double v = 0;
    // Horner's scheme, from the highest power down to the constant term.
    for (int i = 6; i >= 0; i--) v = v * t + kCoefficients[c][i];
    // The fit slightly leaves [0, 1]: at t = 0 all three constants are just below zero and would
    // not convert to a valid byte.
    v = std::fmin(1.0, std::fmax(0.0, v));
    rgb[c] = static_cast<unsigned char>(std::lround(v * 255));
  }
}

// Writes the image beside the target and renames it into place, so that a
// failed run never leaves a partial picture behind.
void WritePng(const std::string& path, const std::vector<unsigned char>& pixels, long width, int height, bool gray) {
  // Keeping the temporary file in the target's directory keeps both on one file system, which
  // rename requires.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) Die("cannot write " + path + ": " + std::strerror(errno));
  // mkstemp makes the file private; give it the permissions a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // The steps short-circuit in order, and fsync pushes the data to disk before the rename makes it
  // visible under the final name. A row stride of 0 tells libpng that rows are tightly packed.
  const bool written = file != nullptr &&
                       png_image_write_to_stdio(&image, file, 0, pixels.data(), 0, nullptr) != 0 &&
                       std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  // Once fdopen succeeds, the stream owns the descriptor and closes it; otherwise it must be
  // closed directly.
  const bool closed = file != nullptr ? std::fclose(file) == 0 : close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = image.message[0] != '\0' ? image.message : std::strerror(error != 0 ? error : errno);
    std::remove(temporary.c_str());
    Die("cannot write " + path + ": " + reason);
  }
}

}  // namespace

// Reads the records twice: levels are relative to the largest magnitude, which is known only after
// a full pass, and streaming again avoids holding the whole file in memory.
int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const int bins = options.points / 2;

  // Refuse an unwritable destination before reading anything.
  {
    const std::string probe = options.image + ".XXXXXX";
    std::string name = probe;
    const int fd = mkstemp(name.data());
    if (fd < 0) Die("cannot write " + options.image + ": " + std::strerror(errno));
    close(fd);
    std::remove(name.c_str());
  }

  RecordReader reader(options.spectrum, bins);
  const long records = reader.Records();

  double largest = 0;
  for (long r = 0; r < records; r++)
    for (double v : reader.Next()) largest = std::fmax(largest, v);

  // Never more columns than records, so each column covers at least one record.
  const long width = records < options.width ? records : options.width;
  const int channels = options.gray ? 1 : 3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * bins * channels);
  std::vector<double> column(bins);

  reader.Rewind();
  long record = 0;
  for (long x = 0; x < width; x++) {
    // Column x shows records [x * records / width, (x + 1) * records / width).
    const long end = static_cast<long>((static_cast<__int128>(x) + 1) * records / width);
    std::fill(column.begin(), column.end(), 0.0);
    for (; record < end; record++) {
      const std::vector<double>& values = reader.Next();
      for (int k = 0; k < bins; k++) column[k] = std::fmax(column[k], values[k]);
    }
    for (int k = 0; k < bins; k++) {
      // Zero has no logarithm, so silent bins, and a file of nothing but zeros, go straight to the
      // bottom of the range.
      double level = largest > 0 && column[k] > 0 ? 20 * std::log10(column[k] / largest) : -options.range;
      level = std::fmax(-options.range, std::fmin(0.0, level));
      // With a range of 80, a magnitude one hundredth of the largest is -40 dB, giving t = 0.5 and
      // grey 128.
      const double t = (level + options.range) / options.range;
      // PNG rows run from the top down, so the bin index is flipped: with 4 bins, bin 0 lands in
      // row 3.
      unsigned char* pixel = &pixels[(static_cast<std::size_t>(bins - 1 - k) * width + x) * channels];
      if (options.gray) *pixel = static_cast<unsigned char>(std::lround(t * 255));
      else Magma(t, pixel);
    }
  }

  WritePng(options.image, pixels, width, bins, options.gray);
  return 0;
}
