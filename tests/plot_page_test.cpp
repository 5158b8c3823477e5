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

// The page's sound: the encoded file of the <audio id="sound"> element,
// or "" when there is none.
std::string SoundOf(const std::string& page, std::string& type) {
  const std::size_t at = page.find("<audio id=\"sound\" preload=");
  if (at == std::string::npos) return "";
  const std::size_t data = page.find("src=\"data:", at) + 10;
  const std::size_t comma = page.find(";base64,", data);
  type = page.substr(data, comma - data);
  const std::size_t end = page.find('"', comma);
  const Bytes bytes = FromBase64(page.substr(comma + 8, end - comma - 8));
  return std::string(bytes.begin(), bytes.end());
}

// The samples of channel 0 of a sound file, decoded by ffmpeg (16-bit).
std::vector<double> Decoded(const TempDir& dir, const std::string& file) {
  const std::string raw = dir.Path("decoded.raw");
  const RunResult r = RunProgram("/bin/sh", {"-c", "ffmpeg -hide_banner -loglevel error -y -i '" + file +
                                                       "' -map_channel 0.0.0 -f s16le -acodec pcm_s16le '" + raw + "'"});
  EXPECT_EQ(r.status, 0) << r.errors;
  const Bytes bytes = ReadFile(raw);
  std::vector<double> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); i++)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) / 32768.0;
  return samples;
}

// The lag (in samples, within ±max) at which b best matches a, and the
// correlation there.
std::pair<long, double> BestLag(const std::vector<double>& a, const std::vector<double>& b, long max) {
  std::pair<long, double> best{0, -2};
  for (long lag = -max; lag <= max; lag++) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = max; i + max < static_cast<long>(a.size()); i++) {
      const long j = i + lag;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      ab += a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(j)];
      aa += a[static_cast<std::size_t>(i)] * a[static_cast<std::size_t>(i)];
      bb += b[static_cast<std::size_t>(j)] * b[static_cast<std::size_t>(j)];
    }
    const double c = ab / std::sqrt(aa * bb);
    if (c > best.second) best = {lag, c};
  }
  return best;
}

// The page holds the part's sound at the file's own rate: MP3 where the
// rate allows it, FLAC above; decoded, it is the part's samples, to within
// a millisecond and a correlation of 0.99.
TEST(PageSound, ThePartsSamplesDecodedFromThePage) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg to decode the page's sound";
  const TempDir dir;
  struct Case {
    int rate;
    const char* type;
    std::vector<std::string> part;
    double from;  // s
  };
  for (const Case& c : {Case{22050, "audio/mpeg", {}, 0}, Case{48000, "audio/mpeg", {"--start", "0.5"}, 0.5},
                        Case{96000, "audio/flac", {"--start", "0.25", "--end", "1.25"}, 0.25}}) {
    // A chirp, so that a misplaced sound cannot match itself elsewhere.
    const double seconds = 2;
    const std::string wav = dir.Write("in.wav", Wav16(c.rate, 1, seconds, [&](int, long i) {
      const double t = static_cast<double>(i) / c.rate;
      return 0.5 * std::sin(2 * M_PI * (200 + 1500 * t) * t);
    }));
    std::vector<std::string> args = c.part;
    args.insert(args.end(), {wav, dir.Path("page.html")});
    const RunResult r = RunProgram(kTool, args);
    ASSERT_EQ(r.status, 0) << r.errors;
    const Bytes pageBytes = ReadFile(dir.Path("page.html"));
    const std::string page(pageBytes.begin(), pageBytes.end());
    std::string type;
    const std::string sound = SoundOf(page, type);
    ASSERT_FALSE(sound.empty()) << c.rate;
    EXPECT_EQ(type, c.type) << c.rate;
    EXPECT_DOUBLE_EQ(Field(page, "start", page.find("\"sound\":")), c.from) << c.rate;
    dir.Write("sound.bin", Bytes(sound.begin(), sound.end()));
    const std::vector<double> decoded = Decoded(dir, dir.Path("sound.bin"));
    std::vector<double> original;
    const long first = std::lround(c.from * c.rate);
    const long end = c.part.size() > 2 ? std::lround(1.25 * c.rate) : std::lround(seconds * c.rate);
    for (long i = first; i < end; i++) {
      const double t = static_cast<double>(i) / c.rate;
      original.push_back(0.5 * std::sin(2 * M_PI * (200 + 1500 * t) * t));
    }
    EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(original.size()), c.rate / 1000.0) << c.rate;
    const std::pair<long, double> best = BestLag(original, decoded, c.rate / 500);
    EXPECT_LE(std::labs(best.first), c.rate / 1000) << c.rate << " Hz: " << best.first << " samples off";
    EXPECT_GE(best.second, 0.99) << c.rate;
  }
}

// When a page holds its sound, and what it says when it does not.
TEST(PageSound, HeldUpToTenMinutesUnlessAskedOrImpossible) {
  const TempDir dir;
  const std::string wav = dir.Write("short.wav", Wav16(8000, 1, 1.0, [](int, long) { return 0.0; }));
  const std::string longWav = dir.Write("long.wav", Wav16(800, 1, 601.0, [](int, long) { return 0.0; }));
  const RunResult made = RunProgram(WAVSPEC_EXE, {wav, dir.Path("short.spectrum"), "256"});
  ASSERT_EQ(made.status, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pipe;
    const char* noSound;  // "" when the page holds it
  };
  for (const Case& c : std::vector<Case>{
           {"a short file", {wav}, false, ""},
           {"--no-audio", {"--no-audio", wav}, false, "left out (--no-audio)"},
           {"over ten minutes", {longWav}, false, "the part is longer than 10 minutes (--audio holds it)"},
           {"over ten minutes, --audio", {"--audio", longWav}, false, ""},
           {"ten minutes of it", {"--duration", "10:00", longWav}, false, ""},
           {"a stream", {"-"}, true, "the input was a stream, read once"},
           {"a record file", {"--rate", "8000", dir.Path("short.spectrum"), "256"}, false,
            "a record file holds spectra, not sound"},
       }) {
    std::vector<std::string> args = c.args;
    args.push_back(dir.Path("page.html"));
    const RunResult r = c.pipe ? RunProgram("/bin/sh", {"-c", "cat '" + wav + "' | " + kTool + " - " + dir.Path("page.html")})
                               : RunProgram(kTool, args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.errors;
    const Bytes bytes = ReadFile(dir.Path("page.html"));
    const std::string page(bytes.begin(), bytes.end());
    std::string type;
    EXPECT_EQ(SoundOf(page, type).empty(), c.noSound[0] != '\0') << c.name;
    EXPECT_NE(page.find(std::string("\"noSound\":\"") + c.noSound + "\""), std::string::npos) << c.name;
  }
  // Asked of what cannot have it: refused in one line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--audio", wav, dir.Path("x.png")},
        std::vector<std::string>{"--no-audio", wav, dir.Path("x.svg")},
        std::vector<std::string>{"--audio", "--rate", "8000", dir.Path("short.spectrum"), "256", dir.Path("x.html")}}) {
    const RunResult r = RunProgram(kTool, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  }
}

// Ten minutes of mono pink noise, the hardest case for the levels and the
// sound alike, make a page of at most 12 MB with its sound.
TEST(PageSound, TenMinutesWithSoundStayWithinTwelveMegabytes) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "needs sox for pink noise";
  const TempDir dir;
  const std::string wav = dir.Path("pink.wav");
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 600 pinknoise vol 0.5").c_str()), 0);
  const RunResult r = RunProgram(kTool, {wav, dir.Path("page.html")}, "", "", 120);
  ASSERT_EQ(r.status, 0) << r.errors;
  const Bytes page = ReadFile(dir.Path("page.html"));
  std::string type;
  EXPECT_FALSE(SoundOf(std::string(page.begin(), page.end()), type).empty());
  EXPECT_LE(page.size(), 12u * 1000 * 1000);
}

}  // namespace
