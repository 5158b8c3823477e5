// The plan called directly, as the program's main calls it, without cairo,
// fonts or an input file: combinations of options and what the input
// allows, the refusals they meet (each one line that names the input), and
// the analysis, mapping and labels that follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/plan.h"
#include "plan/source_facts.h"

namespace {

// 10 s of 8 kHz mono audio in full-scale units, unless a case says otherwise.
SourceFacts Audio(long frames = 80000, int channels = 1, double rate = 8000) {
  SourceFacts f;
  f.rate = rate;
  f.channels = channels;
  f.frames = frames;
  f.fullScale = true;
  return f;
}

// A record file of `bytes` bytes.
SourceFacts Records(long bytes) {
  SourceFacts f;
  f.bytes = bytes;
  return f;
}

Options Named(const char* input = "take.wav") {
  Options o;
  o.input = input;
  o.image = "out.png";
  return o;
}

struct Refusal {
  const char* name;
  void (*change)(Options&);
  SourceFacts facts;
  const char* message;  // the whole line, without "wavspec-plot: "
};

class PlanRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(PlanRefusals, SayWhatIsWrongInOneLineNamingTheInput) {
  const Refusal& c = GetParam();
  Options o = Named();
  c.change(o);
  const Result<Plan> plan = MakePlan(o, c.facts);
  ASSERT_TRUE(plan.failed()) << c.name;
  EXPECT_TRUE(plan.failure().is(Failure::Kind::kRefused)) << c.name;
  EXPECT_EQ(plan.failure().message, c.message) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, PlanRefusals,
    testing::Values(
        Refusal{"RateForAudio", [](Options& o) { o.rate = 16000; }, Audio(),
                "take.wav: --rate is for record files: an audio file knows its rate"},
        Refusal{"PointsForRecords", [](Options& o) { o.recordFile = true, o.pointsGiven = true, o.points = 512; },
                Records(4096), "take.wav: --points is for audio files: a record file's N is its POINTS operand"},
        Refusal{"LogForRecordsWithoutRate", [](Options& o) { o.recordFile = true, o.points = 512, o.log = true; },
                Records(4096), "take.wav: --log, --frequency-scale, --fmin and --fmax need --rate for a record file"},
        Refusal{"PartOfRecordsWithoutRate", [](Options& o) { o.recordFile = true, o.points = 512, o.start = 1; },
                Records(4096), "take.wav: --start, --end and --duration need --rate for a record file"},
        Refusal{"RecordsOfAnotherN", [](Options& o) { o.recordFile = true, o.points = 512; }, Records(4100),
                "take.wav: 4100 bytes, not a whole number of 256-value records (2048 bytes each): is POINTS right?"},
        Refusal{"HopPastN", [](Options& o) { o.points = 256, o.hop = 300; }, Audio(),
                "take.wav: --hop takes a whole number from 1 to N = 256, not '300'"},
        Refusal{"FminAboveFmax", [](Options& o) { o.fmin = 3000, o.fmax = 2000; }, Audio(),
                "take.wav: --fmin must be below --fmax"},
        Refusal{"FmaxAboveNyquist", [](Options& o) { o.fmax = 5000; }, Audio(),
                "take.wav: --fmax 5000 Hz is above half the sample rate (4000 Hz)"},
        Refusal{"FmaxJustAboveNyquist", [](Options& o) { o.fmax = 4000.0001; }, Audio(),
                "take.wav: --fmax 4000.0001 Hz is above half the sample rate (4000 Hz)"},
        Refusal{"LogFromZero", [](Options& o) { o.log = true, o.fmin = 0; }, Audio(),
                "take.wav: --log needs --fmin above 0 Hz (without it the axis starts at one bin, 7.8125 Hz)"},
        Refusal{"LessThanABin", [](Options& o) { o.fmin = 1000, o.fmax = 1005; }, Audio(),
                "take.wav: --fmin and --fmax are less than one frequency bin apart (7.8125 Hz at N = 1024)"},
        Refusal{"BarePage", [](Options& o) { o.format = ImageFormat::kHtml, o.bare = true; }, Audio(),
                "take.wav: --bare is for pictures: a page draws its own axes"},
        Refusal{"ScaledPage", [](Options& o) { o.format = ImageFormat::kHtml, o.scale = 2; }, Audio(),
                "take.wav: --scale is for pictures: a page's plot is --width by --height CSS pixels"},
        Refusal{"ChannelPastTheFile", [](Options& o) { o.channel = 3; }, Audio(80000, 2),
                "take.wav: --channel 3, but the file has 2 channels"},
        Refusal{"StartPastTheEnd", [](Options& o) { o.start = 12; }, Audio(),
                "take.wav: --start 0:12.0 is at or past the end of the input (0:10.0)"},
        Refusal{"EndBeforeStart", [](Options& o) { o.start = 2, o.end = 1; }, Audio(),
                "take.wav: --end 0:01.0 is not after --start 0:02.0"},
        Refusal{"NoSamples", [](Options&) {}, Audio(0), "take.wav: no samples"},
        Refusal{"TooManyPixels", [](Options& o) { o.width = 30000, o.height = 30000; }, Audio(),
                "take.wav: the plot would hold more than 256 million pixels: lower --width, --height or --scale, or "
                "pick a --channel"},
        Refusal{"BareTooTall", [](Options& o) { o.bare = true, o.height = 20000, o.heightGiven = true; },
                Audio(80000, 2),
                "take.wav: the picture would be taller than 32767 pixels: lower --height or --scale, or pick a "
                "--channel"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Titles are valid UTF-8 without noncharacters, whatever was given:
// broken sequences, overlong forms, surrogates and noncharacters become
// U+FFFD, control characters spaces.
TEST(Plan, TitlesAreTextThatCanBeDrawn) {
  struct Case {
    const char* given;
    const char* shown;
  };
  for (const Case& c :
       {Case{"plain", "plain"}, Case{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        Case{"a\xEF\xBF\xBF", "a\uFFFD"},
        Case{"a\xEF\xBF\xBE"
             "b",
             "a\uFFFD"
             "b"},
        Case{"\xEF\xB7\x90", "\uFFFD"}, Case{"\xEF\xB7\xAF", "\uFFFD"}, Case{"\xEF\xB7\xB0", "\xEF\xB7\xB0"},
        Case{"\xF4\x8F\xBF\xBF", "\uFFFD"}, Case{"\xF0\x9F\xBF\xBE", "\uFFFD"},
        Case{"\xF0\x9F\x90\xA6", "\xF0\x9F\x90\xA6"}, Case{"\xC0\xAF", "\uFFFD\uFFFD"},
        Case{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, Case{"a\tb", "a b"}, Case{"\xFF", "\uFFFD"}}) {
    Options o = Named();
    o.title = c.given;
    o.titleGiven = true;
    EXPECT_EQ(MakePlan(o, Audio()).value().labels.title, c.shown) << c.given;
  }
}

TEST(Plan, StandardInputIsNamedAsSuch) {
  Options o = Named("-");
  o.fmax = 5000;
  EXPECT_EQ(MakePlan(o, Audio()).failure().message,
            "standard input: --fmax 5000 Hz is above half the sample rate (4000 Hz)");
}

// Each panel is named for its channel in the file's layout: stereo, 5.1 and
// 7.1 by their usual names, any other count by number, and one channel
// picked from a layout by its name in it.
TEST(Plan, PanelsAreNamedForTheirChannels) {
  struct Case {
    int channels, picked;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {1, 0, {"Channel 1"}},
      {2, 0, {"Left", "Right"}},
      {2, 2, {"Right"}},
      {3, 0, {"Channel 1", "Channel 2", "Channel 3"}},
      {6, 0, {"L", "R", "C", "LFE", "Ls", "Rs"}},
      {8, 0, {"L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs"}},
      {8, 4, {"LFE"}},
  };
  for (const Case& c : cases) {
    Options o = Named();
    o.channel = c.picked;
    const auto plan = MakePlan(o, Audio(80000, c.channels));
    ASSERT_FALSE(plan.failed()) << plan.failure().message;
    EXPECT_EQ(plan.value().labels.panelNames, c.names) << c.channels << " channels, picked " << c.picked;
  }
}

// The blocks of a 10 s file at N = 1024 on a 1200-pixel plot: a hop of
// 80000 / 1200 = 66 samples, the first block the one whose span (the hop
// around its centre) reaches sample 0, the last the one that reaches into
// sample 79999.
TEST(Plan, TheBlocksCoverThePartAtTheHopThePlotNeeds) {
  const Plan plan = MakePlan(Named(), Audio()).value();
  const Analysis& a = plan.analysis;
  EXPECT_EQ(a.points, 1024);
  EXPECT_EQ(a.hop, 66);
  EXPECT_EQ(a.firstBlock, -8);
  EXPECT_EQ(a.blocks, 1213);
  EXPECT_EQ(LastBlockFor(a, 80000), 1204);
  EXPECT_FALSE(a.Streamed());
  EXPECT_EQ(a.channels, std::vector<int>{1});
  EXPECT_EQ(a.window.size(), 1024u);
  EXPECT_DOUBLE_EQ(a.FullScaleMagnitude(), a.gain);
  // Block b stands for the hop around its centre.
  const PlotMapping& m = plan.mapping;
  EXPECT_EQ(m.blocks, a.blocks);
  EXPECT_DOUBLE_EQ(m.first, (-8 * 66 + 512 - 33) / 8000.0);
  EXPECT_DOUBLE_EQ(m.step, 66 / 8000.0);
  EXPECT_EQ(m.width, 1200);
  EXPECT_EQ(m.height, 480);
  EXPECT_EQ(m.bins, 512);
  EXPECT_DOUBLE_EQ(m.time.lo, 0);
  EXPECT_DOUBLE_EQ(m.time.hi, 10);
  EXPECT_DOUBLE_EQ(m.frequency.hi, 4000);
  EXPECT_EQ(plan.labels.title, "take.wav  \u00b7  8000 Hz  \u00b7  N = 1024, hop 66  \u00b7  Blackman window");
  EXPECT_EQ(plan.labels.levelUnit, "dBFS");
}

// What each form of input and output asks of the mapping.
struct MappingCase {
  const char* name;
  void (*change)(Options&);
  SourceFacts facts;
  int width, height, panels;
  int hop;
  const char* levelUnit;
};

class PlanMappings : public testing::TestWithParam<MappingCase> {};

TEST_P(PlanMappings, FollowFromTheOptionsAndTheInput) {
  const MappingCase& c = GetParam();
  Options o = Named();
  c.change(o);
  const Result<Plan> plan = MakePlan(o, c.facts);
  ASSERT_FALSE(plan.failed()) << c.name << ": " << plan.failure().message;
  EXPECT_EQ(plan.value().mapping.width, c.width) << c.name;
  EXPECT_EQ(plan.value().mapping.height, c.height) << c.name;
  EXPECT_EQ(plan.value().mapping.panels, c.panels) << c.name;
  EXPECT_EQ(plan.value().analysis.hop, c.hop) << c.name;
  EXPECT_EQ(plan.value().labels.levelUnit, c.levelUnit) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PlanMappings,
    testing::Values(
        // Bare: one row per bin in range (2000 Hz / 7.8125 Hz), one column
        // per block up to 2000.
        MappingCase{"BareRowsPerBin", [](Options& o) { o.bare = true, o.fmax = 2000; }, Audio(), 1213, 256, 1, 66,
                    "dBFS"},
        MappingCase{"Scaled", [](Options& o) { o.scale = 2; }, Audio(), 2400, 960, 1, 33, "dBFS"},
        // A page holds every bin, and up to four columns per CSS pixel.
        MappingCase{"Page", [](Options& o) { o.format = ImageFormat::kHtml; }, Audio(), 4800, 512, 1, 16, "dBFS"},
        MappingCase{"Stereo", [](Options&) {}, Audio(80000, 2), 1200, 480, 2, 66, "dBFS"},
        MappingCase{"OneChannelOfTwo", [](Options& o) { o.channel = 2; }, Audio(80000, 2), 1200, 480, 1, 66, "dBFS"},
        // Records: hop N, levels against the largest value.
        MappingCase{"Records", [](Options& o) { o.recordFile = true, o.points = 512; }, Records(2048 * 10), 1200, 480,
                    1, 512, "dB re max"}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// A stream's length is known at its end: the plan waits for it with a hop
// of N/4 and the widest plot it could give, and Complete makes a new plan
// from that one.
TEST(Plan, AStreamIsCompletedOnceItsLengthIsKnown) {
  Options o = Named("-");
  o.start = 1;
  const Plan streamed = MakePlan(o, Audio(-1)).value();
  EXPECT_TRUE(streamed.analysis.Streamed());
  EXPECT_EQ(streamed.analysis.hop, 256);
  EXPECT_EQ(streamed.analysis.partStart, 8000);
  EXPECT_EQ(streamed.analysis.partEnd, -1);
  EXPECT_EQ(streamed.mapping.blocks, -1);
  EXPECT_EQ(streamed.mapping.width, 1200);

  const Result<Plan> done = Complete(streamed, o, Audio(-1), 80000);
  ASSERT_FALSE(done.failed()) << done.failure().message;
  const Analysis& a = done.value().analysis;
  EXPECT_FALSE(a.Streamed());
  EXPECT_EQ(a.hop, 256);  // as the stream was read
  EXPECT_EQ(a.firstBlock, streamed.analysis.firstBlock);
  EXPECT_EQ(a.partEnd, 80000);
  EXPECT_EQ(a.blocks, LastBlockFor(a, 80000) - a.firstBlock + 1);
  EXPECT_EQ(done.value().mapping.blocks, a.blocks);
  EXPECT_DOUBLE_EQ(done.value().mapping.time.lo, 1);
  EXPECT_DOUBLE_EQ(done.value().mapping.time.hi, 10);
  // The streamed plan is a value of its own, untouched.
  EXPECT_TRUE(streamed.analysis.Streamed());

  EXPECT_EQ(Complete(streamed, o, Audio(-1), 0).failure().message, "standard input: no samples");
  EXPECT_EQ(Complete(streamed, o, Audio(-1), 4000).failure().message,
            "standard input: --start 0:01.0 is at or past the end of the input (0:00.5)");
}

// Every number on the command line is read one way: decimal, with nothing
// around it, whatever the option.
TEST(CommandLine, NumbersAreReadAlikeByEveryOption) {
  struct Case {
    std::vector<std::string> args;
    const char* refused;  // the start of the refusal, or null when taken
  };
  for (const Case& c :
       {Case{{"--start", "0x10"}, "--start takes"}, Case{{"--start", " 1"}, "--start takes"},
        Case{{"--start", "1 "}, "--start takes"}, Case{{"--start", "1e1"}, nullptr}, Case{{"--start", ".5"}, nullptr},
        Case{{"--points", "0x400"}, "--points takes"}, Case{{"--points", " 1024"}, "--points takes"},
        Case{{"--points", "+1024"}, nullptr}, Case{{"--hop", "1e2"}, "--hop takes"},
        Case{{"--width", "0x20"}, "--width takes"}, Case{{"--fmax", "0x100"}, "--fmax takes"},
        Case{{"--top", "-6"}, nullptr}, Case{{"--top", "-inf"}, "--top takes"}, Case{{"--rate", "nan"}, "--rate takes"},
        Case{{"--range", "5e1"}, nullptr}, Case{{"--scale", "2."}, nullptr}, Case{{"--channel", "01"}, nullptr},
        Case{{"--scale", "."}, "--scale takes"}}) {
    std::vector<std::string> words = {"wavspec-plot"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.insert(words.end(), {"in.wav", "out.png"});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    const Result<CommandLine> line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string said = c.args[0] + " '" + c.args[1] + "'";
    if (c.refused == nullptr) {
      EXPECT_FALSE(line.failed()) << said << ": " << line.failure().message;
    } else {
      ASSERT_TRUE(line.failed()) << said;
      EXPECT_EQ(line.failure().message.rfind(c.refused, 0), 0u) << said << ": " << line.failure().message;
    }
  }
}

// The default height of a bare picture, one row per bin, stays within the
// largest picture: at N = 65536 the bins are merged into 32767 rows.
TEST(Plan, ABarePictureOfEveryBinFitsByDefault) {
  Options o = Named();
  o.bare = true;
  o.points = 65536;
  const Result<Plan> mono = MakePlan(o, Audio(480000, 1, 48000));
  ASSERT_FALSE(mono.failed()) << mono.failure().message;
  EXPECT_EQ(mono.value().mapping.height, 32767);
  const Result<Plan> stereo = MakePlan(o, Audio(480000, 2, 48000));
  ASSERT_FALSE(stereo.failed()) << stereo.failure().message;
  EXPECT_EQ(stereo.value().mapping.height, 16383);
  EXPECT_EQ(stereo.value().mapping.frequency.pixels, 16383);
}

}  // namespace
