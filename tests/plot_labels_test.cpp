// Label files: the three formats read into one model, every refusal a line
// that names the file, the line and what is wrong, and the program's
// --labels and --measure around them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "labels/labels.h"
#include "pictures.h"
#include "support/test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;
const std::string kFixtures = std::string(WAVSPEC_SOURCE_DIR) + "/tests/fixtures/labels/";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

LabelFile Parsed(const std::string& bytes, const std::string& name = "l.txt") {
  Result<LabelFile> r = ParseLabels(bytes, name);
  EXPECT_FALSE(r.failed()) << r.failure().message;
  return r.take();
}

// UTF-8 text as UTF-16 after its byte order mark (characters of the
// Basic Multilingual Plane and pairs for the rest).
std::string Utf16(const std::string& text, bool big) {
  std::u32string codes;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t code = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; k <= more; k++) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    codes += code;
    i += static_cast<std::size_t>(more) + 1;
  }
  std::string out;
  auto unit = [&](unsigned u) {
    out += static_cast<char>(big ? u >> 8 : u & 0xFF);
    out += static_cast<char>(big ? u & 0xFF : u >> 8);
  };
  unit(0xFEFF);
  for (char32_t c : codes) {
    if (c >= 0x10000) unit(0xD800 + ((c - 0x10000) >> 10)), unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    else unit(static_cast<unsigned>(c));
  }
  return out;
}

TEST(LabelFiles, LabelTrack) {
  const LabelFile f = Parsed(Read(kFixtures + "track.txt"), "calls/track.txt");
  EXPECT_EQ(f.format, LabelFormat::kAudacity);
  ASSERT_EQ(f.tiers.size(), 1u);
  EXPECT_EQ(f.tiers[0].name, "track.txt");
  const std::vector<Label>& l = f.tiers[0].labels;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(l[0].band);
  EXPECT_EQ(l[0].f0, 800);
  EXPECT_EQ(l[0].f1, 2200);
  EXPECT_EQ(l[0].f0Text, "800.000000");
  EXPECT_EQ(l[0].text, "first call");
  EXPECT_FALSE(l[1].band);
  EXPECT_EQ(l[1].t0Text, "1.000000");
  EXPECT_EQ(l[1].line, 3);
  EXPECT_TRUE(l[2].band);
  EXPECT_EQ(l[3].t0, l[3].t1);
  // A text may hold tabs; CRLF line ends are kept for writing back.
  const LabelFile t = Parsed("1\t2\ta\tb\r\n3\t4\r\n");
  EXPECT_EQ(t.tiers[0].labels[0].text, "a\tb");
  EXPECT_EQ(t.tiers[0].labels[1].text, "");
  EXPECT_EQ(t.newline, "\r\n");
  // A byte order mark is not part of the first start.
  const LabelFile bom = Parsed("\xEF\xBB\xBF" "0.5\t1\tx\n");
  EXPECT_EQ(bom.tiers[0].labels[0].t0, 0.5);
  EXPECT_EQ(bom.encoding, TextEncoding::kUtf8Bom);
}

TEST(LabelFiles, SelectionTable) {
  const LabelFile f = Parsed(Read(kFixtures + "table.txt"), "table.txt");
  EXPECT_EQ(f.format, LabelFormat::kRaven);
  EXPECT_EQ(f.columns.size(), 9u);
  EXPECT_EQ(f.beginColumn, 3);
  EXPECT_EQ(f.textColumn, 7);
  const std::vector<Label>& l = f.tiers[0].labels;
  ASSERT_EQ(l.size(), 3u);
  // The waveform view's row repeats the spectrogram's: kept, not shown.
  EXPECT_FALSE(l[0].shown);
  EXPECT_TRUE(l[1].shown);
  EXPECT_EQ(l[1].channel, 1);
  EXPECT_EQ(l[2].text, "sweep");
  EXPECT_EQ(l[2].cells.back(), "");  // an empty last column kept
  EXPECT_EQ(l[2].f1, 3200);
  // Without frequency columns: spans; without a View column: every row shown.
  const LabelFile spans = Parsed("Begin Time (s)\tEnd Time (s)\tNote\n0.5\t1\tx\n");
  EXPECT_FALSE(spans.tiers[0].labels[0].band);
  EXPECT_TRUE(spans.tiers[0].labels[0].shown);
}

TEST(LabelFiles, TextGridFormatsAndEncodings) {
  const std::string longText = Read(kFixtures + "words.TextGrid");
  const LabelFile f = Parsed(longText, "words.TextGrid");
  EXPECT_EQ(f.format, LabelFormat::kTextGrid);
  EXPECT_FALSE(f.shortFormat);
  ASSERT_EQ(f.tiers.size(), 2u);
  EXPECT_EQ(f.tiers[0].name, "words");
  EXPECT_FALSE(f.tiers[0].points);
  ASSERT_EQ(f.tiers[0].labels.size(), 4u);
  EXPECT_FALSE(f.tiers[0].labels[0].shown);  // an empty interval: a gap
  EXPECT_EQ(f.tiers[0].labels[2].text, "\xe4\xbd\xa0\xe5\xa5\xbd \"quoted\" \xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87");
  EXPECT_TRUE(f.tiers[1].points);
  EXPECT_EQ(f.tiers[1].labels[1].t0, 2.5);
  EXPECT_EQ(f.tiers[1].labels[1].text, "bell");
  EXPECT_EQ(f.tiers[1].labels[1].line, 41);

  const LabelFile s = Parsed(Read(kFixtures + "short.TextGrid"), "short.TextGrid");
  EXPECT_TRUE(s.shortFormat);
  ASSERT_EQ(s.tiers.size(), 1u);
  EXPECT_EQ(s.tiers[0].labels[1].t1Text, "2.5");
  // Told apart by the grid's first value, not by a word in a text: a
  // short grid that names "xmin" is still written back short.
  std::string named = Read(kFixtures + "short.TextGrid");
  named.replace(named.find("\"ba\""), 4, "\"xmin = 1\"");
  const LabelFile n = Parsed(named, "short.TextGrid");
  EXPECT_TRUE(n.shortFormat);
  EXPECT_EQ(n.tiers[0].labels[0].text, "xmin = 1");

  // The same file in every encoding reads the same.
  const struct {
    std::string bytes;
    TextEncoding encoding;
  } encodings[] = {{"\xEF\xBB\xBF" + longText, TextEncoding::kUtf8Bom},
                   {Utf16(longText, false), TextEncoding::kUtf16Le},
                   {Utf16(longText, true), TextEncoding::kUtf16Be}};
  for (const auto& e : encodings) {
    const LabelFile g = Parsed(e.bytes, "g.TextGrid");
    EXPECT_EQ(g.encoding, e.encoding);
    ASSERT_EQ(g.tiers.size(), 2u);
    for (std::size_t t = 0; t < 2; t++) {
      ASSERT_EQ(g.tiers[t].labels.size(), f.tiers[t].labels.size());
      for (std::size_t i = 0; i < f.tiers[t].labels.size(); i++) {
        EXPECT_EQ(g.tiers[t].labels[i].text, f.tiers[t].labels[i].text);
        EXPECT_EQ(g.tiers[t].labels[i].t1, f.tiers[t].labels[i].t1);
      }
    }
  }
}

// Every refusal: the file, the line and what is wrong, in one line.
TEST(LabelFiles, Refusals) {
  const std::string grid = "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"end before start", "1\t2\ta\n4.1\t3.2\tb\n", "l.txt: line 2: the end 3.2 s is before the start 4.1 s"},
      {"a start not a number", "1,5\t2\tx\n", "l.txt: line 1: the start '1,5' is not a number"},
      {"no end", "1.5\n", "l.txt: line 1: expected the start, the end and the text apart by tabs"},
      {"a negative start", "-1\t2\tx\n", "l.txt: line 1: the start -1 s is before 0"},
      {"not a number: inf", "0\tinf\tx\n", "l.txt: line 1: the end 'inf' is not a number"},
      {"a frequency line alone", "\\\t100\t200\n", "l.txt: line 1: a frequency line stands right after the label it belongs to"},
      {"a frequency line short", "1\t2\tx\n\\\t100\n",
       "l.txt: line 2: a frequency line is a backslash, the low and the high frequency apart by tabs"},
      {"a band upside down", "1\t2\tx\n\\\t300\t200\n",
       "l.txt: line 2: the high frequency 200 Hz is below the low frequency 300 Hz"},
      {"not UTF-8", "1\t2\tok\n3\t4\t\xff\n", "l.txt: line 2: the text is not UTF-8"},
      {"a table without its times", "Begin Time (s)\tLow Freq (Hz)\n1\t2\n",
       "l.txt: line 1: a selection table's header has the columns Begin Time (s) and End Time (s)"},
      {"a table row short", "Begin Time (s)\tEnd Time (s)\tX\n1\t2\n",
       "l.txt: line 2: the row has 2 columns, the header 3"},
      {"a table's low without its high", "Begin Time (s)\tEnd Time (s)\tLow Freq (Hz)\n1\t2\t3\n",
       "l.txt: line 1: a selection table's header has both Low Freq (Hz) and High Freq (Hz), or neither"},
      {"a table's begin time", "Begin Time (s)\tEnd Time (s)\nx\t2\n", "l.txt: line 2: the begin time 'x' is not a number"},
      {"a TextGrid of another class", "File type = \"ooTextFile\"\nObject class = \"Pitch\"\n",
       "l.txt: line 2: the object class is not \"TextGrid\""},
      {"a TextGrid cut short", grid + "xmin = 0\nxmax = 3\ntiers? <exists>\nsize = 1\nitem []:\n    item [1]:\n",
       "l.txt: line 10: expected a text in quotes (a tier's class), found the end of the file"},
      {"a TextGrid's text that does not end", grid + "0\n3\n<exists>\n1\n\"IntervalTier\"\n\"w\n",
       "l.txt: line 9: a text in quotes that does not end"},
      {"a TextGrid's interval backwards", grid + "0\n3\n<exists>\n1\n\"IntervalTier\"\n\"w\"\n0\n3\n1\n2\n1\n\"a\"\n",
       "l.txt: line 13: the end 1 s is before the start 2 s"},
      {"a TextGrid tier of another class", grid + "0\n3\n<exists>\n1\n\"PointTier\"\n",
       "l.txt: line 8: a tier's class is \"IntervalTier\" or \"TextTier\", not 'PointTier'"},
      {"a TextGrid with more after it", grid + "0\n3\n<exists>\n0\n7\n", "l.txt: line 8: more after the last tier: '7'"},
      {"a TextGrid count not whole", grid + "0\n3\n<exists>\n1.5\n",
       "l.txt: line 7: the number of tiers '1.5' is not a count"},
      {"a TextGrid with too many labels", grid + "0\n3\n<exists>\n1\n\"TextTier\"\n\"p\"\n0\n3\n2000000\n",
       "l.txt: line 12: more than 1000000 labels"},
      {"a table of too many cells", "Begin Time (s)\tEnd Time (s)" + std::string(3999999, '\t') + "\n",
       "l.txt: line 1: more than 4000000 cells"},
      {"UTF-16 cut in a pair", std::string("\xFF\xFE" "F\0\x3D\xD8", 6), "l.txt: line 1: the text is not UTF-16"},
  };
  for (const auto& c : cases) {
    const Result<LabelFile> r = ParseLabels(c.bytes, "l.txt");
    ASSERT_TRUE(r.failed()) << c.name;
    EXPECT_EQ(r.failure().message, c.message) << c.name;
    EXPECT_TRUE(r.failure().is(Failure::Kind::kRefused)) << c.name;
  }
}

class LabelRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.Path("calls.wav");
    std::vector<int> samples(16000);
    for (std::size_t i = 0; i < samples.size(); i++) samples[i] = (i / 8) % 2 == 0 ? 8000 : -8000;
    dir.Write("calls.wav", MonoWav(16, samples));
  }
  TempDir dir;
  std::string wav;
};

TEST_F(LabelRuns, AFileRefusedEndsTheRunBeforeAnythingIsWritten) {
  dir.Write("bad.txt", Bytes{'1', '\t', '2', '\n', '5', '\t', '3', '\n'});
  const RunResult r = RunProgram(kTool, {"--labels", dir.Path("bad.txt"), wav, dir.Path("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "wavspec-plot: " + dir.Path("bad.txt") + ": line 2: the end 3 s is before the start 5 s\n");
  EXPECT_FALSE(FileExists(dir.Path("out.png")));
  const RunResult missing = RunProgram(kTool, {"--labels", dir.Path("none.txt"), wav, dir.Path("out.png")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors,
            "wavspec-plot: " + dir.Path("none.txt") + ": cannot open the label file: No such file or directory\n");
  // A folder: why it cannot be read, too.
  const RunResult folder = RunProgram(kTool, {"--labels", dir.Path(""), wav, dir.Path("out.png")});
  EXPECT_EQ(folder.errors, "wavspec-plot: " + dir.Path("") + ": cannot read the label file: Is a directory\n");
  // Larger than the cap: said so, without reading it all into memory.
  const std::string huge = dir.Path("huge.txt");
  ASSERT_EQ(truncate(dir.Write("huge.txt", Bytes{}).c_str(), (64L << 20) + 1), 0);
  const RunResult big = RunProgram(kTool, {"--labels", huge, wav, dir.Path("out.png")});
  EXPECT_EQ(big.errors, "wavspec-plot: " + huge + ": a label file of more than 64 MiB\n");
}

// Files of many empty lines or fields, within the size cap, take memory
// of the order of their size, not many times it.
TEST_F(LabelRuns, EmptyLinesAndFieldsTakeNoMemoryOfTheirOwn) {
  if (AddressSanitizerBuild()) GTEST_SKIP() << "an address space limit and AddressSanitizer do not mix";
  const std::size_t many = 40u << 20;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;  // the refusal, or nullptr
  } cases[] = {
      {"lines.txt", "0\t1\tx" + std::string(many, '\n'), nullptr},
      {"tabs.txt", "0\t1\tx" + std::string(many, '\t') + "\n", nullptr},
      {"row.txt", "Begin Time (s)\tEnd Time (s)\n0\t1" + std::string(many, '\t') + "\n",
       "line 2: the row has 41943042 columns, the header 2"},
  };
  for (const auto& c : cases) {
    dir.Write(c.name, Bytes(c.bytes.begin(), c.bytes.end()));
    const RunResult r = RunProgram(kTool, {"--labels", dir.Path(c.name), "--measure", "-", wav}, "", "", 60, [] {
      const struct rlimit limit = {1024L << 20, 1024L << 20};
      setrlimit(RLIMIT_AS, &limit);
    });
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.errors, "wavspec-plot: " + dir.Path(c.name) + ": " + c.message + "\n") << c.name;
    }
    unlink(dir.Path(c.name).c_str());
  }
}

TEST_F(LabelRuns, MeasureWithoutAnImageAndLabelsOutside) {
  dir.Write("l.txt", Bytes{});
  {
    std::ofstream out(dir.Path("l.txt"));
    out << "0.2\t0.6\tin\n\\\t300\t1500\n5\t6\tafter the end\n";
  }
  RunResult r = RunProgram(kTool, {"--labels", dir.Path("l.txt"), "--measure", dir.Path("m.tsv"), wav});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "wavspec-plot: 1 label lies outside the part drawn (0:00.0 to 0:02.0): skipped\n");
  EXPECT_EQ(ListFolder(dir.Path(".")), (std::vector<std::string>{"calls.wav", "l.txt", "m.tsv"}));
  std::istringstream table(Read(dir.Path("m.tsv")));
  std::string header, in, out, more;
  std::getline(table, header), std::getline(table, in), std::getline(table, out);
  EXPECT_FALSE(std::getline(table, more));
  EXPECT_EQ(header,
            "Begin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\tDelta Time (s)\tDelta Freq (Hz)\t"
            "Peak Freq (Hz)\tPeak Time (s)\tFreq 5% (Hz)\tFreq 95% (Hz)\tBW 90% (Hz)\tEnergy (dB)\tLabel\tTier\t"
            "Peak Level (dBFS)\tBW -3 dB (Hz)\tBW -10 dB (Hz)");
  // The square wave's fundamental (500 Hz) is the band's peak.
  EXPECT_EQ(in.substr(0, in.find("\t", in.find("\t", in.find("\t") + 1) + 1)), "0.200000\t0.600000\t300.000");
  EXPECT_EQ(in.substr(in.find("\t", in.find("1200.000\t")) + 1, 8), "500.000\t") << in;
  // Outside: its own columns, no measurements.
  EXPECT_EQ(out, "5.000000\t6.000000\t\t\t1.000000\t\t\t\t\t\t\t\tafter the end\tl.txt\t\t\t");
  // With an image too, and to standard output.
  r = RunProgram(kTool, {"--labels", dir.Path("l.txt"), "--measure", "-", wav, dir.Path("p.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, Read(dir.Path("m.tsv")));
  EXPECT_TRUE(FileExists(dir.Path("p.png")));
  // A pipe cannot be read again; --measure needs labels.
  r = RunProgram("/bin/sh", {"-c", "cat \"$0\" | \"$1\" --labels \"$2\" --measure - -", wav, kTool, dir.Path("l.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "wavspec-plot: standard input: --measure reads the input again: it needs a file, not a pipe\n");
  r = RunProgram(kTool, {"--measure", "m.tsv", wav});
  EXPECT_EQ(r.errors, "wavspec-plot: --measure measures the labels of --labels FILE: none given\n");
  r = RunProgram(kTool, {"--labels", dir.Path("l.txt"), dir.Path("r.spectrum"), "512", dir.Path("r.png")});
  EXPECT_EQ(r.errors, "wavspec-plot: --labels needs --rate for a record file: labels are in seconds and Hz\n");
  // The table never takes the image's place, by its name or by another
  // name of the same file; the image is kept as it was.
  const std::string image = Read(dir.Path("p.png"));
  for (const std::string& table : {dir.Path("p.png"), dir.Path("./p.png")}) {
    r = RunProgram(kTool, {"--labels", dir.Path("l.txt"), "--measure", table, wav, dir.Path("p.png")});
    EXPECT_EQ(r.status, 1) << table;
    EXPECT_NE(r.errors.find("names the image's own file"), std::string::npos) << r.errors;
    EXPECT_EQ(Read(dir.Path("p.png")), image);
  }
  // Nor the input's, nor a label file's, with an image or without one.
  const std::string audio = Read(wav), labels = Read(dir.Path("l.txt"));
  const struct {
    std::string table;
    const char* says;
  } own[] = {{wav, "names the input's own file"},
             {dir.Path("./calls.wav"), "names the input's own file"},
             {dir.Path("l.txt"), "names a label file it reads"}};
  for (const auto& c : own)
    for (const bool withImage : {false, true}) {
      std::vector<std::string> args = {"--labels", dir.Path("l.txt"), "--measure", c.table, wav};
      if (withImage) args.push_back(dir.Path("q.png"));
      r = RunProgram(kTool, args);
      EXPECT_EQ(r.status, 1) << c.table;
      EXPECT_EQ(r.errors, "wavspec-plot: --measure " + c.table + " " + c.says + ": give the table a name of its own\n");
      EXPECT_TRUE(Read(wav) == audio) << "the input kept";
      EXPECT_TRUE(Read(dir.Path("l.txt")) == labels) << "the labels kept";
      EXPECT_FALSE(FileExists(dir.Path("q.png")));
    }
  // Nor does the image take a label file's place (labels may be named
  // anything, .csv or .html too).
  for (const char* name : {"l.csv", "l.html"}) {
    dir.Write(name, Bytes(labels.begin(), labels.end()));
    r = RunProgram(kTool, {"--labels", dir.Path(name), wav, dir.Path(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.errors, "wavspec-plot: the image " + dir.Path(name) + " is a label file it reads: choose another name\n");
    EXPECT_TRUE(Read(dir.Path(name)) == labels) << name;
  }
}

// A selection table's row is measured on its own channel, or not at all
// where that channel is not analysed (another than --channel, or one the
// file lacks): never on another channel's sound.
TEST_F(LabelRuns, ARowIsMeasuredOnItsChannelOrNotAtAll) {
  // Channel 1 silent, channel 2 a 300 Hz tone.
  const std::string stereo = dir.Write("stereo.wav", Wav16(16000, 2, 1.0, [](int channel, long i) {
    return channel == 0 ? 0.0 : 0.5 * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 16000);
  }));
  std::ofstream(dir.Path("ch.txt")) << "Selection\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\n"
                                       "1\t1\t0.2\t0.6\t200\t400\n2\t2\t0.2\t0.6\t200\t400\n3\t5\t0.2\t0.6\t200\t400\n";
  const struct {
    std::vector<std::string> options;
    std::vector<bool> measured;  // whether each row has an energy
    const char* says;
  } cases[] = {{{}, {true, true, false}, "1 label lies"}, {{"--channel", "2"}, {false, true, false}, "2 labels lie"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--labels"), dir.Path("ch.txt"), std::string("--measure"), std::string("-"), stereo})
      args.push_back(a);
    const RunResult r = RunProgram(kTool, args);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, std::string("wavspec-plot: ") + c.says + " outside the part drawn (0:00.0 to 0:01.0): skipped\n");
    std::istringstream table(r.output);
    std::string row;
    std::getline(table, row);
    for (std::size_t i = 0; i < c.measured.size(); i++) {
      ASSERT_TRUE(std::getline(table, row));
      std::vector<std::string> cells;
      std::istringstream fields(row);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      ASSERT_GE(cells.size(), 12u) << row;
      EXPECT_EQ(!cells[11].empty(), c.measured[i]) << "row " << i + 1 << ": " << row;
      // The silent channel's row has no peak; the tone's, at 300 Hz.
      if (c.measured[i]) {
        EXPECT_EQ(cells[6], i == 1 ? "296.875" : "") << row;
      }
    }
  }
}

// A table named by a pipe goes into the pipe; the pipe stays a pipe (not
// replaced by a file, as a device would be too).
TEST_F(LabelRuns, ATableIntoAPipe) {
  std::ofstream(dir.Path("l.txt")) << "0.2\t0.6\tin\n";
  const std::string fifo = dir.Path("table.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading first (without waiting for a writer): the table fits
  // in the pipe's buffer, read once the run has ended.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const RunResult r = RunProgram(kTool, {"--labels", dir.Path("l.txt"), "--measure", fifo, wav});
  EXPECT_EQ(r.status, 0) << r.errors;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_EQ(got.rfind("Begin Time (s)\t", 0), 0u) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(ListFolder(dir.Path(".")), (std::vector<std::string>{"calls.wav", "l.txt", "table.fifo"}));
}

// A record file's labels measured without an image, as with one:
// SPECTRUM POINTS, the points a number and not an image's name.
TEST_F(LabelRuns, ARecordFilesLabelsMeasuredWithoutAnImage) {
  ASSERT_EQ(RunProgram(WAVSPEC_EXE, {wav, dir.Path("r.spectrum"), "512"}).status, 0);
  std::ofstream(dir.Path("l.txt")) << "0.2\t0.6\tin\n\\\t300\t1500\n";
  const std::vector<std::string> common = {"--rate", "16000", "--labels", dir.Path("l.txt"), "--measure", "-",
                                           dir.Path("r.spectrum"), "512"};
  const RunResult alone = RunProgram(kTool, common);
  std::vector<std::string> withImage = common;
  withImage.push_back(dir.Path("r.png"));
  const RunResult drawn = RunProgram(kTool, withImage);
  ASSERT_EQ(alone.status, 0) << alone.errors;
  ASSERT_EQ(drawn.status, 0) << drawn.errors;
  EXPECT_EQ(alone.output, drawn.output);
  EXPECT_EQ(std::count(alone.output.begin(), alone.output.end(), '\n'), 2) << alone.output;
  // Without --rate, the same refusal as with an image.
  const RunResult noRate = RunProgram(kTool, std::vector<std::string>(common.begin() + 2, common.end()));
  EXPECT_EQ(noRate.errors, "wavspec-plot: --labels needs --rate for a record file: labels are in seconds and Hz\n");
}

TEST_F(LabelRuns, LabelsOutsideThePartLeaveThePictureAsItWas) {
  {
    std::ofstream out(dir.Path("late.txt"));
    out << "3\t4\tlater\n";
  }
  const RunResult plain = RunProgram(kTool, {wav, dir.Path("plain.png")});
  const RunResult labelled = RunProgram(kTool, {"--labels", dir.Path("late.txt"), wav, dir.Path("late.png")});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(labelled.status, 0);
  EXPECT_EQ(ReadFile(dir.Path("plain.png")), ReadFile(dir.Path("late.png")));
  std::ofstream(dir.Path("in.txt")) << "0.2\t0.4\tinside\n";
  ASSERT_EQ(RunProgram(kTool, {"--labels", dir.Path("in.txt"), wav, dir.Path("in.png")}).status, 0);
  EXPECT_NE(ReadFile(dir.Path("plain.png")), ReadFile(dir.Path("in.png")));
}

}  // namespace
