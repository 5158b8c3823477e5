// The picture's text: every script drawn with a font that has it, long
// titles fitted in bounded time, and pictures of each format made with
// such text.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/layout.h"
#include "picture/text.h"
#include "plan/plan.h"
#include "plan/source_facts.h"
#include "pictures.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

struct Script {
  const char* name;
  const char* text;
};

// Samples of the scripts a title or a file's name may be in: fontconfig's
// fallback must find a font for each (scripts/install-deps installs them).
const Script kScripts[] = {
    {"Japanese", "\xE9\xB3\xA5\xE3\x81\xAE\xE6\xAD\x8C"},                     // 鳥の歌
    {"Chinese", "\xE9\xB8\x9F\xE9\xB8\xA3"},                                   // 鸟鸣
    {"Greek", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"},                     // Ωμέγα
    {"Arabic", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},    // العربية
    {"Hebrew", "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA"},                    // עברית
    {"Devanagari", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},  // हिन्दी
    {"Emoji", "\xF0\x9F\x90\xA6"},                                              // 🐦
    {"Combining marks", "e\xCC\x81 a\xCC\x8A"},                                 // é å
};

TEST(Text, EveryScriptHasAFont) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  {
    Text text(cr);
    ASSERT_TRUE(text.ok());
    text.SetSize(15);
    for (const Script& s : kScripts) {
      EXPECT_EQ(text.UnknownGlyphs(s.text), 0) << s.name << ": no installed font has it";
      EXPECT_GT(text.Width(s.text), 0) << s.name;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The picture's lines read left to right, as its axes do: a file's name in
// a right-to-left script starts the default title, with the rest after it,
// rather than turning the whole line around (the name at the right end,
// its ".wav" and the facts at the left). Each case draws the line and its
// first part alone from the same point: the left of both is the same ink.
TEST(Text, RightToLeftNamesStartALeftToRightLine) {
  struct Case {
    const char* name;
    std::string first, rest;
  };
  const Case cases[] = {
      {"Hebrew", kScripts[4].text, ".wav  \xC2\xB7  8000 Hz  \xC2\xB7  N = 1024, hop 51"},
      {"Arabic", kScripts[3].text, ".wav  \xC2\xB7  8000 Hz  \xC2\xB7  N = 1024, hop 51"},
      {"Latin first", "take", " \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.wav  \xC2\xB7  8000 Hz"},
  };
  const int width = 900, height = 40;
  auto draw = [&](const std::string& s, std::vector<unsigned char>& ink, double& advance) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    {
      Text text(cr);
      ASSERT_TRUE(text.ok());
      text.SetSize(15);
      advance = text.Width(s);
      text.Show(s, 10, height / 2.0, 0);
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    ink.assign(data, data + static_cast<std::size_t>(stride) * height);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> line, first;
    double lineAdvance = 0, firstAdvance = 0;
    draw(c.first + c.rest, line, lineAdvance);
    draw(c.first, first, firstAdvance);
    ASSERT_GT(firstAdvance, 10) << c.name;
    ASSERT_GT(lineAdvance, firstAdvance + 50) << c.name;
    const int stride = static_cast<int>(line.size()) / height;
    // The first part's columns, a pixel short of where the rest begins.
    int same = 0, inked = 0;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < 10 + static_cast<int>(firstAdvance) - 1; x++) {
        const std::size_t i = static_cast<std::size_t>(y * stride + x);
        if (first[i] != 0 || line[i] != 0) {
          inked++;
          same += first[i] == line[i];
        }
      }
    ASSERT_GT(inked, 20) << c.name;
    EXPECT_EQ(same, inked) << c.name << ": the line does not start with " << c.first;
  }
}

// A title in every script at once, and a file named in them, in each
// format; a title of 130,000 characters is cut with an ellipsis in time
// that does not grow with every prefix measured.
TEST(Text, TitlesInEveryScriptAndOfAnyLengthAreDrawn) {
  const TempDir dir;
  std::string all;
  for (const Script& s : kScripts) all += std::string(all.empty() ? "" : " \xC2\xB7 ") + s.text;
  const std::string named = dir.Write(std::string(kScripts[0].text) + " \xE2\x80\x93 " + kScripts[2].text + ".wav",
                                      Tone(8000, 1000, 0.5, 1.0));
  for (const char* format : {"png", "svg", "pdf"}) {
    const std::string out = dir.Path(std::string("t.") + format);
    const RunResult titled = RunProgram(kTool, {"--title", all, named, out});
    EXPECT_EQ(titled.status, 0) << format << ": " << titled.errors;
    EXPECT_EQ(titled.errors, "") << format;
    const RunResult byName = RunProgram(kTool, {named, out});
    EXPECT_EQ(byName.status, 0) << format << ": " << byName.errors;
    const auto start = std::chrono::steady_clock::now();
    const RunResult longest = RunProgram(kTool, {"--title", std::string(131000, 'a'), named, out});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(longest.status, 0) << format << ": " << longest.errors;
    EXPECT_LT(seconds, 10) << format;
  }
}

#ifdef WAVSPEC_EXIT_CLEANUP_ABORTS
// cairo's and fontconfig's caches are theirs until the process ends. Giving
// them back at exit (cairo_debug_reset_static_data, FcFini) aborted
// whenever a font was still counted, so a run that had failed with its one
// line, or had already put its picture in place, ended 134. Here those
// calls always abort: each run must end as it would without them.
TEST(Text, RunsEndAsTheyShouldWhateverTheFontCachesHold) {
  const TempDir dir;
  const std::string wav = dir.Write("tone.wav", Tone(8000, 1000, 0.5, 1.0));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"a PNG", {wav, dir.Path("out.png")}, 0, ""},
      {"an SVG", {wav, dir.Path("out.svg")}, 0, ""},
      {"a PDF", {"--title", "\xE9\xB3\xA5 \xD7\xA2\xD7\x91", wav, dir.Path("out.pdf")}, 0, ""},
      {"refused once the text is laid out", {wav, dir.Path("missing/out.png")}, 1, "wavspec-plot: cannot write "},
  };
  const std::string preload = WAVSPEC_EXIT_CLEANUP_ABORTS;
  for (const Case& c : cases) {
    const RunResult r =
        RunProgram(kTool, c.args, "", "", 60, [preload] { setenv("LD_PRELOAD", preload.c_str(), 1); });
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.errors;
    EXPECT_EQ(r.errors.rfind(c.message, 0), 0u) << c.name << ": " << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), c.status == 0 ? 0 : 1) << c.name;
  }
}
#endif

// Where fontconfig finds no font at all, the picture keeps its own size:
// Pango's metrics then are nonsense, and cairo's own calls measure instead.
TEST(Text, WithoutAnyFontThePictureKeepsItsSize) {
  const TempDir dir;
  const std::string text =
      "<?xml version=\"1.0\"?><fontconfig><cachedir>" + dir.Path("cache") + "</cachedir></fontconfig>";
  const std::string config = dir.Write("none.conf", Bytes(text.begin(), text.end()));
  const std::string wav = dir.Write("tone.wav", Tone(8000, 1000, 0.5, 1.0));
  const RunResult r = RunProgram(kTool, {wav, dir.Path("out.png")}, "", "", 60,
                                 [config] { setenv("FONTCONFIG_FILE", config.c_str(), 1); });
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("out.png"));
  ASSERT_TRUE(picture.ok);
  EXPECT_LT(picture.width, 1500);
  EXPECT_LT(picture.height, 700);
}

// The key of the label tiers' colours: beside the title when both fit in
// its row (the picture no taller than without labels), else a row of its
// own (under the title, or alone), and never more entries than the width
// holds, none of them past the picture's edge or over the title.
TEST(Text, TheLabelKeyTakesTheRoomThereIs) {
  SourceFacts facts;
  facts.rate = 8000;
  facts.channels = 1;
  facts.frames = 80000;
  facts.fullScale = true;
  struct Case {
    const char* name;
    int width;
    const char* title;  // nullptr: the default
    int tiers;
    bool beside;        // the key in the title's row
  };
  const Case cases[] = {
      {"wide: beside the title", 1200, nullptr, 3, true},
      {"narrow: under the title", 300, nullptr, 3, false},
      {"no title: a row of its own", 1200, "", 2, false},
      {"more tiers than the width holds", 300, nullptr, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.input = "take.wav";
    o.image = "out.png";
    o.width = c.width;
    if (c.title != nullptr) o.title = c.title, o.titleGiven = true;
    const Result<Plan> plan = MakePlan(o, facts);
    ASSERT_FALSE(plan.failed()) << plan.failure().message;
    std::vector<std::string> key;
    for (int i = 0; i < c.tiers; i++) key.push_back("tier " + std::to_string(i + 1));
    const Result<Layout> bare = ArrangePicture(plan.value().mapping, plan.value().labels);
    const Result<Layout> keyed = ArrangePicture(plan.value().mapping, plan.value().labels, key);
    ASSERT_FALSE(bare.failed() || keyed.failed());
    const Layout& l = keyed.value();
    ASSERT_FALSE(l.key.empty());
    EXPECT_LE(l.key.size(), key.size());
    for (std::size_t i = 0; i < l.key.size(); i++) EXPECT_EQ(l.key[i].name, key[i]);
    EXPECT_LE(l.key.back().nameX + l.key.back().width, l.width - l.padding + 1e-9);
    for (std::size_t i = 1; i < l.key.size(); i++) EXPECT_GT(l.key[i].x, l.key[i - 1].nameX + l.key[i - 1].width);
    EXPECT_EQ(l.width, bare.value().width);
    if (c.beside) {
      EXPECT_EQ(l.height, bare.value().height);
      EXPECT_EQ(l.key.size(), key.size());
    } else {
      EXPECT_GT(l.height, bare.value().height);
      EXPECT_LT(l.keyY + l.keySwatch / 2, l.top);  // above the plot
      if (!l.title.empty()) {
        EXPECT_GT(l.keyY - l.keySwatch / 2, l.padding + l.titleSize);  // under the title
      }
    }
    if (c.tiers == 40) {
      EXPECT_LT(l.key.size(), key.size());
    }
  }
  // A tier not drawn (an empty name) is left out, the others keep their
  // colours' numbers.
  SourceFacts facts2 = facts;
  Options o;
  o.input = "take.wav";
  o.image = "out.png";
  const Result<Plan> plan = MakePlan(o, facts2);
  ASSERT_FALSE(plan.failed());
  const Result<Layout> keyed = ArrangePicture(plan.value().mapping, plan.value().labels, {"a", "", "c"});
  ASSERT_FALSE(keyed.failed());
  ASSERT_EQ(keyed.value().key.size(), 2u);
  EXPECT_EQ(keyed.value().key[1].name, "c");
  EXPECT_EQ(keyed.value().key[1].tier, 2);
}

}  // namespace
