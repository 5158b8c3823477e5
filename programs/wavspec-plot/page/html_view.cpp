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

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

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

std::string Colormaps() {
  std::string out = "{";
  for (Colormap m : AllColormaps()) {
    const Palette& palette = PaletteOf(m);
    unsigned char bytes[768];
    for (std::size_t i = 0; i < 256; i++) {
      bytes[3 * i] = palette[i].r;
      bytes[3 * i + 1] = palette[i].g;
      bytes[3 * i + 2] = palette[i].b;
    }
    if (out.size() > 1) out += ",";
    out += JsonString(ColormapName(m)) + ":" + JsonString(Base64(bytes, sizeof bytes));
  }
  return out + "}";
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
  field("rate", Number(rate));
  field("points", std::to_string(a.points));
  field("hop", std::to_string(a.hop));
  field("window", JsonString(lab.windowName));
  field("noiseBandwidth", Number(WindowNoiseBandwidth(a)));
  field("levelUnit", JsonString(lab.levelUnit));
  field("top", Number(lab.top));
  field("range", Number(lab.range));
  field("colormap", JsonString(ColormapName(lab.colormap)));
  field("colormaps", Colormaps());
  field("width", std::to_string(lab.viewWidth));
  field("height", std::to_string(lab.viewHeight));
  field("time", "{\"start\":" + Number(lab.viewTime.lo) + ",\"end\":" + Number(lab.viewTime.hi) +
                    ",\"unit\":" + JsonString(seconds ? "s" : "record") + "}");
  field("frequency", "{\"start\":" + Number(lab.viewFrequency.lo) + ",\"end\":" + Number(lab.viewFrequency.hi) +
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
                                        Number(static_cast<double>(a.partStart) / (rate > 0 ? rate : 1)) + "}");
  field("noSound", JsonString(sound == nullptr ? (lab.noSound.empty() ? "not made" : lab.noSound) : ""));
  field("data", "{\"columns\":" + std::to_string(m.width) + ",\"rows\":" + std::to_string(m.height) + ",\"t0\":" +
                    Number(m.time.lo) + ",\"t1\":" + Number(m.time.hi) + ",\"binWidth\":" + Number(m.binWidth) +
                    ",\"floorDb\":" + Number(kFloorDb) + ",\"codesPerDb\":" + Number(kCodesPerDb) + "}");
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

std::string HtmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The template with each {{NAME}} in it replaced by its value, in one pass,
// so that nothing a value holds is taken for a name.
std::string Fill(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = page.find("{{", at)) != std::string::npos;) {
    const std::size_t close = page.find("}}", open);
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (value == values.end()) {
      out.append(page, at, close + 2 - at);
    } else {
      out.append(page, at, open - at);
      out += value->second;
    }
    at = close + 2;
  }
  return out.append(page, at, std::string::npos);
}

}  // namespace

std::string Base64(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  for (std::size_t i = 0; i < count; i += 3) {
    const unsigned second = i + 1 < count ? bytes[i + 1] : 0u;
    const unsigned third = i + 2 < count ? bytes[i + 2] : 0u;
    const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | second << 8 | third;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < count ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < count ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

Failure WritePage(const Plan& plan, const PlotGrid& data, const Sound* sound, const std::vector<LabelFile>* labels) {
  const Labels& lab = plan.labels;
  Result<std::string> json = PageData(plan, data, sound, labels);
  if (json.failed()) return json.failure();
  std::string audio;
  if (sound != nullptr)
    audio = "<audio id=\"sound\" preload=\"auto\" src=\"data:" + sound->type + ";base64," +
            Base64(reinterpret_cast<const unsigned char*>(sound->bytes.data()), sound->bytes.size()) +
            "\"></audio>";
  const std::string page = Fill(kViewHtml, {{"TITLE", HtmlText(lab.title.empty() ? lab.file : lab.title)},
                                            {"STYLE", kViewStyle},
                                            {"SCRIPT", kViewScript},
                                            {"DATA", json.value()},
                                            {"AUDIO", audio}});
  return WriteDestination(reinterpret_cast<const unsigned char*>(page.data()), page.size());
}
