// The PNG writer: images cut into pieces compressed on several threads
// decode to exactly the pixels given, in the same bytes however many
// threads made them, and a sink that fails ends the writing cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "output/png_writer.h"
#include "pictures.h"
#include "test_support.h"

namespace {

// Checks the writer by a round trip. MakeImage builds repeatable pixels, and Write hands them to
// WritePng row by row while a sink gathers the encoded bytes in memory. The parameterised test
// decodes the single-threaded result, compares it pixel by pixel, then uses those same bytes as
// the reference for higher thread counts. The remaining tests make the sink or the shape fail and
// look at the Failure that comes back.
struct Image {
  PngShape shape;
  std::vector<unsigned char> bytes;
  // Rows are packed without padding: 1000 RGB pixels take 3000 bytes, 1000 grey ones 1000. The row
  // callback and the pixel comparison both index by this stride.
  std::size_t RowBytes() const { return static_cast<std::size_t>(shape.width) * (shape.gray ? 1 : 3); }
};

// Noise with runs of one value, so that zlib finds matches too.
Image MakeImage(int width, int height, bool gray, PngShape::Filter filter) {
  Image image;
  image.shape.width = width;
  image.shape.height = height;
  image.shape.gray = gray;
  image.shape.filter = filter;
  image.bytes.resize(image.RowBytes() * static_cast<std::size_t>(height));
  // Seeding from the dimensions gives a shape the same pixels on every run, so a failure can be
  // reproduced.
  std::mt19937 random(static_cast<unsigned>(width * 31 + height));
  // About one byte in four is random; the others take i / 97, which holds one value for 97
  // positions and wraps past 255.
  for (std::size_t i = 0; i < image.bytes.size(); i++)
    image.bytes[i] = random() % 4 == 0 ? static_cast<unsigned char>(random()) : static_cast<unsigned char>(i / 97);
  return image;
}

// Returns the bytes the sink accepted, which after a failure are only a beginning of the file. The
// error is overwritten on each call and is empty on success; the default limit never refuses.
Bytes Write(const Image& image, long threads, std::string& error, std::size_t failAfter = SIZE_MAX) {
  Bytes out;
  error = WritePng(
              image.shape,
              [&](int y, unsigned char* row) {
                const std::size_t n = image.RowBytes();
                std::copy(image.bytes.begin() + static_cast<long>(n * static_cast<std::size_t>(y)),
                          image.bytes.begin() + static_cast<long>(n * static_cast<std::size_t>(y + 1)), row);
              },
              [&](const unsigned char* bytes, std::size_t count) {
                // A block that would cross the limit is refused whole, so the output never exceeds
                // it: with 33 bytes held and a limit of 40, 8 more are turned away.
                if (out.size() + count > failAfter) return Failure::Output("the destination refused the bytes");
                out.insert(out.end(), bytes, bytes + count);
                return Failure::None();
              },
              threads, "cannot write the test's image")
              .message;
  return out;
}

struct PngCase {
  // Becomes the suffix of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  int width, height;
  bool gray;
  PngShape::Filter filter;
};

class PngWriterTest : public testing::TestWithParam<PngCase> {};

TEST_P(PngWriterTest, DecodesToThePixelsGivenInTheSameBytesOnAnyNumberOfThreads) {
  const PngCase& c = GetParam();
  const Image image = MakeImage(c.width, c.height, c.gray, c.filter);
  std::string error;
  const Bytes one = Write(image, 1, error);
  ASSERT_EQ(error, "");
  const Picture picture = DecodePng(one);
  ASSERT_TRUE(picture.ok);
  ASSERT_EQ(picture.width, c.width);
  ASSERT_EQ(picture.height, c.height);
  // Mismatches are counted so that a broken image reports one failure, not up to 600200.
  long wrong = 0;
  for (int y = 0; y < c.height; y++) {
    for (int x = 0; x < c.width; x++) {
      const unsigned char* p = image.bytes.data() + static_cast<std::size_t>(y) * image.RowBytes() +
                               static_cast<std::size_t>(x) * (c.gray ? 1 : 3);
      // Both forms give 0xRRGGBB: grey 0x5A becomes 0x5A5A5A, and 0x12, 0x34, 0x56 become
      // 0x123456.
      const std::uint32_t expected =
          c.gray ? p[0] * 0x010101u : static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      wrong += picture.Colour(x, y) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  for (long threads : {2L, 3L, 16L}) {
    EXPECT_EQ(Write(image, threads, error), one) << threads << " threads";
    EXPECT_EQ(error, "");
  }
}

// A piece is 128 KiB of rows: 43 rows of 1000 RGB pixels; a row of 32000
// RGB pixels (over half a piece) is a piece of its own.
INSTANTIATE_TEST_SUITE_P(Shapes, PngWriterTest,
                         testing::Values(PngCase{"OnePixel", 1, 1, false, PngShape::Filter::kUp},
                                         PngCase{"OnePiece", 1000, 43, false, PngShape::Filter::kUp},
                                         PngCase{"OneRowPastAPiece", 1000, 44, false, PngShape::Filter::kUp},
                                         PngCase{"ManyPieces", 1000, 500, false, PngShape::Filter::kUp},
                                         PngCase{"ManyPiecesUnfiltered", 1000, 500, false, PngShape::Filter::kNone},
                                         PngCase{"GreyManyPieces", 3001, 200, true, PngShape::Filter::kUp},
                                         PngCase{"ARowAPiece", 32000, 5, false, PngShape::Filter::kUp}),
                         [](const testing::TestParamInfo<PngCase>& info) { return info.param.name; });

TEST(PngWriter, ASinkThatFailsEndsTheWritingWithItsComplaint) {
  const Image image = MakeImage(1000, 500, false, PngShape::Filter::kUp);
  std::string error;
  // The full size places the later limits; whole - 1 lets everything through but the last block.
  const std::size_t whole = Write(image, 1, error).size();
  for (std::size_t failAfter : {std::size_t{0}, std::size_t{40}, whole / 2, whole - 1}) {
    for (long threads : {1L, 8L}) {
      Write(image, threads, error, failAfter);
      EXPECT_EQ(error, "the destination refused the bytes") << failAfter << " bytes, " << threads << " threads";
    }
  }
}

// What libpng refuses is an output failure that names what was written;
// the sink's own failure comes back as the sink gave it, kind and all.
TEST(PngWriter, FailuresComeBackByKind) {
  const auto row = [](int, unsigned char* out) { out[0] = 0; };
  PngShape empty;
  // PNG does not allow a zero width. The sink here accepts everything, so the failure cannot come
  // from it.
  empty.width = 0, empty.height = 1;
  const Failure refused = WritePng(
      empty, row, [](const unsigned char*, std::size_t) { return Failure::None(); }, 1, "cannot write x.png");
  EXPECT_TRUE(refused.is(Failure::Kind::kOutput));
  // Searching backwards from position 0 can match only at the start, making this a prefix check;
  // the next one requires a reason after the prefix.
  EXPECT_EQ(refused.message.rfind("cannot write x.png: ", 0), 0u) << refused.message;
  EXPECT_GT(refused.message.size(), std::string("cannot write x.png: ").size());

  // 180000 bytes of pixels, more than one piece holds, so the four-thread run has several pieces
  // to deal with when the sink fails.
  const Image image = MakeImage(300, 200, false, PngShape::Filter::kUp);
  for (long threads : {1L, 4L}) {
    const Failure full = WritePng(
        image.shape, [&](int, unsigned char* out) { std::fill(out, out + image.RowBytes(), 7); },
        [](const unsigned char*, std::size_t) { return Failure::OutOfMemory("no room in the sink"); }, threads,
        "cannot write x.png");
    EXPECT_TRUE(full.is(Failure::Kind::kOutOfMemory)) << threads << " threads";
    EXPECT_EQ(full.message, "no room in the sink");
  }
}

}  // namespace
