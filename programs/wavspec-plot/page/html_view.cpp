#include "page/html_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/plot_grid.h"
#include "core/threads.h"
#include "levels/colormaps.h"
#include "input/sound.h"
#include "levels/levels.h"
#include "output/destination.h"
#include "page/label_data.h"
#include "page/page_text.h"
#include "output/png_writer.h"
#include "plan/plan.h"

// The page's own files (view/), embedded by the build.
extern const char kViewHtml[];
extern const char kViewScript[];
extern const char kViewStyle[];

namespace {

// Tiles are at most this many pixels either way (within every browser's
// limits), and this many columns wide, so that several are compressed at
// once.
const int kTile = 8192;
const int kTileColumns = 256;

// One tile of a panel's level codes as an RGB PNG: red the high byte,
// green the low one.
std::string TilePng(const PlotGrid& data, int panel, double reference, int x0, int y0, int w, int h, Failure& failure) {
  std::string png;
  PngShape shape;
  shape.width = w;
  shape.height = h;
  // zlib's fastest level on unfiltered rows, tiles of 256 columns
  // compressed side by side: barely larger than the slower choices, in
  // less time (bench/results.md, "The page's tiles").
  shape.level = 1;
  shape.filter = PngShape::Filter::kNone;
  failure = WritePng(
      shape,
      [&](int y, unsigned char* row) {
        for (int x = 0; x < w; x++) {
          const int code = LevelCode(data.At(panel, x0 + x, y0 + y), reference);
          unsigned char* px = row + 3 * static_cast<std::size_t>(x);
          px[0] = static_cast<unsigned char>(code >> 8);
          px[1] = static_cast<unsigned char>(code & 255);
          px[2] = 0;
        }
      },
      [&png](const unsigned char* bytes, std::size_t count) {
        try {
          png.append(reinterpret_cast<const char*>(bytes), count);
          return Failure::None();
        } catch (const std::bad_alloc&) {
          return Failure::OutOfMemory();  // said once libpng is done
        }
      },
      1, "cannot make the page");  // the tiles are made side by side
  return png;
}

Result<std::string> PageData(const Plan& plan, const PlotGrid& data, const Sound* sound,
                             const std::vector<LabelFile>* labels) {
  const Analysis& a = plan.analysis;
  const PlotMapping& m = plan.mapping;
  const Labels& lab = plan.labels;
  const double reference = ReferenceLevel(a.FullScaleMagnitude(), data.Largest());
  const bool seconds = lab.timeUnit == TimeUnit::kSeconds;
  const double rate = seconds ? m.binWidth * a.points : 0;
  std::string json = "{";
  auto field = [&json](const char* name, const std::string& value) {
    if (json.size() > 1) json += ",";
    json += std::string("\"") + name + "\":" + value;
  };
  field("title", JsonString(lab.title));
  field("file", JsonString(lab.file));
  field("rate", JsonNumber(rate));
  field("points", std::to_string(a.points));
  field("hop", std::to_string(a.hop));
  field("window", JsonString(lab.windowName));
  field("noiseBandwidth", JsonNumber(WindowNoiseBandwidth(a)));
  field("levelUnit", JsonString(lab.levelUnit));
  field("top", JsonNumber(lab.top));
  field("range", JsonNumber(lab.range));
  field("colormap", JsonString(ColormapName(lab.colormap)));
  field("colormaps", ColormapsJson());
  field("width", std::to_string(lab.viewWidth));
  field("height", std::to_string(lab.viewHeight));
  field("time", "{\"start\":" + JsonNumber(lab.viewTime.lo) + ",\"end\":" + JsonNumber(lab.viewTime.hi) +
                    ",\"unit\":" + JsonString(seconds ? "s" : "record") + "}");
  field("frequency", "{\"start\":" + JsonNumber(lab.viewFrequency.lo) + ",\"end\":" + JsonNumber(lab.viewFrequency.hi) +
                         ",\"log\":" + (lab.viewFrequency.log ? "true" : "false") +
                         (lab.viewFrequency.Warped()
                              ? ",\"warp\":" + JsonString(FrequencyWarpName(lab.viewFrequency.warp)) +
                                    ",\"melFormula\":" +
                                    JsonString(lab.viewFrequency.melFormula == MelFormula::kHtk ? "htk" : "slaney")
                              : std::string()) +
                         ",\"unit\":" + JsonString(lab.frequencyUnit == FrequencyUnit::kHz ? "Hz" : "bin") + "}");
  // How many spectra the part has, and how those that meet in one data
  // column were merged.
  field("spectra", std::to_string(m.blocks));
  field("merge", JsonString(m.merge == Merge::kMean ? "mean" : "max"));
  field("sound", sound == nullptr ? std::string("null")
                                  : "{\"type\":" + JsonString(sound->type) + ",\"start\":" +
                                        JsonNumber(static_cast<double>(a.partStart) / (rate > 0 ? rate : 1)) + "}");
  field("noSound", JsonString(sound == nullptr ? (lab.noSound.empty() ? "not made" : lab.noSound) : ""));
  field("data", "{\"columns\":" + std::to_string(m.width) + ",\"rows\":" + std::to_string(m.height) + ",\"t0\":" +
                    JsonNumber(m.time.lo) + ",\"t1\":" + JsonNumber(m.time.hi) + ",\"binWidth\":" + JsonNumber(m.binWidth) +
                    ",\"floorDb\":" + JsonNumber(kFloorDb) + ",\"codesPerDb\":" + JsonNumber(kCodesPerDb) + "}");
  // Every tile of every panel, compressed and encoded on as many threads as
  // there are cores (the one thread when no other can be started).
  struct Tile {
    int panel, x, y, w, h;
    std::string text;
    Failure failure;
  };
  std::vector<Tile> tiles;
  for (int panel = 0; panel < m.panels; panel++)
    for (int y = 0; y < m.height; y += kTile)
      for (int x = 0; x < m.width; x += kTileColumns)
        tiles.push_back(
            {panel, x, y, std::min(kTileColumns, m.width - x), std::min(kTile, m.height - y), "", Failure::None()});
  // Each tile says what went wrong in its making.
  TakeInTurn(static_cast<long>(tiles.size()), UsableCores(), [&](long i, long) {
    Tile& t = tiles[static_cast<std::size_t>(i)];
    try {
      const std::string png = TilePng(data, t.panel, reference, t.x, t.y, t.w, t.h, t.failure);
      t.text = Base64(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    } catch (const std::bad_alloc&) {
      t.failure = Failure::OutOfMemory();
    }
  });
  for (const Tile& t : tiles)
    if (t.failure.failed()) return t.failure;

  std::string channels = "[";
  for (int panel = 0; panel < m.panels; panel++) {
    if (panel > 0) channels += ",";
    channels += "{\"name\":" + JsonString(lab.panelNames[static_cast<std::size_t>(panel)]) + ",\"tiles\":[";
    bool firstTile = true;
    for (const Tile& t : tiles) {
      if (t.panel != panel) continue;
      if (!firstTile) channels += ",";
      firstTile = false;
      channels += "{\"x\":" + std::to_string(t.x) + ",\"y\":" + std::to_string(t.y) +
                  ",\"png\":\"data:image/png;base64," + t.text + "\"}";
    }
    channels += "]}";
  }
  field("channels", channels + "]");
  field("labels", labels != nullptr ? LabelsJson(*labels) : "[]");
  return json + "}";
}

}  // namespace

Failure WritePage(const Plan& plan, const PlotGrid& data, const Sound* sound, const std::vector<LabelFile>* labels) {
  const Labels& lab = plan.labels;
  Result<std::string> json = PageData(plan, data, sound, labels);
  if (json.failed()) return json.failure();
  std::string audio;
  if (sound != nullptr)
    audio = "<audio id=\"sound\" preload=\"auto\" src=\"data:" + sound->type + ";base64," +
            Base64(reinterpret_cast<const unsigned char*>(sound->bytes.data()), sound->bytes.size()) +
            "\"></audio>";
  const std::string page = FillTemplate(kViewHtml, {{"TITLE", HtmlText(lab.title.empty() ? lab.file : lab.title)},
                                            {"STYLE", kViewStyle},
                                            {"SCRIPT", kViewScript},
                                            {"DATA", json.value()},
                                            {"AUDIO", audio}});
  return WriteDestination(reinterpret_cast<const unsigned char*>(page.data()), page.size());
}
