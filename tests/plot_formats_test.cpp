// wavspec-plot's pictures for papers, scripts and batches: the formats, the
// level scale, the colour maps, merging, size, messages and progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "picture/pdf_objects.h"
#include "pictures.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

// A tone over quiet noise, so that every part of the colour scale is used.
Bytes ToneOverNoise(int rate, double seconds) {
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 0.001);
  return Wav16(rate, 1, seconds, [&](int, long i) {
    return 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate) + noise(random);
  });
}

RunResult Plot(std::vector<std::string> args) { return RunProgram(kTool, args, "", "", 120); }

// --- Formats ---------------------------------------------------------------

struct FormatCase {
  const char* name;
  const char* extension;
  const char* renderer;      // a shell command from %in to %out.png, at one pixel per unit
  const char* extractor;     // one that writes the document's first embedded image as %out-000.png
  bool rendererKeepsPixels;  // whether the renderer draws an image at 1:1 without resampling
  const char* needs;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

std::string Command(std::string command, const std::string& in, const std::string& out) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"%in", in}, {"%out", out}}) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  }
  return command;
}

// Whether two colours differ by more than a renderer's rounding.
bool Differ(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 3) return true;
  return false;
}

long DifferingPixels(const Picture& a, const Picture& b, bool exact) {
  long differing = 0;
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++)
      differing += exact ? a.Colour(x, y) != b.Colour(x, y) : Differ(a.Colour(x, y), b.Colour(x, y));
  return differing;
}

// The plot is an embedded image with the PNG's own pixels, drawn one pixel
// to one unit and never smoothed, and the rest is vectors: the document's
// image is exactly the bare PNG's plot, and the whole renders to the PNG's
// size and, where the renderer does not resample images, to its pixels but
// for the antialiased text and lines.
TEST_P(FormatTest, ThePlotIsThePngsPixels) {
  const FormatCase& c = GetParam();
  if (!HaveProgram(c.needs)) GTEST_SKIP() << "needs " << c.needs;
  const TempDir dir;
  const std::string wav = dir.Write("in.wav", ToneOverNoise(16000, 1.0));
  const std::string document = dir.Path(std::string("v.") + c.extension);
  auto run = [&](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };

  // Bare: the document's image against the bare PNG.
  const std::vector<std::string> bare = {"--bare", "--width", "150", "--height", "64"};
  std::vector<std::string> png = bare, vector = bare;
  png.insert(png.end(), {wav, dir.Path("bare.png")});
  vector.insert(vector.end(), {wav, document});
  ASSERT_EQ(Plot(png).status, 0);
  const RunResult r = Plot(vector);
  ASSERT_EQ(r.status, 0) << r.errors;
  run(Command(c.extractor, document, dir.Path("image")));
  const Picture barePng = Decode(dir.Path("bare.png")), image = Decode(dir.Path("image-000.png"));
  ASSERT_TRUE(barePng.ok && image.ok);
  ASSERT_EQ(image.width, barePng.width);
  ASSERT_EQ(image.height, barePng.height);
  EXPECT_EQ(DifferingPixels(image, barePng, true), 0) << "the bare plot's pixels";

  // The full picture.
  ASSERT_EQ(Plot({wav, dir.Path("full.png")}).status, 0);
  ASSERT_EQ(Plot({wav, document}).status, 0);
  run(Command(c.renderer, document, dir.Path("rendered")));
  const Picture full = Decode(dir.Path("full.png")), rendered = Decode(dir.Path("rendered.png"));
  ASSERT_TRUE(full.ok && rendered.ok);
  ASSERT_EQ(rendered.width, full.width);
  ASSERT_EQ(rendered.height, full.height);
  if (c.rendererKeepsPixels) {
    EXPECT_LT(static_cast<double>(DifferingPixels(rendered, full, false)) / (full.width * full.height), 0.08)
        << "more than the text and lines differ";
  }
  run(Command(c.extractor, document, dir.Path("plot")));
  ASSERT_EQ(Plot({"--bare", "--width", "1200", "--height", "480", wav, dir.Path("plot.png")}).status, 0);
  const Picture plot = Decode(dir.Path("plot-000.png")), plotPng = Decode(dir.Path("plot.png"));
  ASSERT_TRUE(plot.ok && plotPng.ok);
  ASSERT_EQ(plot.width, plotPng.width);
  EXPECT_EQ(DifferingPixels(plot, plotPng, true), 0) << "the full picture's plot";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{"svg", "svg", "rsvg-convert %in -o %out.png",
                                 "sed -n 's/.*xlink:href=\"data:image\\/png;base64,\\([^\"]*\\)\".*/\\1/p' %in | head "
                                 "-n 1 | base64 -d > %out-000.png",
                                 true, "rsvg-convert"},
                      FormatCase{"pdf", "pdf", "pdftoppm -r 72 -png -singlefile %in %out", "pdfimages -png %in %out",
                                 false, "pdftoppm"}),
    ByCaseName());

// --- Levels and colours ----------------------------------------------------

// Grey is linear in dB from top - range (0) to top (255): a sine at -40
// dBFS with --top -30 --range 20 stands half way.
TEST(Levels, TopAndRangePlaceTheGreyScale) {
  const TempDir dir;
  const std::string wav = dir.Write("quiet.wav", Tone(16000, 1000, 0.01, 1.0));
  struct Case {
    std::vector<std::string> options;
    double grey;
  };
  for (const Case& c : {Case{{"--top", "-30", "--range", "20"}, 127.5}, Case{{"--top", "-40", "--range", "10"}, 255},
                        Case{{"--range", "80"}, 127.5}, Case{{"--top=-20", "--range=20"}, 0},
                        Case{{"--to", "-40", "--ran", "10"}, 255}}) {
    std::vector<std::string> args = {"--bare", "--gray", "--hop", "1024"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {wav, dir.Path("l.png")});
    ASSERT_EQ(Plot(args).status, 0);
    EXPECT_NEAR(Decode(dir.Path("l.png")).Brightest(), c.grey, 1.5) << ::testing::PrintToString(c.options);
  }
}

struct MapCase {
  const char* name;
  std::uint32_t quiet, loud;  // the ends of the published tables, rounded to 8 bits
};

class ColormapTest : public ::testing::TestWithParam<MapCase> {};

// Silence is the map's first colour, a tone above the top its last.
TEST_P(ColormapTest, EndsAreTheMapsEnds) {
  const MapCase& c = GetParam();
  const TempDir dir;
  const std::string wav = dir.Write("half.wav", Tone(16000, 2000, 0.9, 1.0, 0.5));
  const RunResult r =
      Plot({"--bare", "--colormap", c.name, "--top", "-10", "--width", "40", "--height", "64", wav, dir.Path("m.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture p = Decode(dir.Path("m.png"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.Colour(2, 60), c.quiet) << std::hex << p.Colour(2, 60);
  const int toneRow = 64 - 1 - 64 * 2000 / 8000;
  EXPECT_EQ(p.Colour(35, toneRow), c.loud) << std::hex << p.Colour(35, toneRow);
}

INSTANTIATE_TEST_SUITE_P(Maps, ColormapTest,
                         ::testing::Values(MapCase{"magma", 0x000004, 0xFCFDBF}, MapCase{"viridis", 0x440154, 0xFDE725},
                                           MapCase{"gray", 0x000000, 0xFFFFFF}, MapCase{"ink", 0xFFFFFF, 0x000000}),
                         ByCaseName());

// The mean level of a picture of white noise, in dB (grey levels of a
// 120 dB range).
double MeanLevel(const Picture& p) {
  double sum = 0;
  for (double v : p.levels) sum += v;
  return sum / static_cast<double>(p.levels.size()) / 255 * 120;
}

// With --merge mean the level of steady noise does not depend on how many
// records and bins meet in a pixel; with max it rises as more do.
TEST(Merge, MeanPowerOfNoiseIsTheSameAtAnyWidth) {
  const TempDir dir;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  const std::string wav = dir.Write("noise.wav", Wav16(16000, 1, 20.0, [&](int, long) { return noise(random); }));
  double levels[2][2];
  int i = 0;
  for (const char* merge : {"mean", "max"}) {
    int j = 0;
    for (const char* width : {"1000", "50"}) {
      ASSERT_EQ(Plot({"--bare", "--gray", "--merge", merge, "--width", width, "--height", "32", wav, dir.Path("n.png")})
                    .status,
                0);
      levels[i][j++] = MeanLevel(Decode(dir.Path("n.png")));
    }
    i++;
  }
  EXPECT_NEAR(levels[0][0], levels[0][1], 1.0) << "mean";
  EXPECT_GT(levels[1][1] - levels[1][0], 3.0) << "max";

  // A record file's 0 dB is its largest value, whatever the merge and width.
  ASSERT_EQ(RunProgram(WAVSPEC_EXE, {wav, dir.Path("noise.spectrum"), "256"}).status, 0);
  double records[2];
  int k = 0;
  for (const char* width : {"600", "20"}) {
    ASSERT_EQ(Plot({"--bare", "--gray", "--merge", "mean", "--width", width, "--height", "32",
                    dir.Path("noise.spectrum"), "256", dir.Path("r.png")})
                  .status,
              0);
    records[k++] = MeanLevel(Decode(dir.Path("r.png"))) / 120 * 80;  // 80 dB below the largest
  }
  EXPECT_NEAR(records[0], records[1], 1.0) << "a record file's mean";
}

// --- Size ------------------------------------------------------------------

TEST(Size, ScaleTwoIsTwiceAsLargeEachWay) {
  const TempDir dir;
  const std::string wav = dir.Write("in.wav", ToneOverNoise(16000, 1.0));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--bare", "--width", "100", "--height", "60"}, std::vector<std::string>{}}) {
    Picture pictures[2];
    for (int k = 0; k < 2; k++) {
      std::vector<std::string> args = options;
      if (k == 1) args.insert(args.end(), {"--scale", "2"});
      args.insert(args.end(), {wav, dir.Path("s.png")});
      ASSERT_EQ(Plot(args).status, 0);
      pictures[k] = Decode(dir.Path("s.png"));
    }
    // Hinted font metrics keep it from being exact to the pixel.
    EXPECT_NEAR(pictures[1].width, 2 * pictures[0].width, 0.01 * pictures[1].width);
    EXPECT_NEAR(pictures[1].height, 2 * pictures[0].height, 0.01 * pictures[1].height);
  }
}

// A small picture keeps what fits: narrow margins, no title that would be
// cut, and no axis title longer than its axis.
TEST(Size, SmallPictureDropsWhatDoesNotFit) {
  const TempDir dir;
  const std::string wav = dir.Write("a-rather-long-name-for-a-file.wav", ToneOverNoise(16000, 1.0));
  const RunResult r = Plot({"--width", "100", "--height", "50", wav, dir.Path("small.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture small = Decode(dir.Path("small.png"));
  ASSERT_TRUE(small.ok);
  EXPECT_LT(small.width, 330);
  EXPECT_LT(small.height, 160);
  // Nothing is drawn into the outermost pixels: no text runs off an edge.
  for (int x = 0; x < small.width; x++) {
    EXPECT_EQ(small.Colour(x, 0), 0xFFFFFFu) << "top, x = " << x;
    EXPECT_EQ(small.Colour(x, small.height - 1), 0xFFFFFFu) << "bottom, x = " << x;
  }
  for (int y = 0; y < small.height; y++) {
    EXPECT_EQ(small.Colour(0, y), 0xFFFFFFu) << "left, y = " << y;
    EXPECT_EQ(small.Colour(small.width - 1, y), 0xFFFFFFu) << "right, y = " << y;
  }
}

// --- Batches ---------------------------------------------------------------

// Text that cairo will not take (noncharacters, well formed as UTF-8) in a
// title or a file's name is drawn as U+FFFD in every format: a batch over a
// folder does not stop at one odd name.
TEST(Batches, OddTextInTitlesAndNamesIsDrawn) {
  const TempDir dir;
  const std::string odd = dir.Write("take\xEF\xB7\x90.wav", Tone(8000, 1000, 0.5, 1.0));
  for (const char* format : {"png", "svg", "pdf"}) {
    for (const char* text : {"a\xEF\xBF\xBF", "a\xEF\xBF\xBE", "\xF4\x8F\xBF\xBF", "\xF0\x9F\xBF\xBE"}) {
      const RunResult r = Plot({"--title", text, odd, dir.Path(std::string("t.") + format)});
      EXPECT_EQ(r.status, 0) << format << ": " << r.errors;
      EXPECT_EQ(r.errors, "") << format;
    }
    const RunResult named = Plot({odd, dir.Path(std::string("n.") + format)});
    EXPECT_EQ(named.status, 0) << format << ": " << named.errors;
  }
}

TEST(Batches, MessagesNameTheFile) {
  const TempDir dir;
  const std::string wav = dir.Write("eight-k.wav", Tone(8000, 1000, 0.5, 0.5));
  const RunResult r = Plot({"--fmax", "8000", wav, dir.Path("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "wavspec-plot: " + wav + ": --fmax 8000 Hz is above half the sample rate (4000 Hz)\n");
}

// Progress is shown on a terminal once the run has lasted a second, and
// never to a pipe or file.
TEST(Batches, ProgressOnATerminalOnly) {
  if (!HaveProgram("script")) GTEST_SKIP() << "needs script (util-linux)";
  const TempDir dir;
  // Two seconds or more of analysis on one core, even on a fast one: 30 s at
  // 48 kHz, N = 4096, hop 2 (about 3.5 s on a 2026 server core).
  const std::string wav = dir.Write("long.wav", ToneOverNoise(48000, 30.0));
  const std::string command = "taskset -c 0 " + kTool + " --points 4096 --hop 2 " + wav + " " + dir.Path("p.png");
  const RunResult tty = RunProgram("/usr/bin/script", {"-qec", command, dir.Path("typescript")}, "", "", 300);
  ASSERT_EQ(tty.status, 0) << tty.output << tty.errors;
  const Bytes typescript = ReadFile(dir.Path("typescript"));
  const std::string shown(typescript.begin(), typescript.end());
  EXPECT_NE(shown.find("%, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("left"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << "the line is erased at the end";

  const RunResult piped = RunProgram("/bin/sh", {"-c", command + " 2>&1 | cat"}, "", "", 300);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output, "");
}

// --- The PDF's objects against its table -------------------------------------

// Whether the bytes, taken `piece` at a time, hold every object their
// cross-reference table lists.
bool CompletePdf(const std::string& pdf, std::size_t piece) {
  PdfObjects objects;
  for (std::size_t at = 0; at < pdf.size(); at += piece)
    objects.Take(reinterpret_cast<const unsigned char*>(pdf.data()) + at, std::min(piece, pdf.size() - at));
  return objects.Complete();
}

TEST(PdfObjects, TellsAWholeDocumentFromOneWithObjectsLeftOut) {
  const std::string head = "%PDF-1.5\n%\xB5\xED\xAE\xFB\n";
  const std::string one = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  // A stream whose bytes hold a line that looks like an object, and a long one.
  const std::string two = "2 0 obj\n<< /Length 40 >>\nstream\n\x01\n7 0 obj\n" + std::string(30, '\xFF') +
                          "\nendstream\nendobj\n";
  const std::string table = "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000050 00000 n \n";
  const std::string trailer = "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n90\n%%EOF\n";
  std::string crlf = head + one + two + table + trailer;
  const std::string xrefStream = "3 0 obj\n<< /Type /XRef /Size 4 /W [1 2 1] /Length 3 >>\nstream\n\x01\x02\x03\nendstream\nendobj\n";
  const std::size_t streamAt = (head + one + two).size();
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  struct Case {
    const char* name;
    std::string pdf;
    bool complete;
  };
  const Case cases[] = {
      {"whole", head + one + two + table + trailer, true},
      {"with CR LF", crlf, true},
      {"an object left out", head + one + table + trailer, false},
      {"the table lists one more", head + one + two + "xref\n0 4\n" + trailer, false},
      {"no table", head + one + two, false},
      {"object numbers as text inside a line", head + "x 1 0 obj\n2 0 obj x\n" + table + trailer, false},
      // Objects in object streams, and a cross-reference stream at the end.
      {"a cross-reference stream", head + one + two + xrefStream + "startxref\n" + std::to_string(streamAt) + "\n%%EOF\n",
       true},
      {"with CR LF, a cross-reference stream", head + one + two + xrefStream + "startxref\r\n" + std::to_string(streamAt) +
       "\r\n%%EOF\r\n", true},
      {"startxref inside an object", head + one + two + xrefStream + "startxref\n" + std::to_string(streamAt + 3) + "\n%%EOF\n",
       false},
      {"no %%EOF after it", head + one + two + xrefStream + "startxref\n" + std::to_string(streamAt) + "\n", false},
  };
  for (const Case& c : cases)
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.pdf.size()})
      EXPECT_EQ(CompletePdf(c.pdf, piece), c.complete) << c.name << ", pieces of " << piece;
}

// A PDF that cairo wrote for the program is whole; with one of its objects
// renamed so that the table lists one never written, it is not.
TEST(PdfObjects, ThePicturesPdfIsWholeAndOneWithoutItsFontsIsNot) {
  const TempDir dir;
  const std::string wav = dir.Write("tone.wav", Tone(8000, 1000, 0.5, 1.0));
  ASSERT_EQ(Plot({"--title", "t", wav, dir.Path("out.pdf")}).status, 0);
  const Bytes bytes = ReadFile(dir.Path("out.pdf"));
  std::string pdf(bytes.begin(), bytes.end());
  EXPECT_TRUE(CompletePdf(pdf, 4096));
  EXPECT_TRUE(CompletePdf(pdf, 1));
  // The font's object, which the page's resources name.
  const std::size_t font = pdf.find("/Type /Font");
  ASSERT_NE(font, std::string::npos);
  const std::size_t start = pdf.rfind("\n", font);
  const std::size_t obj = pdf.find(" 0 obj", start);
  ASSERT_NE(obj, std::string::npos);
  pdf.replace(start + 1, obj - start - 1, "999");
  EXPECT_FALSE(CompletePdf(pdf, 4096));
}

}  // namespace
