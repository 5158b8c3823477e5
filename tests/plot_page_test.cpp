// The interactive page's data: the level codes in its tiles, read back the
// way the page reads them, are the levels the bare grey picture shows at the
// same settings, cell for cell and channel for channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

// The number after "name": in text (the page's JSON is flat enough for this).
double Field(const std::string& text, const std::string& name, std::size_t from = 0) {
  const std::size_t at = text.find("\"" + name + "\":", from);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + name.size() + 3, nullptr);
}

Bytes FromBase64(const std::string& text) {
  Bytes out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* d = c == '=' ? nullptr : std::strchr(digits, c);
    if (d == nullptr || c == '\0') break;
    value = value << 6 | static_cast<unsigned>(d - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(value >> bits & 0xFF));
    }
  }
  return out;
}

// A page's data as the page takes them: codes[channel][row * columns + column].
struct PageData {
  int columns = 0, rows = 0;
  double floorDb = 0, codesPerDb = 0;
  std::vector<std::vector<int>> codes;
};

PageData ReadPage(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  const std::string page(bytes.begin(), bytes.end());
  const std::string open = "id=\"wavspec-data\">";
  const std::size_t start = page.find(open);
  const std::string json = page.substr(start + open.size(), page.find("</script>", start) - start - open.size());
  const std::size_t grid = json.find("\"data\":");
  PageData d;
  d.columns = static_cast<int>(Field(json, "columns", grid));
  d.rows = static_cast<int>(Field(json, "rows", grid));
  d.floorDb = Field(json, "floorDb", grid);
  d.codesPerDb = Field(json, "codesPerDb", grid);
  for (std::size_t channel = json.find("\"tiles\":"); channel != std::string::npos;
       channel = json.find("\"tiles\":", channel + 1)) {
    std::vector<int> codes(static_cast<std::size_t>(d.columns) * d.rows, -1);
    const std::size_t next = json.find("\"tiles\":", channel + 1);
    const std::string prefix = "\"png\":\"data:image/png;base64,";
    for (std::size_t tile = json.find("{\"x\":", channel); tile < next; tile = json.find("{\"x\":", tile + 1)) {
      const int x0 = static_cast<int>(Field(json, "x", tile)), y0 = static_cast<int>(Field(json, "y", tile));
      const std::size_t png = json.find(prefix, tile) + prefix.size();
      const Picture image = DecodePng(FromBase64(json.substr(png, json.find('"', png) - png)));
      EXPECT_GT(image.width, 0) << "tile " << x0 << ", " << y0;
      for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
          const std::uint32_t p = image.Colour(x, y);  // red the high byte, green the low one
          codes[static_cast<std::size_t>(y0 + y) * d.columns + x0 + x] =
              static_cast<int>((p >> 16 & 0xFF) << 8 | (p >> 8 & 0xFF));
        }
    }
    d.codes.push_back(codes);
  }
  return d;
}

// 16-bit stereo samples from value(channel, i) in full-scale units.
template <typename F>
Bytes Stereo16(long frames, F value) {
  Bytes payload;
  for (long i = 0; i < frames; i++)
    for (int c = 0; c < 2; c++)
      PutLE16(payload, static_cast<unsigned>(static_cast<int>(std::lround(32767 * value(c, i)))) & 0xFFFF);
  return Wav::Header(2, 16).Data(payload).bytes;
}

TEST(Page, CodesAreThePicturesLevelsCellForCell) {
  // 300 whole blocks of N = 256 at hop 64: one page column and one bare
  // picture column per record, one row per bin. Channel 1 is noise whose level
  // changes from cell to cell (any shift of a row or a column shows), with a
  // tone; channel 2 is silent for a while (code 0) and then other noise.
  const int points = 256, hop = 64, blocks = 300;
  const long frames = points + static_cast<long>(hop) * (blocks - 1);
  std::uint32_t seed = 12345;
  auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  const Bytes wav = Stereo16(frames, [&](int c, long i) {
    if (c == 0) return 0.3 * noise() + 0.4 * std::sin(2 * M_PI * 0.15 * static_cast<double>(i));
    return i < frames / 3 ? 0.0 : 0.05 * noise() * (1 + std::sin(static_cast<double>(i) / 700));
  });
  const TempDir dir;
  const std::string input = dir.Write("in.wav", wav);
  const std::vector<std::string> levels = {"--points", "256", "--hop", "64", "--top", "-10", "--range", "90"};
  std::vector<std::string> args = levels;
  args.insert(args.end(), {input, dir.Path("page.html")});
  ASSERT_EQ(RunProgram(kTool, args).status, 0);
  args = levels;
  args.insert(args.end(), {"--bare", "--colormap", "gray", input, dir.Path("bare.png")});
  ASSERT_EQ(RunProgram(kTool, args).status, 0);

  const PageData page = ReadPage(dir.Path("page.html"));
  const Picture picture = Decode(dir.Path("bare.png"));
  // The blocks that reach into the input: 300 whole ones and two at each end.
  ASSERT_EQ(page.columns, blocks + 4);
  ASSERT_EQ(page.rows, points / 2);
  ASSERT_EQ(page.codes.size(), 2u);
  ASSERT_EQ(picture.width, page.columns);
  ASSERT_EQ(picture.height, 2 * page.rows);  // the panels stacked

  const double top = -10, range = 90;
  long cells = 0, exact = 0, silent = 0;
  int worst = 0;
  for (int c = 0; c < 2; c++) {
    for (int y = 0; y < page.rows; y++) {
      for (int x = 0; x < page.columns; x++) {
        const int code = page.codes[c][static_cast<std::size_t>(y) * page.columns + x];
        ASSERT_GE(code, 0) << "no tile holds column " << x << ", row " << y;
        // The page's colour scale: code to dB, dB to the palette's index.
        const double db = page.floorDb + code / page.codesPerDb;
        const int index =
            code == 0 ? 0 : static_cast<int>(std::lround(std::clamp((db - top + range) / range, 0.0, 1.0) * 255));
        const int shown = static_cast<int>(picture.Colour(x, c * page.rows + y) & 0xFF);  // grey: any of R, G, B
        worst = std::max(worst, std::abs(index - shown));
        cells++;
        exact += index == shown;
        silent += code == 0;
      }
    }
  }
  // Codes are rounded to 1/16 dB, so an index may land one off (a step of
  // the scale is 0.35 dB here); nothing more.
  EXPECT_LE(worst, 1);
  EXPECT_GT(exact, cells * 95 / 100);
  EXPECT_GT(silent, page.rows * 50) << "the silence reads as no signal";
}

}  // namespace
