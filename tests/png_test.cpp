// wavspec-png: what the picture shows, its size, and its refusals.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PNG_EXE;
const std::string kProgram = WAVSPEC_EXE;

struct Picture {
  bool ok = false;
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> pixels;
  double Level(int x, int y) const {  // brightness, 0 ... 255
    // Rows are stored top to bottom with no padding, which holds because Decode reads with a row
    // stride of 0. In a 40-wide RGB picture, pixel (2, 1) starts at byte (1 * 40 + 2) * 3 = 126.
    // There is no bounds check, so callers compare width and height first or loop within them.
    const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
    return channels == 1 ? p[0] : 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  }
  // The comparison is strict, so among equally bright rows the topmost wins, and a column of one
  // flat level gives 0.
  int BrightestRow(int x) const {
    int best = 0;
    for (int y = 1; y < height; y++)
      if (Level(x, y) > Level(x, best)) best = y;
    return best;
  }
};

Picture Decode(const std::string& path) {
  Picture picture;
  png_image image;
  // libpng's simplified API needs the struct zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return picture;
  picture.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  // Setting the format here makes libpng convert while reading: one-channel images stay gray,
  // everything else becomes 8-bit RGB. It has to come before the resize below, because
  // PNG_IMAGE_SIZE is computed from the format.
  image.format = picture.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  picture.channels = picture.channels == 1 ? 1 : 3;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  // ok turns true only here, so a file that fails at the header or in the pixel data comes back
  // with ok false.
  picture.ok = png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
  return picture;
}

// A record file of `records` records of `bins` values from value(r, k).
template <typename F>
Bytes RecordFile(long records, int bins, F value) {
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(records) * bins * 8);
  for (long r = 0; r < records; r++) {
    for (int k = 0; k < bins; k++) {
      const double v = value(r, k);
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      // Shifting out the low byte first gives little-endian doubles on any host: 1.0 becomes six
      // zero bytes, then 0xF0 and 0x3F.
      for (int b = 0; b < 8; b++) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
    }
  }
  return bytes;
}

// Skipping names that start with a dot drops "." and "..", along with any hidden file. The order
// is whatever readdir returns.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

TEST(Picture, PureToneLandsOnItsBinsRow) {
  TempDir dir;
  const int n = 128, bin = 20;
  std::vector<int> samples(40 * n);
  // The tone makes exactly 20 cycles in every 128 samples, so its frequency sits on the centre of
  // bin 20. The 40 * 128 samples give 40 records, hence the 40 columns expected below.
  for (std::size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int>(std::lround(20000 * std::sin(2 * M_PI * bin * i / n)));
  const std::string wav = dir.Write("tone.wav", MonoWav(16, samples));
  ASSERT_EQ(RunProgram(kProgram, {wav, dir.Path("tone.spectrum"), std::to_string(n)}).status, 0);
  const RunResult r = RunProgram(kTool, {dir.Path("tone.spectrum"), std::to_string(n), dir.Path("tone.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("tone.png"));
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 40);
  EXPECT_EQ(picture.height, n / 2);
  // Row 0 is the top of the picture and bin 0 the bottom row, so bin 20 of 64 belongs on row 64 -
  // 1 - 20 = 43.
  for (int x = 0; x < picture.width; x++) EXPECT_EQ(picture.BrightestRow(x), n / 2 - 1 - bin) << "column " << x;
}

TEST(Picture, RisingChirpClimbs) {
  TempDir dir;
  const int bins = 256;
  const long records = 300;
  const std::string file = dir.Write("chirp.spectrum", RecordFile(records, bins, [&](long r, int k) {
    // Integer division moves the peak from bin 5 at record 0 to 5 + 299 * 246 / 300 = 250 at the
    // last record, and it never steps back.
    const int peak = static_cast<int>(5 + r * (bins - 10) / records);
    return std::exp(-0.5 * (k - peak) * (k - peak)) + 1e-4;
  }));
  for (const char* gray : {"", "--gray"}) {
    std::vector<std::string> args = {file, "512", dir.Path("chirp.png")};
    if (*gray != '\0') args.insert(args.begin(), gray);
    // Both passes write the same chirp.png, so the status must be checked first or the second pass
    // could decode the picture left by the first.
    ASSERT_EQ(RunProgram(kTool, args).status, 0);
    const Picture picture = Decode(dir.Path("chirp.png"));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.channels, *gray != '\0' ? 1 : 3);
    ASSERT_EQ(picture.width, records);
    ASSERT_EQ(picture.height, bins);
    int previous = picture.BrightestRow(0);
    EXPECT_GT(previous, bins - 12);
    for (int x = 1; x < picture.width; x++) {
      const int row = picture.BrightestRow(x);
      // Equal rows are allowed because the peak climbs 246 bins over 300 records, so some
      // neighbouring columns share a bin.
      EXPECT_LE(row, previous) << "column " << x;
      previous = row;
    }
    EXPECT_LT(previous, 12);
  }
}

TEST(Picture, WidthIsCappedAndMergesByMaximum) {
  TempDir dir;
  const int bins = 4;
  // One loud record among quiet ones must survive the merge.
  const std::string file = dir.Write("long.spectrum", RecordFile(4501, bins, [](long r, int k) {
    return r == 1234 && k == 2 ? 1.0 : 1e-6;
  }));
  struct Case {
    std::vector<std::string> options;
    int width;
  };
  // The cases cover the default cap, a narrower request, and a request beyond the record count,
  // which yields one column per record and no stretching.
  for (const Case& c : {Case{{}, 2000}, Case{{"--width", "300"}, 300}, Case{{"--width", "9000"}, 4501}}) {
    std::vector<std::string> args = c.options;
    for (const std::string& a : {file, std::string("8"), dir.Path("long.png")}) args.push_back(a);
    ASSERT_EQ(RunProgram(kTool, args).status, 0);
    const Picture picture = Decode(dir.Path("long.png"));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, bins);
    // Record r falls in column r * width / 4501, rounded down: record 1234 lands in column 548 at
    // width 2000 and column 82 at width 300.
    const int column = static_cast<int>(1234L * c.width / 4501);
    EXPECT_GT(picture.Level(column, bins - 1 - 2), 200) << "width " << c.width;
    // The bin below the loud one must stay dark in the same column, so the merge has to work per
    // bin.
    EXPECT_LT(picture.Level(column, bins - 1 - 1), 60) << "width " << c.width;
  }
}

TEST(Picture, HelpPrintsUsage) {
  const RunResult r = RunProgram(kTool, {"--help"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(r.output.rfind("Usage: wavspec-png", 0), 0u);
}

struct BadCase {
  const char* name;
  Bytes spectrum;  // written as in.spectrum unless empty and `missing` is set
  std::vector<std::string> args;  // RECORDS and PNG stand for the paths
  const char* says;               // a fragment of the error line
};

// GoogleTest finds this overload by argument type and prints the case name in place of a dump of
// the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, OneLineAndNoPicture) {
  TempDir dir;
  const BadCase& c = GetParam();
  // Written for every case, even the one whose argument points at a missing path, so the folder
  // listing checked at the end is the same for all.
  dir.Write("in.spectrum", c.spectrum);
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "RECORDS") a = dir.Path("in.spectrum");
    if (a == "PNG") a = dir.Path("out.png");
    if (a == "MISSING") a = dir.Path("missing.spectrum");
    if (a == "NODIR") a = dir.Path("no/such/dir/out.png");
    args.push_back(a);
  }
  const RunResult r = RunProgram(kTool, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors.rfind("wavspec-png: ", 0), 0u) << r.errors;
  EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
  // One comparison catches a finished picture, a visible temporary file and a newly created "no"
  // folder.
  EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"in.spectrum"}) << "no picture, no leftovers";
}

// These sit at namespace scope so that the captureless lambdas in the table can use them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// POINTS of 8 means 4 bins, or 32 bytes a record. The 64-byte inputs are therefore two whole
// records and fail only for the reason under test, while 8 * 4 * 3 + 8 = 104 bytes is three
// records and a stray value. Record and bin numbers in the messages count from 0.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BadInputTest,
    ::testing::Values(
        BadCase{"missing file", {}, {"MISSING", "8", "PNG"}, "cannot read"},
        BadCase{"empty file", {}, {"RECORDS", "8", "PNG"}, "is empty"},
        BadCase{"partial record", Bytes(8 * 4 * 3 + 8, 0), {"RECORDS", "8", "PNG"}, "whole number"},
        BadCase{"odd size", Bytes(33, 0), {"RECORDS", "2", "PNG"}, "whole number"},
        BadCase{"points not a power of two", Bytes(64, 0), {"RECORDS", "12", "PNG"}, "power of two"},
        BadCase{"points 1", Bytes(64, 0), {"RECORDS", "1", "PNG"}, "power of two"},
        BadCase{"points 8192", Bytes(64, 0), {"RECORDS", "8192", "PNG"}, "power of two"},
        BadCase{"points not a number", Bytes(64, 0), {"RECORDS", "eight", "PNG"}, "power of two"},
        BadCase{"NaN value", RecordFile(3, 4, [](long r, int k) { return r == 2 && k == 1 ? kNaN : 1.0; }),
                {"RECORDS", "8", "PNG"}, "record 2, bin 1"},
        BadCase{"infinite value", RecordFile(3, 4, [](long, int k) { return k == 3 ? kInf : 1.0; }),
                {"RECORDS", "8", "PNG"}, "non-finite"},
        BadCase{"negative value", RecordFile(3, 4, [](long, int k) { return k == 0 ? -1.0 : 1.0; }),
                {"RECORDS", "8", "PNG"}, "negative"},
        BadCase{"unwritable image", Bytes(64, 0), {"RECORDS", "8", "NODIR"}, "cannot write"},
        BadCase{"width 0", Bytes(64, 0), {"--width", "0", "RECORDS", "8", "PNG"}, "--width"},
        BadCase{"width not a number", Bytes(64, 0), {"--width", "wide", "RECORDS", "8", "PNG"}, "--width"},
        BadCase{"width without value", Bytes(64, 0), {"RECORDS", "8", "PNG", "--width"}, "needs a value"},
        BadCase{"negative range", Bytes(64, 0), {"--range", "-3", "RECORDS", "8", "PNG"}, "--range"},
        BadCase{"unknown option", Bytes(64, 0), {"--colour", "RECORDS", "8", "PNG"}, "unknown option"},
        BadCase{"too few arguments", Bytes(64, 0), {"RECORDS", "8"}, "expected"}),
    ByCaseName());

}  // namespace

namespace {

TEST(Picture, HugeRecordFileStreamsInBoundedMemory) {
  TempDir dir;
  // 512 MiB of zero records (sparse), 67 million one-value records at POINTS = 2.
  const std::string file = dir.Path("huge.spectrum");
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Extending a file with ftruncate makes the new part read as zero bytes, which are valid 0.0
  // values, so the run is expected to succeed.
  ASSERT_EQ(ftruncate(fd, 512L << 20), 0);
  close(fd);
  const RunResult r = RunProgram(kTool, {file, "2", dir.Path("huge.png")}, "", "", 120);
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("huge.png"));
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 2000);
  EXPECT_EQ(picture.height, 1);
  // The limit is 64 MiB, an eighth of the input, so loading the whole file would fail here.
  EXPECT_LT(r.maxResidentKiB, 64 * 1024) << "memory must be bounded by the image, not the file";
}

}  // namespace
